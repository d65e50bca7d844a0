#include "Operation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>

#include "JsonReport.h"
#include "Quenzil.ArchiveBuilder.h"
#include "Quenzil.FolderPlan.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Utils.h"

namespace Operation {

using namespace Quenzil;
using Platform::WriteLine;

std::string Option;
std::string InputPath;
std::string OutputPath;
bool PauseBeforeExit = false;
std::vector<std::string> Patterns;
std::string OutputArchive;
bool JsonOutput = false;
bool DryRun = false;
bool Sha256Output = false;
int ExitStatus = 0;
// The hardware's threads, at most 4. The benchmark sets another count through
// KORVALIS_POD_WORKERS, to measure memory as on a machine with more cores.
unsigned Workers = [] {
  if (const char* set = std::getenv("KORVALIS_POD_WORKERS")) {
    const int count = std::atoi(set);
    if (count >= 1 && count <= 64) return static_cast<unsigned>(count);
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}();

namespace {

const char* const kUsage[] = {
    "Usage: [option] <File.pod> <OutputFolder>",
    "Options: -e = Export Files",
    "         -i = Import Files",
    "         -h = This Help",
};

const char* const kLongHelp[] = {
    "Usage: korvalis-pod-tool <option> <File.pod> [<Folder>] [<pattern>...]",
    "",
    "  -e <File.pod> <Folder>         export every entry into the folder",
    "  -i <File.pod> <Folder>         write <File.pod>.NEW with the folder's files",
    "  -h <File.pod> <Folder>         show the short usage text",
    "  -l <File.pod> [<pattern>...] [--json] [--sha256]",
    "                                 list the entries: sizes, method, name;",
    "                                 --sha256: the lines sha256sum -c reads",
    "  -t <File.pod> [<pattern>...] [--json]",
    "                                 test the entries, writing nothing",
    "  -x <File.pod> <Folder> <pattern>...",
    "                                 export the entries that match a pattern",
    "  -a <File.pod> <Folder> [-o <New.pod>] [--dry-run]",
    "                                 as -i, and add the folder's other files;",
    "                                 -o: write New.pod, not <File.pod>.NEW",
    "  -n <File.pod> <Folder> [--json]",
    "                                 show what -i would do, writing nothing",
    "  -p <File.pod> <pattern>...     write the matching entries' content to",
    "                                 standard output, and nothing else there",
    "  -r <File.pod> <pattern>... [-o <New.pod>] [--dry-run]",
    "                                 write <File.pod>.NEW without the entries",
    "                                 that match a pattern",
    "  -u <File.pod>                  test <File.pod>.NEW and put it in the",
    "                                 archive's place; the archive as it first",
    "                                 came is kept as <File.pod>.BAK",
    "  -b [<File.pod>]                open the browse window (also: the archive",
    "                                 as the only argument, where a display is)",
    "  --help                         show this text",
    "  --version                      show the version",
    "",
    "Patterns: / and \\ are the same. A pattern without one matches a part of",
    "a name at any depth (*.ini), one with one from the top. ? is one",
    "character, * any run within a folder name, ** any run of folders (**/",
    "also none), [abc] [a-z] [!a-z] one of a class; letters match in either",
    "case; a pattern that matches a folder takes everything below it. -l and",
    "-t without patterns take every entry.",
    "",
    "--dry-run: the lines the command would print, and nothing written.",
    "",
    "--json: one JSON document on standard output and nothing else there",
    "(the fields are in the README); the lines go to standard error.",
    "",
    "Flags stand anywhere after the command; -- ends them. -e, -i and -h take",
    "none.",
    "",
    "Exit status: -e, -i and -h end with 0 always. The other commands end with",
    "0 when everything went well; 1 after an error, a damaged entry (-t), a",
    "pattern that matched nothing (-x, -l, -t, -p, -r), an entry -p wrote",
    "with a warning or a file that is no POD archive; 2 for a missing",
    "argument or a flag the command does not take.",
    "-p and --json write their lines, the banner included, to standard error.",
    "",
    "More in the README: README.txt beside the Windows program,",
    "/usr/share/doc/korvalis-pod-tool/README.md on Linux.",
};

// How many entries of archive selection takes, as far as their records and
// names can be read (a later read of them raises the error).
uint32_t CountTaken(TPodArchive& archive, TPatternSet& selection) {
  uint32_t taken = 0;
  TTOC entry;
  std::string bytes;
  for (uint32_t i = 0; i < archive.Count() && archive.PeekRecord(i, entry); ++i) {
    if (archive.NameBytes(entry, bytes)) taken += selection.Takes(bytes);
  }
  return taken;
}

// Opens InputPath, prints the heading, reads and checks the header and
// prints the entry count (of the entries that selection takes, when it has
// patterns). Returns nullptr, with the archive closed and the usage shown,
// when the file is no POD6 archive.
std::unique_ptr<TPodArchive> OpenArchive(const std::string& heading,
                                         TPatternSet* selection = nullptr,
                                         const std::string& path = InputPath) {
  auto archive = std::make_unique<TPodArchive>(path);
  WriteLine(heading);
  WriteLine("");
  if (!archive->IsPod()) {
    WriteLine("This is not a valid POD file. Aborting...");
    archive.reset();
    ShowHelp();
    return nullptr;
  }
  const uint32_t count = selection != nullptr && !selection->Empty()
                             ? CountTaken(*archive, *selection)
                             : archive->Count();
  WriteLine("File Count: " + std::to_string(count));
  WriteLine("");
  return archive;
}

// OpenArchive for the commands added beside -e, -i and -h: a file that is
// no archive ends them with exit status 1.
std::unique_ptr<TPodArchive> OpenArchiveOrFail(const std::string& heading,
                                               TPatternSet* selection = nullptr,
                                               const std::string& path = InputPath) {
  std::unique_ptr<TPodArchive> archive = OpenArchive(heading, selection, path);
  if (archive == nullptr) ExitStatus = 1;
  return archive;
}

// The patterns of -l and -t: every argument after the archive.
std::vector<std::string> PatternArguments() {
  std::vector<std::string> patterns;
  if (!OutputPath.empty()) patterns.push_back(OutputPath);
  patterns.insert(patterns.end(), Patterns.begin(), Patterns.end());
  return patterns;
}

// Prints "Not found in the archive: <pattern>" for each pattern of
// selection that matched nothing; the exit status is then 1.
void ReportUnmatched(const TPatternSet& selection) {
  for (const std::string& pattern : selection.Unmatched()) {
    WriteLine("Not found in the archive: " + pattern);
    ExitStatus = 1;
  }
}

// "<verb> i|N - name" for the entry of that index.
std::string ProgressLine(const char* verb, uint32_t index, uint32_t count,
                         const std::string& name) {
  return verb + std::to_string(index + 1) + "|" + std::to_string(count) + " - " + name;
}

// Raised when the folder of -a does not exist.
class EFolderMissingError : public Platform::Exception {
 public:
  explicit EFolderMissingError(const std::string& path)
      : Exception("The folder \"" + path + "\" does not exist", "EFolderMissingError") {}
};

// "Skipped: <path>: <why>" for a file below a folder that is not used.
std::string SkippedLine(const std::string& path, const std::string& why) {
  return "Skipped: " + ShownName(path) + ": " + why;
}

}  // namespace

void ShowBanner() {
  WriteLine(kTitle);
  WriteLine(kCredit);
  WriteLine(kWebAddress);
  WriteLine("");
  const std::string readme = Platform::ProgramDirectory() + "Readme.txt";
  if (Platform::FileExists(readme)) return;
  std::vector<std::string> lines = {kTitle, kCredit, kWebAddress, ""};
  lines.insert(lines.end(), std::begin(kUsage), std::end(kUsage));
  Platform::WriteTextFile(readme, lines);
}

void ShowHelp() {
  WriteLine("");
  for (const char* line : kUsage) WriteLine(line);
  WriteLine("");
}

void ShowLongHelp() {
  for (const char* line : kLongHelp) WriteLine(line);
  WriteLine("");
}

void ShowVersion() { WriteLine(std::string(kTitle) + " " + kVersion); }

namespace {

// The commands added beside -e, -i and -h: how many arguments after the
// option each needs (-x: the folder and at least one pattern), and whether
// it takes -o.
struct TNewCommand {
  const char* option;
  void (*action)();
  int arguments;
  bool output = false;   // takes -o
  bool json = false;     // takes --json
  bool dry_run = false;  // takes --dry-run
  bool sha256 = false;   // takes --sha256
};

const TNewCommand kNewCommands[] = {
    {"-l", ListFiles, 1, false, true, false, true},
    {"-t", TestFiles, 1, false, true},
    {"-x", ExtractFiles, 3},
    {"-p", PrintFiles, 2},
    {"-a", AddFiles, 2, true, false, true},
    {"-n", CompareFiles, 2, false, true},
    {"-u", UpdateArchive, 1},
    {"-r", RemoveEntries, 2, true, false, true},
    {"--help", ShowLongHelp, 0},
    {"--version", ShowVersion, 0},
};

const TNewCommand* NewCommand(const std::string& option) {
  for (const TNewCommand& command : kNewCommands)
    if (option == command.option) return &command;
  return nullptr;
}

// The first flag of the command line that its command does not take.
std::string WrongFlag;

// Runs an action inside the error guard: an error ends it with one
// "ERROR: " line. Returns false then.
bool Guarded(void (*action)()) {
  try {
    action();
    return true;
  } catch (const Platform::Exception& error) {
    WriteLine("ERROR: " + error.Message());
  } catch (const std::bad_alloc&) {
    // The C++ runtime's allocation failure is the platform's out-of-memory
    // error.
    WriteLine(std::string("ERROR: ") + Platform::kOutOfMemory);
  }
  return false;
}

// Runs one of the added commands, with the usual exit statuses.
void RunNewCommand(const TNewCommand& command) {
  if (!WrongFlag.empty()) {
    WriteLine("Error: Wrong command-line argument (" + WrongFlag + ")");
    WriteLine("");
    ShowLongHelp();
    ExitStatus = 2;
    return;
  }
  const int given = InputPath.empty()    ? 0
                    : OutputPath.empty() ? 1
                                         : 2 + static_cast<int>(Patterns.size());
  if (given < command.arguments) {
    WriteLine("Error: Missing command-line argument!");
    WriteLine("");
    ShowLongHelp();
    ExitStatus = 2;
    return;
  }
  if (!Guarded(command.action)) ExitStatus = 1;
}

}  // namespace

void SetArguments(const std::vector<std::string>& arguments) {
  auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  Option = argument(0);
  OutputArchive.clear();
  JsonOutput = false;
  DryRun = false;
  Sha256Output = false;
  WrongFlag.clear();
  std::vector<std::string> given(
      arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end());
  // The commands added beside -e, -i and -h take flags anywhere after the
  // command: "--" ends them, "-o" takes the argument after it, the last of a
  // flag given twice holds. The three keep their arguments as they were.
  if (const TNewCommand* command = NewCommand(Option)) {
    std::vector<std::string> positional;
    bool flags = true;
    for (size_t i = 0; i < given.size(); ++i) {
      const std::string& word = given[i];
      if (flags && word == "--") {
        flags = false;
      } else if (flags && word.size() > 1 && word[0] == '-') {
        if (word == "-o" && command->output && i + 1 < given.size())
          OutputArchive = given[++i];
        else if (word == "--json" && command->json)
          JsonOutput = true;
        else if (word == "--dry-run" && command->dry_run)
          DryRun = true;
        else if (word == "--sha256" && command->sha256)
          Sha256Output = true;
        else if (WrongFlag.empty())
          WrongFlag = word;
      } else {
        positional.push_back(word);
      }
    }
    given = std::move(positional);
  }
  auto positional = [&](size_t i) { return i < given.size() ? given[i] : ""; };
  InputPath = positional(0);
  OutputPath = positional(1);
  Patterns.assign(given.begin() + std::min<size_t>(2, given.size()), given.end());
}

void RunCommand() {
  // The added commands first: they take other arguments than the three of
  // -e, -i and -h, which keep their checks, texts and exit status 0.
  if (const TNewCommand* command = NewCommand(Option)) {
    RunNewCommand(*command);
    return;
  }
  if (Option.empty() || InputPath.empty() || OutputPath.empty()) {
    WriteLine("Error: Missing command-line argument!");
    ShowHelp();
    return;
  }
  struct TCommand {
    const char* option;
    void (*action)();
    bool guarded;
  };
  static const TCommand kCommands[] = {
      {"-e", ExportFiles, true},
      {"-i", ImportFiles, true},
      {"-h", ShowHelp, false},
  };
  for (const TCommand& command : kCommands) {
    if (Option != command.option) continue;
    if (command.guarded) {
      Guarded(command.action);
    } else {
      command.action();
    }
    return;
  }
  WriteLine("Error: Wrong command-line argument (" + Option + ")");
  ShowHelp();
}

namespace {

// ---------------------------------------------------------------------------
// Export

// The lines of an export, one as each entry begins.
// -e stops at damaged data, as it always did; -x (selected) names the
// entry and goes on without its file. An entry written with what its bytes
// hold is a warning on standard error; for -x the exit status is then 1.
class TExportLines : public TObserver {
 public:
  TExportLines(uint32_t count, bool selected) : count_(count), selected_(selected) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    WriteLine(ProgressLine("Exporting ", index, count_, name));
  }
  void EntryWarning(uint32_t index, const std::string& name,
                    const std::string& why) override {
    Platform::WriteErrorLine("Warning: " + ProgressLine("", index, count_, name) + ": " +
                             why);
    if (selected_) ExitStatus = 1;
  }
  bool EntryDamaged(uint32_t index, const std::string& name,
                    const std::string& why) override {
    if (!selected_) return false;
    WriteLine(ProgressLine("Damaged ", index, count_, name) + ": " + why);
    ExitStatus = 1;
    return true;
  }

 private:
  uint32_t count_;
  bool selected_;
};

// Exports the entries that wanted takes (all when it is empty), with the
// lines of export for them. False when the file is no archive.
bool ExportSelected(const TWanted& wanted) {
  const std::unique_ptr<TPodArchive> archive =
      OpenArchive("Exporting files from " + Platform::ExtractFileName(InputPath) +
                  " to " + Platform::ExtractFileName(OutputPath) + "...");
  if (archive == nullptr) return false;
  TExportLines lines(archive->Count(), static_cast<bool>(wanted));
  ExportEntries(*archive, OutputPath, wanted, {Workers, lines, nullptr});
  return true;
}

}  // namespace

void ExportFiles() {
  if (!ExportSelected(nullptr)) return;
  WriteLine("Done.");
  WriteLine("");
}

void ExtractFiles() {
  TPatternSet selection(Patterns);
  const bool archive = ExportSelected(
      [&](uint32_t, const std::string& name) { return selection.Takes(name); });
  if (!archive) {
    ExitStatus = 1;
    return;
  }
  ReportUnmatched(selection);
  WriteLine("Done.");
  WriteLine("");
}

bool DataOnStandardOutput(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  if (arguments[0] == "-p") return true;
  const TNewCommand* command = NewCommand(arguments[0]);
  if (command == nullptr) return false;
  const auto flags_end = std::find(arguments.begin() + 1, arguments.end(), "--");
  auto given = [&](const char* flag) {
    return std::find(arguments.begin() + 1, flags_end, flag) != flags_end;
  };
  return (command->json && given("--json")) || (command->sha256 && given("--sha256"));
}

void PrintFiles() {
  TPatternSet selection(PatternArguments());
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Printing files of " + Platform::ExtractFileName(InputPath) + "...", &selection);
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
      ExitStatus = 1;
    }
  }
  ReportUnmatched(selection);
}

// ---------------------------------------------------------------------------
// List and test

namespace {

// Formats one line of the listing.
std::string ListLine(const char* size, const char* stored, const char* method,
                     const std::string& name) {
  char head[64];
  std::snprintf(head, sizeof head, "%12s %12s %-6s ", size, stored, method);
  return head + name;
}

}  // namespace

namespace {

// Feeds what is written to it into a SHA-256.
class THashSink : public Platform::TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    hash.Update(buffer, count);
    size_ += count;
  }
  uint64_t GetPosition() const override { return size_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return size_; }
  Platform::TSha256 hash;

 private:
  uint64_t size_ = 0;
};

// The file an entry name is exported to, as a key: names export writes to
// one file have one key.
uint64_t FileKey(const std::string& name) {
  const std::string path = NameToPath(name);
  return std::hash<std::string>()(
      Platform::kCaseSensitiveFileNames ? path : WindowsNameKey(path));
}

// -l --sha256: the SHA-256 of each entry's content and its name, as
// sha256sum writes them (LF, "/"), on standard output; of entries that
// export writes to one file, the last; with --json, a field of each entry.
void ListSums(TPodArchive& archive, TPatternSet& selection) {
  const uint32_t count = archive.Count();
  // Which entries are the last written to their file.
  std::vector<bool> last(count, false);
  {
    std::unordered_set<uint64_t> later;
    std::string bytes;
    for (uint32_t i = count; i-- > 0;) {
      const TTOC entry = archive.Record(i);
      if (!archive.NameBytes(entry, bytes)) continue;
      last[i] = later.insert(FileKey(bytes)).second;
    }
  }
  std::optional<TJsonReport> json;
  if (JsonOutput) json.emplace(InputPath);
  Platform::TStandardOutput output;
  std::string bytes;
  for (uint32_t i = 0; i < count; ++i) {
    TTOC entry = archive.Record(i);
    if (!archive.NameBytes(entry, bytes)) throw ENameTooLongError();
    if (!selection.Takes(bytes) || !last[i]) continue;
    std::string refusal = !Platform::IsValidUtf8(bytes) ? "the name is not valid UTF-8"
                          : IsFolderName(bytes)         ? "a folder"
                                                        : NameRefusal(bytes);
    if (!refusal.empty()) {
      Platform::WriteErrorLine(
          "Left out: " + ProgressLine("", i, count, ShownName(bytes)) + ": " + refusal);
      continue;
    }
    entry.Name = bytes;
    THashSink sink;
    const std::string problem = ReadContent(archive, entry, sink);
    if (!problem.empty()) {
      Platform::WriteErrorLine("Warning: " + ProgressLine("", i, count, bytes) + ": " +
                               problem);
      ExitStatus = 1;
    }
    const std::string hex = sink.hash.HexDigest();
    if (json) {
      json->Entry(i, entry, bytes, {{"sha256", hex}});
      continue;
    }
    std::string line = hex + "  " + bytes;
    std::replace(line.begin() + 66, line.end(), '\\', '/');
    line += '\n';
    output.Write(line.data(), line.size());
  }
  if (json) json->Finish();
  ReportUnmatched(selection);
}

}  // namespace

void ListFiles() {
  TPatternSet selection(PatternArguments());
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Listing files of " + Platform::ExtractFileName(InputPath) + "...", &selection);
  if (archive == nullptr) return;
  if (Sha256Output) {
    ListSums(*archive, selection);
    return;
  }
  std::optional<TJsonReport> json;
  if (JsonOutput)
    json.emplace(InputPath);
  else
    WriteLine(ListLine("Size", "Stored", "Method", "Name"));
  uint32_t listed = 0;
  uint64_t size = 0;
  uint64_t stored = 0;
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    const TTOC entry = archive->Record(i);
    // A name that is not UTF-8 is shown with "?" for its stray bytes.
    std::string bytes;
    if (!archive->NameBytes(entry, bytes)) throw ENameTooLongError();
    if (!selection.Takes(bytes)) continue;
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
  ReportUnmatched(selection);
  WriteLine("");
  WriteLine(std::to_string(listed) + " files, " + std::to_string(size) + " bytes, " +
            std::to_string(stored) + " stored bytes.");
}

namespace {

// Tests the entries of archive that selection takes, with a line for each
// (or an entry of the JSON document) and the summary; false when one is
// damaged.
bool TestTaken(TPodArchive& archive, TPatternSet& selection,
               TJsonReport* json = nullptr) {
  uint32_t damaged = 0;
  uint32_t tested = 0;
  const uint32_t count = archive.Count();
  auto wanted = [&](uint32_t, const std::string& name) { return selection.Takes(name); };
  TestEntries(archive, Workers, selection.Empty() ? nullptr : TWanted(wanted),
              [&](uint32_t i, const std::string& name_bytes, const std::string& problem) {
                ++tested;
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
  ReportUnmatched(selection);
  if (damaged == 0) {
    WriteLine("All " + std::to_string(tested) + " entries are intact.");
    return true;
  }
  WriteLine(std::to_string(damaged) + " of " + std::to_string(tested) +
            " entries are damaged.");
  return false;
}

}  // namespace

void TestFiles() {
  TPatternSet selection(PatternArguments());
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Testing files of " + Platform::ExtractFileName(InputPath) + "...", &selection);
  if (archive == nullptr) return;
  std::optional<TJsonReport> json;
  if (JsonOutput) json.emplace(InputPath);
  if (!TestTaken(*archive, selection, json ? &*json : nullptr)) ExitStatus = 1;
}

void UpdateArchive() {
  const std::string& archive_path = InputPath;
  const std::string new_path = InputPath + ".NEW";
  const std::string backup = InputPath + ".BAK";
  {
    // The new archive is tested as -t tests one, and closed again.
    TPatternSet all({});
    const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
        "Testing files of " + Platform::ExtractFileName(new_path) + "...", nullptr,
        new_path);
    if (archive == nullptr) return;
    if (!TestTaken(*archive, all)) {
      WriteLine(Platform::ExtractFileName(new_path) +
                " is damaged: nothing was renamed.");
      ExitStatus = 1;
      return;
    }
  }
  if (PutInPlace(archive_path, new_path, backup))
    WriteLine("Kept " + Platform::ExtractFileName(archive_path) + " as it was in " +
              Platform::ExtractFileName(backup) + ".");
  WriteLine(Platform::ExtractFileName(new_path) + " is now " +
            Platform::ExtractFileName(archive_path) + ".");
}

// ---------------------------------------------------------------------------
// Import

namespace {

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
