#include "Operation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "Quenzil.Compression.ZLIB.h"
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
unsigned Workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);

namespace {

// The open archive and its header, for the duration of one command.
std::unique_ptr<TFileStream> Archive;
TPOD Pod;

const char* const kUsage[] = {
    "Usage: [option] <File.pod> <OutputFolder>",
    "Options: -e = Export Files",
    "         -i = Import Files",
    "         -h = This Help",
};

// Closes the archive however the command ends.
struct TArchiveCloser {
  ~TArchiveCloser() { Archive.reset(); }
};

// Opens InputPath, prints the heading, reads and checks the header and
// prints the entry count. Returns false, with the archive closed and the
// usage shown, when the file is no POD6 archive.
bool OpenArchive(const std::string& heading) {
  Pod = TPOD{};
  Archive = TFileStream::Open(InputPath, TFileStream::Share::kExclusive);
  WriteLine(heading);
  WriteLine("");
  ReadHeader(*Archive, Pod);
  if (!HasValidMagic(Pod)) {
    WriteLine("This is not a valid POD file. Aborting...");
    Archive.reset();
    ShowHelp();
    return false;
  }
  WriteLine("File Count: " + std::to_string(Pod.FileCount));
  WriteLine("");
  Pod.NamesOffset = NamesOffsetOf(Pod);
  return true;
}

// Reads the next TOC entry and its name, and prints its progress line (or
// has the writer hold it until the bytes before it are written).
TTOC ReadEntry(uint32_t index, const char* verb, TArchiveWriter* writer = nullptr) {
  TTOC entry;
  ReadTocEntry(*Archive, entry);
  TFileLoader(*Archive).ReadCStringAt(entry.Name, NameOffsetOf(Pod, entry));
  const std::string line = verb + std::to_string(index + 1) + "|" +
                           std::to_string(Pod.FileCount) + " - " + entry.Name;
  if (writer == nullptr || !writer->HoldLine(line)) WriteLine(line);
  return entry;
}

}  // namespace

EArchiveLimitError::EArchiveLimitError()
    : Exception("The new archive would exceed the 4 GiB limit of the POD format",
                "EArchiveLimitError") {}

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

void RunCommand() {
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
    if (!command.guarded) {
      command.action();
      return;
    }
    try {
      command.action();
    } catch (const Platform::Exception& error) {
      WriteLine("ERROR: " + error.Message());
    } catch (const std::bad_alloc&) {
      // The C++ runtime's allocation failure is the platform's out-of-memory
      // error.
      WriteLine(std::string("ERROR: ") + Platform::kOutOfMemory);
    }
    return;
  }
  WriteLine("Error: Wrong command-line argument (" + Option + ")");
  ShowHelp();
}

namespace {

// Compressed entries up to this many stored bytes, inflating to at most
// kWholeInflated, are inflated whole in memory (and may be ahead); larger
// ones are streamed through fixed-size blocks.
constexpr uint64_t kWholeEntry = uint64_t{4} << 20;
constexpr uint64_t kWholeInflated = uint64_t{12} << 20;
// Replacements up to this size are deflated into memory; larger ones into a
// scratch file.
constexpr uint64_t kInMemoryReplacement = uint64_t{4} << 20;
// What work done ahead may hold in memory at once (one larger piece of work
// may run alone), how many entries ahead it may be, and how many scratch
// files it may fill at once.
constexpr TAheadLimits kAheadLimits = {uint64_t{16} << 20, 512, 4};

// Raises the read error when the archive does not hold count bytes at offset.
void CheckRange(uint64_t offset, uint64_t count) {
  if (offset + count > Archive->GetSize()) {
    throw Platform::EReadError(Platform::kStreamReadError);
  }
}

// Entry i of the TOC, read in place without moving the archive's position;
// false when the archive ends before it.
bool PeekEntry(uint32_t i, TTOC& entry) {
  uint8_t bytes[kTocEntrySize];
  const uint64_t at = uint64_t{Pod.TocOffset} + uint64_t{i} * kTocEntrySize;
  if (Archive->ReadAt(at, bytes, sizeof bytes) != sizeof bytes) return false;
  DecodeTocEntry(bytes, entry);
  return true;
}

// The entry's name, read without moving the archive's position; false when it
// is not valid UTF-8 or too long (the entry's turn then raises the error).
bool PeekName(const TTOC& entry, std::string& name) {
  const uint64_t kept = Archive->GetPosition();
  std::string bytes;
  uint64_t end = 0;
  const bool valid = ScanCString(*Archive, NameOffsetOf(Pod, entry), bytes, end) &&
                     Platform::IsValidUtf8(bytes);
  Archive->SetPosition(kept);
  if (valid) name = std::move(bytes);
  return valid;
}

// The inflated size to expect of a compressed entry held whole, or 0 when
// the entry is streamed. Size is only a hint: never more than its stored
// bytes can inflate to (deflate reaches 1032:1 at most).
uint64_t WholeSizeHint(const TTOC& entry) {
  if (entry.StoredSize > kWholeEntry) return 0;
  const uint64_t most = uint64_t{entry.StoredSize} * 1032 + 64;
  if (entry.Size > kWholeInflated || entry.Size > most) return 0;
  return std::max<uint64_t>(entry.Size, 1);
}

// Inflates a compressed entry held whole; false when it must be streamed
// instead (it does not inflate cleanly to at most its size hint).
bool InflateWhole(uint64_t offset, const TTOC& entry, TMemoryStream& content) {
  TMemoryStream raw;
  raw.SetSize(entry.StoredSize);
  if (Archive->ReadAt(offset, raw.Memory(), entry.StoredSize) != entry.StoredSize)
    return false;
  return ZDecompressWhole(raw, WholeSizeHint(entry), content);
}

// Queues work for the entries after the current one, in index order, while
// their TOC entries (and, with names, their names) read in place and plan
// finds room: plan(index, entry) queues what it will and returns false to stop.
template <class Result, class Plan>
void FillAhead(TAhead<Result>& ahead, uint32_t& next, bool with_names, Plan plan) {
  TTOC peeked;
  while (ahead.Enabled() && next < Pod.FileCount && PeekEntry(next, peeked) &&
         (!with_names || PeekName(peeked, peeked.Name))) {
    if (!plan(next, peeked)) return;
    ++next;
  }
}

// ---------------------------------------------------------------------------
// Export

// A compressed entry inflated ahead: whether it could be held whole, and the
// content.
struct TInflated {
  bool whole = false;
  TMemoryStream content;
};

// Writes the entry's file below OutputPath: its stored bytes, or what they
// inflate to. job is the entry's inflation done ahead, if any.
void ExportEntry(const TTOC& entry, std::optional<std::future<TInflated>> job,
                 const TAhead<TInflated>& ahead) {
  // The entry's bytes must be in the archive before anything is written.
  CheckRange(entry.DataOffset, entry.StoredSize);
  if (!IsCompressed(entry)) {
    auto file = TFileStream::Create(BuildOutputPath(OutputPath, entry.Name));
    SeekSave(*Archive, entry.DataOffset);
    file->CopyFrom(*Archive, entry.StoredSize);
    SeekRestore(*Archive);
    return;
  }
  TInflated inflated;
  if (job) {
    inflated = job->get();
  } else if (const uint64_t hint = WholeSizeHint(entry);
             hint != 0 && ahead.Affords(entry.StoredSize + hint)) {
    inflated.whole = InflateWhole(entry.DataOffset, entry, inflated.content);
  }
  // The file is made even when the entry does not inflate: empty then.
  auto file = TFileStream::Create(BuildOutputPath(OutputPath, entry.Name));
  if (inflated.whole) {
    file->Write(inflated.content.Memory(), inflated.content.GetSize());
    return;
  }
  SeekSave(*Archive, entry.DataOffset);
  Platform::OnError([&] { ZDecompressStream(*Archive, entry.StoredSize, *file); },
                    [&] { file->Truncate(); });
  SeekRestore(*Archive);
}

}  // namespace

void ExportFiles() {
  TArchiveCloser closer;
  if (!OpenArchive("Exporting files from " + Platform::ExtractFileName(InputPath) +
                   " to " + Platform::ExtractFileName(OutputPath) + "...")) {
    return;
  }
  Archive->SetPosition(Pod.TocOffset);

  // Compressed entries held whole are inflated ahead on the workers.
  TAhead<TInflated> ahead(Workers, kAheadLimits);
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    const uint64_t hint = IsCompressed(peeked) ? WholeSizeHint(peeked) : 0;
    if (hint == 0) return true;
    const uint64_t cost = peeked.StoredSize + hint;
    if (!ahead.Room(cost, false)) return false;
    if (uint64_t{peeked.DataOffset} + peeked.StoredSize <= Archive->GetSize()) {
      ahead.Add(index, cost, false, [peeked] {
        TInflated inflated;
        inflated.whole = InflateWhole(peeked.DataOffset, peeked, inflated.content);
        return inflated;
      });
    }
    return true;
  };

  uint32_t next_ahead = 1;
  for (uint32_t i = 0; i < Pod.FileCount; ++i) {
    FillAhead(ahead, next_ahead, false, plan);
    const TTOC entry = ReadEntry(i, "Exporting ");
    ExportEntry(entry, ahead.Take(i), ahead);
  }
  WriteLine("Done.");
  WriteLine("");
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

// The new archive being written: the file, its writer, its TOC, and where
// replacements are looked up.
struct TNewArchive {
  std::string path;    // <archive>.NEW
  std::string folder;  // the replacement folder, with a separator at the end
  TArchiveWriter& output;
  TTocSpool toc;

  // The replacement path of a name; empty for one that leads outside the
  // folder, which is never looked up.
  std::string ReplacementOf(const std::string& name) const {
    return IsOutsideName(name) ? std::string() : folder + NameToPath(name);
  }
};

// Writes the replacement file of a compressed entry, deflated (ahead, when
// job holds it), and sets the entry's sizes.
void WriteDeflated(TTOC& entry, const std::string& replacement,
                   std::optional<std::future<TDeflated>> job, TNewArchive& archive) {
  TDeflated deflated = job ? job->get() : TDeflated();
  if (deflated.path != replacement)
    deflated = DeflateReplacement(replacement, archive.path);
  entry.Size = static_cast<uint32_t>(deflated.size);
  if (deflated.spill != nullptr) {
    deflated.spill->SetPosition(0);
    archive.output.CopyFrom(*deflated.spill, deflated.spill->GetSize());
    entry.StoredSize = static_cast<uint32_t>(deflated.spill->GetSize());
  } else {
    archive.output.Write(deflated.memory.Memory(), deflated.memory.GetSize());
    entry.StoredSize = static_cast<uint32_t>(deflated.memory.GetSize());
  }
}

// Writes one entry into the new archive, padded to 16: its replacement file
// when the folder has one (deflated when the entry is compressed), its stored
// bytes otherwise. The entry's TOC values become the new archive's.
void ImportEntry(TTOC& entry, std::optional<std::future<TDeflated>> job,
                 TNewArchive& archive) {
  TArchiveWriter& output = archive.output;
  const std::string replacement = archive.ReplacementOf(entry.Name);
  if (!replacement.empty() && Platform::FileExists(replacement)) {
    entry.DataOffset = output.Offset();
    if (IsCompressed(entry)) {
      WriteDeflated(entry, replacement, std::move(job), archive);
    } else {
      auto src = OpenReplacement(replacement);
      entry.Size = static_cast<uint32_t>(src->GetSize());
      output.CopyFrom(*src, src->GetSize());
      entry.StoredSize = entry.Size;
    }
  } else {
    const uint32_t source_offset = entry.DataOffset;
    entry.DataOffset = output.Offset();
    output.AppendRange(*Archive, source_offset, entry.StoredSize);
  }
  output.AppendPadding((16 - entry.StoredSize % 16) % 16);
  archive.toc.Add(entry);
}

// Writes the new TOC and the source's names table after the entries, and the
// new TOC offset into the header.
void WriteTocAndNames(TNewArchive& archive) {
  TArchiveWriter& output = archive.output;
  Pod.TocOffset = output.Offset();
  archive.toc.WriteTo(output);
  Archive->SetPosition(Pod.NamesOffset);
  output.CopyFrom(*Archive, Pod.NamesSize);
  output.SetPosition(12);
  WriteUInt32(output, Pod.TocOffset);
}

}  // namespace

void ImportFiles() {
  TArchiveCloser closer;
  if (!OpenArchive("Importing files from " + Platform::ExtractFileName(OutputPath) +
                   " to " + Platform::ExtractFileName(InputPath) + "...")) {
    return;
  }
  // The new archive is written under a name of its own and takes the place
  // of <archive>.NEW only when complete: whatever ends the import early,
  // <archive>.NEW is what it was before.
  const std::string new_path = InputPath + ".NEW";
  auto file = TFileStream::CreateBeside(new_path);
  TArchiveWriter output(*file);
  std::string folder = Platform::UnifySeparators(OutputPath);
  if (folder.back() != Platform::kPathDelim) folder += Platform::kPathDelim;
  TNewArchive archive{new_path, folder, output, TTocSpool(new_path)};
  Archive->SetPosition(0);
  output.CopyFrom(*Archive, kHeaderSize);
  Archive->SetPosition(Pod.TocOffset);

  // Compressed entries with a replacement are deflated ahead on the workers.
  TAhead<TDeflated> ahead(Workers, kAheadLimits);
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    const std::string path =
        IsCompressed(peeked) ? archive.ReplacementOf(peeked.Name) : "";
    uint64_t size = 0;
    if (path.empty() || !Platform::FileSize(path, size)) return true;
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
        for (uint32_t i = 0; i < Pod.FileCount; ++i) {
          FillAhead(ahead, next_ahead, true, plan);
          TTOC entry = ReadEntry(i, "Importing ", &output);
          ImportEntry(entry, ahead.Take(i), archive);
        }
        WriteTocAndNames(archive);
      },
      [&] { output.Flush(); });

  Archive.reset();
  file->RenameOver(new_path);
  file.reset();
  WriteLine("Done.");
  WriteLine("");
}

}  // namespace Operation
