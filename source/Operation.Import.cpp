#include "Operation.Shared.h"

#include <algorithm>
#include <memory>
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
  TBuildSummary summary;
  PlanEntries(source, plan,
              [&](uint32_t i, const TTOC& entry, const TEntryAction& action) {
                if (action.remove) {
                  ++summary.removed;
                  return;
                }
                lines.EntryBegins(i, entry.Name);
                if (!action.skipped.empty()) lines.Skipped(action.skipped, action.why);
                if (action.replacement.empty())
                  ++summary.copied;
                else if (SameContent(source, entry, action.replacement))
                  ++summary.kept;
                else
                  ++summary.replaced;
              });
  summary.added = plan.PrepareAdditions(lines);
  for (uint32_t k = 0; k < summary.added; ++k)
    lines.AddBegins(k, summary.added, plan.Addition(k).name);
  return summary;
}

// -i, and with adding -a: the new archive is written under a name of its
// own and takes the place of <archive>.NEW only when complete.
void ImportWith(bool adding) {
  std::unique_ptr<TPodArchive> source =
      OpenArchive("Importing files from " + Platform::ExtractFileName(OutputPath) +
                  " to " + Platform::ExtractFileName(InputPath) + "...");
  if (source == nullptr) {
    if (adding) ExitStatus = 1;
    return;
  }
  // A folder that is not there replaces nothing: -a refuses it, -i says so
  // and writes the copy as it always did.
  const bool folder_missing =
      Platform::PathKind(OutputPath) == Platform::TPathKind::kNothing;
  if (folder_missing && adding) throw EFolderMissingError(OutputPath);
  if (folder_missing)
    Platform::WriteErrorLine("Warning: the folder \"" + OutputPath +
                             "\" does not exist: no entry is replaced.");
  const std::string new_path =
      adding && !OutputArchive.empty() ? OutputArchive : InputPath + ".NEW";
  // A path given with -o must not lead to the archive by any of its names.
  if (new_path == OutputArchive && Platform::IsSameFile(new_path, InputPath))
    throw EOwnOutputError(new_path);
  TFolderPlan plan(*source, InputPath, OutputPath, new_path,
                   adding ? TFolderPlan::TMode::kAdd : TFolderPlan::TMode::kImport);
  TImportLines lines(source->Count(), adding);
  const TBuildSummary done =
      adding && DryRun
          ? DryRunOf(*source, plan, lines)
          : BuildArchive(*source, InputPath, plan, new_path, {Workers, lines, nullptr});
  WriteLine(adding && DryRun ? "Dry run: nothing was written." : "Done.");
  if (!DryRun) WriteLine("");
  if (!adding && !folder_missing && done.replaced + done.kept == 0)
    Platform::WriteErrorLine("Warning: no file of the folder \"" + OutputPath +
                             "\" matches an entry: no entry is replaced.");
  Platform::WriteErrorLine("Replaced " + std::to_string(done.replaced) + ", kept " +
                           std::to_string(done.kept) + " unchanged, copied " +
                           std::to_string(done.copied) + ", added " +
                           std::to_string(done.added) + ": " +
                           Platform::ExpandFileName(new_path));
}

}  // namespace

void ImportFiles() { ImportWith(false); }

void AddFiles() { ImportWith(true); }

namespace {

// The plan of -r: the entries that a pattern takes are removed, each told to
// removed at its turn; the others keep their bytes.
class TRemovePlan : public TBuildPlan {
 public:
  TRemovePlan(TPatternSet& selection,
              std::function<void(uint32_t, const std::string&)> removed)
      : selection_(selection), removed_(std::move(removed)) {}
  TEntryAction Action(uint32_t, const TTOC& entry) const override {
    TEntryAction action;
    action.remove = selection_.Takes(entry.Name);
    return action;
  }
  void Written(uint32_t index, const std::string& name,
               const TEntryAction& action) override {
    if (action.remove) removed_(index, name);
  }
  bool RewritesNames() const override { return true; }

 private:
  TPatternSet& selection_;
  std::function<void(uint32_t, const std::string&)> removed_;
};

}  // namespace

void RemoveEntries() {
  TPatternSet selection(PatternArguments());
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Removing entries from " + Platform::ExtractFileName(InputPath) + "...",
      &selection);
  if (archive == nullptr) return;
  // A pattern that matches nothing is a mistake: nothing is written.
  if (!selection.Unmatched().empty()) {
    ReportUnmatched(selection);
    WriteLine("Nothing was written.");
    return;
  }
  const std::string new_path = OutputArchive.empty() ? InputPath + ".NEW" : OutputArchive;
  if (Platform::IsSameFile(new_path, InputPath)) throw EOwnOutputError(new_path);
  const uint32_t count = archive->Count();
  uint32_t removed = 0;
  TRemovePlan plan(selection, [&](uint32_t index, const std::string& name) {
    WriteLine(ProgressLine("Removing ", index, count, ShownName(name)));
    ++removed;
  });
  if (DryRun) {
    PlanEntries(*archive, plan, [](uint32_t, const TTOC&, const TEntryAction&) {});
    Platform::WriteErrorLine("Removed " + std::to_string(removed) + ", copied " +
                             std::to_string(count - removed) + ": " +
                             Platform::ExpandFileName(new_path));
    WriteLine("Dry run: nothing was written.");
    return;
  }
  TObserver quiet;
  const TBuildSummary done =
      BuildArchive(*archive, InputPath, plan, new_path, {Workers, quiet, nullptr});
  WriteLine("Done.");
  WriteLine("");
  Platform::WriteErrorLine("Removed " + std::to_string(done.removed) + ", copied " +
                           std::to_string(done.copied) + ": " +
                           Platform::ExpandFileName(new_path));
}

void CompareFiles() {
  const std::unique_ptr<TPodArchive> archive =
      OpenArchiveOrFail("Comparing " + Platform::ExtractFileName(OutputPath) + " with " +
                        Platform::ExtractFileName(InputPath) + "...");
  if (archive == nullptr) return;
  TFolderPlan plan(*archive, InputPath, OutputPath, "", TFolderPlan::TMode::kDryRun);
  std::optional<TJsonReport> json;
  if (JsonOutput) json.emplace(InputPath);
  uint32_t replaced = 0;
  uint32_t equal = 0;
  const uint32_t count = archive->Count();
  PlanEntries(*archive, plan,
              [&](uint32_t i, const TTOC& entry, const TEntryAction& action) {
                const char* verdict = "copy";
                if (!action.replacement.empty()) {
                  const bool same = SameContent(*archive, entry, action.replacement);
                  verdict = same ? "keep" : "replace";
                  ++(same ? equal : replaced);
                }
                if (json) {
                  TJsonFields fields = {{"action", std::string(verdict)}};
                  if (!action.skipped.empty())
                    fields.push_back({"skipped", action.skipped + ": " + action.why});
                  json->Entry(i, entry, entry.Name, fields);
                } else if (verdict == std::string("replace")) {
                  WriteLine(ProgressLine("Replace ", i, count, ShownName(entry.Name)));
                } else if (!action.skipped.empty()) {
                  WriteLine(SkippedLine(action.skipped, action.why));
                }
              });
  std::vector<std::string> unused;
  std::vector<std::string> outside;
  plan.ForUnused(
      [&](const std::string& path, const std::string& twin, bool outside_link) {
        if (outside_link) {
          if (!json) WriteLine(SkippedLine(path, kOutsideLink));
          outside.push_back(path);
          return;
        }
        if (!json)
          WriteLine("Unused: " + ShownName(path) +
                    (twin.empty() ? "" : " (differs only in case from " + twin + ")"));
        unused.push_back(path);
      });
  if (json) json->Finish({{"unused", unused}, {"outside_links", outside}});
  WriteLine("");
  WriteLine(std::to_string(replaced) + " of " + std::to_string(count) +
            " entries would be replaced; " + std::to_string(unused.size()) +
            " files match no entry.");
  WriteLine(std::to_string(equal) + " files equal their entries and keep their bytes.");
}

}  // namespace Operation
