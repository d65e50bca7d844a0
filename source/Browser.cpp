// The browse window's model: the open archive as a tree and rows, their
// cells and sorting, the filter and the selection. Its changes are in
// BrowserChanges.cpp, its jobs in BrowserJobs.cpp, its previews in
// BrowserPreview.cpp.
#include "Browser.h"
#include "BrowserJob.h"
#include "BrowserPreviewer.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "Quenzil.Pattern.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

const char* ColumnTitle(TColumn column) {
  static const char* const kTitles[kColumns] = {"Name", "Size", "Stored", "Method",
                                                "Status"};
  return kTitles[static_cast<int>(column)];
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  // One decimal, rounded as it is shown (1023.96 KiB is "1024.0 KiB").
  const uint64_t tenths = static_cast<uint64_t>(value * 10 + 0.5);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last part of a name (a folder entry's, before its separator).
std::string Leaf(const std::string& name) {
  size_t end = name.size();
  while (end > 1 && IsSeparator(name[end - 1])) --end;
  size_t at = end;
  while (at > 0 && !IsSeparator(name[at - 1])) --at;
  return name.substr(at, end - at);
}

std::string SortText(std::string name);

// The order of folders in the tree: their names as the list sorts them,
// then their bytes.
std::pair<std::string, std::string> FolderKey(const std::string& name) {
  return {SortText(name), name};
}

// The text the list sorts a name by: as shown, without regard to case.
std::string SortText(std::string name) {
  // Printable ASCII, as most names are, is shown as it is.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (plain) {
    for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  } else {
    name = Platform::UpperCase(Platform::ConsoleSafe(ShownName(name)));
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class ENotAnArchiveError : public Platform::Exception {
 public:
  explicit ENotAnArchiveError(const std::string& path)
      : Exception("\"" + path + "\" is not a POD archive", "ENotAnArchiveError") {}
};

// An archive whose file ends before its records do.
class ECutShortError : public Platform::Exception {
 public:
  ECutShortError(const std::string& path, uint64_t size, uint64_t needed)
      : Exception("\"" + Platform::ConsoleSafe(ShownName(path)) + "\" is cut short: " +
                      std::to_string(size) + " of " + std::to_string(needed) + " bytes.",
                  "ECutShortError") {}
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
  // No table for each entry before the file is known to hold every record.
  if (const uint64_t needed = RecordsEnd(archive->Header()); archive->Size() < needed)
    throw ECutShortError(path, archive->Size(), needed);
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
  StopSound();
  if (job_ != nullptr) {
    Cancel();
    Wait();
    Poll();
  }
  reads_.reset();
  archive_.reset();
  path_.clear();
  items_.clear();
  notes_.clear();
  damage_.clear();
  found_.clear();
  found_text_.clear();
  folders_.assign(1, TFolder());
  folder_by_path_.clear();
  building_ = false;
  folder_ = 0;
  filter_.clear();
  rows_.clear();
  folder_rows_ = 0;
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

uint32_t TModel::DamagedEntries() const { return static_cast<uint32_t>(damage_.size()); }

std::string TModel::Name(uint32_t item) const {
  const TItem& it = items_[item];
  if (const TItemNote* note = NoteOf(it); note != nullptr && !note->name.empty())
    return note->name;
  return Original(item);
}

std::string TModel::Original(uint32_t item) const {
  const TItem& it = items_[item];
  if (it.Added()) return notes_[it.note].name;
  std::string bytes;
  if (!reads_->NameBytes(reads_->Record(it.index), bytes)) return "(name too long)";
  return bytes;
}

std::string TModel::File(uint32_t item) const {
  const TItemNote* note = NoteOf(items_[item]);
  return note == nullptr ? "" : note->file;
}

std::string TModel::Damage(uint32_t item) const {
  const TItem& it = items_[item];
  if (it.Added()) return "";
  const auto found = damage_.find(it.index);
  return found == damage_.end() ? "" : found->second;
}

std::string TModel::StatusName(uint32_t item) const {
  const TItem& it = items_[item];
  const TItemNote* note = NoteOf(it);
  if (it.removed) return "removed";
  if (it.Added()) return "added";
  if (it.edited) return "edited";
  if (note != nullptr && !note->file.empty()) return "replaced";
  if (note != nullptr && !note->name.empty()) return "renamed";
  if (damage_.contains(it.index)) return "damaged";
  return "";
}

std::string TModel::FolderLabel(int folder) const {
  return Platform::ConsoleSafe(ShownName(folders_[folder].name));
}

std::vector<int> TModel::FoldersInOrder() const {
  std::vector<int> order;
  std::vector<int> stack = {0};
  while (!stack.empty()) {
    const int folder = stack.back();
    stack.pop_back();
    order.push_back(folder);
    const auto& children = folders_[folder].children;
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return order;
}

// The items and the tree, from the records and names. Names are read to
// find their folders and then let go; consecutive names of one folder find
// it without a look-up.
void TModel::Build() {
  folders_.assign(1, TFolder());
  folder_by_path_.clear();
  building_ = true;
  reads_ = std::make_unique<TEntryReader>(*archive_);
  const uint32_t count = archive_->Count();
  items_.reserve(count);
  std::string bytes;
  std::string last_prefix;  // up to the last separator of the name before
  int last_folder = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TTOC record = reads_->Record(i);
    TItem item;
    item.index = i;
    item.size = record.Size;
    item.zlib = IsCompressed(record);
    if (!reads_->NameBytes(record, bytes)) {
      bytes = "(name too long)";
      damage_[i] = "the name is longer than 4096 bytes";
    }
    size_t prefix = bytes.size();
    while (prefix > 0 && !IsSeparator(bytes[prefix - 1])) --prefix;
    if (prefix == bytes.size()) {  // a folder entry, or no name
      item.folder = FolderOf(bytes);
    } else if (bytes.compare(0, prefix, last_prefix) == 0 && prefix == last_prefix.size()) {
      item.folder = last_folder;
    } else {
      item.folder = last_folder = FolderOf(bytes);
      last_prefix.assign(bytes, 0, prefix);
    }
    items_.push_back(item);
  }
  building_ = false;
  for (TFolder& folder : folders_) {
    std::vector<std::pair<std::pair<std::string, std::string>, int>> order;
    for (const int child : folder.children)
      order.push_back({FolderKey(folders_[child].name), child});
    std::sort(order.begin(), order.end());
    for (size_t k = 0; k < order.size(); ++k) folder.children[k] = order[k].second;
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
      const auto key = FolderKey(made.name);
      const auto at = std::lower_bound(
          children.begin(), children.end(), key,
          [&](int a, const auto& b) { return FolderKey(folders_[a].name) < b; });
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
  for (TFolder& folder : folders_) {
    folder.entries = 0;
    folder.bytes = 0;
  }
  for (const TItem& item : items_) {
    for (int f = item.folder; f >= 0; f = folders_[f].parent) {
      ++folders_[f].entries;
      folders_[f].bytes += item.size;
    }
  }
  rows_.clear();
  folder_rows_ = 0;
  if (filter_.empty()) {
    for (const int child : folders_[folder_].children)
      rows_.push_back(kFolderRow | static_cast<uint32_t>(child));
    folder_rows_ = rows_.size();
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (items_[i].folder == folder_) rows_.push_back(i);
  } else if (filter_ == kDamagedFilter) {
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (!items_[i].Added() && damage_.contains(items_[i].index)) rows_.push_back(i);
  } else if (!found_text_.empty() && filter_ == FoundFilter()) {
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (!items_[i].Added() && found_.contains(items_[i].index)) rows_.push_back(i);
  } else {
    TPatternSet patterns({filter_});
    for (uint32_t i = 0; i < items_.size(); ++i)
      if (patterns.Takes(Name(i))) rows_.push_back(i);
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
  // What would act on the window or reorder its text ("readme<U+202E>txt.bat"
  // shown as "readme tab.txt") is shown as "?", as on a console.
  const std::string name = Name(item);
  return Platform::ConsoleSafe(ShownName(filter_.empty() ? Leaf(name) : name));
}

std::string TModel::Cell(size_t row, TColumn column) const {
  if (RowIsFolder(row)) {
    const TFolder& folder = folders_[RowFolder(row)];
    switch (column) {
      case TColumn::kName:
        return FolderLabel(RowFolder(row));
      case TColumn::kSize:
        return SizeText(folder.bytes);
      case TColumn::kMethod:
        return "folder";
      case TColumn::kStatus:
        return std::to_string(folder.entries) + (folder.entries == 1 ? " entry" : " entries");
      default:
        return "";
    }
  }
  const TItem& item = items_[rows_[row]];
  switch (column) {
    case TColumn::kName:
      return Shown(rows_[row]);
    case TColumn::kSize:
      return SizeText(item.size);
    case TColumn::kStored:
      return item.Added() ? "" : SizeText(reads_->Record(item.index).StoredSize);
    case TColumn::kMethod:
      return item.Added() ? "" : item.zlib ? "zlib" : "stored";
    case TColumn::kStatus: {
      std::string status = StatusName(rows_[row]);
      // Under the find's filter: how often and where the entry holds it.
      if (item.Added() || found_text_.empty() || filter_ != FoundFilter()) return status;
      const auto found = found_.find(item.index);
      if (found == found_.end()) return status;
      return (status.empty() ? "" : status + "; ") + std::to_string(found->second.first) +
             " found: " + found->second.second;
    }
  }
  return "";
}

std::string TModel::FoundFilter() const { return "Holds: \"" + found_text_ + "\""; }

long TModel::FindRow(const std::string& prefix, size_t start) const {
  if (prefix.empty() || rows_.empty()) return -1;
  const std::string wanted = Platform::UpperCase(prefix);
  for (size_t k = 0; k < rows_.size(); ++k) {
    const size_t row = (start + k) % rows_.size();
    const std::string name = Cell(row, TColumn::kName);
    if (name.size() >= wanted.size() &&
        Platform::UpperCase(name.substr(0, wanted.size())) == wanted)
      return static_cast<long>(row);
  }
  return -1;
}

std::string TModel::RowTip(size_t row) const {
  if (RowIsFolder(row)) {
    const TFolder& folder = folders_[RowFolder(row)];
    return Platform::ConsoleSafe(ShownName(folder.path)) + "/\n" +
           std::to_string(folder.entries) + " entries, " + std::to_string(folder.bytes) +
           " bytes";
  }
  const TItem& item = items_[rows_[row]];
  std::string tip = Platform::ConsoleSafe(ShownName(Name(rows_[row]))) + "\n" +
                    std::to_string(item.size) + " bytes";
  if (!item.Added())
    tip += " (" + std::to_string(reads_->Record(item.index).StoredSize) + " stored)";
  return tip;
}

std::string TModel::Properties(size_t row) const {
  auto bytes = [](uint64_t count) {
    return std::to_string(count) + " bytes" + (count < 1024 ? "" : " (" + SizeText(count) + ")");
  };
  if (RowIsFolder(row)) {
    const TFolder& folder = folders_[RowFolder(row)];
    return "Folder: " + Platform::ConsoleSafe(ShownName(folder.path)) + "/\nEntries: " +
           std::to_string(folder.entries) + "\nSize: " + bytes(folder.bytes);
  }
  const uint32_t i = rows_[row];
  const TItem& item = items_[i];
  std::string text = "Name: " + Platform::ConsoleSafe(ShownName(Name(i))) + "\nSize: " +
                     bytes(item.size);
  if (!item.Added()) {
    const TTOC entry = reads_->Record(item.index);
    text += "\nStored: " + bytes(entry.StoredSize) + (item.zlib ? ", zlib" : ", stored") +
            "\nEntry: " + std::to_string(item.index + 1) + " of " +
            std::to_string(archive_->Header().FileCount) + ", at offset " +
            std::to_string(entry.DataOffset);
    if (Name(i) != Original(i))
      text += "\nIn the archive: " + Platform::ConsoleSafe(ShownName(Original(i)));
  }
  if (const std::string status = StatusName(i); !status.empty()) text += "\nStatus: " + status;
  if (const std::string file = File(i); !file.empty())
    text += "\nFile: " + Platform::ConsoleSafe(ShownName(file));
  if (const std::string damage = Damage(i); !damage.empty()) text += "\nDamage: " + damage;
  return text;
}

void TModel::SortBy(TColumn column) {
  if (sorted_ && column == sort_column_) {
    sort_reversed_ = !sort_reversed_;
    // The folders stay first, by name.
    std::reverse(rows_.begin() + static_cast<ptrdiff_t>(folder_rows_), rows_.end());
    std::fill(selected_.begin(), selected_.end(), 0);
    return;
  }
  sorted_ = true;
  sort_column_ = column;
  sort_reversed_ = false;
  if (column == TColumn::kName) {
    SortByName();
  } else {
    // A number for each row: the size, or the rank of the column's text.
    auto value = [&](uint32_t i) -> uint64_t {
      const TItem& item = items_[i];
      switch (column) {
        case TColumn::kSize:
          return item.size;
        case TColumn::kStored:
          return item.Added() ? 0 : reads_->Record(item.index).StoredSize;
        case TColumn::kMethod:
          return item.Added() ? 0 : item.zlib ? 2 : 1;  // "", "stored", "zlib"
        default: {
          static constexpr const char* kStatuses[] = {
              "", "added", "damaged", "edited", "removed", "renamed", "replaced"};
          const std::string status = StatusName(i);
          return static_cast<uint64_t>(
              std::find(std::begin(kStatuses), std::end(kStatuses), status) -
              std::begin(kStatuses));
        }
      }
    };
    // Ties keep the archive's order.
    std::vector<std::pair<uint64_t, uint32_t>> keys;
    keys.reserve(rows_.size() - folder_rows_);
    for (size_t k = folder_rows_; k < rows_.size(); ++k) keys.emplace_back(value(rows_[k]), rows_[k]);
    std::sort(keys.begin(), keys.end());
    for (size_t k = 0; k < keys.size(); ++k) rows_[folder_rows_ + k] = keys[k].second;
  }
  std::fill(selected_.begin(), selected_.end(), 0);
}

// By name: in a folder by the names shown; with a filter by folder (in order
// of their paths), then name. No name is held: each row's key is its
// folder's rank and 8 bytes of its sort text, and rows whose keys meet are
// sorted again on the next 8 bytes, until they part or end. Each round reads
// the names it needs in the archive's order, which its cached reads serve
// best. Ties keep the archive's order.
void TModel::SortByName() {
  std::vector<uint32_t> rank(folders_.size(), 0);
  if (!filter_.empty()) {
    std::vector<std::pair<std::string, int>> paths;
    for (size_t f = 0; f < folders_.size(); ++f)
      paths.emplace_back(SortText(folders_[f].path), static_cast<int>(f));
    std::sort(paths.begin(), paths.end());
    for (size_t k = 0; k < paths.size(); ++k) rank[paths[k].second] = static_cast<uint32_t>(k);
  }
  struct TKey {
    uint32_t rank;
    uint32_t item;
    uint64_t chunk;  // 8 bytes of the sort text, from the round's depth
    bool operator<(const TKey& other) const {
      return std::tie(rank, chunk, item) < std::tie(other.rank, other.chunk, other.item);
    }
  };
  // (The folders stay first, by name.)
  const auto entries = rows_.begin() + static_cast<ptrdiff_t>(folder_rows_);
  std::sort(entries, rows_.end());
  std::vector<TKey> keys;
  keys.reserve(rows_.size() - folder_rows_);
  for (auto row = entries; row != rows_.end(); ++row)
    keys.push_back({rank[items_[*row].folder], *row, 0});
  auto chunk_of = [&](uint32_t item, size_t depth) {
    const std::string text = SortText(Leaf(Name(item)));
    uint64_t chunk = 0;
    for (size_t b = 0; b < 8; ++b) {
      const size_t at = depth * 8 + b;
      chunk = chunk << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
    }
    return chunk;
  };
  // The ranges of keys that met in the round before.
  std::vector<std::pair<size_t, size_t>> ranges = {{0, keys.size()}};
  std::vector<uint32_t> key_of;  // each item's key, when a range holds it
  for (size_t depth = 0; !ranges.empty(); ++depth) {
    if (depth == 0) {
      for (TKey& key : keys) key.chunk = chunk_of(key.item, 0);  // in the archive's order
    } else {
      key_of.assign(items_.size(), UINT32_MAX);
      for (const auto& [begin, end] : ranges)
        for (size_t k = begin; k < end; ++k) key_of[keys[k].item] = static_cast<uint32_t>(k);
      for (uint32_t i = 0; i < key_of.size(); ++i)
        if (key_of[i] != UINT32_MAX) keys[key_of[i]].chunk = chunk_of(i, depth);
    }
    std::vector<std::pair<size_t, size_t>> met;
    for (const auto& [begin, end] : ranges) {
      std::sort(keys.begin() + static_cast<ptrdiff_t>(begin),
                keys.begin() + static_cast<ptrdiff_t>(end));
      // Keys that meet and go on past this chunk (a sort text holds no zero
      // byte) are sorted again on the next one.
      for (size_t k = begin; k < end;) {
        size_t next = k + 1;
        while (next < end && keys[next].rank == keys[k].rank &&
               keys[next].chunk == keys[k].chunk)
          ++next;
        if (next - k > 1 && (keys[k].chunk & 0xFF) != 0) met.emplace_back(k, next);
        k = next;
      }
    }
    ranges = std::move(met);
  }
  for (size_t k = 0; k < keys.size(); ++k) rows_[folder_rows_ + k] = keys[k].item;
}

void TModel::Select(size_t row, bool selected) { selected_[row] = selected ? 1 : 0; }

void TModel::SelectAll() { std::fill(selected_.begin(), selected_.end(), 1); }

void TModel::ClearSelection() { std::fill(selected_.begin(), selected_.end(), 0); }

std::vector<uint32_t> TModel::SelectedItems() const {
  std::vector<uint32_t> items;
  std::vector<char> folders;  // the folders selected, then those below them
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (!selected_[row]) continue;
    if (!RowIsFolder(row)) {
      items.push_back(rows_[row]);
      continue;
    }
    folders.resize(folders_.size(), 0);
    folders[RowFolder(row)] = 1;
  }
  if (folders.empty()) return items;
  // Parents come before their children in folders_.
  for (size_t f = 1; f < folders_.size(); ++f)
    if (!folders[f] && folders[folders_[f].parent]) folders[f] = 1;
  for (uint32_t i = 0; i < items_.size(); ++i)
    if (folders[items_[i].folder]) items.push_back(i);
  return items;
}

int TModel::SelectedFolder() const {
  int folder = -1;
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (!selected_[row]) continue;
    if (!RowIsFolder(row) || folder != -1) return -1;
    folder = RowFolder(row);
  }
  return folder;
}

uint32_t TModel::SelectedItem() const {
  uint32_t item = TItem::kAdded;
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (!selected_[row]) continue;
    if (RowIsFolder(row) || item != TItem::kAdded) return TItem::kAdded;
    item = rows_[row];
  }
  return item;
}

int TModel::FolderAt(const std::string& path) const {
  std::string key;
  for (const char c : path) {
    if (IsSeparator(c)) {
      if (!key.empty() && key.back() != '/') key += '/';
    } else {
      key += c;
    }
  }
  if (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) return 0;
  const auto found = folder_by_path_.find(key);
  return found == folder_by_path_.end() ? -1 : found->second;
}

std::string TModel::FolderPathText() const {
  return "/" + Platform::ConsoleSafe(ShownName(folders_[folder_].path));
}

std::string TModel::StatusText() const {
  if (!IsOpen()) return "No archive open";
  const std::vector<uint32_t> selected = SelectedItems();
  uint64_t bytes = 0;
  for (const uint32_t item : selected) bytes += items_[item].size;
  const uint32_t damaged = DamagedEntries();
  std::string text = std::to_string(rows_.size() - folder_rows_) + " of " +
                     std::to_string(items_.size()) + " entries shown; " +
                     std::to_string(selected.size()) + " selected, " + std::to_string(bytes) +
                     " bytes";
  if (damaged != 0) text += "; " + std::to_string(damaged) + " damaged";
  return text;
}

std::string TModel::NameFromShown(uint32_t item, const std::string& shown) const {
  if (!filter_.empty()) return shown;
  const std::string name = Name(item);
  size_t end = name.size();
  while (end > 1 && IsSeparator(name[end - 1])) --end;  // a folder entry
  size_t at = end;
  while (at > 0 && !IsSeparator(name[at - 1])) --at;
  return name.substr(0, at) + shown;
}

}  // namespace Browser
