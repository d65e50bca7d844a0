/*
 * Searches an archive's entries for a text and reports the hits as console lines or as one JSON
 * document. FindText hands the finder and a name filter to FindInEntries, then turns its summary
 * into the exit status. Hits come back through TFindLines, whose calls belong together: Found
 * opens an entry, Line adds to it and FoundEnd closes it. Damaged entries go to standard error in
 * both forms.
 */
#include <memory>
#include <optional>

#include "JsonReport.h"
#include "Operation.Shared.h"
#include "Quenzil.Find.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

namespace {

// The lines of -g, or the items of its JSON document.
class TFindLines : public TFindObserver {
 public:
  TFindLines(uint32_t count, TJsonReport* json, bool lines)
      : count_(count), json_(json), lines_(lines) {}
  // Keeps the shown name in name_, since Line is given no name of its own. The document counts
  // entries from 1, so index 0 is written as 1, and it gets the name without ShownName.
  void Found(uint32_t index, const std::string& name, uint64_t count) override {
    name_ = ShownName(name);
    if (json_ == nullptr) {
      WriteLine(ProgressLine("Found ", index, count_, name_) + ": " + std::to_string(count));
      return;
    }
    const TJsonFields fields = {
        {"index", uint64_t{index} + 1}, {"name", name}, {"count", count}};
    // With lines wanted the item stays open for Line to fill, and FoundEnd must close it under the
    // same condition.
    if (lines_)
      json_->BeginItem(fields, "lines");
    else
      json_->Item(fields);
  }
  void Line(const TFoundLine& line) override {
    const std::string text = ShownLine(line.bytes);
    if (json_ != nullptr)
      json_->ListItem({{"line", line.number}, {"text", text}});
    else
      WriteLine(name_ + ":" + std::to_string(line.number) + ": " + text);
  }
  void FoundEnd() override {
    if (json_ != nullptr && lines_) json_->EndItem();
  }
  void Damaged(uint32_t index, const std::string& name, const std::string& why) override {
    Platform::WriteErrorLine(ProgressLine("Damaged ", index, count_, ShownName(name)) + ": " +
                             why);
  }

 private:
  uint32_t count_;
  TJsonReport* json_;
  bool lines_;
  std::string name_;
};

}  // namespace

void FindText(TRunState& run) {
  // The text to search for travels in OutputPath.
  const std::string& text = run.OutputPath;
  std::optional<TJsonReport> json;
  if (run.JsonOutput)
    json.emplace(TJsonFields{{"archive", run.InputPath}, {"text", text}}, "entries");
  WithJson(
      json,
      [&] {
        const TTextFinder finder(text, run.IgnoreCase);
        TPatternSet selection(run.Patterns);
        const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
            run, "Searching files of " + Platform::ExtractFileName(run.InputPath) + "...",
            &selection);
        // 2 keeps a failed open apart from 1, which means that nothing was found.
        if (archive == nullptr) {
          run.ExitStatus = 2;
          return;
        }
        TFindLines lines(archive->Count(), json ? &*json : nullptr, run.MatchingLines);
        auto wanted = [&](uint32_t, const std::string& name) { return selection.Takes(name); };
        const TFindSummary summary = FindInEntries(
            *archive, finder, {run.MatchingLines, UINT32_MAX, run.Workers, nullptr},
            selection.Empty() ? nullptr : std::function<bool(uint32_t, const std::string&)>(wanted),
            lines);
        if (json) json->Finish({{"found", uint64_t{summary.found}}});
        ReportUnmatched(run, selection);
        const bool unmatched = !selection.Unmatched().empty();
        WriteLine("");
        WriteLine(std::to_string(summary.found) + " of " + std::to_string(summary.searched) +
                  " entries hold \"" + ShownName(text) + "\".");
        // Damage or an unmatched pattern outranks the hits: 3 found with 1 damaged gives 2, 3
        // found with neither gives 0, none found gives 1.
        run.ExitStatus = summary.damaged > 0 || unmatched ? 2 : summary.found > 0 ? 0 : 1;
      },
      kNotPod);
}

}  // namespace Operation
