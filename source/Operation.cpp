/*
 * Turns a command line into one run of a console command and gives the commands the helpers they
 * have in common. SetArguments sorts the words into the run state with the help of the
 * kNewCommands table and only records what is wrong with them. RunCommand, which must come after
 * it, looks the option up again: an option in that table goes through RunNewCommand, which judges
 * the flags and the argument count, and the others through a small table of their own. Errors
 * thrown by an action become one printed line in Guarded, and only RunNewCommand turns them into
 * an exit status.
 */
#include "Operation.Shared.h"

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

unsigned DefaultWorkers() {
  if (const char* set = std::getenv("KORVALIS_POD_WORKERS")) {
    // atoi gives 0 for text that is no number, so such a value fails the range test like 0 or 65
    // does, and the default below is taken.
    const int count = std::atoi(set);
    if (count >= 1 && count <= 64) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and 16
  // becomes 4.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

namespace {

// Printed by ShowHelp and also written into Readme.txt by ShowBanner, so a change here shows in
// both.
const char* const kUsage[] = {
    "Usage: [option] <File.pod> <OutputFolder>",
    "Options: -e = Export Files",
    "         -i = Import Files",
    "         -h = This Help",
};

// Nothing ties this text to kNewCommands: a command or flag added to the table has to be described
// here by hand. It is also shown after a usage error of one of those commands.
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
    "  -r <File.pod> <pattern>... [--names-from <file>] [-o <New.pod>] [--dry-run]",
    "                                 write <File.pod>.NEW without the entries",
    "                                 that match a pattern or whose exact name",
    "                                 is a line of the file",
    "  -m <File.pod> <Folder>... [-o <New.pod>] [--dry-run]",
    "                                 as -a with several folders in order: a",
    "                                 later folder's file wins; files of one",
    "                                 name that differ are told as conflicts",
    "  -d <A.pod> <B.pod or Folder> [--json] [--extract <Folder>]",
    "                                 show the entries whose content differs",
    "                                 and those only on one side; --extract",
    "                                 (two archives): write B's changed and",
    "                                 added entries into the folder, and the",
    "                                 names B lacks into <Folder>.removed.txt",
    "  -g <File.pod> <text> [<pattern>...] [--ignore-case] [--lines] [--json]",
    "                                 find the entries whose content holds the",
    "                                 text (as UTF-8, and in text entries as",
    "                                 Windows-1252 too); --lines: each line",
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
    "argument or a flag the command does not take. -d ends with 0 when",
    "nothing differs, 1 when something does, 2 on trouble (an error, a",
    "damaged entry, a file that is no POD archive). -g, as grep: 0 when an",
    "entry holds the text, 1 when none does, 2 on trouble (also a damaged",
    "entry, named on standard error while the search goes on, or a pattern",
    "that matched nothing).",
    "-p and --json write their lines, the banner included, to standard error.",
    "",
    "More in the README: README.txt beside the Windows program,",
    "/usr/share/doc/korvalis-pod-tool/README.md on Linux.",
};

}  // namespace

// The loop ends at the first record that cannot be read, while an entry whose name alone cannot be
// read is passed over and not counted. Each match adds 1, as Takes is used as a number.
uint32_t CountTaken(TPodArchive& archive, TPatternSet& selection) {
  uint32_t taken = 0;
  TTOC entry;
  std::string bytes;
  for (uint32_t i = 0; i < archive.Count() && archive.PeekRecord(i, entry); ++i) {
    if (archive.NameBytes(entry, bytes)) taken += selection.Takes(bytes);
  }
  return taken;
}

std::unique_ptr<TPodArchive> OpenArchive(const std::string& heading, const std::string& path,
                                         TPatternSet* selection, TFileStream::Share share) {
  // The archive is opened before anything is printed, so an exception from the constructor leaves
  // without a heading.
  auto archive = std::make_unique<TPodArchive>(path, share);
  WriteLine(heading);
  WriteLine("");
  if (!archive->IsPod()) {
    WriteLine("This is not a valid POD file. Aborting...");
    archive.reset();
    ShowHelp();
    return nullptr;
  }
  // A null selection and one without patterns both mean the whole archive, so the header's count
  // is used and no record is read for it here.
  const uint32_t count = selection != nullptr && !selection->Empty()
                             ? CountTaken(*archive, *selection)
                             : archive->Count();
  WriteLine("File Count: " + std::to_string(count));
  WriteLine("");
  return archive;
}

std::unique_ptr<TPodArchive> OpenArchiveOrFail(TRunState& run, const std::string& heading,
                                               TPatternSet* selection,
                                               const std::string& path) {
  std::unique_ptr<TPodArchive> archive =
      OpenArchive(heading, path.empty() ? run.InputPath : path, selection);
  // A null result is no exception: Guarded still reports success and the command's trouble status
  // is not applied. The 1 set here therefore stands unless the command itself sets another status.
  if (archive == nullptr) run.ExitStatus = 1;
  return archive;
}

// SetArguments puts the second argument into OutputPath whatever the command is, so the first
// pattern lands there. For "-l a.pod *.ini *.txt" OutputPath is "*.ini" and Patterns holds
// "*.txt"; this joins them again in the order given.
std::vector<std::string> PatternArguments(const TRunState& run) {
  std::vector<std::string> patterns;
  if (!run.OutputPath.empty()) patterns.push_back(run.OutputPath);
  patterns.insert(patterns.end(), run.Patterns.begin(), run.Patterns.end());
  return patterns;
}

// To be called after the selection has been tried on the entries, since before that no pattern has
// matched. When nothing is unmatched the exit status stays as it was.
void ReportUnmatched(TRunState& run, const TPatternSet& selection) {
  for (const std::string& pattern : selection.Unmatched()) {
    WriteLine("Not found in the archive: " + pattern);
    run.ExitStatus = 1;
  }
}

// The index counts from 0 and is shown from 1. No space is put after the verb, so the caller's
// text has to bring it: "Testing ", 0, 12 and "a.txt" give "Testing 1|12 - a.txt".
std::string ProgressLine(const char* verb, uint32_t index, uint32_t count,
                         const std::string& name) {
  return verb + std::to_string(index + 1) + "|" + std::to_string(count) + " - " + name;
}

std::string SkippedLine(const std::string& path, const std::string& why) {
  return "Skipped: " + ShownName(path) + ": " + why;
}

void ShowBanner() {
  WriteLine(kTitle);
  WriteLine(kCredit);
  WriteLine(kWebAddress);
  WriteLine("");
  const std::string readme = Platform::ProgramDirectory() + "Readme.txt";
  // A file already there is left alone, so later changes to the usage text do not reach it.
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
  // Runs inside Guarded, so it may report failure by throwing a Platform::Exception.
  void (*action)(TRunState&);
  // A minimum that counts the archive too; further arguments are not refused but go to Patterns.
  int arguments;
  bool output = false;   // takes -o
  bool json = false;     // takes --json
  bool dry_run = false;  // takes --dry-run
  bool sha256 = false;   // takes --sha256
  int trouble = 1;       // the exit status after an error
  bool find = false;     // takes --ignore-case and --lines
  // takes this flag with a value (-d --extract, -r --names-from), which
  // stands for an argument
  const char* valued = nullptr;
};

// The rows are filled by position, so a field added in the middle of TNewCommand would shift the
// values after it. The -r row reads: 2 arguments, -o yes, --json no, --dry-run yes, --sha256 no,
// trouble 1, find no, then its valued flag. Parsing, argument check, dispatch and
// DataOnStandardOutput all go by these rows.
const TNewCommand kNewCommands[] = {
    {"-l", ListFiles, 1, false, true, false, true},
    {"-t", TestFiles, 1, false, true},
    {"-x", ExtractFiles, 3},
    {"-p", PrintFiles, 2},
    {"-a", AddFiles, 2, true, false, true},
    {"-n", CompareFiles, 2, false, true},
    {"-u", UpdateArchive, 1},
    {"-r", RemoveEntries, 2, true, false, true, false, 1, false, "--names-from"},
    {"-m", LayerFolders, 2, true, false, true},
    {"-d", DiffArchives, 2, false, true, false, false, 2, false, "--extract"},
    {"-g", FindText, 2, false, true, false, false, 2, true},
    {"--help", [](TRunState&) { ShowLongHelp(); }, 0},
    {"--version", [](TRunState&) { ShowVersion(); }, 0},
};

// The pointer is into the constant table and is not to be freed. Null means -e, -i, -h or an
// unknown option, and callers use it to tell the two families apart.
const TNewCommand* NewCommand(const std::string& option) {
  for (const TNewCommand& command : kNewCommands)
    if (option == command.option) return &command;
  return nullptr;
}

// Runs an action inside the error guard: an error ends it with one
// "ERROR: " line. Returns false then.
bool Guarded(void (*action)(TRunState&), TRunState& run) {
  // Exceptions of other types than the two below pass on to the caller.
  try {
    action(run);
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
void RunNewCommand(TRunState& run, const TNewCommand& command) {
  // A wrong flag is told before a missing argument, so a line with both faults gets the message
  // that names the flag.
  if (!run.WrongFlag.empty()) {
    WriteLine("Error: Wrong command-line argument (" + run.WrongFlag + ")");
    WriteLine("");
    ShowLongHelp();
    run.ExitStatus = 2;
    return;
  }
  // Counts the archive, the second argument, the patterns and a --names-from file. "-r a.pod
  // --names-from list.txt" gives 1 + 1 = 2 and meets the minimum of -r without a pattern; "-x
  // a.pod out" gives 2 and falls short of 3.
  const int given = (run.InputPath.empty()    ? 0
                     : run.OutputPath.empty() ? 1
                                              : 2 + static_cast<int>(run.Patterns.size())) +
                    (run.NamesFrom.empty() ? 0 : 1);
  if (given < command.arguments || run.MissingValue) {
    WriteLine("Error: Missing command-line argument!");
    WriteLine("");
    ShowLongHelp();
    run.ExitStatus = 2;
    return;
  }
  // An action that returns normally keeps the status it set itself; after an error the row's
  // trouble status replaces it, which is 2 for -d and -g and 1 for the others.
  if (!Guarded(command.action, run)) run.ExitStatus = command.trouble;
}

}  // namespace

// The first argument is the option, not the program's name. Every field that comes from the
// command line is set anew, so a run state can be filled again; ExitStatus, Workers and
// PauseBeforeExit are left as they are.
void SetArguments(TRunState& run, const std::vector<std::string>& arguments) {
  auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  run.Option = argument(0);
  run.OutputArchive.clear();
  run.JsonOutput = false;
  run.DryRun = false;
  run.Sha256Output = false;
  run.IgnoreCase = false;
  run.MatchingLines = false;
  run.ExtractFolder.clear();
  run.NamesFrom.clear();
  run.WrongFlag.clear();
  run.MissingValue = false;
  // The min keeps the start inside the vector when there are no arguments at all, where begin() +
  // 1 would lie past the end.
  std::vector<std::string> given(
      arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end());
  // The commands added beside -e, -i and -h take flags anywhere after the
  // command: "--" ends them, "-o" takes the argument after it, the last of a
  // flag given twice holds. The three keep their arguments as they were.
  if (const TNewCommand* command = NewCommand(run.Option)) {
    std::vector<std::string> positional;
    bool flags = true;
    for (size_t i = 0; i < given.size(); ++i) {
      const std::string& word = given[i];
      // Only the first "--" is swallowed. After it a word such as "-old.ini", or a second "--", is
      // an ordinary argument. A lone "-" is one at any place, because a flag needs more than one
      // character.
      if (flags && word == "--") {
        flags = false;
      } else if (flags && word.size() > 1 && word[0] == '-') {
        const bool valued = word == "-o" ? command->output
                            : command->valued != nullptr && word == command->valued;
        // A flag that the command's row does not allow drops through this whole chain to
        // WrongFlag, which keeps the first such word. "-t a.pod --sha256 -o" therefore reports
        // --sha256.
        if (valued) {
          // A value that looks like a flag is one: the flag was given no value.
          std::string& value = word == "-o"          ? run.OutputArchive
                               : word == "--extract" ? run.ExtractFolder
                                                     : run.NamesFrom;
          // Two dashes mark a flag here, so "-o -new.pod" takes -new.pod as the path. When the
          // value is missing, i does not move on: in "-o --json" the next turn still reads --json
          // as a flag, and in "-o --" the "--" still ends the flags.
          if (i + 1 < given.size() && !given[i + 1].starts_with("--") && !given[i + 1].empty())
            value = given[++i];
          else
            run.MissingValue = true;
        } else if (word == "--ignore-case" && command->find) {
          run.IgnoreCase = true;
        } else if (word == "--lines" && command->find) {
          run.MatchingLines = true;
        } else if (word == "--json" && command->json)
          run.JsonOutput = true;
        else if (word == "--dry-run" && command->dry_run)
          run.DryRun = true;
        else if (word == "--sha256" && command->sha256)
          run.Sha256Output = true;
        else if (run.WrongFlag.empty())
          run.WrongFlag = word;
      } else {
        positional.push_back(word);
      }
    }
    // From here on given holds only arguments. For -e, -i, -h and unknown options this step is not
    // reached, and words that look like flags stay in it.
    given = std::move(positional);
  }
  auto positional = [&](size_t i) { return i < given.size() ? given[i] : ""; };
  // "-x a.pod out *.ini *.txt" gives InputPath "a.pod", OutputPath "out" and the last two words as
  // Patterns. Places not filled become empty strings, which the later checks read as missing.
  run.InputPath = positional(0);
  run.OutputPath = positional(1);
  run.Patterns.assign(given.begin() + std::min<size_t>(2, given.size()), given.end());
}

// Works on the bare arguments, so it can be asked before a run state is filled. Its reading of the
// flags has to agree with SetArguments, or lines and data would go to the same output.
bool DataOnStandardOutput(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  if (arguments[0] == "-p") return true;
  const TNewCommand* command = NewCommand(arguments[0]);
  if (command == nullptr) return false;
  // A plain search is enough: SetArguments does not take a word starting with "--" as a flag's
  // value, so a --json before the first "--" is a flag even right after -o.
  const auto flags_end = std::find(arguments.begin() + 1, arguments.end(), "--");
  auto given = [&](const char* flag) {
    return std::find(arguments.begin() + 1, flags_end, flag) != flags_end;
  };
  // A flag counts only where the row allows it; "-x" with --json is a usage error and writes no
  // data.
  return (command->json && given("--json")) || (command->sha256 && given("--sha256"));
}

void RunCommand(TRunState& run) {
  // The added commands first: they take other arguments than the three of
  // -e, -i and -h, which keep their checks, texts and exit status 0.
  if (const TNewCommand* command = NewCommand(run.Option)) {
    RunNewCommand(run, *command);
    return;
  }
  // All three are required before the option is looked at. "-h" alone therefore prints this error
  // ahead of the usage, and an unknown option with too few arguments is reported as a missing
  // argument.
  if (run.Option.empty() || run.InputPath.empty() || run.OutputPath.empty()) {
    WriteLine("Error: Missing command-line argument!");
    ShowHelp();
    return;
  }
  struct TCommand {
    const char* option;
    void (*action)(TRunState&);
    bool guarded;
  };
  static const TCommand kCommands[] = {
      {"-e", ExportFiles, true},
      {"-i", ImportFiles, true},
      {"-h", [](TRunState&) { ShowHelp(); }, false},
  };
  for (const TCommand& command : kCommands) {
    if (run.Option != command.option) continue;
    // The arguments after the third are ignored, as they always were; one
    // that looks like a flag is said to be, on standard error.
    for (const std::string& ignored : run.Patterns) {
      // Patterns still holds flag-like words here, as SetArguments parses flags only for the added
      // commands. The warning does not stop the run.
      if (!ignored.starts_with("-")) continue;
      Platform::WriteErrorLine("Warning: " + run.Option + " takes no flags: \"" + ignored +
                               "\" was ignored.");
      if (ignored == "--dry-run" && run.Option == "-i")
        Platform::WriteErrorLine("Warning: for a dry run of -i, use -n.");
    }
    if (command.guarded) {
      // The result is dropped on purpose of the exit status: an error of -e or -i is printed, but
      // ExitStatus is not changed.
      Guarded(command.action, run);
    } else {
      command.action(run);
    }
    return;
  }
  // Reached only with an option that neither table knows and with all three arguments present.
  WriteLine("Error: Wrong command-line argument (" + run.Option + ")");
  ShowHelp();
}

}  // namespace Operation
