// Primitive reads and writes on the archive streams: little-endian integers,
// zero padding, moving to an offset and back, byte-range copies, and the
// zero-terminated UTF-8 names of the names table.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"

namespace Quenzil {

// Little-endian integers in memory.
inline uint32_t GetUInt32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
inline uint64_t GetUInt64(const uint8_t* p) {
  return uint64_t{GetUInt32(p)} | uint64_t{GetUInt32(p + 4)} << 32;
}
inline void PutUInt32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutUInt64(uint8_t* p, uint64_t value) {
  PutUInt32(p, static_cast<uint32_t>(value));
  PutUInt32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Exact reads at the stream's position; EReadError when the bytes are not
// there.
uint32_t ReadUInt32(Platform::TStream& stream, uint32_t& value);
uint64_t ReadUInt64(Platform::TStream& stream, uint64_t& value);

// Writes at the stream's position; each returns the position after it.
uint64_t WriteByte(Platform::TStream& stream, uint8_t value);
uint64_t WriteUInt32(Platform::TStream& stream, uint32_t value);
uint64_t WriteUInt64(Platform::TStream& stream, uint64_t value);
// Writes count zero bytes; nothing when count <= 0.
void WritePadding(Platform::TStream& stream, int64_t count);

// Moving away and back. Slot A serves SeekSave/SeekRestore, slot B
// SeekSaveKeep/SeekRestoreKeep; each slot holds one position, so saves on one
// slot do not nest. The slots belong to the thread that runs the command:
// worker threads read the archive only positionally (TFileStream::ReadAt).
void SeekSave(Platform::TStream& stream, int64_t offset);
void SeekRestore(Platform::TStream& stream);
// As SeekSave, except that an offset of -1 keeps the stream where it is.
void SeekSaveKeep(Platform::TStream& stream, int64_t offset);
void SeekRestoreKeep(Platform::TStream& stream);

// Moves source to offset and appends exactly count bytes from there to dest
// at its position; the source ends after the copied bytes.
void CopyRange(Platform::TStream& source, Platform::TStream& dest, uint32_t count,
               int64_t offset);
// CopyRange between SeekSave and SeekRestore: the source's position is the
// same afterwards.
void ReadRange(Platform::TStream& source, Platform::TStream& dest, uint32_t count,
               int64_t offset);

// Reads names from the archive stream it is given.
// The longest name ReadCString takes, in bytes: longer than any path that a
// file system accepts. Without a bound, one long name without its zero that
// every TOC entry points at would be read and printed once per entry.
inline constexpr size_t kMaxNameLength = 4096;

class ENameTooLongError : public Platform::Exception {
 public:
  ENameTooLongError();
};

// The zero-terminated name at offset: its bytes up to its zero byte or the
// end of the stream (the zero not included), read in blocks, and in end the
// offset just past it. False when more than kMaxNameLength bytes come before
// the zero. The stream's position is left anywhere.
bool ScanCString(Platform::TStream& stream, uint64_t offset, std::string& bytes,
                 uint64_t& end);

class TFileLoader {
 public:
  explicit TFileLoader(Platform::TStream& stream) : stream_(stream) {}

  // Collects bytes up to a zero byte (consumed, not collected) or the end of
  // the stream, decodes them as strict UTF-8 into name and returns it.
  // Raises EEncodingError, leaving name unchanged, for invalid UTF-8, and
  // ENameTooLongError for more than kMaxNameLength bytes.
  std::string ReadCString(std::string& name);
  // ReadCString at offset, between SeekSave and SeekRestore. When decoding
  // raises, the position is not restored.
  std::string ReadCStringAt(std::string& name, int64_t offset);

 private:
  Platform::TStream& stream_;
};

}  // namespace Quenzil
