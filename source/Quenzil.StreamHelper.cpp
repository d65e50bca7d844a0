#include "Quenzil.StreamHelper.h"

#include <algorithm>

namespace Quenzil {

namespace {

uint64_t SlotA = 0;
uint64_t SlotB = 0;

void MoveTo(TStream& stream, int64_t offset) {
  const auto target = static_cast<uint64_t>(offset);
  if (target != stream.GetPosition()) stream.SetPosition(target);
}

}  // namespace

uint32_t ReadUInt32(TStream& stream, uint32_t& value) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  return value = GetUInt32(bytes);
}

uint64_t ReadUInt64(TStream& stream, uint64_t& value) {
  uint8_t bytes[8];
  stream.ReadBuffer(bytes, sizeof bytes);
  return value = GetUInt64(bytes);
}

uint64_t WriteByte(TStream& stream, uint8_t value) {
  stream.Write(&value, 1);
  return stream.GetPosition();
}

uint64_t WriteUInt32(TStream& stream, uint32_t value) {
  uint8_t bytes[4];
  PutUInt32(bytes, value);
  stream.Write(bytes, sizeof bytes);
  return stream.GetPosition();
}

uint64_t WriteUInt64(TStream& stream, uint64_t value) {
  uint8_t bytes[8];
  PutUInt64(bytes, value);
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

void SeekSave(TStream& stream, int64_t offset) {
  SlotA = stream.GetPosition();
  MoveTo(stream, offset);
}

void SeekRestore(TStream& stream) { stream.SetPosition(SlotA); }

void SeekSaveKeep(TStream& stream, int64_t offset) {
  SlotB = stream.GetPosition();
  if (offset != -1) MoveTo(stream, offset);
}

void SeekRestoreKeep(TStream& stream) { stream.SetPosition(SlotB); }

void CopyRange(TStream& source, TStream& dest, uint32_t count, int64_t offset) {
  source.SetPosition(static_cast<uint64_t>(offset));
  if (count > 0) dest.CopyFrom(source, count);
}

void ReadRange(TStream& source, TStream& dest, uint32_t count, int64_t offset) {
  SeekSave(source, offset);
  CopyRange(source, dest, count, offset);
  SeekRestore(source);
}

ENameTooLongError::ENameTooLongError()
    : Exception(
          "An entry name is longer than " + std::to_string(kMaxNameLength) + " bytes",
          "ENameTooLongError") {}

std::string TFileLoader::ReadCString(std::string& name) {
  // Names are short: read them in small blocks rather than byte by byte.
  constexpr size_t kBlock = 256;
  char block[kBlock];
  std::string bytes;
  for (;;) {
    const uint64_t position = stream_.GetPosition();
    const uint64_t size = stream_.GetSize();
    if (position >= size) break;
    const size_t n = stream_.Read(block, std::min<uint64_t>(kBlock, size - position));
    if (n == 0) break;
    const auto* zero = static_cast<const char*>(std::memchr(block, 0, n));
    const size_t length = zero != nullptr ? static_cast<size_t>(zero - block) : n;
    if (bytes.size() + length > kMaxNameLength) throw ENameTooLongError();
    bytes.append(block, length);
    if (zero != nullptr) {
      stream_.SetPosition(position + length + 1);
      break;
    }
  }
  name = Platform::DecodeUtf8(std::move(bytes));
  return name;
}

std::string TFileLoader::ReadCStringAt(std::string& name, int64_t offset) {
  SeekSave(stream_, offset);
  ReadCString(name);
  SeekRestore(stream_);
  return name;
}

}  // namespace Quenzil
