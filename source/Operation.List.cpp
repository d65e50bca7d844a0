/*
 * Lists, hashes and tests the entries of an archive, and puts a tested new archive in the place of
 * the old one. ListFiles and TestFiles each make an optional JSON report and run their work inside
 * WithJson; the same loops then feed either the report or the output lines. A TPatternSet picks
 * the entries by name, and its unmatched patterns are reported afterwards. UpdateArchive uses
 * TestTaken as its gate: a damaged new archive stops it before anything is renamed.
 */
#include "Operation.Shared.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <cstdio>
#include <functional>
#include <unordered_set>
#include "JsonReport.h"
#include "Quenzil.ArchiveBuilder.h"
#include "Quenzil.Compare.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

// ---------------------------------------------------------------------------
// List and test

namespace {

// Formats one line of the listing.
std::string ListLine(const char* size, const char* stored, const char* method,
                     const std::string& name) {
  // The widths are minimums, so long numbers push the columns out instead of being cut. Two
  // 20-digit sizes, the most that 64 bits can need, make 20 + 1 + 20 + 1 + 6 + 1 = 49 characters,
  // which fit with the ending zero. The name is appended outside the buffer, so its length is not
  // bound by it.
  char head[64];
  std::snprintf(head, sizeof head, "%12s %12s %-6s ", size, stored, method);
  return head + name;
}

}  // namespace

namespace {

// -l --sha256: the SHA-256 of each entry's content and its name, as
// sha256sum writes them (LF, "/"), on standard output; of entries that
// export writes to one file, the last; with --json, a field of each entry.
void ListSums(TRunState& run, TPodArchive& archive, TPatternSet& selection,
              std::optional<TJsonReport>& json) {
  archive.CheckRecords();
  const uint32_t count = archive.Count();
  // Which entries are the last written to their file.
  const std::vector<bool> last = LastOfTheirFiles(archive);
  Platform::TStandardOutput output;
  std::string bytes;
  for (uint32_t i = 0; i < count; ++i) {
    TTOC entry = archive.Record(i);
    if (!archive.NameBytes(entry, bytes)) throw ENameTooLongError();
    // Takes is asked first, so the patterns see the name even of an entry that a later one
    // overwrites.
    if (!selection.Takes(bytes) || !last[i]) continue;
    // An empty refusal lets the entry through. UTF-8 is checked first, so the later tests see only
    // valid text. An entry left out here does not set the exit status, unlike a content problem
    // below.
    std::string refusal = !Platform::IsValidUtf8(bytes) ? "the name is not valid UTF-8"
                          : IsFolderName(bytes)         ? "a folder"
                                                        : NameRefusal(bytes);
    if (!refusal.empty()) {
      Platform::WriteErrorLine(
          "Left out: " + ProgressLine("", i, count, ShownName(bytes)) + ": " + refusal);
      continue;
    }
    // The name must be in place before ReadContent and the report are given the entry.
    entry.Name = bytes;
    THashSink sink;
    const std::string problem = ReadContent(archive, entry, sink);
    if (!problem.empty()) {
      Platform::WriteErrorLine("Warning: " + ProgressLine("", i, count, bytes) + ": " +
                               problem);
      run.ExitStatus = 1;
    }
    // After a problem the digest still goes out, over the bytes that reached the sink; the warning
    // and exit status 1 mark it.
    const std::string hex = sink.hash.HexDigest();
    if (json) {
      json->Entry(i, entry, bytes, {{"sha256", hex}});
      continue;
    }
    std::string line = hex + "  " + bytes;
    // 64 hex digits and two spaces come to 66, so only the name is changed: dir\a.txt is written
    // as dir/a.txt.
    std::replace(line.begin() + 66, line.end(), '\\', '/');
    line += '\n';
    output.Write(line.data(), line.size());
  }
  if (json) json->Finish();
  ReportUnmatched(run, selection);
}

}  // namespace

namespace {

// -l of the entries that the patterns take, into json when given.
void ListTaken(TRunState& run, std::optional<TJsonReport>& json) {
  TPatternSet selection(PatternArguments(run));
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      run,       "Listing files of " + Platform::ExtractFileName(run.InputPath) + "...", &selection);
  if (archive == nullptr) return;
  if (run.Sha256Output) {
    ListSums(run, *archive, selection, json);
    return;
  }
  if (!json) WriteLine(ListLine("Size", "Stored", "Method", "Name"));
  uint32_t listed = 0;
  uint64_t size = 0;
  uint64_t stored = 0;
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    const TTOC entry = archive->Record(i);
    // A name that is not UTF-8 is shown with "?" for its stray bytes.
    std::string bytes;
    if (!archive->NameBytes(entry, bytes)) throw ENameTooLongError();
    if (!selection.Takes(bytes)) continue;
    // The report gets the name's own bytes, the console line the form that ShownName makes; both
    // kinds of run add to the totals.
    if (json)
      json->Entry(i, entry, bytes);
    else
      WriteLine(ListLine(std::to_string(entry.Size).c_str(),
                         std::to_string(entry.StoredSize).c_str(),
                         IsCompressed(entry) ? "zlib" : "stored", ShownName(bytes)));
    ++listed;
    size += entry.Size;
    stored += entry.StoredSize;
  }
  if (json) json->Finish();
  ReportUnmatched(run, selection);
  WriteLine("");
  WriteLine(std::to_string(listed) + " files, " + std::to_string(size) + " bytes, " +
            std::to_string(stored) + " stored bytes.");
}

}  // namespace

void ListFiles(TRunState& run) {
  // Stays empty without JsonOutput, and ListTaken and ListSums choose their form of output by
  // that.
  std::optional<TJsonReport> json;
  if (run.JsonOutput) json.emplace(run.InputPath);
  WithJson(json, [&] { ListTaken(run, json); }, kNotPod);
}

namespace {

// Tests the entries of archive that selection takes, with a line for each
// (or an entry of the JSON document) and the summary; false when one is
// damaged.
bool TestTaken(TRunState& run, TPodArchive& archive, TPatternSet& selection,
               TJsonReport* json = nullptr) {
  uint32_t damaged = 0;
  uint32_t tested = 0;
  const uint32_t count = archive.Count();
  auto wanted = [&](uint32_t, const std::string& name) { return selection.Takes(name); };
  // An empty selection passes a null filter instead of asking Takes about each name. The callback
  // changes plain counters without a lock, so its calls must not overlap.
  TestEntries(archive, run.Workers, selection.Empty() ? nullptr : TWanted(wanted),
              [&](uint32_t i, const std::string& name_bytes, const std::string& problem) {
                ++tested;
                // An empty problem means intact: it adds 0 here and gives a null damage field in
                // the report, where a damaged entry adds 1 and gives its text.
                damaged += !problem.empty();
                if (json != nullptr) {
                  json->Entry(i, archive.Record(i), name_bytes,
                              {{"intact", problem.empty()},
                               {"damage", problem.empty() ? TJsonValue(nullptr)
                                                          : TJsonValue(problem)}});
                  return;
                }
                const std::string name = ShownName(name_bytes);
                if (problem.empty()) {
                  WriteLine(ProgressLine("Testing ", i, count, name));
                } else {
                  WriteLine(ProgressLine("Damaged ", i, count, name) + ": " + problem);
                }
              });
  if (json != nullptr) json->Finish();
  ReportUnmatched(run, selection);
  // This holds with no entry tested too: the line then says 0 and the result is true.
  if (damaged == 0) {
    WriteLine("All " + std::to_string(tested) + " entries are intact.");
    return true;
  }
  WriteLine(std::to_string(damaged) + " of " + std::to_string(tested) +
            " entries are damaged.");
  return false;
}

}  // namespace

void TestFiles(TRunState& run) {
  std::optional<TJsonReport> json;
  if (run.JsonOutput) json.emplace(run.InputPath);
  WithJson(
      json,
      [&] {
        TPatternSet selection(PatternArguments(run));
        const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      run,             "Testing files of " + Platform::ExtractFileName(run.InputPath) + "...",
            &selection);
        if (archive == nullptr) return;
        if (!TestTaken(run, *archive, selection, json ? &*json : nullptr)) run.ExitStatus = 1;
      },
      kNotPod);
}

void UpdateArchive(TRunState& run) {
  const std::string& archive_path = run.InputPath;
  const std::string new_path = run.InputPath + ".NEW";
  const std::string backup = run.InputPath + ".BAK";
  CheckNewIsNotArchive(archive_path, new_path);
  {
    // The new archive is tested as -t tests one, and closed again.
    TPatternSet all({});
    // new_path is passed as the file to open, since run.InputPath names the old archive.
    const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      run,         "Testing files of " + Platform::ExtractFileName(new_path) + "...", nullptr,
        new_path);
    if (archive == nullptr) return;
    if (!TestTaken(run, *archive, all)) {
      WriteLine(Platform::ExtractFileName(new_path) +
                " is damaged: nothing was renamed.");
      run.ExitStatus = 1;
      return;
    }
  }
  // The block above has ended, so the tested archive object is destroyed before the files change
  // names. A true result is told as the old archive being kept under the backup name.
  if (PutInPlace(archive_path, new_path, backup))
    WriteLine("Kept " + Platform::ExtractFileName(archive_path) + " as it was in " +
              Platform::ExtractFileName(backup) + ".");
  WriteLine(Platform::ExtractFileName(new_path) + " is now " +
            Platform::ExtractFileName(archive_path) + ".");
}

}  // namespace Operation
