#include "Operation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Utils.h"
#include "Quenzil.Workers.h"

namespace Operation {

using namespace Quenzil;
using Platform::TFileStream;
using Platform::TMemoryStream;
using Platform::WriteLine;

std::string Option;
std::string InputPath;
std::string OutputPath;
bool PauseBeforeExit = false;
std::vector<std::string> Patterns;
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
    "  -l <File.pod>                  list the entries: sizes, method, name",
    "  -t <File.pod>                  test every entry, writing nothing",
    "  -x <File.pod> <Folder> <pattern>...",
    "                                 export the entries that match a pattern",
    "  -a <File.pod> <Folder>         as -i, and add the folder's other files",
    "  -n <File.pod> <Folder>         show what -i would do, writing nothing",
    "  --help                         show this text",
    "  --version                      show the version",
    "",
    "Patterns: / and \\ are the same, letters match in either case, ? is one",
    "character, * any run within a folder name, ** any run of folders; a",
    "pattern without wildcards takes that entry or everything below it.",
    "",
    "Exit status: -e, -i and -h end with 0 always. The other commands end with",
    "0 when everything went well; 1 after an error, a damaged entry (-t), a",
    "pattern that matched nothing (-x) or a file that is no POD archive; 2",
    "for a missing argument.",
    "",
    "More in the README: README.txt beside the Windows program,",
    "/usr/share/doc/korvalis-pod-tool/README.md on Linux.",
};

// Opens InputPath, prints the heading, reads and checks the header and
// prints the entry count. Returns nullptr, with the archive closed and the
// usage shown, when the file is no POD6 archive.
std::unique_ptr<TPodArchive> OpenArchive(const std::string& heading) {
  auto archive = std::make_unique<TPodArchive>(InputPath);
  WriteLine(heading);
  WriteLine("");
  if (!archive->IsPod()) {
    WriteLine("This is not a valid POD file. Aborting...");
    archive.reset();
    ShowHelp();
    return nullptr;
  }
  WriteLine("File Count: " + std::to_string(archive->Count()));
  WriteLine("");
  return archive;
}

// OpenArchive for the commands added beside -e, -i and -h: a file that is
// no archive ends them with exit status 1.
std::unique_ptr<TPodArchive> OpenArchiveOrFail(const std::string& heading) {
  std::unique_ptr<TPodArchive> archive = OpenArchive(heading);
  if (archive == nullptr) ExitStatus = 1;
  return archive;
}

// "<verb> i|N - name" for the entry of that index.
std::string ProgressLine(const char* verb, uint32_t index, uint32_t count,
                         const std::string& name) {
  return verb + std::to_string(index + 1) + "|" + std::to_string(count) + " - " + name;
}

// Reads entry index with its name, and prints its progress line (or has the
// writer hold it until the bytes before it are written); within_table as for
// TPodArchive::NameBytes.
TTOC ReadEntry(TPodArchive& archive, uint32_t index, const char* verb,
               TArchiveWriter* writer, bool* within_table) {
  TTOC entry = archive.Entry(index, within_table);
  const std::string line = ProgressLine(verb, index, archive.Count(), entry.Name);
  if (writer == nullptr || !writer->HoldLine(line)) WriteLine(line);
  return entry;
}

}  // namespace

EArchiveLimitError::EArchiveLimitError()
    : Exception("The new archive would exceed the 4 GiB limit of the POD format",
                "EArchiveLimitError") {}

EOwnOutputError::EOwnOutputError(const std::string& path)
    : Exception(std::string(Platform::kCannotCreateFile) + " \"" +
                    Platform::ExpandFileName(path) +
                    "\". It is the archive being read: nothing was written",
                "EOwnOutputError") {}

ENameOutsideTableError::ENameOutsideTableError(uint32_t index)
    : Exception("The name of entry " + std::to_string(index + 1) +
                    " lies partly outside the names table: a new archive would change "
                    "it, so none is written",
                "ENameOutsideTableError") {}

void TArchiveWriter::Reserve(uint64_t count) const {
  const uint64_t at = GetPosition();
  if (at > limit_ || limit_ - at < count) throw EArchiveLimitError();
}

void TArchiveWriter::Write(const void* buffer, size_t count) {
  Flush();
  Reserve(count);
  file_.Write(buffer, count);
}

void TArchiveWriter::CopyFrom(Platform::TStream& source, uint64_t count) {
  Flush();
  Reserve(count);
  file_.CopyFrom(source, count);
}

void TArchiveWriter::SetPosition(uint64_t position) {
  Flush();
  file_.SetPosition(position);
}

uint64_t TArchiveWriter::GetSize() const {
  return std::max(file_.GetSize(), GetPosition());
}

uint32_t TArchiveWriter::Offset() const {
  const uint64_t at = GetPosition();
  if (at >= limit_ || at > UINT32_MAX) throw EArchiveLimitError();
  return static_cast<uint32_t>(at);
}

void TArchiveWriter::AppendRange(Platform::TFileStream& source, uint64_t offset,
                                 uint64_t count) {
  // What was copied before stays on disk when this one fails.
  if (offset + count > source.GetSize()) {
    Flush();
    throw Platform::EReadError(Platform::kStreamReadError);
  }
  Platform::OnError([&] { Reserve(count); }, [&] { Flush(); });
  if (count == 0) return;
  if (run_source_ != &source || offset != run_offset_ + run_length_) {
    Flush();
    run_source_ = &source;
    run_offset_ = offset;
  }
  run_length_ += count;
}

void TArchiveWriter::AppendPadding(uint64_t count) {
  if (count == 0) return;
  // Zeros that the source already holds after the pending copy join it.
  uint8_t bytes[16];
  if (run_length_ != 0 && count <= sizeof bytes &&
      run_source_->ReadAt(run_offset_ + run_length_, bytes, count) == count &&
      std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; })) {
    Platform::OnError([&] { Reserve(count); }, [&] { Flush(); });
    run_length_ += count;
    return;
  }
  WritePadding(*this, static_cast<int64_t>(count));
}

bool TArchiveWriter::HoldLine(const std::string& line) {
  // Held lines are bounded: past that the pending copy is made, so that
  // memory does not grow with a long run of unchanged entries.
  if (held_size_ + line.size() > kHeldMost) Flush();
  if (run_length_ == 0) return false;
  held_.push_back({line, run_length_});
  held_size_ += line.size() + sizeof(THeldLine);
  return true;
}

void TArchiveWriter::Flush() {
  if (run_length_ == 0) return;
  const uint64_t start = file_.GetPosition();
  const uint64_t length = run_length_;
  const uint64_t kept = run_source_->GetPosition();
  std::vector<THeldLine> held = std::move(held_);
  held_.clear();
  held_size_ = 0;
  run_length_ = 0;
  // In one piece; should that fail, again entry by entry, each after its
  // line, so that the console and the file show where it failed.
  Platform::OnError(
      [&] {
        run_source_->SetPosition(run_offset_);
        file_.CopyFrom(*run_source_, length);
      },
      [&] {
        uint64_t done = 0;
        for (size_t i = 0; i <= held.size(); ++i) {
          const uint64_t end = i < held.size() ? held[i].at : length;
          file_.SetPosition(start + done);
          run_source_->SetPosition(run_offset_ + done);
          file_.CopyFrom(*run_source_, end - done);
          done = end;
          if (i < held.size()) WriteLine(held[i].line);
        }
      });
  run_source_->SetPosition(kept);
  for (const THeldLine& line : held) WriteLine(line.line);
}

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
// option each needs (-x: the folder and at least one pattern).
struct TNewCommand {
  const char* option;
  void (*action)();
  int arguments;
};

const TNewCommand kNewCommands[] = {
    {"-l", ListFiles, 1},          {"-t", TestFiles, 1},    {"-x", ExtractFiles, 3},
    {"-a", AddFiles, 2},           {"-n", CompareFiles, 2}, {"--help", ShowLongHelp, 0},
    {"--version", ShowVersion, 0},
};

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

void RunCommand() {
  // The added commands first: they take other arguments than the three of
  // -e, -i and -h, which keep their checks, texts and exit status 0.
  for (const TNewCommand& command : kNewCommands) {
    if (Option == command.option) {
      RunNewCommand(command);
      return;
    }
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

// Replacements up to this size are deflated into memory; larger ones into a
// scratch file.
constexpr uint64_t kInMemoryReplacement = uint64_t{4} << 20;

// ---------------------------------------------------------------------------
// Export

// The lines of an export, one as each entry begins.
class TExportLines : public TExportObserver {
 public:
  explicit TExportLines(uint32_t count) : count_(count) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    WriteLine(ProgressLine("Exporting ", index, count_, name));
  }

 private:
  uint32_t count_;
};

// Exports the entries that wanted takes (all when it is empty), with the
// lines of export for them. False when the file is no archive.
bool ExportSelected(const std::function<bool(const std::string&)>& wanted) {
  const std::unique_ptr<TPodArchive> archive =
      OpenArchive("Exporting files from " + Platform::ExtractFileName(InputPath) +
                  " to " + Platform::ExtractFileName(OutputPath) + "...");
  if (archive == nullptr) return false;
  TExportLines lines(archive->Count());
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
  std::vector<bool> matched(Patterns.size(), false);
  const bool archive = ExportSelected([&](const std::string& name) {
    bool any = false;
    for (size_t k = 0; k < Patterns.size(); ++k) {
      if (MatchesPattern(name, Patterns[k])) any = matched[k] = true;
    }
    return any;
  });
  if (!archive) {
    ExitStatus = 1;
    return;
  }
  for (size_t k = 0; k < Patterns.size(); ++k) {
    if (matched[k]) continue;
    WriteLine("Not found in the archive: " + Patterns[k]);
    ExitStatus = 1;
  }
  WriteLine("Done.");
  WriteLine("");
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

void ListFiles() {
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Listing files of " + Platform::ExtractFileName(InputPath) + "...");
  if (archive == nullptr) return;
  WriteLine(ListLine("Size", "Stored", "Method", "Name"));
  uint64_t size = 0;
  uint64_t stored = 0;
  for (uint32_t i = 0; i < archive->Count(); ++i) {
    const TTOC entry = archive->Record(i);
    // A name that is not UTF-8 is shown with "?" for its stray bytes.
    std::string bytes;
    if (!archive->NameBytes(entry, bytes)) throw ENameTooLongError();
    WriteLine(ListLine(std::to_string(entry.Size).c_str(),
                       std::to_string(entry.StoredSize).c_str(),
                       IsCompressed(entry) ? "zlib" : "stored", ShownName(bytes)));
    size += entry.Size;
    stored += entry.StoredSize;
  }
  WriteLine("");
  WriteLine(std::to_string(archive->Count()) + " files, " + std::to_string(size) +
            " bytes, " + std::to_string(stored) + " stored bytes.");
}

namespace {

// Why the entry is damaged, or an empty text; name_bytes are its name's, and
// within_table whether they lie within the names table.
std::string EntryProblem(const TPodArchive& archive, const TTOC& entry, bool name_fits,
                         const std::string& name_bytes, bool within_table,
                         std::optional<std::future<std::string>> job) {
  if (!name_fits)
    return "the name is longer than " + std::to_string(kMaxNameLength) + " bytes";
  if (!Platform::IsValidUtf8(name_bytes)) return "the name is not valid UTF-8";
  if (std::string refusal = NameRefusal(name_bytes); !refusal.empty()) return refusal;
  if (!within_table) return "the name lies partly outside the names table";
  if (uint64_t{entry.DataOffset} + entry.StoredSize > archive.Size())
    return "data past the end of the file";
  if (!IsCompressed(entry)) return "";
  return job ? job->get() : InflateProblem(archive, entry);
}

}  // namespace

void TestFiles() {
  const std::unique_ptr<TPodArchive> archive = OpenArchiveOrFail(
      "Testing files of " + Platform::ExtractFileName(InputPath) + "...");
  if (archive == nullptr) return;
  // Compressed entries are inflated ahead on the workers: whole ones in
  // memory, others through fixed blocks.
  constexpr uint64_t kStreamedCost = uint64_t{1} << 20;
  TAhead<std::string> ahead(Workers, kAheadLimits);
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    if (!IsCompressed(peeked) ||
        uint64_t{peeked.DataOffset} + peeked.StoredSize > archive->Size())
      return true;
    const uint64_t hint = WholeSizeHint(peeked);
    const uint64_t cost = hint != 0 ? peeked.StoredSize + hint : kStreamedCost;
    if (!ahead.Room(cost, false)) return false;
    ahead.Add(index, cost, false,
              [peeked, &archive] { return InflateProblem(*archive, peeked); });
    return true;
  };

  uint32_t next_ahead = 0;
  uint32_t damaged = 0;
  const uint32_t count = archive->Count();
  for (uint32_t i = 0; i < count; ++i) {
    FillAhead(*archive, ahead, next_ahead, false, plan);
    const TTOC entry = archive->Record(i);
    std::string bytes;
    bool within_table = false;
    const bool fits = archive->NameBytes(entry, bytes, &within_table);
    const std::string problem =
        EntryProblem(*archive, entry, fits, bytes, within_table, ahead.Take(i));
    const std::string name = ShownName(bytes);
    if (problem.empty()) {
      WriteLine(ProgressLine("Testing ", i, count, name));
    } else {
      WriteLine(ProgressLine("Damaged ", i, count, name) + ": " + problem);
      ++damaged;
    }
  }
  if (damaged == 0) {
    WriteLine("All " + std::to_string(count) + " entries are intact.");
  } else {
    WriteLine(std::to_string(damaged) + " of " + std::to_string(count) +
              " entries are damaged.");
    ExitStatus = 1;
  }
}

// ---------------------------------------------------------------------------
// Import

namespace {

// A replacement file, open, with a length the archive can record.
std::unique_ptr<TFileStream> OpenReplacement(const std::string& path) {
  auto file = TFileStream::Open(path, TFileStream::Share::kDenyWrite);
  if (file->GetSize() > UINT32_MAX) throw EArchiveLimitError();
  return file;
}

// A replacement deflated ahead: its length and its zlib stream, in memory or,
// when large, in a scratch file beside the new archive.
struct TDeflated {
  std::string path;
  uint64_t size = 0;
  TMemoryStream memory;
  std::unique_ptr<TFileStream> spill;
};

TDeflated DeflateReplacement(const std::string& path, const std::string& spill_near) {
  TDeflated deflated;
  deflated.path = path;
  auto src = OpenReplacement(path);
  deflated.size = src->GetSize();
  if (deflated.size <= kInMemoryReplacement) {
    ZCompressStream(*src, deflated.size, deflated.memory);
  } else {
    deflated.spill = TFileStream::CreateTemporary(spill_near);
    ZCompressStream(*src, deflated.size, *deflated.spill);
  }
  return deflated;
}

// The new archive's TOC, 24 bytes an entry, gathered while the entries are
// written: in memory up to a fixed size, in a scratch file beyond it, so that
// memory does not grow with the entry count.
class TTocSpool {
 public:
  explicit TTocSpool(std::string spill_near) : spill_near_(std::move(spill_near)) {}
  void Add(const TTOC& entry) {
    WriteTocEntry(memory_, entry);
    if (memory_.GetSize() >= kTocInMemory) Spill();
  }
  void WriteTo(Platform::TStream& output) {
    if (spill_ == nullptr) {
      output.CopyAll(memory_);
      return;
    }
    Spill();
    spill_->SetPosition(0);
    output.CopyFrom(*spill_, spill_->GetSize());
  }

 private:
  static constexpr size_t kTocInMemory = size_t{1} << 20;
  void Spill() {
    if (spill_ == nullptr) spill_ = TFileStream::CreateTemporary(spill_near_);
    spill_->Write(memory_.Memory(), memory_.GetSize());
    memory_.SetSize(0);
    memory_.SetPosition(0);
  }
  std::string spill_near_;
  TMemoryStream memory_;
  std::unique_ptr<TFileStream> spill_;
};

// The folder whose files replace entries and are added. A file is used only
// where it lies inside the folder with every link on its way followed: a mod
// folder may carry links, and what a link outside leads to (a private file)
// must not end up in an archive that its user then shares.
class TReplacementFolder {
 public:
  explicit TReplacementFolder(const std::string& given)
      : folder_(Platform::UnifySeparators(given)) {
    if (folder_.empty() || folder_.back() != Platform::kPathDelim)
      folder_ += Platform::kPathDelim;
    none_ = Platform::PathKind(given) == Platform::TPathKind::kNothing;
  }
  enum class TFound { kNone, kFile, kOutside };

  // The folder, with a separator at the end.
  const std::string& Path() const { return folder_; }
  // The file of an entry name, in path and, its length, in size: a regular
  // file inside the folder, a link leading outside it, or nothing usable
  // (none is looked up for a name that leads outside the folder).
  TFound Find(const std::string& name, std::string& path, uint64_t& size) const {
    if (none_ || IsOutsideName(name)) return TFound::kNone;
    path = folder_ + NameToPath(name);
    if (!Platform::FileSize(path, size)) return TFound::kNone;
    return Inside(path) ? TFound::kFile : TFound::kOutside;
  }
  // What a path below the folder (as listed) leads to.
  TFound Check(const std::string& relative) const {
    uint64_t size = 0;
    const std::string path = folder_ + relative;
    if (Platform::PathKind(path) != Platform::TPathKind::kLink)
      return Platform::FileSize(path, size) ? TFound::kFile : TFound::kNone;
    if (!Inside(path)) return TFound::kOutside;
    return Platform::FileSize(path, size) ? TFound::kFile : TFound::kNone;
  }

 private:
  bool Inside(const std::string& path) const {
    if (root_.empty()) {
      root_ = Platform::ResolvedPath(folder_);
      if (root_.empty() || root_.back() != Platform::kPathDelim)
        root_ += Platform::kPathDelim;
    }
    const std::string resolved = Platform::ResolvedPath(path);
    return resolved.size() > root_.size() && resolved.starts_with(root_);
  }

  std::string folder_;
  bool none_ = false;
  mutable std::string root_;  // the folder resolved, with a separator
};

// The line that names a file of the folder that is not used because it is
// a link leading outside the folder.
std::string OutsideLinkLine(const std::string& relative) {
  return "Skipped: " + ShownName(relative) + ": a link leading outside the folder";
}

// The new archive being written: the file, its writer, its TOC, and where
// replacements are looked up.
struct TNewArchive {
  TPodArchive& source;
  std::string path;  // <archive>.NEW
  const TReplacementFolder& folder;
  TArchiveWriter& output;
  TTocSpool toc;
  bool adding = false;      // -a: lines about the folder's files on standard output
  uint32_t added = 0;       // entries added after the archive's own (-a)
  std::string added_names;  // their names, each with its zero
};

// Writes a replacement deflated, and sets the entry's sizes.
void WriteDeflated(TTOC& entry, TDeflated deflated, TArchiveWriter& output) {
  entry.Size = static_cast<uint32_t>(deflated.size);
  if (deflated.spill != nullptr) {
    deflated.spill->SetPosition(0);
    output.CopyFrom(*deflated.spill, deflated.spill->GetSize());
    entry.StoredSize = static_cast<uint32_t>(deflated.spill->GetSize());
  } else {
    output.Write(deflated.memory.Memory(), deflated.memory.GetSize());
    entry.StoredSize = static_cast<uint32_t>(deflated.memory.GetSize());
  }
}

// Writes one entry into the new archive, padded to 16: its replacement file
// when the folder has one (deflated when the entry is compressed; ahead, when
// job holds it), its stored bytes otherwise. The entry's TOC values become
// the new archive's. Returns what the folder has for it.
TReplacementFolder::TFound ImportEntry(TTOC& entry,
                                       std::optional<std::future<TDeflated>> job,
                                       TNewArchive& archive) {
  using TFound = TReplacementFolder::TFound;
  TArchiveWriter& output = archive.output;
  std::string replacement;
  uint64_t size = 0;
  const TFound found = archive.folder.Find(entry.Name, replacement, size);
  if (found == TFound::kOutside) {
    const std::string line = OutsideLinkLine(NameToPath(entry.Name));
    if (archive.adding) {
      output.Flush();  // the lines held before it come first
      WriteLine(line);
    } else {
      Platform::WriteErrorLine(line);  // -i: standard output stays as it was
    }
  }
  if (found == TFound::kFile) {
    entry.DataOffset = output.Offset();
    if (IsCompressed(entry)) {
      TDeflated deflated = job ? job->get() : TDeflated();
      if (deflated.path != replacement)
        deflated = DeflateReplacement(replacement, archive.path);
      WriteDeflated(entry, std::move(deflated), output);
    } else {
      auto src = OpenReplacement(replacement);
      entry.Size = static_cast<uint32_t>(src->GetSize());
      output.CopyFrom(*src, src->GetSize());
      entry.StoredSize = entry.Size;
    }
  } else {
    const uint32_t source_offset = entry.DataOffset;
    entry.DataOffset = output.Offset();
    output.AppendRange(archive.source.File(), source_offset, entry.StoredSize);
  }
  output.AppendPadding((16 - entry.StoredSize % 16) % 16);
  archive.toc.Add(entry);
  return found;
}

// Writes the new TOC and the source's names table after the entries, and the
// new TOC offset into the header.
void WriteTocAndNames(TNewArchive& archive) {
  TArchiveWriter& output = archive.output;
  const TPOD& pod = archive.source.Header();
  const uint32_t toc_offset = output.Offset();
  archive.toc.WriteTo(output);
  // A table that the archive does not hold is a read error, whatever its size.
  archive.source.CheckRange(pod.NamesOffset, pod.NamesSize);
  archive.source.File().SetPosition(pod.NamesOffset);
  output.CopyFrom(archive.source.File(), pod.NamesSize);
  output.Write(archive.added_names.data(), archive.added_names.size());
  output.SetPosition(12);
  WriteUInt32(output, toc_offset);
  if (archive.added != 0) {
    // The entries and names added change the count and the table's size.
    output.SetPosition(4);
    WriteUInt32(output, pod.FileCount + archive.added);
    output.SetPosition(16);
    WriteUInt32(output,
                pod.NamesSize + static_cast<uint32_t>(archive.added_names.size()));
  }
}

// The files of a folder set against the archive's entry names: which an
// import would use, and what to say of the others. A folder may hold
// hundreds of thousands of files: their paths are kept in one block of text,
// in byte order, and looked up through sorted hashes of their keys, a few
// dozen bytes a file beside its path.
class TFolderFiles {
 public:
  // The files below folder; none when it does not exist and that is allowed.
  TFolderFiles(const std::string& folder, bool must_exist) {
    std::vector<std::string> paths;
    if (must_exist || Platform::PathKind(folder) != Platform::TPathKind::kNothing)
      paths = Platform::FilesBelow(folder);
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      starts_.push_back(text_.size());
      text_ += path;
    }
    starts_.push_back(text_.size());
    paths = {};
    used_.assign(Count(), false);
    for (uint32_t i = 0; i < Count(); ++i) {
      const std::string path = Path(i);
      by_key_.emplace_back(Hash(Key(path, !kCaseSensitive)), i);
      if (kCaseSensitive) by_folded_key_.emplace_back(Hash(Key(path, true)), i);
    }
    std::sort(by_key_.begin(), by_key_.end());
    std::sort(by_folded_key_.begin(), by_folded_key_.end());
  }
  uint32_t Count() const { return static_cast<uint32_t>(starts_.size() - 1); }
  // The path of file i, below the folder.
  std::string Path(uint32_t i) const {
    return text_.substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  // Notes an entry name: the file it is replaced by is used; a file that
  // differs from it only in case is remembered.
  void Entry(const std::string& name, bool replaced) {
    if (IsOutsideName(name)) return;
    if (replaced) {
      const std::string key = Key(name, !kCaseSensitive);
      Each(by_key_, key, [&](uint32_t i) {
        if (Key(Path(i), !kCaseSensitive) == key) used_[i] = true;
      });
    }
    if (!kCaseSensitive) return;
    const std::string folded = Key(name, true);
    const std::string exact = Key(name, false);
    Each(by_folded_key_, folded, [&](uint32_t i) {
      const std::string path = Path(i);
      if (Key(path, true) == folded && Key(path, false) != exact &&
          !case_twins_.contains(i))
        case_twins_[i] = name;
    });
  }
  // Calls each(i, path, twin) for the files no entry uses, in byte order of
  // their paths; twin is the entry name that differs only in case, if any.
  template <class Each>
  void ForUnused(Each each) const {
    for (uint32_t i = 0; i < Count(); ++i) {
      if (used_[i]) continue;
      auto twin = case_twins_.find(i);
      each(i, Path(i), twin != case_twins_.end() ? twin->second : std::string());
    }
  }

 private:
  using THashes = std::vector<std::pair<uint64_t, uint32_t>>;
  static inline const bool kCaseSensitive = Platform::kCaseSensitiveFileNames;
  static uint64_t Hash(const std::string& key) { return std::hash<std::string>()(key); }
  // Calls visit(i) for the files whose key has the hash of key.
  template <class Visit>
  static void Each(const THashes& hashes, const std::string& key, Visit visit) {
    const uint64_t hash = Hash(key);
    for (auto it = std::lower_bound(hashes.begin(), hashes.end(), std::pair{hash, 0u});
         it != hashes.end() && it->first == hash; ++it)
      visit(it->second);
  }
  // A path below the folder or an entry name as one key: "/" between its
  // parts, no empty or "." parts, letters in lower case when fold.
  static std::string Key(const std::string& path, bool fold) {
    std::string key;
    size_t start = 0;
    const std::string unified = NameToPath(path);
    while (start <= unified.size()) {
      const size_t end =
          std::min(unified.find(Platform::kPathDelim, start), unified.size());
      const std::string part = unified.substr(start, end - start);
      if (!part.empty() && part != ".") key += (key.empty() ? "" : "/") + part;
      start = end + 1;
    }
    if (fold) {
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return key;
  }

  std::string text_;            // the paths, one after another
  std::vector<size_t> starts_;  // where each starts, and the end
  std::vector<bool> used_;      // used by an entry
  THashes by_key_;
  // Case-sensitive file systems only: the paths by their case-folded keys,
  // and the entry name that each differs from only in case.
  THashes by_folded_key_;
  std::map<uint32_t, std::string> case_twins_;
};

}  // namespace

namespace {

// The separator most of the archive's names use ("/" when none has one).
class TSeparatorVote {
 public:
  void Count(const std::string& name) {
    slashes_ += name.find('/') != std::string::npos;
    backslashes_ += name.find('\\') != std::string::npos;
  }
  char Winner() const { return backslashes_ > slashes_ ? '\\' : '/'; }

 private:
  uint64_t slashes_ = 0;
  uint64_t backslashes_ = 0;
};

// Appends the file at path (below the folder) as a new entry called name:
// zlib level 9 when that is smaller than the file, as it is otherwise.
void AddEntry(const std::string& path, const std::string& name, TNewArchive& archive) {
  TArchiveWriter& output = archive.output;
  TTOC entry;
  const uint64_t name_offset =
      uint64_t{archive.source.Header().NamesSize} + archive.added_names.size();
  if (name_offset > UINT32_MAX) throw EArchiveLimitError();
  entry.NameOffset = static_cast<uint32_t>(name_offset);
  entry.DataOffset = output.Offset();
  TDeflated deflated = DeflateReplacement(archive.folder.Path() + path, archive.path);
  entry.Size = static_cast<uint32_t>(deflated.size);
  const uint64_t stored =
      deflated.spill != nullptr ? deflated.spill->GetSize() : deflated.memory.GetSize();
  if (stored < deflated.size) {
    entry.Compression = kZlibCompression;
    WriteDeflated(entry, std::move(deflated), output);
  } else {
    auto src = OpenReplacement(archive.folder.Path() + path);
    output.CopyFrom(*src, src->GetSize());
    entry.StoredSize = static_cast<uint32_t>(src->GetSize());
  }
  output.AppendPadding((16 - entry.StoredSize % 16) % 16);
  archive.toc.Add(entry);
  archive.added_names += name;
  archive.added_names += '\0';
  ++archive.added;
}

// Why a file of the folder must not be added though no entry uses it, or
// an empty text: the archive itself, its .NEW and the temporaries of the
// .NEW may lie in the folder that is added.
std::string OwnFileRefusal(const std::string& path, const TNewArchive& archive) {
  const std::string full = archive.folder.Path() + path;
  if (Platform::IsSameFile(full, InputPath)) return "the archive being read";
  // Only a file of the .NEW's name, or of its temporaries', can be either.
  const std::string own =
      Platform::ExpandFileName(Platform::UnifySeparators(archive.path));
  const std::string base = Platform::ExtractFileName(own);
  const std::string leaf = Platform::ExtractFileName(full);
  if (leaf != base && !(leaf.starts_with(base + ".") && leaf.ends_with(".tmp")))
    return "";
  const std::string resolved = Platform::ResolvedPath(full);
  const std::string output =
      Platform::ResolvedPath(Platform::ExtractFileDir(own)) + Platform::kPathDelim + base;
  if (resolved == output) return "the archive being written";
  if (resolved.starts_with(output + ".") && resolved.ends_with(".tmp"))
    return "a temporary file of the archive being written";
  return "";
}

// The names a new archive holds, by the key under which Windows, where the
// game runs, takes two names for one file (WindowsNameKey). Only a hash of
// each key is kept, with the index that finds the name again: a few dozen
// bytes a name, however long the names are.
class TWindowsNames {
 public:
  void Add(const std::string& name, uint32_t index) {
    by_hash_.emplace(std::hash<std::string>()(WindowsNameKey(name)), index);
  }
  // The name held that Windows takes for the same as name, read through
  // name_of(index); empty when there is none.
  template <class NameOf>
  std::string Same(const std::string& name, NameOf name_of) const {
    const std::string key = WindowsNameKey(name);
    const auto [first, last] = by_hash_.equal_range(std::hash<std::string>()(key));
    for (auto it = first; it != last; ++it) {
      std::string other = name_of(it->second);
      if (WindowsNameKey(other) == key) return other;
    }
    return "";
  }

 private:
  std::unordered_multimap<size_t, uint32_t> by_hash_;
};

// Adds the folder's files that no entry used, in byte order, with their
// lines; skips those that export would refuse, those whose name Windows
// takes for an entry's or for a file added before (the same but for
// separators, trailing dots and spaces or letter case), links leading
// outside the folder, and the archive's own files. names holds the entries'
// names by their indices.
void AddUnused(const TFolderFiles& files, char separator, TWindowsNames& names,
               TNewArchive& archive) {
  using TFound = TReplacementFolder::TFound;
  // The lines held for the pending copy come first.
  archive.output.Flush();
  // The files to add, by their index in files, and the name each is given.
  std::vector<uint32_t> adding;
  auto added_name = [&](uint32_t file) {
    std::string name = files.Path(file);
    std::replace(name.begin(), name.end(), Platform::kPathDelim, separator);
    return name;
  };
  // Entries by their index, then the files added by theirs after them.
  auto name_of = [&](uint32_t index) {
    const uint32_t count = archive.source.Count();
    if (index >= count) return added_name(adding[index - count]);
    TTOC entry;
    std::string bytes;
    if (archive.source.PeekRecord(index, entry)) archive.source.NameBytes(entry, bytes);
    return bytes;
  };
  files.ForUnused([&](uint32_t file, const std::string& path, const std::string&) {
    const TFound found = archive.folder.Check(path);
    if (found == TFound::kNone) return;
    if (found == TFound::kOutside) {
      WriteLine(OutsideLinkLine(path));
      return;
    }
    const std::string name = added_name(file);
    std::string refusal =
        !Platform::IsValidUtf8(name) ? "the name is not valid UTF-8" : NameRefusal(name);
    if (refusal.empty()) refusal = OwnFileRefusal(path, archive);
    if (refusal.empty()) {
      if (const std::string same = names.Same(name, name_of); !same.empty())
        refusal = "the same name on Windows as \"" + ShownName(same) + "\"";
    }
    if (!refusal.empty()) {
      WriteLine("Skipped: " + ShownName(path) + ": " + refusal);
      return;
    }
    names.Add(name, archive.source.Count() + static_cast<uint32_t>(adding.size()));
    adding.push_back(file);
  });
  for (size_t k = 0; k < adding.size(); ++k) {
    const std::string name = added_name(adding[k]);
    WriteLine("Adding " + std::to_string(k + 1) + "|" + std::to_string(adding.size()) +
              " - " + name);
    AddEntry(files.Path(adding[k]), name, archive);
  }
}

// -i, and with adding -a.
void ImportWith(bool adding) {
  std::unique_ptr<TPodArchive> source =
      OpenArchive("Importing files from " + Platform::ExtractFileName(OutputPath) +
                  " to " + Platform::ExtractFileName(InputPath) + "...");
  if (source == nullptr) {
    if (adding) ExitStatus = 1;
    return;
  }
  // The new archive is written under a name of its own and takes the place
  // of <archive>.NEW only when complete: whatever ends the import early,
  // <archive>.NEW is what it was before.
  const std::string new_path = InputPath + ".NEW";
  // The archive may be a link to <archive>.NEW (an earlier result
  // "installed" as the archive): putting the new file in the place of
  // <archive>.NEW would destroy the source.
  if (Platform::IsNameOf(new_path, InputPath)) throw EOwnOutputError(new_path);
  // The pages cached of an earlier <archive>.NEW are of no more use, and
  // the new one can take their memory.
  Platform::ForgetCachedContent(new_path);
  // The folder's files are listed before the new archive's own file is made.
  std::optional<TFolderFiles> files;
  if (adding) files.emplace(OutputPath, false);
  auto file = TFileStream::CreateBeside(new_path);
  TArchiveWriter output(*file);
  const TReplacementFolder folder(OutputPath);
  TNewArchive archive{*source, new_path, folder, output, TTocSpool(new_path),
                      adding,  0,        ""};
  TSeparatorVote separators;
  TWindowsNames names;
  source->File().SetPosition(0);
  output.CopyFrom(source->File(), kHeaderSize);

  // Compressed entries with a replacement are deflated ahead on the workers.
  TAhead<TDeflated> ahead(Workers, kAheadLimits);
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    std::string path;
    uint64_t size = 0;
    if (!IsCompressed(peeked) ||
        folder.Find(peeked.Name, path, size) != TReplacementFolder::TFound::kFile)
      return true;
    // A large one is deflated into a scratch file.
    const bool scratch = size > kInMemoryReplacement;
    const uint64_t cost = scratch ? 0 : size * 2;
    if (!ahead.Room(cost, scratch)) return false;
    ahead.Add(index, cost, scratch,
              [path, new_path] { return DeflateReplacement(path, new_path); });
    return true;
  };

  // Whatever ends the import, the lines held for the copy pending are printed.
  Platform::OnError(
      [&] {
        uint32_t next_ahead = 1;
        for (uint32_t i = 0; i < source->Count(); ++i) {
          FillAhead(*source, ahead, next_ahead, true, plan);
          bool within_table = false;
          TTOC entry = ReadEntry(*source, i, "Importing ", &output, &within_table);
          if (!within_table) throw ENameOutsideTableError(i);
          const bool found = ImportEntry(entry, ahead.Take(i), archive) !=
                             TReplacementFolder::TFound::kNone;
          if (files) {
            files->Entry(entry.Name, found);
            separators.Count(entry.Name);
            names.Add(entry.Name, i);
          }
        }
        if (files) AddUnused(*files, separators.Winner(), names, archive);
        WriteTocAndNames(archive);
      },
      [&] { output.Flush(); });

  source.reset();
  file->RenameOver(new_path);
  file.reset();
  WriteLine("Done.");
  WriteLine("");
}

}  // namespace

void ImportFiles() { ImportWith(false); }

void AddFiles() { ImportWith(true); }

void CompareFiles() {
  const std::unique_ptr<TPodArchive> archive =
      OpenArchiveOrFail("Comparing " + Platform::ExtractFileName(OutputPath) + " with " +
                        Platform::ExtractFileName(InputPath) + "...");
  if (archive == nullptr) return;
  TFolderFiles files(OutputPath, true);
  const TReplacementFolder folder(OutputPath);
  using TFound = TReplacementFolder::TFound;
  uint32_t replaced = 0;
  const uint32_t count = archive->Count();
  for (uint32_t i = 0; i < count; ++i) {
    const TTOC entry = archive->Entry(i);
    std::string replacement;
    uint64_t size = 0;
    const TFound found = folder.Find(entry.Name, replacement, size);
    if (found == TFound::kFile) {
      WriteLine(ProgressLine("Replace ", i, count, entry.Name));
      ++replaced;
    } else if (found == TFound::kOutside) {
      WriteLine(OutsideLinkLine(NameToPath(entry.Name)));
    }
    files.Entry(entry.Name, found != TFound::kNone);
  }
  uint64_t unused = 0;
  files.ForUnused([&](uint32_t, const std::string& path, const std::string& twin) {
    const TFound found = folder.Check(path);
    if (found == TFound::kOutside) WriteLine(OutsideLinkLine(path));
    if (found != TFound::kFile) return;
    WriteLine("Unused: " + ShownName(path) +
              (twin.empty() ? "" : " (differs only in case from " + twin + ")"));
    ++unused;
  });
  WriteLine("");
  WriteLine(std::to_string(replaced) + " of " + std::to_string(count) +
            " entries would be replaced; " + std::to_string(unused) +
            " files match no entry.");
}

}  // namespace Operation
