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

// The run state, filled by the main block or the launcher dialog.
extern std::string Option;                 // "-e", "-i" or "-h"
extern std::string InputPath;              // the archive
extern std::string OutputPath;             // the export folder, or the replacement folder
extern bool PauseBeforeExit;               // wait for ENTER before the program ends
extern std::vector<std::string> Patterns;  // -x: the arguments after the folder
extern std::string OutputArchive;          // -o: the new archive's path, if given
extern bool JsonOutput;                    // --json
extern bool DryRun;                        // --dry-run
// The exit status the command leaves: -e, -i and -h always 0; the commands
// added beside them 0 when all went well, 1 after an error, a damaged entry,
// an unmatched pattern or a file that is no archive, 2 for a missing
// argument.
extern int ExitStatus;

// How many threads inflate or deflate entries ahead of the one being written
// (1: everything on the calling thread). Not a setting: the output is the
// same byte for byte whatever the count; the tests vary it.
extern unsigned Workers;

// The version, as --version prints it.
inline constexpr const char* kVersion = POD_VERSION;

// Prints the banner and writes "Readme.txt" beside the program when missing.
void ShowBanner();
// Prints the usage text between two empty lines.
void ShowHelp();
// Fills the run state from the command line: the command, its flags (for
// the commands added beside -e, -i and -h) and its arguments.
void SetArguments(const std::vector<std::string>& arguments);
// Checks the run state and runs its command; the only place where an error
// of Export or Import is caught and reported, as one "ERROR: " line.
void RunCommand();
// Unpacks every entry of InputPath into the folder OutputPath.
void ExportFiles();
// Writes InputPath + ".NEW": InputPath with the entries that have a file of
// the same name below OutputPath replaced by that file.
void ImportFiles();
// ImportFiles, then every other file below OutputPath appended as a new entry.
void AddFiles();
// AddFiles with several folders, OutputPath and then Patterns, in order: of
// the files for one entry or name added, the last folder's is taken, and a
// conflict is told where their contents differ.
void LayerFolders();
// Lists the entries of InputPath: sizes, method and name; reads no data.
void ListFiles();
// Checks every entry of InputPath as export would take it; writes nothing.
void TestFiles();
// Writes the content of the entries that match a pattern (OutputPath and
// Patterns) to standard output, and nothing else there.
void PrintFiles();
// Whether the command of these arguments writes data to standard output:
// its lines then go to standard error, the banner included.
bool DataOnStandardOutput(const std::vector<std::string>& arguments);
// ExportFiles for the entries whose names match one of Patterns.
void ExtractFiles();
// Shows what ImportFiles with OutputPath would replace and which files it
// would not use; writes nothing.
void CompareFiles();
// Writes InputPath + ".NEW" (or OutputArchive) without the entries that match
// a pattern; with DryRun the lines alone.
void RemoveEntries();
// Compares InputPath with the archive or folder OutputPath by content: the
// entries that differ, those only on one side, and how many are the same.
// Exit status 0 when nothing differs, 1 when something does, 2 on trouble.
void DiffArchives();
// Tests InputPath + ".NEW" and, when intact, puts it in InputPath's place,
// keeping the archive as InputPath + ".BAK" unless one is there already.
void UpdateArchive();
// The long help (--help) and the version (--version).
void ShowLongHelp();
void ShowVersion();

}  // namespace Operation
