// The plan of an import: the files of a folder take the place of the
// entries of their names, and, when adding, the folder's other files are
// added after the archive's entries. A folder may hold hundreds of thousands
// of files and links; what they lead to outside the folder is never used.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Platform.h"
#include "Quenzil.ArchiveBuilder.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.Utils.h"

namespace Quenzil {

// Why a file of the folder is not used though it has an entry's name.
inline constexpr const char* kOutsideLink = "a link leading outside the folder";

// The folder whose files replace entries and are added. A file is used only
// where it lies inside the folder with every link on its way followed: a mod
// folder may carry links, and what a link outside leads to (a private file)
// must not end up in an archive that its user then shares.
class TReplacementFolder {
 public:
  explicit TReplacementFolder(const std::string& given)
      : folder_(Platform::UnifySeparators(given)) {
    if (folder_.empty() || folder_.back() != Platform::kPathDelim)
      folder_ += Platform::kPathDelim;
    none_ = Platform::PathKind(given) == Platform::TPathKind::kNothing;
  }
  enum class TFound : uint8_t { kNone, kFile, kOutside };

  // The folder, with a separator at the end.
  const std::string& Path() const { return folder_; }
  // The file of an entry name, in path and, its length, in size: a regular
  // file inside the folder, a link leading outside it, or nothing usable
  // (none is looked up for a name that leads outside the folder).
  TFound Find(const std::string& name, std::string& path, uint64_t& size) const {
    if (none_ || IsOutsideName(name)) return TFound::kNone;
    if (listed_ && !MayHold(name)) return TFound::kNone;
    path = EntryPathBelow(folder_, name);
    if (!Platform::FileSize(path, size)) return TFound::kNone;
    return Inside(path) ? TFound::kFile : TFound::kOutside;
  }
  // Reads the folder's files once, so that Find looks up only a name whose
  // file the listing holds, or a link on its way (listed as a file): an
  // import that replaces few entries asks the file system of few names.
  void ListOnce();
  // What a path below the folder (as listed) leads to.
  TFound Check(const std::string& relative) const {
    uint64_t size = 0;
    const std::string path = folder_ + relative;
    if (Platform::PathKind(path) != Platform::TPathKind::kLink)
      return Platform::FileSize(path, size) ? TFound::kFile : TFound::kNone;
    if (!Inside(path)) return TFound::kOutside;
    return Platform::FileSize(path, size) ? TFound::kFile : TFound::kNone;
  }

 private:
  bool MayHold(const std::string& name) const;
  bool Inside(const std::string& path) const {
    if (root_.empty()) {
      root_ = Platform::ResolvedPath(folder_);
      if (root_.empty() || root_.back() != Platform::kPathDelim)
        root_ += Platform::kPathDelim;
    }
    // A file that is no link is where its folder is, and the folders are
    // few beside the files: each is resolved once (a look-up of every
    // component of its path), within a bound.
    if (Platform::SurelyNoLink(path)) {
      const std::string folder = Platform::ExtractFileDir(path);
      if (folder == folder_) return true;
      if (const auto known = folders_.find(folder); known != folders_.end())
        return known->second;
      const std::string resolved = Platform::ResolvedPath(folder) + Platform::kPathDelim;
      if (folders_.size() >= kFoldersKept) folders_.clear();
      return folders_.emplace(folder, resolved.starts_with(root_)).first->second;
    }
    const std::string resolved = Platform::ResolvedPath(path);
    return resolved.size() > root_.size() && resolved.starts_with(root_);
  }

  static constexpr size_t kFoldersKept = 4096;
  std::string folder_;
  bool none_ = false;
  mutable std::string root_;  // the folder resolved, with a separator
  // Folders below it checked: whether each, resolved, lies inside it.
  mutable std::unordered_map<std::string, bool> folders_;
  // With ListOnce: hashes of the keys of the files listed, sorted (two keys
  // that meet cost one look-up more, never one less).
  std::optional<std::vector<uint64_t>> listed_;
  std::vector<uint64_t> links_;  // those of the links among them
  TNameHash hash_;
};

// The files of a folder set against the archive's entry names: which an
// import would use, and what to say of the others. A folder may hold
// hundreds of thousands of files: their paths are kept one after another in
// one block of text, each ended by a zero byte, and found again through
// sorted hashes of their keys: a dozen bytes a file beside its path.
class TFolderFiles {
 public:
  // The files below folder; none when it does not exist and that is allowed.
  // With twins, files that differ from an entry's name only as Windows
  // ignores (in letter case, mostly) are noted on a file system that tells
  // them apart.
  TFolderFiles(const std::string& folder, bool must_exist, bool twins = false);
  uint32_t Count() const { return static_cast<uint32_t>(starts_.size()); }
  // The path of file i below the folder, in byte order of the paths.
  std::string Path(uint32_t i) const { return std::string(At(starts_[i])); }
  // Notes an entry name: the file it is replaced by is used; a file that
  // differs from it only in case is remembered (with twins).
  void Entry(const std::string& name, bool replaced);
  // Calls each(i, path, twin) for the files no entry uses, in byte order of
  // their paths; twin is the entry name that differs only in case, if any.
  template <class Each>
  void ForUnused(Each each) const {
    for (uint32_t i = 0; i < Count(); ++i) {
      if (used_[i]) continue;
      auto twin = case_twins_.find(i);
      each(i, Path(i), twin != case_twins_.end() ? twin->second : std::string());
    }
  }

 private:
  // Hashes of keys, with the index of their file, sorted.
  using THashes = std::vector<std::pair<uint32_t, uint32_t>>;
  // Calls visit(i) for the files whose key may be key (its hash is).
  template <class Visit>
  void Each(const THashes& hashes, const std::string& key, Visit visit) const {
    const uint32_t hash = static_cast<uint32_t>(hash_(key));
    for (auto it = std::lower_bound(hashes.begin(), hashes.end(), std::pair{hash, 0u});
         it != hashes.end() && it->first == hash; ++it)
      visit(it->second);
  }
  void MakeKeys();
  // The path that starts at start in the blocks.
  const char* At(uint32_t start) const {
    return blocks_[start >> kBlockBits].get() + (start & ((1u << kBlockBits) - 1));
  }

  // The paths, each ended by a zero byte, in blocks of 1 MiB that no path
  // spans: a large folder's list never needs room for its paths twice.
  static constexpr uint32_t kBlockBits = 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  uint32_t block_used_ = 1u << kBlockBits;  // in the last block
  std::vector<uint32_t> starts_;  // where each starts, in byte order of the paths
  std::vector<bool> used_;         // used by an entry
  bool twins_;
  bool keyed_ = false;
  TNameHash hash_;
  THashes by_key_;                 // by the file each path is (EntryFileKey)
  // With twins on a case-sensitive file system: the paths by the keys under
  // which Windows takes two names for one, and the entry name that each
  // differs from only so.
  THashes by_twin_key_;
  std::map<uint32_t, std::string> case_twins_;
};

// The separator most of the archive's names use ("/" when none has one).
class TSeparatorVote {
 public:
  void Count(const std::string& name) {
    slashes_ += name.find('/') != std::string::npos;
    backslashes_ += name.find('\\') != std::string::npos;
  }
  char Winner() const { return backslashes_ > slashes_ ? '\\' : '/'; }

 private:
  uint64_t slashes_ = 0;
  uint64_t backslashes_ = 0;
};

// The plan of -i (the folder's files replace entries), -a (and the others
// are added) and of their dry run (which lists the folder, that must exist,
// to tell the files that match no entry).
class TFolderPlan : public TBuildPlan {
 public:
  enum class TMode { kImport, kAdd, kDryRun };
  // The folder's files are listed now, before the new archive's own file is
  // made at new_path; source_path is the source's, and neither is added.
  TFolderPlan(TPodArchive& source, std::string source_path, const std::string& folder,
              std::string new_path, TMode mode);

  TEntryAction Action(uint32_t index, const TTOC& entry) const override;
  void Written(uint32_t index, const std::string& name,
               const TEntryAction& action) override;
  uint32_t PrepareAdditions(TObserver& observer) override;
  TAddition Addition(uint32_t k) const override;

  // Once every entry was Written: calls each(path, twin, outside) for the
  // folder's files that no entry uses, in byte order of their paths; twin
  // is the entry name that differs only in case, if any, and outside tells
  // a link leading outside the folder.
  void ForUnused(
      const std::function<void(const std::string& path, const std::string& twin,
                               bool outside)>& each) const;

 private:
  std::string OwnFileRefusal(const std::string& path) const;
  std::string AddedName(uint32_t file) const;

  TPodArchive& source_;
  std::string source_path_;
  std::string new_path_;
  TMode mode_;
  TReplacementFolder folder_;
  std::optional<TFolderFiles> files_;
  TSeparatorVote separators_;
  TNameHash hash_;
  char separator_ = '/';
  std::vector<uint32_t> adding_;  // the files added, by their index in files_
};

// The plan of -m: several folders layered in the order given, each as -a
// takes one. Of the files that replace one entry or are added under one
// name (as Windows compares names), the last folder's is taken; where their
// contents differ, that is a conflict that the caller may tell.
class TLayerPlan : public TBuildPlan {
 public:
  TLayerPlan(TPodArchive& source, const std::string& source_path,
             const std::vector<std::string>& folders, const std::string& new_path);

  TEntryAction Action(uint32_t index, const TTOC& entry) const override;
  void Written(uint32_t index, const std::string& name,
               const TEntryAction& action) override;
  // Files not used are told with their folder's path (as given) before
  // theirs.
  uint32_t PrepareAdditions(TObserver& observer) override;
  TAddition Addition(uint32_t k) const override;

  // The folders (by their place in the order) that hold a file for the
  // entry called name, when those files' contents differ; empty when fewer
  // than two hold one or all hold the same.
  std::vector<uint32_t> EntryConflict(const std::string& name) const;
  // The same for the k-th file added.
  std::vector<uint32_t> AdditionConflict(uint32_t k) const;

 private:
  // A file that a folder adds: the folder, and the file's place among that
  // folder's additions; packed with a hash of its name's Windows key.
  struct TOccurrence {
    uint32_t high, low, folder, addition;
    bool operator<(const TOccurrence& other) const {
      return std::tie(high, low, folder, addition) <
             std::tie(other.high, other.low, other.folder, other.addition);
    }
  };
  std::vector<uint32_t> Conflict(const std::vector<uint32_t>& folders,
                                 const std::vector<std::string>& paths) const;

  std::vector<std::string> folders_;
  std::vector<std::unique_ptr<TFolderPlan>> plans_;
  TNameHash hash_;
  // Every folder's additions, those of one name (as Windows compares names)
  // next to each other in the order of the folders; and where each name
  // added starts there, in the order the folders first bring them.
  std::vector<TOccurrence> occurrences_;
  std::vector<uint32_t> added_;
  // The occurrences of the name added k-th: [first, last).
  std::pair<size_t, size_t> Occurrences(uint32_t k) const;
};

}  // namespace Quenzil
