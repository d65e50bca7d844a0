// Primitive reads and writes on the archive streams: little-endian integers,
// zero padding, moving to an offset and back, and the zero-terminated names
// of the names table.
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

// Writes at the stream's position; returns the position after it.
uint64_t WriteUInt32(Platform::TStream& stream, uint32_t value);
// Writes count zero bytes; nothing when count <= 0.
void WritePadding(Platform::TStream& stream, int64_t count);

// Moves a stream to an offset and, when it goes, back to where it was: the
// position kept belongs to whoever moved the stream, so that no two moves
// share it, on one thread or several.
class TMovedTo {
 public:
  TMovedTo(Platform::TStream& stream, uint64_t offset)
      : stream_(stream), kept_(stream.GetPosition()) {
    stream_.SetPosition(offset);
  }
  ~TMovedTo() { stream_.SetPosition(kept_); }
  TMovedTo(const TMovedTo&) = delete;
  TMovedTo& operator=(const TMovedTo&) = delete;

 private:
  Platform::TStream& stream_;
  uint64_t kept_;
};

// The longest name ScanCString takes, in bytes: longer than any path that a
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

}  // namespace Quenzil
