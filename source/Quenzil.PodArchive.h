// An open POD archive: its header, the records and names of its entries read
// in place, and their bytes. Any number may be open at once. The thread that
// owns one reads its records and names through cached blocks; worker threads
// read its bytes positionally, through a TArchiveView of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"
#include "Quenzil.Types.h"
#include "Quenzil.Workers.h"

namespace Quenzil {

class TPodArchive;

// The archive as a stream of its own, read positionally: it never moves the
// archive's position, so that worker threads may read through one each.
class TArchiveView : public Platform::TStream {
 public:
  explicit TArchiveView(const TPodArchive& archive) : archive_(archive) {}
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count);
  size_t Read(void* buffer, size_t count) override;
  void Write(const void*, size_t) override;
  uint64_t GetPosition() const override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() const override;

 private:
  const TPodArchive& archive_;
  uint64_t position_ = 0;
};

// Small reads of the archive, served from blocks read at once: reading
// entries one by one then costs one read per block of records or names, not
// one per record and name. Two blocks are kept, the one used last and the
// one before, so that the entry at hand and the work planned ahead of it,
// far apart, each keep theirs. The archive is held unchanged while it is
// open, so a block read stays true. For the thread that owns the archive.
class TCachedReads : public TArchiveView {
 public:
  using TArchiveView::TArchiveView;
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  static constexpr size_t kBlock = size_t{64} << 10;
  struct TBlock {
    std::vector<uint8_t> bytes;
    bool loaded = false;
    uint64_t at = 0;
    size_t size = 0;
    // Whether it holds a read at offset of count bytes whole, or up to the
    // end of the archive where a short block ends.
    bool Serves(uint64_t offset, size_t count) const {
      return loaded && offset >= at && offset - at <= size &&
             (offset - at + count <= size || size < kBlock);
    }
  };
  TBlock blocks_[2];
  int last_ = 0;  // the block used last
};

// Reads an archive's records and names through cached blocks of its own.
// The archive has one for the thread that owns it; another thread that
// reads names while that one works (a window drawing its list while a job
// runs) makes its own.
class TEntryReader {
 public:
  explicit TEntryReader(const TPodArchive& archive);
  // The record of entry index, its name left empty; false when the file
  // ends within it.
  bool PeekRecord(uint32_t index, TTOC& entry);
  // PeekRecord, raising EReadError instead.
  TTOC Record(uint32_t index);
  // As TPodArchive::NameBytes.
  bool NameBytes(const TTOC& entry, std::string& bytes, bool* within_table = nullptr);

 private:
  const TPodArchive& archive_;
  // One for the records, one for the names, which lie apart.
  TCachedReads toc_reads_;
  TCachedReads name_reads_;
};

class TPodArchive {
 public:
  // Opens the file at path for reading, held so that nobody may write it
  // meanwhile (with kExclusive, as the console's commands hold it, nor open
  // it at all; with kDenyWrite others may read it, as the game may while a
  // window shows it), and reads its header as far as the file holds one.
  // Raises EFOpenError.
  explicit TPodArchive(
      const std::string& path,
      Platform::TFileStream::Share share = Platform::TFileStream::Share::kExclusive);
  TPodArchive(const TPodArchive&) = delete;
  TPodArchive& operator=(const TPodArchive&) = delete;

  // Whether the file starts with the POD6 magic.
  bool IsPod() const { return HasValidMagic(pod_); }
  const TPOD& Header() const { return pod_; }
  uint32_t Count() const { return pod_.FileCount; }
  uint64_t Size() const { return file_->GetSize(); }
  // Whether path names this archive's open file, by the file's identity
  // (never the path's text): under any of its names, a link at path
  // followed unless follow is false, and whatever it was renamed to since
  // it was opened.
  bool IsFileAt(const std::string& path, bool follow = true) const;
  // The file, for copies of the archive's bytes; its position is the
  // caller's to set.
  Platform::TFileStream& File() { return *file_; }
  // The file for positional reads and copies, which any thread may make.
  const Platform::TFileStream& File() const { return *file_; }
  // Up to count bytes at offset; any thread.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const {
    return file_->ReadAt(offset, buffer, count);
  }
  // Raises the read error when the file does not hold count bytes at offset.
  void CheckRange(uint64_t offset, uint64_t count) const;

  // The record of entry index, its name left empty; EReadError when the file
  // ends within it.
  TTOC Record(uint32_t index);
  // Record, false instead of the error.
  bool PeekRecord(uint32_t index, TTOC& entry);
  // Raises the read error when the file does not hold every record the
  // header counts: before a table of something for each entry is made, so
  // that a count of billions the file cannot back costs no memory.
  void CheckRecords() {
    if (Count() != 0) Record(Count() - 1);
  }
  // The bytes of the entry's name; false when it is longer than a name may
  // be. With within_table, the same scan also tells whether the name, its
  // zero included, lies within the names table: a new archive carries the
  // table as it is, so only such a name comes out of it unchanged.
  bool NameBytes(const TTOC& entry, std::string& bytes, bool* within_table = nullptr);
  // The record of entry index with its name, which must be UTF-8: raises
  // EReadError, EEncodingError and ENameTooLongError. within_table as for
  // NameBytes.
  TTOC Entry(uint32_t index, bool* within_table = nullptr);
  // NameBytes' within_table alone.
  bool NameWithinTable(const TTOC& entry);

 private:
  std::unique_ptr<Platform::TFileStream> file_;
  TPOD pod_;
  TEntryReader reads_{*this};
};

// Compressed entries up to this many stored bytes, inflating to at most
// kWholeInflated, are inflated whole in memory (and may be ahead); larger
// ones are streamed through fixed-size blocks.
inline constexpr uint64_t kWholeEntry = uint64_t{4} << 20;
inline constexpr uint64_t kWholeInflated = uint64_t{12} << 20;

// What work done ahead may hold in memory at once (one larger piece of work
// may run alone), how many entries ahead it may be, and how many scratch
// files it may fill at once.
inline constexpr TAheadLimits kAheadLimits = {uint64_t{16} << 20, 512, 4};

// The inflated size to expect of a compressed entry held whole, or 0 when
// the entry is streamed. Size is only a hint: never more than its stored
// bytes can inflate to (deflate reaches 1032:1 at most).
uint64_t WholeSizeHint(const TTOC& entry);

// Inflates a compressed entry held whole; false when it must be streamed
// instead (it does not inflate cleanly to at most its size hint). Any thread.
// It is ReadStored, then InflateStored.
bool InflateWhole(const TPodArchive& archive, const TTOC& entry,
                  Platform::TMemoryStream& content);
// The stored bytes of an entry held whole, read into raw; false when the
// archive does not hold them all. Any thread.
bool ReadStored(const TPodArchive& archive, const TTOC& entry,
                Platform::TMemoryStream& raw);
// InflateWhole of an entry's stored bytes already read.
bool InflateStored(const Platform::TMemoryStream& raw, const TTOC& entry,
                   Platform::TMemoryStream& content);

// Why a compressed entry whose bytes are in the archive is damaged, or an
// empty text when it inflates completely to exactly its Size. Any thread.
std::string InflateProblem(const TPodArchive& archive, const TTOC& entry);

// Why a compressed entry whose stream inflated to size bytes, to its own end
// or not (complete), is not the content it records, or an empty text.
std::string StreamProblem(const TTOC& entry, bool complete, uint64_t size);

// Writes the entry's content into sink: its stored bytes, or what they
// inflate to. Returns why what was written differs from the content the
// entry records (a stream cut short, another size), or an empty text.
// Raises EReadError when its bytes are not all in the archive,
// EZDecompressionError when they are damaged (sink keeps what came before).
std::string ReadContent(const TPodArchive& archive, const TTOC& entry,
                        Platform::TStream& sink);

// Whether the file at path holds exactly what export writes of the entry:
// the sizes first, then the bytes, the entry inflated when compressed,
// stopping at the first difference. False also when the entry's bytes are
// not all in the archive, do not inflate to exactly its Size, or the file
// cannot be read. Any thread; memory within kWholeEntry + kWholeInflated.
bool SameContent(const TPodArchive& archive, const TTOC& entry, const std::string& path);

// Whether the file at path surely differs from the entry's content: another
// size, or other first bytes (a few KiB read, and inflated when compressed).
// False when it may hold the same (SameContent tells) or cannot be read.
// Any thread.
bool SurelyDiffers(const TPodArchive& archive, const TTOC& entry,
                   const std::string& path);

// Why entry index is damaged, as a test tells it (its name, then its
// bytes), or an empty text; EReadError when its record cannot be read.
std::string EntryProblem(TPodArchive& archive, uint32_t index);

// Tests the entries that wanted takes (all when it is empty; it is given
// the name's bytes) in index order, the compressed ones inflated ahead on
// workers threads (1: none), and calls each(index, name_bytes, problem)
// with EntryProblem's answer. Raises EReadError when a record cannot be
// read.
void TestEntries(
    TPodArchive& archive, unsigned workers,
    const std::function<bool(uint32_t, const std::string&)>& wanted,
    const std::function<void(uint32_t, const std::string&, const std::string&)>& each);

// The entry's name, read in place; false when it is not valid UTF-8 or too
// long (the entry's turn then raises the error).
bool PeekName(TPodArchive& archive, const TTOC& entry, std::string& name);

// Queues work for the entries after current (the one whose turn it is), in
// index order from next on, while their records (and, with names, their
// names) read in place and plan finds room: plan(index, entry) queues what
// it will and returns false to stop. An entry whose turn came while there
// was no room is done at its turn and never queued after it.
template <class Result, class Plan>
void FillAhead(TPodArchive& archive, TAhead<Result>& ahead, uint32_t& next,
               uint32_t current, bool with_names, Plan plan) {
  next = std::max(next, current + 1);
  TTOC peeked;
  while (ahead.Enabled() && next < archive.Count() && archive.PeekRecord(next, peeked) &&
         (!with_names || PeekName(archive, peeked, peeked.Name))) {
    if (!plan(next, peeked)) return;
    ++next;
  }
}

}  // namespace Quenzil
