/*
 * Packs entries into the bytes of an archive and takes such bytes apart again, with zlib and the
 * standard library alone. MakeArchive appends the contents behind the header while it gathers the
 * TOC and the names separately, then fills in the header once the sizes are known. ParseArchive
 * goes the other way, from the header's numbers to the TOC and from there to the names. Both go
 * through the same integer helpers, which fix the byte order whatever the host.
 */
#include "PodWriter.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

// Starts from the highest byte and shifts it up, so 02 01 00 00 gives 258. Reading past the end
// throws std::out_of_range through at().
uint32_t GetUInt32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

void PutUInt32(std::string& bytes, size_t at, uint32_t value) {
  // A field that reaches past the end lengthens the string, with zeros in any gap. It never
  // shortens it.
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void PutUInt64(std::string& bytes, size_t at, uint64_t value) {
  PutUInt32(bytes, at, static_cast<uint32_t>(value));
  PutUInt32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

std::string Noise(size_t length) {
  std::string bytes(length, '\0');
  // The seed must not be zero, because shifts and xors would then give zero for ever.
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

std::string Deflate(const std::string& data, int level) {
  // An upper bound for the buffer. compress2 replaces it with the length really written, to which
  // the string is then cut.
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(data.data()), data.size(),
                level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

std::string Inflate(const std::string& stream) {
  z_stream zs{};
  inflateInit(&zs);
  std::string out;
  char buffer[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  int code;
  // Each turn empties one buffer. A stream cut short ends the loop with an error code once zlib
  // can make no progress, so it throws below instead of returning part of the data.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    code = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (code == Z_OK);
  // Comes before the check so that zlib's state is freed on failure too.
  inflateEnd(&zs);
  if (code != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

std::string MakeArchive(const std::vector<Entry>& entries) {
  std::string bytes(128, '\0');
  bytes.replace(0, 4, "POD6");
  PutUInt32(bytes, 8, 0xC0FFEE01);
  // Starts at 20 because the bytes before it hold the magic and the header's numbers. Byte 20
  // becomes 143, and larger results keep only their low eight bits.
  for (size_t i = 20; i < 128; ++i) bytes[i] = static_cast<char>(i * 7 + 3);

  std::string names;
  std::string toc;
  for (const Entry& entry : entries) {
    const std::string stored =
        entry.compressed ? Deflate(entry.content, entry.level) : entry.content;
    std::string record(24, '\0');
    // The name and data offsets are the sizes before this entry is added, so the record must be
    // filled in before names and bytes grow.
    PutUInt32(record, 0, static_cast<uint32_t>(names.size()));
    PutUInt32(record, 4, static_cast<uint32_t>(stored.size()));
    PutUInt32(record, 8, static_cast<uint32_t>(bytes.size()));
    PutUInt32(record, 12, static_cast<uint32_t>(entry.content.size()));
    PutUInt64(record, 16, entry.compressed ? 8 : 0);
    toc += record;
    names += entry.name;
    names += '\0';
    bytes += stored;
    // Rounds up to the next multiple of 16: a first entry of one byte ends at 129, and the next
    // starts at 144. An empty entry adds nothing, so the one after it has the same offset.
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
  }
  PutUInt32(bytes, 4, static_cast<uint32_t>(entries.size()));
  // The TOC is not yet appended, so the present size is the offset at which it will start.
  PutUInt32(bytes, 12, static_cast<uint32_t>(bytes.size()));
  PutUInt32(bytes, 16, static_cast<uint32_t>(names.size()));
  return bytes + toc + names;
}

size_t TocRecordAt(const std::string& bytes, size_t i) {
  return GetUInt32(bytes, 12) + 24 * i;
}

Archive ParseArchive(const std::string& bytes) {
  if (bytes.size() < 128 || bytes.compare(0, 4, "POD6") != 0) {
    std::fprintf(stderr, "ParseArchive: not a POD6 archive\n");
    std::abort();
  }
  Archive archive{GetUInt32(bytes, 4),
                  GetUInt32(bytes, 8),
                  GetUInt32(bytes, 12),
                  GetUInt32(bytes, 16),
                  {},
                  {}};
  // The names follow directly on the last 24-byte record. size_t{24} makes the product as wide as
  // size_t.
  const size_t names_at = archive.toc_offset + size_t{24} * archive.file_count;
  archive.names = bytes.substr(names_at, archive.names_size);
  for (uint32_t i = 0; i < archive.file_count; ++i) {
    const size_t at = archive.toc_offset + size_t{24} * i;
    TocEntry entry{GetUInt32(bytes, at),
                   GetUInt32(bytes, at + 4),
                   GetUInt32(bytes, at + 8),
                   GetUInt32(bytes, at + 12),
                   GetUInt32(bytes, at + 16) | uint64_t{GetUInt32(bytes, at + 20)} << 32,
                   {}};
    entry.name = bytes.c_str() + names_at + entry.name_offset;
    archive.toc.push_back(entry);
  }
  return archive;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line ends and other bytes as they are on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixture
