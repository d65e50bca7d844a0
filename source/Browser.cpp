#include "Browser.h"
#include "BrowserJob.h"
#include "BrowserPreviewer.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "Quenzil.FolderPlan.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

const char* ColumnTitle(TColumn column) {
  static const char* const kTitles[kColumns] = {"Name", "Size", "Stored", "Method",
                                                "Status"};
  return kTitles[static_cast<int>(column)];
}

std::string TItem::StatusName() const {
  if (removed) return "removed";
  if (Added()) return "added";
  if (edited) return "edited";
  if (!file.empty()) return "replaced";
  if (Name() != Original()) return "renamed";
  if (!damage.empty()) return "damaged";
  return "";
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

class ENotAnArchiveError : public Platform::Exception {
 public:
  explicit ENotAnArchiveError(const std::string& path)
      : Exception("\"" + path + "\" is not a POD archive", "ENotAnArchiveError") {}
};

}  // namespace

TModel::TModel(unsigned workers) : workers_(workers) {}

TModel::~TModel() {
  Close();
  if (!copies_.empty()) Platform::RemoveTree(copies_);
}

void TModel::Open(const std::string& given) {
  const std::string path = given;  // given may be Path(), which Close empties
  Close();
  // Others (the game) may read the archive while the window shows it.
  auto archive =
      std::make_unique<TPodArchive>(path, Platform::TFileStream::Share::kDenyWrite);
  if (!archive->IsPod()) throw ENotAnArchiveError(path);
  archive_ = std::move(archive);
  path_ = path;
  opened_ = archive_->File().State();
  try {
    Build();
  } catch (...) {
    Close();
    throw;
  }
}

void TModel::Close() {
  StopPreview();
  if (job_ != nullptr) {
    Cancel();
    Wait();
    Poll();
  }
  archive_.reset();
  path_.clear();
  items_.clear();
  folders_.assign(1, TFolder());
  folder_by_path_.clear();
  building_ = false;
  folder_ = 0;
  filter_.clear();
  rows_.clear();
  selected_.clear();
  undo_.clear();
  saved_at_ = 0;
  copy_list_.clear();
}

std::string TModel::Title() const {
  if (!IsOpen()) return kProgramName;
  return (Modified() ? "*" : "") + Platform::ConsoleSafe(ShownName(FileName())) + " - " +
         kProgramName;
}

std::string TModel::ChangeOnDisk() const {
  if (archive_ == nullptr) return "";
  const std::string name = "\"" + Platform::ConsoleSafe(ShownName(FileName())) + "\"";
  if (!archive_->IsFileAt(path_)) return name + " is no longer the file that was opened";
  if (!(archive_->File().State() == opened_))
    return name + " was written since it was opened";
  return "";
}

uint32_t TModel::SavedEntries() const {
  return static_cast<uint32_t>(std::count_if(
      items_.begin(), items_.end(), [](const TItem& item) { return !item.removed; }));
}

uint32_t TModel::DamagedEntries() const {
  return static_cast<uint32_t>(std::count_if(
      items_.begin(), items_.end(), [](const TItem& item) { return !item.damage.empty(); }));
}

std::string TModel::FolderLabel(int folder) const {
  return Platform::ConsoleSafe(ShownName(folders_[folder].name));
}

// The items and the tree, from the records and names: names shared by
// several records are read once.
void TModel::Build() {
  folders_.assign(1, TFolder());
  folder_by_path_.clear();
  building_ = true;
  const uint32_t count = archive_->Count();
  items_.reserve(count);
  std::unordered_map<uint32_t, uint32_t> by_offset;  // name offset -> item
  for (uint32_t i = 0; i < count; ++i) {
    const TTOC record = archive_->Record(i);
    TItem item;
    item.index = i;
    item.size = record.Size;
    item.stored = record.StoredSize;
    item.zlib = IsCompressed(record);
    const auto [shared, fresh] = by_offset.emplace(record.NameOffset, i);
    if (!fresh) {
      item.original = items_[shared->second].original;
      item.folder = items_[shared->second].folder;
    } else {
      std::string bytes;
      if (!archive_->NameBytes(record, bytes)) {
        bytes = "(name too long)";
        item.damage = "the name is longer than 4096 bytes";
      }
      item.original = std::make_shared<const std::string>(std::move(bytes));
      item.folder = FolderOf(*item.original);
    }
    item.name = item.original;
    items_.push_back(std::move(item));
  }
  building_ = false;
  for (TFolder& folder : folders_) {
    std::sort(folder.children.begin(), folder.children.end(),
              [&](int a, int b) { return folders_[a].name < folders_[b].name; });
  }
  Refresh();
}

// The folder of the tree that holds name, made with the folders above it.
// Folders are found by their paths, each in one look-up however many
// folders one holds.
int TModel::FolderOf(const std::string& name, std::string* leaf) {
  std::vector<std::string> parts(1);
  for (const char c : name) {
    if (IsSeparator(c))
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // a folder entry
  if (leaf != nullptr) *leaf = parts.back();
  int folder = 0;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k].empty()) continue;
    const std::string& parent_path = folders_[folder].path;
    std::string path = parent_path.empty() ? parts[k] : parent_path + "/" + parts[k];
    if (const auto known = folder_by_path_.find(path); known != folder_by_path_.end()) {
      folder = known->second;
      continue;
    }
    TFolder made;
    made.name = parts[k];
    made.path = path;
    made.parent = folder;
    const int found = static_cast<int>(folders_.size());
    // In order of their names; while the archive is read, sorted once at the
    // end instead.
    auto& children = folders_[folder].children;
    if (building_) {
      children.push_back(found);
    } else {
      const auto at = std::lower_bound(
          children.begin(), children.end(), made.name,
          [&](int a, const std::string& b) { return folders_[a].name < b; });
      children.insert(at, found);
    }
    folders_.push_back(std::move(made));
    folder_by_path_.emplace(std::move(path), found);
    folder = found;
  }
  return folder;
}

void TModel::ShowFolder(int folder) {
  folder_ = folder;
  filter_.clear();
  Refresh();
}

void TModel::SetFilter(const std::string& filter) {
  filter_ = filter;
  Refresh();
}

// The rows of the folder shown, or of the filter, in the order chosen.
void TModel::Refresh() {
  for (TFolder& folder : folders_) folder.entries = 0;
  for (const TItem& item : items_)
    for (int f = item.folder; f >= 0; f = folders_[f].parent) ++folders_[f].entries;
  rows_.clear();
  if (filter_.empty()) {
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (items_[i].folder == folder_) rows_.push_back(i);
  } else {
    TPatternSet patterns({filter_});
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (patterns.Takes(items_[i].Name())) rows_.push_back(i);
  }
  selected_.assign(rows_.size(), 0);
  if (sorted_) {
    sorted_ = false;
    const bool reversed = sort_reversed_;
    SortBy(sort_column_);
    if (reversed != sort_reversed_) SortBy(sort_column_);
  }
}

std::string TModel::Shown(uint32_t item) const {
  const TItem& it = items_[item];
  // What would act on the window or reorder its text ("readme<U+202E>txt.bat"
  // shown as "readme tab.txt") is shown as "?", as on a console.
  if (!filter_.empty()) return Platform::ConsoleSafe(ShownName(it.Name()));
  std::string name = it.Name();
  while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
  size_t at = name.size();
  while (at > 0 && !IsSeparator(name[at - 1])) --at;
  return Platform::ConsoleSafe(ShownName(it.Name().substr(at)));
}

std::string TModel::Cell(size_t row, TColumn column) const {
  const TItem& item = items_[rows_[row]];
  switch (column) {
    case TColumn::kName:
      return Shown(rows_[row]);
    case TColumn::kSize:
      return std::to_string(item.size);
    case TColumn::kStored:
      return item.Added() ? "" : std::to_string(item.stored);
    case TColumn::kMethod:
      return item.Added() ? "" : item.zlib ? "zlib" : "stored";
    case TColumn::kStatus:
      return item.StatusName();
  }
  return "";
}

void TModel::SortBy(TColumn column) {
  if (sorted_ && column == sort_column_) {
    sort_reversed_ = !sort_reversed_;
    std::reverse(rows_.begin(), rows_.end());
    std::fill(selected_.begin(), selected_.end(), 0);
    return;
  }
  sorted_ = true;
  sort_column_ = column;
  sort_reversed_ = false;
  // Ties keep the archive's order.
  if (column == TColumn::kSize || column == TColumn::kStored) {
    auto key = [&](uint32_t i) {
      const TItem& item = items_[i];
      return std::make_pair(column == TColumn::kSize ? item.size : item.stored, i);
    };
    std::sort(rows_.begin(), rows_.end(),
              [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  } else {
    // The key text of each row; rows that share a name share its text, made
    // once, so that a hundred thousand entries of one long name cost one.
    std::vector<std::string> texts;
    std::unordered_map<const std::string*, uint32_t> of_name;
    std::vector<uint32_t> text_of(rows_.size());
    for (size_t k = 0; k < rows_.size(); ++k) {
      const TItem& item = items_[rows_[k]];
      if (column == TColumn::kName) {
        const auto [at, fresh] =
            of_name.emplace(item.name.get(), static_cast<uint32_t>(texts.size()));
        text_of[k] = at->second;
        if (!fresh) continue;
        texts.push_back(Platform::UpperCase(Shown(rows_[k])));
        std::replace(texts.back().begin(), texts.back().end(), '\\', '/');
      } else {
        text_of[k] = static_cast<uint32_t>(texts.size());
        texts.push_back(column == TColumn::kMethod ? (item.zlib ? "zlib" : "stored")
                                                   : item.StatusName());
      }
    }
    std::vector<std::pair<std::reference_wrapper<const std::string>, uint32_t>> keys;
    for (size_t k = 0; k < rows_.size(); ++k)
      keys.emplace_back(texts[text_of[k]], rows_[k]);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      const int order = a.first.get().compare(b.first.get());
      return order != 0 ? order < 0 : a.second < b.second;
    });
    for (size_t k = 0; k < keys.size(); ++k) rows_[k] = keys[k].second;
  }
  std::fill(selected_.begin(), selected_.end(), 0);
}

void TModel::Select(size_t row, bool selected) { selected_[row] = selected ? 1 : 0; }

void TModel::SelectAll() { std::fill(selected_.begin(), selected_.end(), 1); }

void TModel::ClearSelection() { std::fill(selected_.begin(), selected_.end(), 0); }

std::vector<uint32_t> TModel::SelectedItems() const {
  std::vector<uint32_t> items;
  for (size_t row = 0; row < rows_.size(); ++row)
    if (selected_[row]) items.push_back(rows_[row]);
  return items;
}

std::string TModel::StatusText() const {
  if (!IsOpen()) return "No archive open";
  uint32_t selected = 0;
  uint64_t bytes = 0;
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (!selected_[row]) continue;
    ++selected;
    bytes += items_[rows_[row]].size;
  }
  uint32_t damaged = 0;
  for (const TItem& item : items_) damaged += !item.damage.empty();
  std::string text = std::to_string(rows_.size()) + " of " +
                     std::to_string(items_.size()) + " entries shown; " +
                     std::to_string(selected) + " selected, " + std::to_string(bytes) +
                     " bytes";
  if (damaged != 0) text += "; " + std::to_string(damaged) + " damaged";
  return text;
}

// ---------------------------------------------------------------------------
// Changes

void TModel::Change(const std::vector<uint32_t>& items,
                    const std::function<void(TItem&)>& edit) {
  TChange change;
  change.items = static_cast<uint32_t>(items_.size());
  for (const uint32_t i : items) {
    change.before.emplace_back(i, items_[i]);
    edit(items_[i]);
  }
  if (saved_at_ > undo_.size()) saved_at_ = SIZE_MAX;  // the saved state is gone
  undo_.push_back(std::move(change));
}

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
    if (i != item && !items_[i].removed && WindowsNameKey(items_[i].Name()) == key)
      throw ERenameError("\"" + Platform::ConsoleSafe(ShownName(name)) +
                         "\" is the same name on Windows as \"" +
                         Platform::ConsoleSafe(ShownName(items_[i].Name())) + "\"");
  }
  Change({item}, [&](TItem& it) {
    it.name = std::make_shared<const std::string>(name);
    it.folder = FolderOf(name);
  });
  Refresh();
}

std::string TModel::NameFromShown(uint32_t item, const std::string& shown) const {
  if (!filter_.empty()) return shown;
  const std::string& name = items_[item].Name();
  size_t end = name.size();
  while (end > 1 && IsSeparator(name[end - 1])) --end;  // a folder entry
  size_t at = end;
  while (at > 0 && !IsSeparator(name[at - 1])) --at;
  return name.substr(0, at) + shown;
}

void TModel::Replace(uint32_t item, const std::string& file) {
  uint64_t size = 0;
  if (!Platform::FileSize(file, size))
    throw Platform::EFOpenError("Cannot open file \"" + file + "\"");
  Change({item}, [&](TItem& it) {
    it.file = file;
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
    if (!items_[i].removed) by_key.emplace_back(hash(WindowsNameKey(items_[i].Name())), i);
  std::sort(by_key.begin(), by_key.end());
  std::vector<std::string> skipped;
  auto skip = [&](const std::string& path, const std::string& why) {
    skipped.push_back(Platform::ConsoleSafe(ShownName(path)) + ": " + why);
  };
  std::vector<std::pair<uint32_t, std::pair<std::string, uint64_t>>> replaced;
  std::vector<TItem> added;
  std::vector<std::pair<uint64_t, size_t>> added_keys;  // of added, by their names
  for (const auto& [path, leaf] : files) {
    uint64_t size = 0;
    if (!Platform::FileSize(path, size)) continue;
    const std::string name = prefix + leaf;
    const std::string key = WindowsNameKey(name);
    const uint64_t key_hash = hash(key);
    // A file of an entry's name replaces every entry of that name, as -i.
    bool found = false;
    for (auto it = std::lower_bound(by_key.begin(), by_key.end(), std::pair{key_hash, 0u});
         it != by_key.end() && it->first == key_hash; ++it) {
      if (WindowsNameKey(items_[it->second].Name()) != key) continue;
      replaced.push_back({it->second, {path, size}});
      found = true;
    }
    if (found) continue;
    if (std::string refusal = NewNameRefusal(name); !refusal.empty()) {
      skip(path, refusal);
      continue;
    }
    const auto same = std::find_if(added_keys.begin(), added_keys.end(), [&](const auto& k) {
      return k.first == key_hash && WindowsNameKey(added[k.second].Name()) == key;
    });
    if (same != added_keys.end()) {
      skip(path, "the same name on Windows as \"" +
                     Platform::ConsoleSafe(added[same->second].Name()) + "\"");
      continue;
    }
    TItem item;
    item.original = std::make_shared<const std::string>(name);
    item.name = item.original;
    item.file = path;
    item.size = size;
    added_keys.emplace_back(key_hash, added.size());
    added.push_back(std::move(item));
  }
  std::vector<uint32_t> changed;
  for (const auto& [item, file] : replaced) changed.push_back(item);
  Change(changed, [&](TItem& it) {
    for (const auto& [item, file] : replaced) {
      if (&items_[item] != &it) continue;
      it.file = file.first;
      it.size = file.second;
      it.edited = false;
    }
  });
  for (TItem& item : added) {
    item.folder = FolderOf(item.Name());
    items_.push_back(std::move(item));
  }
  Refresh();
  return skipped;
}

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
    Platform::ForFilesBelow(path, [&](const std::string& below) {
      switch (folder.Check(below)) {
        case TReplacementFolder::TFound::kFile: {
          std::string name = below;
          std::replace(name.begin(), name.end(), Platform::kPathDelim, '/');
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
  for (auto it = change.before.rbegin(); it != change.before.rend(); ++it)
    items_[it->first] = it->second;
  items_.resize(change.items);
  Refresh();
  return true;
}

}  // namespace Browser
