#include "Operation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <new>
#include <optional>
#include <thread>

#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.StreamHelper.h"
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

std::unique_ptr<TFileStream> Archive;
TPOD Pod;

namespace {

const char* const kUsage[] = {
    "Usage: [option] <File.pod> <OutputFolder>",
    "Options: -e = Export Files",
    "         -i = Import Files",
    "         -h = This Help",
};

// Closes the archive however the command ends.
struct ArchiveCloser {
  ~ArchiveCloser() { Archive.reset(); }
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

// Reads the next TOC entry and its name, and prints its progress line.
TTOC& ReadEntry(uint32_t index, const char* verb) {
  TTOC& entry = Pod.Toc.emplace_back();
  ReadTocEntry(*Archive, entry);
  const uint32_t name_at = Pod.NamesOffset + entry.NameOffset;  // wraps at 32 bits
  TFileLoader(*Archive).ReadCStringAt(entry.Name, name_at);
  WriteLine(verb + std::to_string(index + 1) + "|" + std::to_string(Pod.FileCount) +
            " - " + entry.Name);
  return entry;
}

}  // namespace

EArchiveLimitError::EArchiveLimitError()
    : Exception("The new archive would exceed the 4 GiB limit of the POD format",
                "EArchiveLimitError") {}

void TArchiveWriter::Write(const void* buffer, size_t count) {
  const uint64_t at = file_.GetPosition();
  if (at > limit_ || limit_ - at < count) throw EArchiveLimitError();
  file_.Write(buffer, count);
}

void TArchiveWriter::CopyFrom(Platform::TStream& source, uint64_t count) {
  const uint64_t at = file_.GetPosition();
  if (at > limit_ || limit_ - at < count) throw EArchiveLimitError();
  file_.CopyFrom(source, count);
}

uint32_t TArchiveWriter::Offset() const {
  const uint64_t at = file_.GetPosition();
  if (at >= limit_ || at > UINT32_MAX) throw EArchiveLimitError();
  return static_cast<uint32_t>(at);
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
  struct Command {
    const char* option;
    void (*action)();
    bool guarded;
  };
  static const Command kCommands[] = {
      {"-e", ExportFiles, true},
      {"-i", ImportFiles, true},
      {"-h", ShowHelp, false},
  };
  for (const Command& command : kCommands) {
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

// Entries up to this many stored bytes, inflating to at most kWholeInflated,
// are handled whole in memory and may be worked on ahead; larger ones are
// streamed through fixed-size blocks.
constexpr uint64_t kWholeEntry = uint64_t{4} << 20;
constexpr uint64_t kWholeInflated = uint64_t{16} << 20;
// What work done ahead may hold in memory at once, and how many entries ahead
// it may be.
constexpr uint64_t kAheadBudget = uint64_t{24} << 20;
constexpr size_t kAheadMost = 16;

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
  TMemoryStream record;
  record.Write(bytes, sizeof bytes);
  record.SetPosition(0);
  ReadTocEntry(record, entry);
  return true;
}

// The entry's name, read in place; false when it is not valid UTF-8.
bool PeekName(const TTOC& entry, std::string& name) {
  uint64_t at = uint32_t(Pod.NamesOffset + entry.NameOffset);
  std::string bytes;
  char block[256];
  for (;;) {
    const size_t n = Archive->ReadAt(at, block, sizeof block);
    const auto* zero = static_cast<const char*>(std::memchr(block, 0, n));
    bytes.append(block, zero != nullptr ? static_cast<size_t>(zero - block) : n);
    if (zero != nullptr || n < sizeof block) break;
    at += n;
  }
  if (!Platform::IsValidUtf8(bytes)) return false;
  name = std::move(bytes);
  return true;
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
  if (Archive->ReadAt(offset, raw.Memory(), entry.StoredSize) != entry.StoredSize) return false;
  return ZDecompressWhole(raw, WholeSizeHint(entry), content);
}

// Work done ahead on the worker threads, one entry at a time, in index order.
template <class Result>
class TAhead {
 public:
  explicit TAhead(unsigned workers) {
    if (workers > 1) pool_ = std::make_unique<TWorkerPool>(workers);
  }
  bool Enabled() const { return pool_ != nullptr; }
  bool Room(uint64_t cost) const {
    return jobs_.size() < kAheadMost && (jobs_.empty() || held_ + cost <= kAheadBudget);
  }
  template <class Task>
  void Add(uint32_t index, uint64_t cost, Task task) {
    held_ += cost;
    jobs_.push_back({index, cost, pool_->Submit(std::move(task))});
  }
  // The work for entry index, when there is some.
  std::optional<std::future<Result>> Take(uint32_t index) {
    while (!jobs_.empty() && jobs_.front().index < index) Drop();
    if (jobs_.empty() || jobs_.front().index != index) return std::nullopt;
    std::future<Result> result = std::move(jobs_.front().result);
    Drop();
    return result;
  }
  size_t Size() const { return jobs_.size(); }

 private:
  struct Job {
    uint32_t index;
    uint64_t cost;
    std::future<Result> result;
  };
  void Drop() {
    held_ -= jobs_.front().cost;
    jobs_.pop_front();
  }
  std::unique_ptr<TWorkerPool> pool_;
  std::deque<Job> jobs_;
  uint64_t held_ = 0;
};

// A compressed entry inflated ahead: whether it could be held whole, and the
// content.
struct TInflated {
  bool whole = false;
  TMemoryStream content;
};

}  // namespace

void ExportFiles() {
  ArchiveCloser closer;
  if (!OpenArchive("Exporting files from " + Platform::ExtractFileName(InputPath) +
                   " to " + Platform::ExtractFileName(OutputPath) + "...")) {
    return;
  }
  Archive->SetPosition(Pod.TocOffset);
  PrepareToc(Pod, Archive->GetSize());

  // Compressed entries held whole are inflated ahead on the workers.
  TAhead<TInflated> ahead(Workers);
  uint32_t next_peek = 1;
  auto fill_ahead = [&] {
    TTOC peeked;
    while (ahead.Enabled() && next_peek < Pod.FileCount && PeekEntry(next_peek, peeked)) {
      const uint64_t hint = IsCompressed(peeked) ? WholeSizeHint(peeked) : 0;
      const uint64_t cost = peeked.StoredSize + hint;
      if (hint != 0 && !ahead.Room(cost)) break;
      if (hint != 0 && uint64_t{peeked.DataOffset} + peeked.StoredSize <= Archive->GetSize()) {
        ahead.Add(next_peek, cost, [peeked] {
          TInflated inflated;
          inflated.whole = InflateWhole(peeked.DataOffset, peeked, inflated.content);
          return inflated;
        });
      }
      ++next_peek;
    }
  };

  for (uint32_t i = 0; i < Pod.FileCount; ++i) {
    fill_ahead();
    TTOC& entry = ReadEntry(i, "Exporting ");
    // The entry's bytes must be in the archive before anything is written.
    CheckRange(entry.DataOffset, entry.StoredSize);
    if (!IsCompressed(entry)) {
      auto file = TFileStream::Create(BuildOutputPath(OutputPath, entry.Name));
      SeekSave(*Archive, entry.DataOffset);
      file->CopyFrom(*Archive, entry.StoredSize);
      SeekRestore(*Archive);
      continue;
    }
    TInflated inflated;
    if (auto job = ahead.Take(i)) {
      inflated = job->get();
    } else if (WholeSizeHint(entry) != 0) {
      inflated.whole = InflateWhole(entry.DataOffset, entry, inflated.content);
    }
    // The file is made even when the entry does not inflate: empty then.
    auto file = TFileStream::Create(BuildOutputPath(OutputPath, entry.Name));
    if (inflated.whole) {
      file->Write(inflated.content.Memory(), inflated.content.GetSize());
      continue;
    }
    SeekSave(*Archive, entry.DataOffset);
    Platform::OnError([&] { ZDecompressStream(*Archive, entry.StoredSize, *file); },
                      [&] { file->Truncate(); });
    SeekRestore(*Archive);
  }
  WriteLine("Done.");
  WriteLine("");
}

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
  if (deflated.size <= kWholeEntry) {
    ZCompressStream(*src, deflated.size, deflated.memory);
  } else {
    deflated.spill = TFileStream::CreateTemporary(spill_near);
    ZCompressStream(*src, deflated.size, *deflated.spill);
  }
  return deflated;
}

}  // namespace

void ImportFiles() {
  ArchiveCloser closer;
  if (!OpenArchive("Importing files from " + Platform::ExtractFileName(OutputPath) +
                   " to " + Platform::ExtractFileName(InputPath) + "...")) {
    return;
  }
  const std::string new_path = InputPath + ".NEW";
  auto file = TFileStream::Create(new_path);
  TArchiveWriter output(*file);
  Archive->SetPosition(0);
  output.CopyFrom(*Archive, kHeaderSize);
  Archive->SetPosition(Pod.TocOffset);
  PrepareToc(Pod, Archive->GetSize());

  std::string folder = Platform::UnifySeparators(OutputPath);
  if (folder.back() != Platform::kPathDelim) folder += Platform::kPathDelim;
  // A name that leads outside the folder is never looked up.
  auto replacement_of = [&](const std::string& name) {
    return IsOutsideName(name) ? std::string() : folder + NameToPath(name);
  };

  // Compressed entries with a replacement are deflated ahead on the workers.
  TAhead<TDeflated> ahead(Workers);
  uint32_t next_peek = 1;
  auto fill_ahead = [&] {
    TTOC peeked;
    while (ahead.Enabled() && next_peek < Pod.FileCount && PeekEntry(next_peek, peeked) &&
           PeekName(peeked, peeked.Name)) {
      const std::string path = IsCompressed(peeked) ? replacement_of(peeked.Name) : "";
      uint64_t size = 0;
      if (!path.empty() && Platform::FileSize(path, size)) {
        // A large one goes to a scratch file: its cost bounds how many do.
        const uint64_t cost = size > kWholeEntry ? kAheadBudget / 3 : size * 2;
        if (!ahead.Room(cost)) break;
        ahead.Add(next_peek, cost, [path, new_path] { return DeflateReplacement(path, new_path); });
      }
      ++next_peek;
    }
  };

  for (uint32_t i = 0; i < Pod.FileCount; ++i) {
    fill_ahead();
    TTOC& entry = ReadEntry(i, "Importing ");
    const std::string replacement = replacement_of(entry.Name);
    auto job = ahead.Take(i);
    if (!replacement.empty() && Platform::FileExists(replacement)) {
      entry.DataOffset = output.Offset();
      if (IsCompressed(entry)) {
        TDeflated deflated = job ? job->get() : TDeflated();
        if (deflated.path != replacement) deflated = DeflateReplacement(replacement, new_path);
        entry.Size = static_cast<uint32_t>(deflated.size);
        if (deflated.spill != nullptr) {
          deflated.spill->SetPosition(0);
          output.CopyFrom(*deflated.spill, deflated.spill->GetSize());
          entry.StoredSize = static_cast<uint32_t>(deflated.spill->GetSize());
        } else {
          output.Write(deflated.memory.Memory(), deflated.memory.GetSize());
          entry.StoredSize = static_cast<uint32_t>(deflated.memory.GetSize());
        }
      } else {
        auto src = OpenReplacement(replacement);
        entry.Size = static_cast<uint32_t>(src->GetSize());
        output.CopyFrom(*src, src->GetSize());
        entry.StoredSize = entry.Size;
      }
    } else {
      SeekSaveKeep(*Archive, entry.DataOffset);
      entry.DataOffset = output.Offset();
      output.CopyFrom(*Archive, entry.StoredSize);
      SeekRestoreKeep(*Archive);
    }
    if (entry.StoredSize % 16 != 0) WritePadding(output, 16 - entry.StoredSize % 16);
  }

  Pod.TocOffset = output.Offset();
  TMemoryStream toc;
  for (const TTOC& entry : Pod.Toc) WriteTocEntry(toc, entry);
  output.CopyAll(toc);
  Archive->SetPosition(Pod.NamesOffset);
  output.CopyFrom(*Archive, Pod.NamesSize);
  output.SetPosition(12);
  WriteUInt32(output, Pod.TocOffset);

  Archive.reset();
  file.reset();
  WriteLine("Done.");
  WriteLine("");
}

}  // namespace Operation
