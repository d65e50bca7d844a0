/*
 * Reads an archive's records, names and content by entry index, tests entries, and compares them
 * with files on disk. Records and names go through TEntryReader, which keeps a block cache for
 * each of the two; content is read directly or through a TArchiveView with a position of its own.
 * SameContent and InflateProblem first try to inflate in memory where WholeSizeHint allows it, and
 * otherwise stream into a sink that compares or counts. TestEntries has that inflating done ahead
 * on workers, while the calling thread reads records and names and reports in index order.
 */
#include "Quenzil.PodArchive.h"

#include <algorithm>
#include <cstring>

#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"

namespace Quenzil {

size_t TArchiveView::ReadAt(uint64_t offset, void* buffer, size_t count) {
  return archive_.ReadAt(offset, buffer, count);
}

size_t TArchiveView::Read(void* buffer, size_t count) {
  // A short read moves the position only by the bytes that were got.
  const size_t n = ReadAt(position_, buffer, count);
  position_ += n;
  return n;
}

void TArchiveView::Write(const void*, size_t) {
  throw Platform::EWriteError(Platform::kStreamWriteError);
}

uint64_t TArchiveView::GetSize() const { return archive_.Size(); }

size_t TCachedReads::ReadAt(uint64_t offset, void* buffer, size_t count) {
  // A large read would gain little from a block and push out a useful one. The limit also ensures
  // that a block started at the read's own offset holds the whole read.
  if (count > kBlock / 4) return TArchiveView::ReadAt(offset, buffer, count);
  if (!blocks_[last_].Serves(offset, count)) {
    // Try the other block before loading. If neither serves, this one is replaced and the block
    // used last survives, so reads that alternate between two places keep a block for each.
    last_ = 1 - last_;
    TBlock& block = blocks_[last_];
    if (!block.Serves(offset, count)) {
      // Blocks start at multiples of their size, so that reads going
      // forward, backward or to and fro near one place all come from one
      // block; a read across two blocks' border starts a block of its own.
      block.bytes.resize(kBlock);
      block.at = offset / kBlock * kBlock;
      if (offset + count > block.at + kBlock) block.at = offset;
      block.size = TArchiveView::ReadAt(block.at, block.bytes.data(), kBlock);
      block.loaded = true;
    }
  }
  const TBlock& block = blocks_[last_];
  // Past the end of the archive, where a block starts before it.
  if (offset - block.at >= block.size) return 0;
  // A block loaded at the archive's end is shorter than kBlock. With 100 bytes in it, a read of 24
  // at position 90 gives 10, and callers take the short count as a failed read.
  const size_t n = std::min(count, block.size - static_cast<size_t>(offset - block.at));
  std::memcpy(buffer, block.bytes.data() + (offset - block.at), n);
  return n;
}

TPodArchive::TPodArchive(const std::string& path, Platform::TFileStream::Share share)
    : file_(Platform::TFileStream::Open(path, share)) {
  ReadHeader(*file_, pod_);
  // Worked out from the header fields, so it has to follow ReadHeader.
  pod_.NamesOffset = NamesOffsetOf(pod_);
}

// Compares the identity of the files and not the paths, so another spelling of the path is still
// recognised. A path that cannot be identified gives false.
bool TPodArchive::IsFileAt(const std::string& path, bool follow) const {
  Platform::TFileId at;
  return Platform::IdentifyFile(path, at, follow) && at == file_->State().id;
}

void TPodArchive::CheckRange(uint64_t offset, uint64_t count) const {
  // A range that ends exactly at the end of the file passes. The sum must itself fit in 64 bits.
  if (offset + count > Size()) throw Platform::EReadError(Platform::kStreamReadError);
}

// Records and names lie in different places and are read in turn; with a cache for each, neither
// pushes out the other's blocks.
TEntryReader::TEntryReader(const TPodArchive& archive)
    : archive_(archive), toc_reads_(archive), name_reads_(archive) {}

bool TEntryReader::PeekRecord(uint32_t index, TTOC& entry) {
  uint8_t bytes[kTocEntrySize];
  const TPOD& pod = archive_.Header();
  // Widened before multiplying, so that a high index does not wrap at 32 bits. The index is not
  // checked against the header's count; only a read past the end of the file gives false, and
  // entry is then untouched.
  const uint64_t at = uint64_t{pod.TocOffset} + uint64_t{index} * kTocEntrySize;
  if (toc_reads_.ReadAt(at, bytes, sizeof bytes) != sizeof bytes) return false;
  DecodeTocEntry(bytes, entry);
  return true;
}

TTOC TEntryReader::Record(uint32_t index) {
  TTOC entry;
  if (!PeekRecord(index, entry)) throw Platform::EReadError(Platform::kStreamReadError);
  return entry;
}

bool TEntryReader::NameBytes(const TTOC& entry, std::string& bytes, bool* within_table) {
  // Where the reader reads the name: the offset wraps at 32 bits.
  const TPOD& pod = archive_.Header();
  const uint64_t start = NameOffsetOf(pod, entry);
  uint64_t end = 0;
  const bool fits = ScanCString(name_reads_, start, bytes, end);
  // Within the table means that the offset did not wrap, that exactly one byte, the terminator,
  // follows the name, and that this byte lies in the table too. With the table at 1000 and 50
  // bytes long, a name of 9 bytes at offset 40 ends at 1050 and is within; one of 10 bytes ends at
  // 1051 and is not.
  if (within_table != nullptr) {
    *within_table = fits && start == uint64_t{pod.NamesOffset} + entry.NameOffset &&
                    end == start + bytes.size() + 1 &&
                    end <= uint64_t{pod.NamesOffset} + pod.NamesSize;
  }
  return fits;
}

bool TPodArchive::PeekRecord(uint32_t index, TTOC& entry) {
  return reads_.PeekRecord(index, entry);
}

TTOC TPodArchive::Record(uint32_t index) { return reads_.Record(index); }

bool TPodArchive::NameBytes(const TTOC& entry, std::string& bytes, bool* within_table) {
  return reads_.NameBytes(entry, bytes, within_table);
}

TTOC TPodArchive::Entry(uint32_t index, bool* within_table) {
  TTOC entry = Record(index);
  std::string bytes;
  if (!NameBytes(entry, bytes, within_table)) throw ENameTooLongError();
  entry.Name = Platform::DecodeUtf8(std::move(bytes));
  return entry;
}

bool TPodArchive::NameWithinTable(const TTOC& entry) {
  std::string bytes;
  bool within = false;
  // The result can be ignored, as a name that does not fit leaves within false.
  NameBytes(entry, bytes, &within);
  return within;
}

uint64_t WholeSizeHint(const TTOC& entry) {
  if (entry.StoredSize > kWholeEntry) return 0;
  // Deflate cannot expand data more than about 1032 times, so a larger recorded size is not
  // believed and no memory is set aside for it. 100 stored bytes allow 103264; an entry of that
  // length claiming 200000 gives 0.
  const uint64_t most = uint64_t{entry.StoredSize} * 1032 + 64;
  if (entry.Size > kWholeInflated || entry.Size > most) return 0;
  // 0 means "do not inflate whole", so an empty entry gives 1.
  return std::max<uint64_t>(entry.Size, 1);
}

bool ReadStored(const TPodArchive& archive, const TTOC& entry,
                Platform::TMemoryStream& raw) {
  // Takes memory for the full stored size before reading, so callers bound that size first, as
  // those of InflateWhole here do by asking WholeSizeHint.
  raw.SetSize(entry.StoredSize);
  return archive.ReadAt(entry.DataOffset, raw.Memory(), entry.StoredSize) ==
         entry.StoredSize;
}

bool InflateStored(const Platform::TMemoryStream& raw, const TTOC& entry,
                   Platform::TMemoryStream& content) {
  return ZDecompressWhole(raw, WholeSizeHint(entry), content);
}

bool InflateWhole(const TPodArchive& archive, const TTOC& entry,
                  Platform::TMemoryStream& content) {
  Platform::TMemoryStream raw;
  return ReadStored(archive, entry, raw) && InflateStored(raw, entry, content);
}

namespace {

// A stream that only counts what is written to it.
class TCounter : public Platform::TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t count) override { size_ += count; }
  uint64_t GetPosition() const override { return size_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return size_; }

 private:
  uint64_t size_ = 0;
};

// A stream that compares what is written to it with a file's next bytes,
// and ends the writing at the first difference.
class TComparer : public Platform::TStream {
 public:
  // Not a Platform::Exception, so it needs a catch clause of its own. Throwing is what stops the
  // copy or the inflating that feeds the comparer.
  struct TDiffers {};
  explicit TComparer(Platform::TStream& file) : file_(file) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count != 0) {
      const size_t step = std::min(count, sizeof block_);
      // A file that ends early counts as different. Bytes left over in the file go unnoticed here,
      // so SameContent compares the sizes as well.
      if (file_.Read(block_, step) != step || std::memcmp(block_, bytes, step) != 0)
        throw TDiffers();
      bytes += step;
      count -= step;
      size_ += step;
    }
  }
  uint64_t GetPosition() const override { return size_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return size_; }

 private:
  Platform::TStream& file_;
  uint8_t block_[64 << 10];
  uint64_t size_ = 0;
};

}  // namespace

std::string StreamProblem(const TTOC& entry, bool complete, uint64_t size) {
  // Tested first, because a stream that was cut short mostly has a wrong size too, and the cut is
  // the cause to tell.
  if (!complete) return "the stream is cut short";
  if (size != entry.Size)
    return "inflates to " + std::to_string(size) + " bytes, not " +
           std::to_string(entry.Size);
  return "";
}

std::string ReadContent(const TPodArchive& archive, const TTOC& entry,
                        Platform::TStream& sink) {
  // Raises before the sink has received anything. A problem with the stream itself is only
  // returned at the end, when the sink already holds the bytes, so the caller must look at the
  // text before keeping them.
  archive.CheckRange(entry.DataOffset, entry.StoredSize);
  TArchiveView view(archive);
  view.SetPosition(entry.DataOffset);
  if (!IsCompressed(entry)) {
    sink.CopyFrom(view, entry.StoredSize);
    return "";
  }
  bool complete = false;
  const uint64_t size = ZDecompressStream(view, entry.StoredSize, sink, &complete);
  return StreamProblem(entry, complete, size);
}

namespace {

// Whether the first bytes of an entry's content differ from the file's: a
// changed file mostly differs there, and telling so costs a few KiB read
// (and inflated) instead of the whole entry. The file's position stays.
bool DiffersAtFirst(const TPodArchive& archive, const TTOC& entry,
                    const Platform::TFileStream& file) {
  constexpr size_t kLook = 4096;
  uint8_t stored[4 * kLook];
  uint8_t content[kLook];
  uint8_t bytes[kLook];
  // A compressed entry gives up to 16 KiB of stored bytes, to make up to 4 KiB of content; any
  // other gives the 4 KiB directly.
  const size_t count = archive.ReadAt(
      entry.DataOffset, stored,
      static_cast<size_t>(std::min<uint64_t>(
          entry.StoredSize, IsCompressed(entry) ? sizeof stored : kLook)));
  const uint8_t* first = stored;
  size_t made = count;
  if (IsCompressed(entry)) {
    made = ZDecompressPrefix(stored, count, content, sizeof content);
    first = content;
  }
  // Only the bytes that were made are compared. When none could be made, this is false: no
  // difference was shown.
  return file.ReadAt(0, bytes, made) != made || std::memcmp(bytes, first, made) != 0;
}

}  // namespace

// True only when a difference was found; whatever cannot be read or opened gives false. False does
// not mean equal: a file of the right size that first differs at byte 5000 gives false too, and
// SameContent has to settle it.
bool SurelyDiffers(const TPodArchive& archive, const TTOC& entry,
                   const std::string& path) {
  uint64_t size = 0;
  if (!Platform::FileSize(path, size)) return false;
  if (size != (IsCompressed(entry) ? entry.Size : entry.StoredSize)) return true;
  if (uint64_t{entry.DataOffset} + entry.StoredSize > archive.Size()) return false;
  try {
    auto file =
        Platform::TFileStream::Open(path, Platform::TFileStream::Share::kDenyWrite);
    // The size is asked again of the open file, which may have changed since the first look.
    return file->GetSize() == size && DiffersAtFirst(archive, entry, *file);
  } catch (const Platform::Exception&) {
    return false;
  }
}

// True only when all of the content was compared and found equal; a missing or unreadable file
// gives false, as it does in SurelyDiffers.
bool SameContent(const TPodArchive& archive, const TTOC& entry, const std::string& path) {
  uint64_t size = 0;
  if (!Platform::FileSize(path, size)) return false;
  if (size != (IsCompressed(entry) ? entry.Size : entry.StoredSize)) return false;
  if (uint64_t{entry.DataOffset} + entry.StoredSize > archive.Size()) return false;
  try {
    auto file =
        Platform::TFileStream::Open(path, Platform::TFileStream::Share::kDenyWrite);
    if (file->GetSize() != size) return false;
    // On the heap, as the comparer carries a 64 KiB block.
    auto comparer = std::make_unique<TComparer>(*file);
    if (!IsCompressed(entry)) {
      TArchiveView view(archive);
      view.SetPosition(entry.DataOffset);
      comparer->CopyFrom(view, entry.StoredSize);
      // Reached only without a difference, since the comparer throws at the first one.
      return true;
    }
    if (DiffersAtFirst(archive, entry, *file)) return false;
    if (WholeSizeHint(entry) != 0) {
      Platform::TMemoryStream content;
      // When this fails, nothing has been written to the comparer and the file is still at its
      // start, so the streamed way below can begin afresh.
      if (InflateWhole(archive, entry, content)) {
        if (content.GetSize() != size) return false;
        comparer->Write(content.Memory(), content.GetSize());
        return true;
      }
    }
    TArchiveView view(archive);
    view.SetPosition(entry.DataOffset);
    bool complete = false;
    ZDecompressStream(view, entry.StoredSize, *comparer, &complete);
    // A stream that ends early may match the file as far as it goes, so the size that was compared
    // has to be the whole one.
    return complete && comparer->GetSize() == size;
  } catch (const TComparer::TDiffers&) {
    return false;
  } catch (const Platform::Exception&) {
    return false;
  }
}

std::string InflateProblem(const TPodArchive& archive, const TTOC& entry) {
  if (WholeSizeHint(entry) != 0) {
    Platform::TMemoryStream content;
    // Only success is believed here. After any failure the entry is streamed once more, which
    // finds the problem to tell.
    if (InflateWhole(archive, entry, content) && content.GetSize() == entry.Size)
      return "";
  }
  TArchiveView view(archive);
  view.SetPosition(entry.DataOffset);
  TCounter counter;
  bool complete = false;
  try {
    ZDecompressStream(view, entry.StoredSize, counter, &complete);
  } catch (const EZDecompressionError& error) {
    return error.Message();
  }
  return StreamProblem(entry, complete, counter.GetSize());
}

bool PeekName(TPodArchive& archive, const TTOC& entry, std::string& name) {
  std::string bytes;
  const bool valid = archive.NameBytes(entry, bytes) && Platform::IsValidUtf8(bytes);
  // name is left as it was when the bytes are too long or not valid UTF-8.
  if (valid) name = std::move(bytes);
  return valid;
}

namespace {

// EntryProblem of an entry whose record and name were read: name_fits and
// within_table as NameBytes told; job, when given, brings InflateProblem's
// answer found ahead.
std::string ProblemOf(const TPodArchive& archive, const TTOC& entry, bool name_fits,
                      const std::string& name_bytes, bool within_table,
                      std::optional<std::future<std::string>> job) {
  // The first problem found is the one told, and the inflating comes last as the costly step. The
  // range test has to come before it, so that it starts only on data that lies within the file.
  if (!name_fits)
    return "the name is longer than " + std::to_string(kMaxNameLength) + " bytes";
  if (!Platform::IsValidUtf8(name_bytes)) return "the name is not valid UTF-8";
  if (std::string refusal = NameRefusal(name_bytes); !refusal.empty()) return refusal;
  if (!within_table) return "the name lies partly outside the names table";
  if (uint64_t{entry.DataOffset} + entry.StoredSize > archive.Size())
    return "data past the end of the file";
  if (!IsCompressed(entry)) return "";
  // Without a job the entry is inflated here, on the calling thread.
  return job ? job->get() : InflateProblem(archive, entry);
}

}  // namespace

std::string EntryProblem(TPodArchive& archive, uint32_t index) {
  const TTOC entry = archive.Record(index);
  std::string bytes;
  bool within_table = false;
  const bool fits = archive.NameBytes(entry, bytes, &within_table);
  return ProblemOf(archive, entry, fits, bytes, within_table, std::nullopt);
}

void TestEntries(
    TPodArchive& archive, unsigned workers,
    const std::function<bool(uint32_t, const std::string&)>& wanted,
    const std::function<void(uint32_t, const std::string&, const std::string&)>& each) {
  // Compressed entries are inflated ahead on the workers: whole ones in
  // memory, others through fixed blocks.
  constexpr uint64_t kStreamedCost = uint64_t{1} << 20;
  TAhead<std::string> ahead(workers, kAheadLimits);
  auto plan = [&](uint32_t index, const TTOC& peeked) {
    // True passes over an entry that needs no job; ProblemOf judges it without one. wanted is
    // asked here and again in the loop below, so its answers must agree.
    if (!IsCompressed(peeked) ||
        uint64_t{peeked.DataOffset} + peeked.StoredSize > archive.Size() ||
        (wanted && !wanted(index, peeked.Name)))
      return true;
    const uint64_t hint = WholeSizeHint(peeked);
    // Whole inflating holds the stored and the inflated bytes at once: 1000 stored and 5000
    // inflated cost 6000. A streamed entry counts as 1 MiB whatever its size.
    const uint64_t cost = hint != 0 ? peeked.StoredSize + hint : kStreamedCost;
    // False leaves the entry unplanned until earlier results have been taken.
    if (!ahead.Room(cost, false)) return false;
    // The job has its own copy of the record and reads content without the archive's cached reads,
    // which the calling thread uses meanwhile.
    ahead.Add(index, cost, false,
              [peeked, &archive] { return InflateProblem(archive, peeked); });
    return true;
  };
  uint32_t next_ahead = 0;
  for (uint32_t i = 0; i < archive.Count(); ++i) {
    FillAhead(archive, ahead, next_ahead, i, static_cast<bool>(wanted), plan);
    // A record that cannot be read raises and ends the run, even for an entry that wanted would
    // have refused.
    const TTOC entry = archive.Record(i);
    std::string bytes;
    bool within_table = false;
    const bool fits = archive.NameBytes(entry, bytes, &within_table);
    if (wanted && !wanted(i, bytes)) continue;
    each(i, bytes, ProblemOf(archive, entry, fits, bytes, within_table, ahead.Take(i)));
  }
}

}  // namespace Quenzil
