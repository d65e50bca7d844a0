// The browse window model's changes: remove, rename, replace, add files
// and folders by the rules of -a, each kept with what it changed so that it
// can be undone.
#include <algorithm>

#include "Browser.h"
#include "Quenzil.FolderPlan.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

// The new note starts as a copy of the old one, so an entry renamed earlier keeps its name when it
// is replaced. The reference returned holds only until notes_ grows again.
TItemNote& TModel::NewNote(TItem& item) {
  TItemNote note;
  if (item.note != TItem::kNoNote) note = notes_[item.note];
  item.note = static_cast<uint32_t>(notes_.size());
  notes_.push_back(std::move(note));
  return notes_.back();
}

// Each call makes one step of Undo, holding the items as they were before edit. The item count is
// taken first, so a caller that appends items must do it after this call, or Undo would not drop
// them.
void TModel::Change(const std::vector<uint32_t>& items,
                    const std::function<void(TItem&)>& edit) {
  TChange change;
  change.items = static_cast<uint32_t>(items_.size());
  for (const uint32_t i : items) {
    change.before.emplace_back(i, items_[i]);
    edit(items_[i]);
  }
  // Say the save was at 3 changes and two were undone: this change makes 2, and one more would
  // reach 3 again with other contents. SIZE_MAX keeps that from passing for the saved state.
  if (saved_at_ > undo_.size()) saved_at_ = SIZE_MAX;  // the saved state is gone
  undo_.push_back(std::move(change));
}

// Items are marked, not erased, because undo records and rows refer to them by index.
void TModel::RemoveSelected() {
  const std::vector<uint32_t> items = SelectedItems();
  if (items.empty()) return;
  Change(items, [](TItem& item) { item.removed = true; });
  Refresh();
}

void TModel::Rename(uint32_t item, const std::string& name) {
  // Names the tool would refuse or write another way ("a/./b", "a//b") are
  // not taken.
  if (std::string refusal = NewNameRefusal(name); !refusal.empty())
    throw ERenameError("\"" + Platform::ConsoleSafe(ShownName(name)) + "\": " + refusal);
  const std::string key = WindowsNameKey(name);
  for (uint32_t i = 0; i < items_.size(); ++i) {
    if (i == item || items_[i].removed) continue;
    const std::string other = Name(i);
    if (WindowsNameKey(other) == key)
      throw ERenameError("\"" + Platform::ConsoleSafe(ShownName(name)) +
                         "\" is the same name on Windows as \"" +
                         Platform::ConsoleSafe(ShownName(other)) + "\"");
  }
  // Renamed back to the archive's name, it is no longer renamed.
  const bool back = !items_[item].Added() && name == Original(item);
  // An empty name in the note means not renamed, while a replacement file in the copied note
  // stays. The folder follows the name, so "a/x.txt" renamed to "b/x.txt" moves to "b".
  Change({item}, [&](TItem& it) {
    TItemNote& note = NewNote(it);
    note.name = back ? "" : name;
    it.folder = FolderOf(name);
  });
  Refresh();
}

// The size is read first, so a file that cannot be read raises before any undo step is made. The
// file is now one the user chose, not the copy opened from the window, hence edited is cleared.
void TModel::Replace(uint32_t item, const std::string& file) {
  uint64_t size = 0;
  if (!Platform::FileSize(file, size))
    throw Platform::EFOpenError("Cannot open file \"" + file + "\"");
  Change({item}, [&](TItem& it) {
    NewNote(it).file = file;
    it.edited = false;
    it.size = size;
  });
  Refresh();
}

std::vector<std::string> TModel::AddFiles(
    const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string prefix = folder_ == 0 ? "" : folders_[folder_].path + "/";
  // The items by a hash of their names as Windows compares them: one pass,
  // rather than one over every item for each file.
  const TNameHash hash;
  std::vector<std::pair<uint64_t, uint32_t>> by_key;
  by_key.reserve(items_.size());
  for (uint32_t i = 0; i < items_.size(); ++i)
    if (!items_[i].removed) by_key.emplace_back(hash(WindowsNameKey(Name(i))), i);
  std::sort(by_key.begin(), by_key.end());
  std::vector<std::string> skipped;
  auto skip = [&](const std::string& path, const std::string& why) {
    skipped.push_back(Platform::ConsoleSafe(ShownName(path)) + ": " + why);
  };
  std::vector<std::pair<uint32_t, std::pair<std::string, uint64_t>>> replaced;
  struct TAdded {
    std::string name, file;
    uint64_t size;
  };
  std::vector<TAdded> added;
  std::vector<std::pair<uint64_t, size_t>> added_keys;  // of added, by their names
  for (const auto& [path, leaf] : files) {
    uint64_t size = 0;
    if (!Platform::FileSize(path, size)) continue;
    const std::string name = prefix + leaf;
    const std::string key = WindowsNameKey(name);
    const uint64_t key_hash = hash(key);
    // A file of an entry's name replaces every entry of that name, as -i.
    bool found = false;
    // Pairs sort by hash and then by item, so searching with item 0 lands on the first of that
    // hash. Different names can share a hash, so the names themselves are still compared.
    for (auto it = std::lower_bound(by_key.begin(), by_key.end(), std::pair{key_hash, 0u});
         it != by_key.end() && it->first == key_hash; ++it) {
      if (WindowsNameKey(Name(it->second)) != key) continue;
      replaced.push_back({it->second, {path, size}});
      found = true;
    }
    if (found) continue;
    if (std::string refusal = NewNameRefusal(name); !refusal.empty()) {
      skip(path, refusal);
      continue;
    }
    // by_key holds only the items there before this call, so files given together are compared
    // here: of "A.txt" and "a.txt" the first is added and the second is reported.
    const auto same = std::find_if(added_keys.begin(), added_keys.end(), [&](const auto& k) {
      return k.first == key_hash && WindowsNameKey(added[k.second].name) == key;
    });
    if (same != added_keys.end()) {
      skip(path, "the same name on Windows as \"" +
                     Platform::ConsoleSafe(ShownName(added[same->second].name)) + "\"");
      continue;
    }
    added_keys.emplace_back(key_hash, added.size());
    added.push_back({name, path, size});
  }
  std::vector<uint32_t> changed;
  for (const auto& [item, file] : replaced) changed.push_back(item);
  // This comes before the new items are appended, so a single Undo both restores the replaced
  // items and drops the added ones. When two files match one item, the later one wins.
  Change(changed, [&](TItem& it) {
    for (const auto& [item, file] : replaced) {
      if (&items_[item] != &it) continue;
      NewNote(it).file = file.first;
      it.size = file.second;
      it.edited = false;
    }
  });
  for (TAdded& file : added) {
    TItem item;
    item.size = file.size;
    item.folder = FolderOf(file.name);
    item.note = static_cast<uint32_t>(notes_.size());
    notes_.push_back({std::move(file.name), std::move(file.file)});
    items_.push_back(item);
  }
  Refresh();
  return skipped;
}

// Everything is gathered into one AddFiles call, so a drop of several files and folders is one
// undo step and name clashes between them are found.
std::vector<std::string> TModel::AddPaths(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> skipped;
  for (const std::string& given : paths) {
    std::string path = Platform::UnifySeparators(given);
    while (path.size() > 1 && path.back() == Platform::kPathDelim) path.pop_back();
    const std::string leaf = Platform::ExtractFileName(path);
    if (Platform::PathKind(path) != Platform::TPathKind::kFolder) {
      files.emplace_back(path, leaf);
      continue;
    }
    // A folder's files by -a's rules: a link leading outside it is not read.
    const TReplacementFolder folder(path);
    Platform::ForFilesBelow(path, [&](const std::string& below, bool) {
      switch (folder.Check(below)) {
        case TReplacementFolder::TFound::kFile: {
          std::string name = below;
          std::replace(name.begin(), name.end(), Platform::kPathDelim, '/');
          // The dropped folder's own name leads: "sub/a.txt" below a folder "maps" is added as
          // "maps/sub/a.txt", under the folder shown.
          files.emplace_back(folder.Path() + below, leaf + "/" + name);
          break;
        }
        case TReplacementFolder::TFound::kOutside:
          skipped.push_back(Platform::ConsoleSafe(ShownName(folder.Path() + below)) + ": " +
                            kOutsideLink);
          break;
        case TReplacementFolder::TFound::kNone:
          break;
      }
    });
  }
  std::vector<std::string> refused = AddFiles(files);
  skipped.insert(skipped.end(), refused.begin(), refused.end());
  return skipped;
}

bool TModel::Undo() {
  if (undo_.empty()) return false;
  TChange change = std::move(undo_.back());
  undo_.pop_back();
  // Items go back last to first: one changed twice in a step was recorded twice, and its first
  // record, the true original, must be written last. The old note index comes back with the item.
  for (auto it = change.before.rbegin(); it != change.before.rend(); ++it)
    items_[it->first] = it->second;
  items_.resize(change.items);
  Refresh();
  return true;
}

}  // namespace Browser
