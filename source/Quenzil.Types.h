// The POD6 archive records and their reads and writes.
//
// An archive starts with a 128-byte header; the table of contents (TOC) holds
// FileCount entries of 24 bytes at TocOffset, and the names table of
// NamesSize bytes follows it directly. Integers are unsigned little-endian;
// offsets are 32 bits wide.
//
//   header  0 Magic "POD6"   4 FileCount   8 PreservedWord
//          12 TocOffset     16 NamesSize  20..127 carried over as is
//   entry   0 NameOffset (into the names table)   4 StoredSize
//           8 DataOffset    12 Size (extracted)   16 Compression (64-bit)
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"

namespace Quenzil {

inline constexpr uint32_t kHeaderSize = 128;
inline constexpr uint32_t kHeaderFieldsSize = 20;
inline constexpr uint32_t kTocEntrySize = 24;
inline constexpr uint64_t kZlibCompression = 8;

struct TTOC {
  uint32_t NameOffset = 0;
  uint32_t StoredSize = 0;
  uint32_t DataOffset = 0;
  uint32_t Size = 0;
  uint64_t Compression = 0;
  std::string Name;  // decoded from the names table
};

struct TPOD {
  char Magic[4] = {};
  uint32_t FileCount = 0;
  uint32_t PreservedWord = 0;
  uint32_t TocOffset = 0;
  uint32_t NamesSize = 0;
  // FileCount * 24 + TocOffset, wrapping at 32 bits; never stored.
  uint32_t NamesOffset = 0;
  // The entries are not kept here: the commands take them one at a time, so
  // that memory does not grow with the entry count or the names' lengths.
};

// Reads up to 20 bytes at the stream's position into the first five fields;
// bytes the file does not have leave their fields as they were.
void ReadHeader(Platform::TStream& archive, TPOD& pod);
bool HasValidMagic(const TPOD& pod);
// The names table's offset as the header gives it.
uint32_t NamesOffsetOf(const TPOD& pod);
// Where the last record ends: the bytes a file must hold for every record
// the header counts to be read.
uint64_t RecordsEnd(const TPOD& pod);
// Where the entry's name starts: pod.NamesOffset + NameOffset, wrapping at
// 32 bits as the format's offsets do.
uint32_t NameOffsetOf(const TPOD& pod, const TTOC& entry);

// Decodes the 24 bytes of a TOC entry into its fields; the name stays.
void DecodeTocEntry(const uint8_t* bytes, TTOC& entry);
void WriteTocEntry(Platform::TStream& output, const TTOC& entry);
bool IsCompressed(const TTOC& entry);

}  // namespace Quenzil
