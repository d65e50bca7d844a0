#include "Quenzil.FolderPlan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Quenzil.Compare.h"

namespace Quenzil {

TFolderFiles::TFolderFiles(const std::string& folder, bool must_exist, bool twins)
    : twins_(twins && Platform::kCaseSensitiveFileNames) {
  constexpr uint32_t kBlock = 1u << kBlockBits;
  if (must_exist || Platform::PathKind(folder) != Platform::TPathKind::kNothing) {
    Platform::ForFilesBelow(folder, [&](const std::string& path, bool) {
      // Offsets are 32 bits: 4 GiB of paths is more than memory may hold,
      // and no path is as long as a block.
      if (path.size() + 1 > kBlock) throw Platform::EOutOfMemory(Platform::kOutOfMemory);
      if (block_used_ + path.size() + 1 > kBlock) {
        if (blocks_.size() == (size_t{1} << (32 - kBlockBits)))
          throw Platform::EOutOfMemory(Platform::kOutOfMemory);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        block_used_ = 0;
      }
      const uint32_t start =
          static_cast<uint32_t>((blocks_.size() - 1) << kBlockBits) + block_used_;
      std::memcpy(blocks_.back().get() + block_used_, path.c_str(), path.size() + 1);
      block_used_ += static_cast<uint32_t>(path.size() + 1);
      starts_.push_back(start);
    });
  }
  starts_.shrink_to_fit();
  std::sort(starts_.begin(), starts_.end(),
            [&](uint32_t a, uint32_t b) { return std::strcmp(At(a), At(b)) < 0; });
  used_.assign(Count(), false);
}

void TFolderFiles::MakeKeys() {
  keyed_ = true;
  by_key_.reserve(Count());
  if (twins_) by_twin_key_.reserve(Count());
  for (uint32_t i = 0; i < Count(); ++i) {
    const std::string path = Path(i);
    by_key_.emplace_back(static_cast<uint32_t>(hash_(EntryFileKey(path))), i);
    if (twins_)
      by_twin_key_.emplace_back(static_cast<uint32_t>(hash_(WindowsNameKey(path))), i);
  }
  std::sort(by_key_.begin(), by_key_.end());
  std::sort(by_twin_key_.begin(), by_twin_key_.end());
}

void TFolderFiles::Entry(const std::string& name, bool replaced) {
  if (Count() == 0 || IsOutsideName(name)) return;
  if (!keyed_) MakeKeys();
  if (replaced) {
    const std::string key = EntryFileKey(name);
    Each(by_key_, key, [&](uint32_t i) {
      if (!used_[i] && EntryFileKey(Path(i)) == key) used_[i] = true;
    });
  }
  if (!twins_) return;
  const std::string folded = WindowsNameKey(name);
  const std::string exact = EntryPath(name);
  Each(by_twin_key_, folded, [&](uint32_t i) {
    if (case_twins_.contains(i)) return;
    const std::string path = Path(i);
    if (WindowsNameKey(path) == folded && EntryPath(path) != exact) case_twins_[i] = name;
  });
}

void TReplacementFolder::ListOnce() {
  if (none_) return;
  std::vector<uint64_t> keys;
  std::vector<uint64_t> links;
  try {
    Platform::ForFilesBelow(folder_, [&](const std::string& path, bool link) {
      keys.push_back(hash_(EntryFileKey(path)));
      if (link) links.push_back(keys.back());
    });
  } catch (const Platform::EOSError&) {
    return;  // (no folder: each name is looked up, and the error told as before)
  }
  std::sort(keys.begin(), keys.end());
  std::sort(links.begin(), links.end());
  listed_ = std::move(keys);
  links_ = std::move(links);
}

bool TReplacementFolder::MayHold(const std::string& name) const {
  if (listed_->empty()) return false;
  auto in = [&](const std::vector<uint64_t>& keys, const std::string& part) {
    return std::binary_search(keys.begin(), keys.end(), hash_(EntryFileKey(part)));
  };
  if (in(*listed_, name)) return true;
  // A link to a folder is listed as a file: a name below it may be there.
  if (links_.empty()) return false;
  for (size_t at = name.find_first_of("/\\"); at != std::string::npos;
       at = name.find_first_of("/\\", at + 1))
    if (at != 0 && in(links_, name.substr(0, at))) return true;
  return false;
}

TFolderPlan::TFolderPlan(TPodArchive& source, std::string source_path,
                         const std::string& folder, std::string new_path, TMode mode)
    : source_(source),
      source_path_(std::move(source_path)),
      new_path_(std::move(new_path)),
      mode_(mode),
      folder_(folder) {
  if (mode != TMode::kImport)
    files_.emplace(folder, mode == TMode::kDryRun, mode == TMode::kDryRun);
  else
    folder_.ListOnce();
}

TEntryAction TFolderPlan::Action(uint32_t, const TTOC& entry) const {
  TEntryAction action;
  uint64_t size = 0;
  switch (folder_.Find(entry.Name, action.replacement, size)) {
    case TReplacementFolder::TFound::kFile:
      break;
    case TReplacementFolder::TFound::kOutside:
      action.replacement.clear();
      action.skipped = NameToPath(entry.Name);
      action.why = kOutsideLink;
      break;
    case TReplacementFolder::TFound::kNone:
      action.replacement.clear();
      break;
  }
  return action;
}

void TFolderPlan::Written(uint32_t, const std::string& name,
                          const TEntryAction& action) {
  if (!files_) return;
  files_->Entry(name, !action.replacement.empty() || !action.skipped.empty());
  separators_.Count(name);
}

std::string TFolderPlan::AddedName(uint32_t file) const {
  std::string name = files_->Path(file);
  std::replace(name.begin(), name.end(), Platform::kPathDelim, separator_);
  return name;
}

TAddition TFolderPlan::Addition(uint32_t k) const {
  return {folder_.Path() + files_->Path(adding_[k]), AddedName(adding_[k])};
}

// Why a file of the folder must not be added though no entry uses it, or
// an empty text: the archive itself, the new archive and its temporaries
// may lie in the folder that is added.
std::string TFolderPlan::OwnFileRefusal(const std::string& path) const {
  const std::string full = folder_.Path() + path;
  if (source_.IsFileAt(full)) return "the archive being read";
  // Only a file of the new archive's name, or of its temporaries', can be
  // either.
  const std::string own = Platform::ExpandFileName(Platform::UnifySeparators(new_path_));
  const std::string base = Platform::ExtractFileName(own);
  const std::string leaf = Platform::ExtractFileName(full);
  if (leaf != base && !(leaf.starts_with(base + ".") && leaf.ends_with(".tmp")))
    return "";
  const std::string resolved = Platform::ResolvedPath(full);
  const std::string output =
      Platform::ResolvedPath(Platform::ExtractFileDir(own)) + Platform::kPathDelim + base;
  if (resolved == output) return "the archive being written";
  if (resolved.starts_with(output + ".") && resolved.ends_with(".tmp"))
    return "a temporary file of the archive being written";
  return "";
}

// The folder's files that no entry used are added in byte order of their
// paths; skipped are those that export would refuse, those whose name
// Windows takes for an entry's or for a file added before (the same but for
// separators, trailing dots and spaces or letter case), links leading
// outside the folder, and the archive's own files. Each file is first
// judged by itself; those that pass are set against the entries' names,
// read again from the archive, and against each other; then what was
// judged is told in order. No name is held: a few bytes a file.
uint32_t TFolderPlan::PrepareAdditions(TObserver& observer) {
  // -n tells the files not used itself (ForUnused).
  if (!files_ || mode_ != TMode::kAdd) return 0;
  using TFound = TReplacementFolder::TFound;
  separator_ = separators_.Winner();
  adding_.clear();
  auto refusal_of = [&](const std::string& path, const std::string& name) {
    std::string refusal =
        !Platform::IsValidUtf8(name) ? "the name is not valid UTF-8" : NameRefusal(name);
    return refusal.empty() ? OwnFileRefusal(path) : refusal;
  };
  enum TVerdict : uint8_t {
    kAdded,
    kNoFile,
    kOutside,
    kRefused,
    kSameAsEntry,
    kSameAsAdded,
    kUsed
  };
  // By file: the verdict, and the entry or file of the same Windows name.
  std::vector<uint8_t> verdicts(files_->Count(), kUsed);
  std::vector<uint32_t> same(files_->Count(), 0);
  struct TCandidate {
    uint32_t high, low, file;
    bool operator<(const TCandidate& other) const {
      return std::tie(high, low, file) < std::tie(other.high, other.low, other.file);
    }
  };
  auto candidate = [&](const std::string& key, uint32_t file) {
    const uint64_t hash = hash_(key);
    return TCandidate{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(hash), file};
  };
  std::vector<TCandidate> candidates;
  files_->ForUnused([&](uint32_t file, const std::string& path, const std::string&) {
    const TFound found = folder_.Check(path);
    uint8_t& verdict = verdicts[file];
    if (found != TFound::kFile) {
      verdict = found == TFound::kNone ? kNoFile : kOutside;
      return;
    }
    const std::string name = AddedName(file);
    if (!refusal_of(path, name).empty()) {
      verdict = kRefused;
      return;
    }
    verdict = kAdded;
    candidates.push_back(candidate(WindowsNameKey(name), file));
  });
  std::sort(candidates.begin(), candidates.end());
  // The candidates whose hash is wanted's.
  auto meeting = [&](const TCandidate& wanted) {
    auto first = std::lower_bound(candidates.begin(), candidates.end(),
                                  TCandidate{wanted.high, wanted.low, 0});
    auto last = first;
    while (last != candidates.end() && last->high == wanted.high && last->low == wanted.low)
      ++last;
    return std::pair(first, last);
  };
  // Against the entries' names: the first entry of each is named.
  if (!candidates.empty()) {
    TTOC entry;
    std::string bytes;
    for (uint32_t i = 0; i < source_.Count() && source_.PeekRecord(i, entry); ++i) {
      if (!source_.NameBytes(entry, bytes)) continue;
      const std::string key = WindowsNameKey(bytes);
      const auto [first, last] = meeting(candidate(key, 0));
      for (auto it = first; it != last; ++it) {
        if (verdicts[it->file] != kAdded || WindowsNameKey(AddedName(it->file)) != key)
          continue;
        verdicts[it->file] = kSameAsEntry;
        same[it->file] = i;
      }
    }
  }
  // Against each other: of the names Windows takes for one, the first in
  // byte order of its path.
  for (size_t start = 0; start < candidates.size();) {
    const auto [first, last] = meeting(candidates[start]);
    std::vector<std::pair<std::string, uint32_t>> taken;  // key, file
    for (auto it = first; last - first > 1 && it != last; ++it) {
      if (verdicts[it->file] != kAdded) continue;
      const std::string key = WindowsNameKey(AddedName(it->file));
      auto held = std::find_if(taken.begin(), taken.end(),
                               [&](const auto& one) { return one.first == key; });
      if (held == taken.end()) {
        taken.emplace_back(key, it->file);
      } else {
        verdicts[it->file] = kSameAsAdded;
        same[it->file] = held->second;
      }
    }
    start = static_cast<size_t>(last - candidates.begin());
  }
  candidates = {};
  files_->ForUnused([&](uint32_t file, const std::string& path, const std::string&) {
    auto same_as = [&](const std::string& name) {
      observer.Skipped(path, "the same name on Windows as \"" + ShownName(name) + "\"");
    };
    switch (verdicts[file]) {
      case kAdded:
        adding_.push_back(file);
        break;
      case kOutside:
        observer.Skipped(path, kOutsideLink);
        break;
      case kRefused:
        observer.Skipped(path, refusal_of(path, AddedName(file)));
        break;
      case kSameAsEntry: {
        TTOC entry;
        std::string bytes;
        if (source_.PeekRecord(same[file], entry)) source_.NameBytes(entry, bytes);
        same_as(bytes);
        break;
      }
      case kSameAsAdded:
        same_as(AddedName(same[file]));
        break;
      default:
        break;
    }
  });
  return static_cast<uint32_t>(adding_.size());
}

void TFolderPlan::ForUnused(
    const std::function<void(const std::string&, const std::string&, bool)>& each) const {
  if (!files_) return;
  files_->ForUnused([&](uint32_t, const std::string& path, const std::string& twin) {
    const TReplacementFolder::TFound found = folder_.Check(path);
    if (found != TReplacementFolder::TFound::kNone)
      each(path, twin, found == TReplacementFolder::TFound::kOutside);
  });
}

namespace {

// A folder as given, with a separator at its end.
std::string WithSeparator(std::string folder) {
  if (folder.empty() ||
      std::string(Platform::kPathDelimiters).find(folder.back()) == std::string::npos)
    folder += Platform::kPathDelim;
  return folder;
}

}  // namespace

TLayerPlan::TLayerPlan(TPodArchive& source, const std::string& source_path,
                       const std::vector<std::string>& folders,
                       const std::string& new_path)
    : folders_(folders) {
  for (const std::string& folder : folders)
    plans_.push_back(std::make_unique<TFolderPlan>(source, source_path, folder, new_path,
                                                   TFolderPlan::TMode::kAdd));
}

// The last folder's file; a link leading outside a later folder is told.
TEntryAction TLayerPlan::Action(uint32_t index, const TTOC& entry) const {
  TEntryAction taken;
  for (size_t n = plans_.size(); n > 0; --n) {
    const size_t k = n - 1;
    const TEntryAction action = plans_[k]->Action(index, entry);
    if (!action.replacement.empty()) {
      taken.replacement = action.replacement;
      break;
    }
    if (!action.skipped.empty() && taken.skipped.empty()) {
      taken.skipped = WithSeparator(folders_[k]) + action.skipped;
      taken.why = action.why;
    }
  }
  return taken;
}

void TLayerPlan::Written(uint32_t index, const std::string& name, const TEntryAction&) {
  // Each folder notes the files it has for the entry, taken or not: none
  // of them is added.
  TTOC entry;
  entry.Name = name;
  for (const auto& plan : plans_) plan->Written(index, name, plan->Action(index, entry));
}

namespace {

// An observer that tells the files skipped with their folder before them.
class TInFolder : public TObserver {
 public:
  TInFolder(TObserver& observer, std::string folder)
      : observer_(observer), folder_(std::move(folder)) {}
  void Skipped(const std::string& path, const std::string& why) override {
    observer_.Skipped(folder_ + path, why);
  }

 private:
  TObserver& observer_;
  std::string folder_;
};

}  // namespace

// Each folder's files, in its order, after those of the folders before it;
// a name already added takes the later folder's file and keeps its place.
uint32_t TLayerPlan::PrepareAdditions(TObserver& observer) {
  occurrences_.clear();
  added_.clear();
  for (uint32_t k = 0; k < plans_.size(); ++k) {
    TInFolder in_folder(observer, WithSeparator(folders_[k]));
    const uint32_t count = plans_[k]->PrepareAdditions(in_folder);
    for (uint32_t a = 0; a < count; ++a) {
      const uint64_t hash = hash_(WindowsNameKey(plans_[k]->Addition(a).name));
      occurrences_.push_back(
          {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(hash), k, a});
    }
  }
  std::sort(occurrences_.begin(), occurrences_.end());
  auto key_of = [&](const TOccurrence& occurrence) {
    return WindowsNameKey(plans_[occurrence.folder]->Addition(occurrence.addition).name);
  };
  for (size_t start = 0; start < occurrences_.size();) {
    size_t end = start + 1;
    while (end < occurrences_.size() && occurrences_[end].high == occurrences_[start].high &&
           occurrences_[end].low == occurrences_[start].low)
      ++end;
    // Names whose hashes meet by chance: each name's files next to each other.
    const std::string key = key_of(occurrences_[start]);
    if (std::any_of(occurrences_.begin() + static_cast<ptrdiff_t>(start) + 1,
                    occurrences_.begin() + static_cast<ptrdiff_t>(end),
                    [&](const TOccurrence& o) { return key_of(o) != key; }))
      std::stable_sort(occurrences_.begin() + static_cast<ptrdiff_t>(start),
                       occurrences_.begin() + static_cast<ptrdiff_t>(end),
                       [&](const TOccurrence& a, const TOccurrence& b) {
                         return key_of(a) < key_of(b);
                       });
    for (size_t k = start; k < end; ++k)
      if (k == start || key_of(occurrences_[k]) != key_of(occurrences_[k - 1]))
        added_.push_back(static_cast<uint32_t>(k));
    start = end;
  }
  std::sort(added_.begin(), added_.end(), [&](uint32_t a, uint32_t b) {
    return std::tie(occurrences_[a].folder, occurrences_[a].addition) <
           std::tie(occurrences_[b].folder, occurrences_[b].addition);
  });
  return static_cast<uint32_t>(added_.size());
}

std::pair<size_t, size_t> TLayerPlan::Occurrences(uint32_t k) const {
  const size_t first = added_[k];
  const uint32_t high = occurrences_[first].high, low = occurrences_[first].low;
  const std::string key =
      WindowsNameKey(plans_[occurrences_[first].folder]->Addition(occurrences_[first].addition).name);
  size_t last = first + 1;
  while (last < occurrences_.size() && occurrences_[last].high == high &&
         occurrences_[last].low == low &&
         WindowsNameKey(plans_[occurrences_[last].folder]
                            ->Addition(occurrences_[last].addition)
                            .name) == key)
    ++last;
  return {first, last};
}

TAddition TLayerPlan::Addition(uint32_t k) const {
  const TOccurrence& taken = occurrences_[Occurrences(k).second - 1];
  return plans_[taken.folder]->Addition(taken.addition);
}

std::vector<uint32_t> TLayerPlan::Conflict(const std::vector<uint32_t>& folders,
                                           const std::vector<std::string>& paths) const {
  for (size_t k = 0; k + 1 < paths.size(); ++k)
    if (!SameFiles(paths[k], paths.back())) return folders;
  return {};
}

std::vector<uint32_t> TLayerPlan::EntryConflict(const std::string& name) const {
  TTOC entry;
  entry.Name = name;
  std::vector<uint32_t> folders;
  std::vector<std::string> paths;
  for (uint32_t k = 0; k < plans_.size(); ++k) {
    const TEntryAction action = plans_[k]->Action(0, entry);
    if (action.replacement.empty()) continue;
    folders.push_back(k);
    paths.push_back(action.replacement);
  }
  return Conflict(folders, paths);
}

std::vector<uint32_t> TLayerPlan::AdditionConflict(uint32_t k) const {
  const auto [first, last] = Occurrences(k);
  std::vector<uint32_t> folders;
  std::vector<std::string> paths;
  for (size_t o = first; o < last; ++o) {
    folders.push_back(occurrences_[o].folder);
    paths.push_back(plans_[occurrences_[o].folder]->Addition(occurrences_[o].addition).path);
  }
  return Conflict(folders, paths);
}

}  // namespace Quenzil
