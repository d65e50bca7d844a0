#include "Operation.Shared.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "JsonReport.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

namespace {

// ---------------------------------------------------------------------------
// Export

// The lines of an export, one as each entry begins.
// -e stops at damaged data, as it always did; -x (selected) names the
// entry and goes on without its file. An entry written with what its bytes
// hold is a warning on standard error; for -x the exit status is then 1.
class TExportLines : public TObserver {
 public:
  TExportLines(TRunState& run, uint32_t count, bool selected)
      : run_(run), count_(count), selected_(selected) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    WriteLine(ProgressLine("Exporting ", index, count_, name));
  }
  void EntryWarning(uint32_t index, const std::string& name,
                    const std::string& why) override {
    Platform::WriteErrorLine("Warning: " + ProgressLine("", index, count_, name) + ": " +
                             why);
    if (selected_) run_.ExitStatus = 1;
  }
  bool EntryDamaged(uint32_t index, const std::string& name,
                    const std::string& why) override {
    if (!selected_) return false;
    WriteLine(ProgressLine("Damaged ", index, count_, name) + ": " + why);
    run_.ExitStatus = 1;
    return true;
  }

 private:
  TRunState& run_;
  uint32_t count_;
  bool selected_;
};

// Exports the entries that wanted takes (all when it is empty), with the
// lines of export for them. False when the file is no archive.
bool ExportSelected(TRunState& run, const TWanted& wanted) {
  const std::unique_ptr<TPodArchive> archive = OpenArchive(
      "Exporting files from " + Platform::ExtractFileName(run.InputPath) + " to " +
          Platform::ExtractFileName(run.OutputPath) + "...",
      run.InputPath, nullptr,
      wanted ? TFileStream::Share::kDenyWrite : TFileStream::Share::kExclusive);
  if (archive == nullptr) return false;
  TExportLines lines(run, archive->Count(), static_cast<bool>(wanted));
  ExportEntries(*archive, run.OutputPath, wanted, {run.Workers, lines, nullptr});
  return true;
}

}  // namespace

void ExportFiles(TRunState& run) {
  if (!ExportSelected(run, nullptr)) return;
  WriteLine("Done.");
  WriteLine("");
}

void ExtractFiles(TRunState& run) {
  TPatternSet selection(run.Patterns);
  const bool archive = ExportSelected(
      run, [&](uint32_t, const std::string& name) { return selection.Takes(name); });
  if (!archive) {
    run.ExitStatus = 1;
    return;
  }
  ReportUnmatched(run, selection);
  WriteLine("Done.");
  WriteLine("");
}

void PrintFiles(TRunState& run) {
  TPatternSet selection(PatternArguments(run));
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      run, "Printing files of " + Platform::ExtractFileName(run.InputPath) + "...", &selection);
  if (archive == nullptr) return;
  Platform::TStandardOutput output;
  const uint32_t count = archive->Count();
  for (uint32_t i = 0; i < count; ++i) {
    const TTOC entry = archive->Entry(i);
    if (!selection.Takes(entry.Name) || IsFolderName(entry.Name)) continue;
    // Damage that ends the stream ends the run; a stream cut short or of
    // another size goes out as it is, as the game would read it.
    const std::string problem = ReadContent(*archive, entry, output);
    if (!problem.empty()) {
      Platform::WriteErrorLine("Warning: " + ProgressLine("", i, count, entry.Name) +
                               ": " + problem);
      run.ExitStatus = 1;
    }
  }
  ReportUnmatched(run, selection);
}

}  // namespace Operation
