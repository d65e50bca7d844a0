/*
 * Converts the header and TOC records between their little-endian bytes and structs, and derives
 * table positions from the header. ReadHeader leaves NamesOffset alone, so it has to be set, as
 * from NamesOffsetOf, before NameOffsetOf gives a usable result.
 */
#include "Quenzil.Types.h"

#include <cstring>

#include "Quenzil.StreamHelper.h"

namespace Quenzil {

void ReadHeader(Platform::TStream& archive, TPOD& pod) {
  uint8_t bytes[kHeaderFieldsSize];
  // The buffer starts from the current fields so that bytes never read decode back unchanged: a
  // 6-byte file replaces Magic and only the low half of FileCount.
  std::memcpy(bytes, pod.Magic, 4);
  PutUInt32(bytes + 4, pod.FileCount);
  PutUInt32(bytes + 8, pod.PreservedWord);
  PutUInt32(bytes + 12, pod.TocOffset);
  PutUInt32(bytes + 16, pod.NamesSize);
  // A short file fills only the fields, or parts of fields, it reaches.
  size_t got = 0;
  while (got < sizeof bytes) {
    const size_t n = archive.Read(bytes + got, sizeof bytes - got);
    if (n == 0) break;
    got += n;
  }
  std::memcpy(pod.Magic, bytes, 4);
  pod.FileCount = GetUInt32(bytes + 4);
  pod.PreservedWord = GetUInt32(bytes + 8);
  pod.TocOffset = GetUInt32(bytes + 12);
  pod.NamesSize = GetUInt32(bytes + 16);
}

bool HasValidMagic(const TPOD& pod) { return std::memcmp(pod.Magic, "POD6", 4) == 0; }

uint32_t NamesOffsetOf(const TPOD& pod) {
  return pod.FileCount * kTocEntrySize + pod.TocOffset;
}

// Widened before multiplying, unlike NamesOffsetOf: with TocOffset 128 and FileCount 178956971
// this gives 4294967432, where the 32-bit sum wraps to 136.
uint64_t RecordsEnd(const TPOD& pod) {
  return uint64_t{pod.TocOffset} + uint64_t{pod.FileCount} * kTocEntrySize;
}

uint32_t NameOffsetOf(const TPOD& pod, const TTOC& entry) {
  return pod.NamesOffset + entry.NameOffset;
}

void DecodeTocEntry(const uint8_t* bytes, TTOC& entry) {
  entry.NameOffset = GetUInt32(bytes);
  entry.StoredSize = GetUInt32(bytes + 4);
  entry.DataOffset = GetUInt32(bytes + 8);
  entry.Size = GetUInt32(bytes + 12);
  entry.Compression = GetUInt64(bytes + 16);
}

// Keeps DecodeTocEntry's layout; Name is not written, only its offset.
void WriteTocEntry(Platform::TStream& output, const TTOC& entry) {
  uint8_t bytes[kTocEntrySize];
  PutUInt32(bytes, entry.NameOffset);
  PutUInt32(bytes + 4, entry.StoredSize);
  PutUInt32(bytes + 8, entry.DataOffset);
  PutUInt32(bytes + 12, entry.Size);
  PutUInt64(bytes + 16, entry.Compression);
  output.Write(bytes, sizeof bytes);
}

bool IsCompressed(const TTOC& entry) { return entry.Compression == kZlibCompression; }

}  // namespace Quenzil
