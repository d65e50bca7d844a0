#include "Quenzil.FolderPlan.h"

#include <algorithm>
#include <unordered_map>

#include "Quenzil.Compare.h"

namespace Quenzil {

TFolderPlan::TFolderPlan(TPodArchive& source, std::string source_path,
                         const std::string& folder, std::string new_path, TMode mode)
    : source_(source),
      source_path_(std::move(source_path)),
      new_path_(std::move(new_path)),
      folder_(folder) {
  if (mode != TMode::kImport) files_.emplace(folder, mode == TMode::kDryRun);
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

void TFolderPlan::Written(uint32_t index, const std::string& name,
                          const TEntryAction& action) {
  if (!files_) return;
  files_->Entry(name, !action.replacement.empty() || !action.skipped.empty());
  separators_.Count(name);
  names_.Add(name, index);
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
  if (Platform::IsSameFile(full, source_path_)) return "the archive being read";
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
// outside the folder, and the archive's own files.
uint32_t TFolderPlan::PrepareAdditions(TObserver& observer) {
  if (!files_) return 0;
  using TFound = TReplacementFolder::TFound;
  separator_ = separators_.Winner();
  adding_.clear();
  // Entries by their index, then the files added by theirs after them.
  auto name_of = [&](uint32_t index) {
    const uint32_t count = source_.Count();
    if (index >= count) return AddedName(adding_[index - count]);
    TTOC entry;
    std::string bytes;
    if (source_.PeekRecord(index, entry)) source_.NameBytes(entry, bytes);
    return bytes;
  };
  files_->ForUnused([&](uint32_t file, const std::string& path, const std::string&) {
    const TFound found = folder_.Check(path);
    if (found == TFound::kNone) return;
    if (found == TFound::kOutside) {
      observer.Skipped(path, kOutsideLink);
      return;
    }
    const std::string name = AddedName(file);
    std::string refusal =
        !Platform::IsValidUtf8(name) ? "the name is not valid UTF-8" : NameRefusal(name);
    if (refusal.empty()) refusal = OwnFileRefusal(path);
    if (refusal.empty()) {
      if (const std::string same = names_.Same(name, name_of); !same.empty())
        refusal = "the same name on Windows as \"" + ShownName(same) + "\"";
    }
    if (!refusal.empty()) {
      observer.Skipped(path, refusal);
      return;
    }
    names_.Add(name, source_.Count() + static_cast<uint32_t>(adding_.size()));
    adding_.push_back(file);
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
  for (size_t k = plans_.size(); k-- > 0;) {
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
  added_.clear();
  std::unordered_map<std::string, size_t> by_key;
  for (uint32_t k = 0; k < plans_.size(); ++k) {
    TInFolder in_folder(observer, WithSeparator(folders_[k]));
    const uint32_t count = plans_[k]->PrepareAdditions(in_folder);
    for (uint32_t a = 0; a < count; ++a) {
      const TAddition addition = plans_[k]->Addition(a);
      const auto [at, first] =
          by_key.emplace(WindowsNameKey(addition.name), added_.size());
      if (first) added_.push_back({});
      TLayered& layered = added_[at->second];
      layered.name = addition.name;
      layered.folders.push_back(k);
      layered.paths.push_back(addition.path);
    }
  }
  return static_cast<uint32_t>(added_.size());
}

TAddition TLayerPlan::Addition(uint32_t k) const {
  return {added_[k].paths.back(), added_[k].name};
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
  return Conflict(added_[k].folders, added_[k].paths);
}

}  // namespace Quenzil
