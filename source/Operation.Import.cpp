#include "Operation.Shared.h"

#include <algorithm>
#include <memory>
#include <set>
#include <optional>

#include <functional>
#include "JsonReport.h"
#include "Quenzil.ArchiveBuilder.h"
#include "Quenzil.FolderPlan.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

// ---------------------------------------------------------------------------
// Import

namespace {

// Raised when the folder of -a does not exist.
class EFolderMissingError : public Platform::Exception {
 public:
  explicit EFolderMissingError(const std::string& path)
      : Exception("The folder \"" + path + "\" does not exist", "EFolderMissingError") {}
};

// The lines of an import: one as each entry begins and each file is added,
// and one for each file that is not used, on standard output for -a and on
// standard error for -i, whose standard output stays as it always was.
class TImportLines : public TObserver {
 public:
  TImportLines(uint32_t count, bool adding) : count_(count), adding_(adding) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    WriteLine(ProgressLine("Importing ", index, count_, name));
  }
  void AddBegins(uint32_t k, uint32_t count, const std::string& name) override {
    WriteLine("Adding " + std::to_string(k + 1) + "|" + std::to_string(count) + " - " +
              name);
  }
  void Skipped(const std::string& path, const std::string& why) override {
    const std::string line = SkippedLine(path, why);
    if (adding_)
      WriteLine(line);
    else
      Platform::WriteErrorLine(line);
  }

 private:
  uint32_t count_;
  bool adding_;
};

// The lines and the summary of a build of plan, without writing it: each
// entry as the build would tell it, its file compared as the build compares
// it, then the files added.
TBuildSummary DryRunOf(TPodArchive& source, TBuildPlan& plan, TObserver& lines) {
  return DescribePlan(source, plan, lines, [&](const TPlanned& planned) {
    if (planned.verdict == TVerdict::kRemove) return;
    if (planned.verdict == TVerdict::kAdd) {
      lines.AddBegins(planned.index, planned.count, planned.addition->name);
      return;
    }
    lines.EntryBegins(planned.index, planned.entry->Name);
    if (!planned.action->skipped.empty())
      lines.Skipped(planned.action->skipped, planned.action->why);
  });
}

// The lines of -m: those of -a, and a conflict where the folders' files for
// one name differ, told after the line of its entry or added file.
class TLayerLines : public TImportLines {
 public:
  TLayerLines(uint32_t count, const TLayerPlan& plan,
              const std::vector<std::string>& folders)
      : TImportLines(count, true), plan_(plan), folders_(folders) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    TImportLines::EntryBegins(index, name);
    Tell(name, plan_.EntryConflict(name));
  }
  void AddBegins(uint32_t k, uint32_t count, const std::string& name) override {
    TImportLines::AddBegins(k, count, name);
    Tell(name, plan_.AdditionConflict(k));
  }
  uint32_t conflicts = 0;

 private:
  // "Conflict: <name>: <folder>, <folder>[, ...] (taken from <folder>)".
  void Tell(const std::string& name, const std::vector<uint32_t>& conflict) {
    if (conflict.empty()) return;
    std::string line = "Conflict: " + ShownName(name) + ": ";
    for (size_t k = 0; k < conflict.size(); ++k)
      line += (k == 0 ? "" : ", ") + folders_[conflict[k]];
    WriteLine(line + " (taken from " + folders_[conflict.back()] + ")");
    ++conflicts;
  }

  const TLayerPlan& plan_;
  const std::vector<std::string>& folders_;
};

enum class TImport { kReplace, kAdd, kLayer };

// -i, -a and -m: the new archive is written under a name of its own and
// takes the place of <archive>.NEW (or of -o's path) only when complete.
void ImportWith(TRunState& run, TImport kind) {
  const bool adding = kind != TImport::kReplace;
  std::vector<std::string> folders = {run.OutputPath};
  if (kind == TImport::kLayer)
    folders.insert(folders.end(), run.Patterns.begin(), run.Patterns.end());
  std::string from;
  for (const std::string& folder : folders)
    from += (from.empty() ? "" : ", ") + Platform::ExtractFileName(folder);
  std::unique_ptr<TPodArchive> source =
      OpenArchive("Importing files from " + from + " to " +
                      Platform::ExtractFileName(run.InputPath) + "...",
                  run.InputPath, nullptr,
                  adding ? TFileStream::Share::kDenyWrite : TFileStream::Share::kExclusive);
  if (source == nullptr) {
    if (adding) run.ExitStatus = 1;
    return;
  }
  // A folder that is not there replaces nothing: -a and -m refuse it, -i
  // says so and writes the copy as it always did.
  bool folder_missing = false;
  for (const std::string& folder : folders) {
    if (Platform::PathKind(folder) != Platform::TPathKind::kNothing) continue;
    if (adding) throw EFolderMissingError(folder);
    folder_missing = true;
    Platform::WriteErrorLine("Warning: the folder \"" + folder +
                             "\" does not exist: no entry is replaced.");
  }
  const std::string new_path =
      adding && !run.OutputArchive.empty() ? run.OutputArchive : run.InputPath + ".NEW";
  // A path given with -o must not lead to the archive by any of its names.
  if (new_path == run.OutputArchive && source->IsFileAt(new_path))
    throw EOwnOutputError(new_path);
  std::unique_ptr<TBuildPlan> plan;
  std::unique_ptr<TImportLines> lines;
  TLayerLines* layer_lines = nullptr;
  if (kind == TImport::kLayer) {
    auto layers = std::make_unique<TLayerPlan>(*source, run.InputPath, folders, new_path);
    auto told = std::make_unique<TLayerLines>(source->Count(), *layers, folders);
    layer_lines = told.get();
    plan = std::move(layers);
    lines = std::move(told);
  } else {
    plan = std::make_unique<TFolderPlan>(
        *source, run.InputPath, run.OutputPath, new_path,
        adding ? TFolderPlan::TMode::kAdd : TFolderPlan::TMode::kImport);
    lines = std::make_unique<TImportLines>(source->Count(), adding);
  }
  const TBuildSummary done =
      adding && run.DryRun
          ? DryRunOf(*source, *plan, *lines)
          : BuildArchive(*source, run.InputPath, *plan, new_path, {run.Workers, *lines, nullptr});
  WriteLine(adding && run.DryRun ? "Dry run: nothing was written." : "Done.");
  if (!run.DryRun) WriteLine("");
  if (!adding && !folder_missing && done.replaced + done.kept == 0)
    Platform::WriteErrorLine("Warning: no file of the folder \"" + run.OutputPath +
                             "\" matches an entry: no entry is replaced.");
  Platform::WriteErrorLine(
      "Replaced " + std::to_string(done.replaced) + ", kept " +
      std::to_string(done.kept) + " unchanged, copied " + std::to_string(done.copied) +
      ", added " + std::to_string(done.added) +
      (layer_lines != nullptr ? ", conflicts " + std::to_string(layer_lines->conflicts)
                              : "") +
      ": " + Platform::ExpandFileName(new_path));
}

}  // namespace

void ImportFiles(TRunState& run) { ImportWith(run, TImport::kReplace); }

void AddFiles(TRunState& run) { ImportWith(run, TImport::kAdd); }

void LayerFolders(TRunState& run) { ImportWith(run, TImport::kLayer); }

namespace {

// The plan of -r: the entries that a pattern takes are removed, each told to
// removed at its turn; the others keep their bytes.
class TRemovePlan : public TBuildPlan {
 public:
  TRemovePlan(std::function<bool(const std::string&)> takes,
              std::function<void(uint32_t, const std::string&)> removed)
      : takes_(std::move(takes)), removed_(std::move(removed)) {}
  TEntryAction Action(uint32_t, const TTOC& entry) const override {
    TEntryAction action;
    action.remove = takes_(entry.Name);
    return action;
  }
  void Written(uint32_t index, const std::string& name,
               const TEntryAction& action) override {
    if (action.remove) removed_(index, name);
  }
  bool RewritesNames() const override { return true; }

 private:
  std::function<bool(const std::string&)> takes_;
  std::function<void(uint32_t, const std::string&)> removed_;
};

// The names of a --names-from file: one exact name a line (UTF-8, LF or
// CR LF), empty lines left out.
constexpr uint64_t kMostNameListBytes = uint64_t{64} << 20;
std::vector<std::string> NamesFrom(const std::string& path) {
  auto file = Platform::TFileStream::Open(path, Platform::TFileStream::Share::kDenyWrite);
  const uint64_t size = file->GetSize();
  if (size > kMostNameListBytes)
    throw Platform::Exception("The list of names \"" + path + "\" is larger than " +
                                  std::to_string(kMostNameListBytes >> 20) + " MiB",
                              "ENameListError");
  std::string text(static_cast<size_t>(size), '\0');
  file->ReadBuffer(text.data(), text.size());
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

}  // namespace

void RemoveEntries(TRunState& run) {
  TPatternSet selection(PatternArguments(run));
  std::vector<std::string> names;
  if (!run.NamesFrom.empty()) names = NamesFrom(run.NamesFrom);
  const std::set<std::string> exact(names.begin(), names.end());
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      run,       "Removing entries from " + Platform::ExtractFileName(run.InputPath) + "...",
      &selection);
  if (archive == nullptr) return;
  // An exact name of the list, as a pattern, that matches nothing is a
  // mistake: nothing is written.
  std::set<std::string> unfound = exact;
  for (uint32_t i = 0; i < archive->Count() && !unfound.empty(); ++i) {
    std::string bytes;
    if (!archive->NameBytes(archive->Record(i), bytes)) throw ENameTooLongError();
    unfound.erase(bytes);
  }
  if (!selection.Unmatched().empty() || !unfound.empty()) {
    ReportUnmatched(run, selection);
    for (const std::string& name : names)
      if (unfound.count(name) != 0) {
        WriteLine("Not found in the archive: " + ShownName(name));
        unfound.erase(name);
        run.ExitStatus = 1;
      }
    WriteLine("Nothing was written.");
    return;
  }
  const std::string new_path = run.OutputArchive.empty() ? run.InputPath + ".NEW" : run.OutputArchive;
  if (archive->IsFileAt(new_path)) throw EOwnOutputError(new_path);
  const uint32_t count = archive->Count();
  auto takes = [&](const std::string& name) {
    return (!selection.Empty() && selection.Takes(name)) || exact.count(name) != 0;
  };
  TRemovePlan plan(takes, [&](uint32_t index, const std::string& name) {
    WriteLine(ProgressLine("Removing ", index, count, ShownName(name)));
  });
  TObserver quiet;
  const TBuildSummary done =
      run.DryRun
          ? DescribePlan(*archive, plan, quiet, [](const TPlanned&) {}, false)
          : BuildArchive(*archive, run.InputPath, plan, new_path, {run.Workers, quiet, nullptr});
  if (!run.DryRun) {
    WriteLine("Done.");
    WriteLine("");
  }
  Platform::WriteErrorLine("Removed " + std::to_string(done.removed) + ", copied " +
                           std::to_string(done.copied) + ": " +
                           Platform::ExpandFileName(new_path));
  if (run.DryRun) WriteLine("Dry run: nothing was written.");
}

namespace {

// -n, into json when given.
void CompareWith(TRunState& run, std::optional<TJsonReport>& json) {
  const std::unique_ptr<TPodArchive> archive =
      OpenArchiveOrFail(run, "Comparing " + Platform::ExtractFileName(run.OutputPath) + " with " +
                        Platform::ExtractFileName(run.InputPath) + "...");
  if (archive == nullptr) return;
  TFolderPlan plan(*archive, run.InputPath, run.OutputPath, "", TFolderPlan::TMode::kDryRun);
  TObserver quiet;
  const TBuildSummary planned =
      DescribePlan(*archive, plan, quiet, [&](const TPlanned& entry) {
        const TEntryAction& action = *entry.action;
        const char* verdict = entry.verdict == TVerdict::kKeep      ? "keep"
                              : entry.verdict == TVerdict::kReplace ? "replace"
                                                                    : "copy";
        if (json) {
          TJsonFields fields = {{"action", std::string(verdict)}};
          if (!action.skipped.empty())
            fields.push_back({"skipped", action.skipped + ": " + action.why});
          json->Entry(entry.index, *entry.entry, entry.entry->Name, fields);
        } else if (entry.verdict == TVerdict::kReplace) {
          WriteLine(ProgressLine("Replace ", entry.index, entry.count,
                                 ShownName(entry.entry->Name)));
        } else if (!action.skipped.empty()) {
          WriteLine(SkippedLine(action.skipped, action.why));
        }
      });
  const uint32_t count = archive->Count();
  const uint32_t replaced = planned.replaced;
  const uint32_t equal = planned.kept;
  // The folder's files that no entry uses: a line each, or, for the
  // document, the lists "unused" and "outside_links" written as they come.
  uint64_t unused = 0;
  if (json) {
    using TAdd = std::function<void(const std::string&)>;
    json->FinishWithTextLists(
        {{"unused",
          [&](const TAdd& add) {
            plan.ForUnused([&](const std::string& path, const std::string&, bool outside) {
              if (!outside) add(path);
              unused += !outside;
            });
          }},
         {"outside_links", [&](const TAdd& add) {
            plan.ForUnused([&](const std::string& path, const std::string&, bool outside) {
              if (outside) add(path);
            });
          }}});
  } else {
    plan.ForUnused([&](const std::string& path, const std::string& twin, bool outside) {
      if (outside) {
        WriteLine(SkippedLine(path, kOutsideLink));
        return;
      }
      WriteLine("Unused: " + ShownName(path) +
                (twin.empty() ? "" : " (differs only in case from " + twin + ")"));
      ++unused;
    });
  }
  WriteLine("");
  WriteLine(std::to_string(replaced) + " of " + std::to_string(count) +
            " entries would be replaced; " + std::to_string(unused) +
            " files match no entry.");
  WriteLine(std::to_string(equal) + " files equal their entries and keep their bytes.");
}

}  // namespace

void CompareFiles(TRunState& run) {
  std::optional<TJsonReport> json;
  if (run.JsonOutput) json.emplace(run.InputPath);
  WithJson(json, [&] { CompareWith(run, json); }, kNotPod);
}

}  // namespace Operation
