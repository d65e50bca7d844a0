#include "Quenzil.PodArchive.h"

#include <algorithm>
#include <cstring>

#include "Quenzil.StreamHelper.h"

namespace Quenzil {

size_t TArchiveView::ReadAt(uint64_t offset, void* buffer, size_t count) {
  return archive_.ReadAt(offset, buffer, count);
}

size_t TArchiveView::Read(void* buffer, size_t count) {
  const size_t n = ReadAt(position_, buffer, count);
  position_ += n;
  return n;
}

void TArchiveView::Write(const void*, size_t) {
  throw Platform::EWriteError(Platform::kStreamWriteError);
}

uint64_t TArchiveView::GetSize() const { return archive_.Size(); }

size_t TCachedReads::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (count > kBlock / 4) return TArchiveView::ReadAt(offset, buffer, count);
  // The block serves a read that it holds whole, or that runs past the end of
  // the archive where a short block ends.
  const bool serves = loaded_ && offset >= at_ && offset - at_ <= size_ &&
                      (offset - at_ + count <= size_ || size_ < kBlock);
  if (!serves) {
    block_.resize(kBlock);
    at_ = offset;
    size_ = TArchiveView::ReadAt(offset, block_.data(), kBlock);
    loaded_ = true;
  }
  const size_t n = std::min(count, size_ - static_cast<size_t>(offset - at_));
  std::memcpy(buffer, block_.data() + (offset - at_), n);
  return n;
}

TPodArchive::TPodArchive(const std::string& path)
    : file_(Platform::TFileStream::Open(path, Platform::TFileStream::Share::kExclusive)) {
  ReadHeader(*file_, pod_);
  pod_.NamesOffset = NamesOffsetOf(pod_);
}

void TPodArchive::CheckRange(uint64_t offset, uint64_t count) const {
  if (offset + count > Size()) throw Platform::EReadError(Platform::kStreamReadError);
}

bool TPodArchive::PeekRecord(uint32_t index, TTOC& entry) {
  uint8_t bytes[kTocEntrySize];
  const uint64_t at = uint64_t{pod_.TocOffset} + uint64_t{index} * kTocEntrySize;
  if (toc_reads_.ReadAt(at, bytes, sizeof bytes) != sizeof bytes) return false;
  DecodeTocEntry(bytes, entry);
  return true;
}

TTOC TPodArchive::Record(uint32_t index) {
  TTOC entry;
  if (!PeekRecord(index, entry)) throw Platform::EReadError(Platform::kStreamReadError);
  return entry;
}

bool TPodArchive::NameBytes(const TTOC& entry, std::string& bytes) {
  uint64_t end = 0;
  return ScanCString(name_reads_, NameOffsetOf(pod_, entry), bytes, end);
}

TTOC TPodArchive::Entry(uint32_t index) {
  TTOC entry = Record(index);
  TFileLoader(name_reads_).ReadCStringAt(entry.Name, NameOffsetOf(pod_, entry));
  return entry;
}

bool TPodArchive::NameWithinTable(const TTOC& entry) {
  const uint64_t start = uint64_t{pod_.NamesOffset} + entry.NameOffset;
  std::string bytes;
  uint64_t end = 0;
  return start <= UINT32_MAX && ScanCString(name_reads_, start, bytes, end) &&
         end == start + bytes.size() + 1 &&
         end <= uint64_t{pod_.NamesOffset} + pod_.NamesSize;
}

}  // namespace Quenzil
