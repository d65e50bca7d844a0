// The console client of the archive library: the run state, the banner and
// usage texts, the dispatcher with its error guard, and the commands, each
// turning the library's events into the console's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform.h"

namespace Operation {

inline constexpr const char* kTitle = "Korvalis POD Tool";
inline constexpr const char* kCredit = "by Korvalis";
inline constexpr const char* kWebAddress = "www.korvalis.example";

// The run state: the command and its arguments as the main block or the
// launcher fills them, how the work is done, and the exit status the
// command leaves. Owned by the main block and handed to every command.
struct TRunState {
  std::string Option;                 // "-e", "-i" or "-h", or an added command
  std::string InputPath;              // the archive
  std::string OutputPath;             // the export folder, or the replacement folder
  bool PauseBeforeExit = false;       // wait for ENTER before the program ends
  std::vector<std::string> Patterns;  // the arguments after the folder
  std::string OutputArchive;          // -o: the new archive's path, if given
  bool JsonOutput = false;            // --json
  bool DryRun = false;                // --dry-run
  bool Sha256Output = false;          // --sha256
  bool IgnoreCase = false;            // --ignore-case
  bool MatchingLines = false;         // --lines
  std::string ExtractFolder;          // -d --extract: the folder of the mod
  std::string NamesFrom;              // -r --names-from: the file of names
  std::string WrongFlag;              // the first flag the command does not take
  bool MissingValue = false;          // a flag given without its value (-o)
  // The exit status the command leaves: -e, -i and -h always 0; the
  // commands added beside them 0 when all went well, 1 after an error, a
  // damaged entry, an unmatched pattern or a file that is no archive, 2 for
  // a missing argument.
  int ExitStatus = 0;
  // How many threads inflate or deflate entries ahead of the one being
  // written (1: everything on the calling thread). Not a setting: the
  // output is the same byte for byte whatever the count; the tests and the
  // benchmark vary it.
  unsigned Workers = 1;
};

// The worker count of a run: the hardware's threads, at most 4, or the count
// that KORVALIS_POD_WORKERS gives (the benchmark measures memory as on a
// machine with more cores).
unsigned DefaultWorkers();

// The version, as --version prints it.
inline constexpr const char* kVersion = POD_VERSION;

// Prints the banner and writes "Readme.txt" beside the program when missing.
void ShowBanner();
// Prints the usage text between two empty lines.
void ShowHelp();
// Fills the run state from the command line: the command, its flags (for
// the commands added beside -e, -i and -h) and its arguments.
void SetArguments(TRunState& run, const std::vector<std::string>& arguments);
// Checks the run state and runs its command; the only place where an error
// of Export or Import is caught and reported, as one "ERROR: " line.
void RunCommand(TRunState& run);
// Unpacks every entry of InputPath into the folder OutputPath.
void ExportFiles(TRunState& run);
// Writes InputPath + ".NEW": InputPath with the entries that have a file of
// the same name below OutputPath replaced by that file.
void ImportFiles(TRunState& run);
// ImportFiles, then every other file below OutputPath appended as a new entry.
void AddFiles(TRunState& run);
// AddFiles with several folders, OutputPath and then Patterns, in order: of
// the files for one entry or name added, the last folder's is taken, and a
// conflict is told where their contents differ.
void LayerFolders(TRunState& run);
// Lists the entries of InputPath: sizes, method and name; reads no data.
void ListFiles(TRunState& run);
// Checks every entry of InputPath as export would take it; writes nothing.
void TestFiles(TRunState& run);
// Writes the content of the entries that match a pattern (OutputPath and
// Patterns) to standard output, and nothing else there.
void PrintFiles(TRunState& run);
// Whether the command of these arguments writes data to standard output:
// its lines then go to standard error, the banner included.
bool DataOnStandardOutput(const std::vector<std::string>& arguments);
// ExportFiles for the entries whose names match one of Patterns.
void ExtractFiles(TRunState& run);
// Shows what ImportFiles with OutputPath would replace and which files it
// would not use; writes nothing.
void CompareFiles(TRunState& run);
// Writes InputPath + ".NEW" (or OutputArchive) without the entries that match
// a pattern; with DryRun the lines alone.
void RemoveEntries(TRunState& run);
// Compares InputPath with the archive or folder OutputPath by content: the
// entries that differ, those only on one side, and how many are the same.
// Exit status 0 when nothing differs, 1 when something does, 2 on trouble.
void DiffArchives(TRunState& run);
// Searches the inflated content of the entries of InputPath (those that
// match Patterns) for the text OutputPath: each entry that holds it, with
// MatchingLines its lines, then how many hold it. Exit status 0 when one
// does, 1 when none does, 2 on trouble.
void FindText(TRunState& run);
// Tests InputPath + ".NEW" and, when intact, puts it in InputPath's place,
// keeping the archive as InputPath + ".BAK" unless one is there already.
void UpdateArchive(TRunState& run);
// The long help (--help) and the version (--version).
void ShowLongHelp();
void ShowVersion();

}  // namespace Operation
