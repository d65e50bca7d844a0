/*
 * Writes integers and zero runs where a stream stands, and scans names at a given offset. The scan
 * moves the stream without restoring it, so a caller that needs its place keeps it, as TMovedTo
 * does.
 */
#include "Quenzil.StreamHelper.h"

#include <algorithm>
#include <cstring>

namespace Quenzil {

using Platform::TStream;

uint64_t WriteUInt32(TStream& stream, uint32_t value) {
  uint8_t bytes[4];
  PutUInt32(bytes, value);
  stream.Write(bytes, sizeof bytes);
  return stream.GetPosition();
}

void WritePadding(TStream& stream, int64_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(count, sizeof kZeros));
    stream.Write(kZeros, n);
    count -= static_cast<int64_t>(n);
  }
}

ENameTooLongError::ENameTooLongError()
    : Exception(
          "An entry name is longer than " + std::to_string(kMaxNameLength) + " bytes",
          "ENameTooLongError") {}

bool ScanCString(TStream& stream, uint64_t offset, std::string& bytes, uint64_t& end) {
  bytes.clear();
  const uint64_t size = stream.GetSize();
  char buffer[kMaxNameLength + 1];
  // Most names are short: a small block first, then what the longest may need.
  size_t block = 256;
  uint64_t at = offset;
  while (at < size) {
    stream.SetPosition(at);
    const size_t n =
        stream.Read(buffer, static_cast<size_t>(std::min<uint64_t>(block, size - at)));
    if (n == 0) break;
    const auto* zero = static_cast<const char*>(std::memchr(buffer, 0, n));
    const size_t length = zero != nullptr ? static_cast<size_t>(zero - buffer) : n;
    if (bytes.size() + length > kMaxNameLength) return false;
    bytes.append(buffer, length);
    at += length;
    if (zero != nullptr) {
      end = at + 1;
      return true;
    }
    // After 256 bytes without a zero this asks for 3841: the rest of the longest name plus its
    // zero, which still fits buffer.
    block = kMaxNameLength + 1 - bytes.size();
  }
  // An offset at or past the stream's end comes here too, giving an empty name and end equal to
  // offset.
  end = at;
  return true;
}

}  // namespace Quenzil
