// The tool's commands: the run state, the banner and usage texts, the
// dispatcher, Export and Import.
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
// The exit status the command leaves: -e, -i and -h always 0; the commands
// added beside them 0 when all went well, 1 after an error, a damaged entry,
// an unmatched pattern or a file that is no archive, 2 for a missing
// argument.
extern int ExitStatus;

// The most an archive can hold: its offsets and sizes are 32 bits wide.
inline constexpr uint64_t kArchiveLimit = uint64_t{1} << 32;

// Raised when a rebuilt archive would not fit the format's 32-bit offsets.
class EArchiveLimitError : public Platform::Exception {
 public:
  EArchiveLimitError();
};

// Raised when the new archive's path is, links followed, the archive being
// read.
class EOwnOutputError : public Platform::Exception {
 public:
  explicit EOwnOutputError(const std::string& path);
};

// Raised when an entry's name lies partly outside the names table (a new
// archive, which carries the table, would give the entry another name).
class ENameOutsideTableError : public Platform::Exception {
 public:
  explicit ENameOutsideTableError(uint32_t index);
};

// The new archive's file, refusing any write that would take it past limit.
// Copies of archive bytes that follow on from the copy before them are joined
// into one, made when anything else is written or at Flush.
class TArchiveWriter : public Platform::TStream {
 public:
  explicit TArchiveWriter(Platform::TStream& file, uint64_t limit = kArchiveLimit)
      : file_(file), limit_(limit) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override;
  void CopyFrom(Platform::TStream& source, uint64_t count) override;
  uint64_t GetPosition() const override { return file_.GetPosition() + run_length_; }
  void SetPosition(uint64_t position) override;
  uint64_t GetSize() const override;
  // The position as a 32-bit archive offset.
  uint32_t Offset() const;

  // Appends count bytes of source at offset; EReadError when source does not
  // hold them. The source's position does not change.
  void AppendRange(Platform::TFileStream& source, uint64_t offset, uint64_t count);
  // Appends count zero bytes.
  void AppendPadding(uint64_t count);
  // Makes the copy still pending, then prints the lines held meanwhile.
  void Flush();
  // While a copy is pending, keeps line (an entry's progress line) to print
  // when its bytes are written, and returns true.
  bool HoldLine(const std::string& line);

 private:
  void Reserve(uint64_t count) const;

  struct THeldLine {
    std::string line;
    uint64_t at;  // where in the pending copy its entry's bytes start
  };
  // The most that held lines may take, in bytes.
  static constexpr size_t kHeldMost = size_t{256} << 10;

  Platform::TStream& file_;
  uint64_t limit_;
  Platform::TFileStream* run_source_ = nullptr;
  uint64_t run_offset_ = 0;
  uint64_t run_length_ = 0;
  std::vector<THeldLine> held_;
  size_t held_size_ = 0;
};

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
// Lists the entries of InputPath: sizes, method and name; reads no data.
void ListFiles();
// Checks every entry of InputPath as export would take it; writes nothing.
void TestFiles();
// ExportFiles for the entries whose names match one of Patterns.
void ExtractFiles();
// Shows what ImportFiles with OutputPath would replace and which files it
// would not use; writes nothing.
void CompareFiles();
// The long help (--help) and the version (--version).
void ShowLongHelp();
void ShowVersion();

}  // namespace Operation
