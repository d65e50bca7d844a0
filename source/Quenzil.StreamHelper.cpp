#include "Quenzil.StreamHelper.h"

#include <algorithm>
#include <cstring>

namespace Quenzil {

using Platform::TStream;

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
    block = kMaxNameLength + 1 - bytes.size();
  }
  end = at;
  return true;
}

std::string TFileLoader::ReadCString(std::string& name) {
  std::string bytes;
  uint64_t end = 0;
  if (!ScanCString(stream_, stream_.GetPosition(), bytes, end)) throw ENameTooLongError();
  stream_.SetPosition(end);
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
