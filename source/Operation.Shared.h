// What the console's commands share: opening the archive with its heading,
// and the lines every command prints alike. For the Operation*.cpp files
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Operation.h"
#include "Quenzil.Pattern.h"
#include "Quenzil.PodArchive.h"

namespace Operation {

// What a JSON document ends with when its command found no archive.
inline constexpr const char* kNotPod = "This is not a valid POD file";

// How many entries of archive selection takes, as far as their records and
// names can be read (a later read of them raises the error).
uint32_t CountTaken(Quenzil::TPodArchive& archive, Quenzil::TPatternSet& selection);

// Opens the archive at path, prints the heading, reads and checks the
// header and prints the entry count (of the entries that selection takes,
// when it has patterns). Returns nullptr, with the archive closed and the
// usage shown, when the file is no POD6 archive. The commands that only
// read the archive let others read it meanwhile (a window that shows it);
// -e and -i hold it as the original did, as nobody else may open it.
using Platform::TFileStream;
std::unique_ptr<Quenzil::TPodArchive> OpenArchive(
    const std::string& heading, const std::string& path,
    Quenzil::TPatternSet* selection = nullptr,
    TFileStream::Share share = TFileStream::Share::kDenyWrite);

// OpenArchive of path (the run's archive when empty) for the commands added
// beside -e, -i and -h: a file that is no archive ends them with exit
// status 1.
std::unique_ptr<Quenzil::TPodArchive> OpenArchiveOrFail(
    TRunState& run, const std::string& heading, Quenzil::TPatternSet* selection = nullptr,
    const std::string& path = "");

// The patterns of -l, -t, -p and -r: every argument after the archive.
std::vector<std::string> PatternArguments(const TRunState& run);

// Prints "Not found in the archive: <pattern>" for each pattern of
// selection that matched nothing; the exit status is then 1.
void ReportUnmatched(TRunState& run, const Quenzil::TPatternSet& selection);

// "<verb> i|N - name" for the entry of that index.
std::string ProgressLine(const char* verb, uint32_t index, uint32_t count,
                         const std::string& name);

// "Skipped: <path>: <why>" for a file below a folder that is not used.
std::string SkippedLine(const std::string& path, const std::string& why);

}  // namespace Operation
