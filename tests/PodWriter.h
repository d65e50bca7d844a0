// Builds POD6 archives in memory for the tests and the bundled sample, and
// reads them back for checks. Independent of the tool's own code, so that a
// fault in one is not hidden by the same fault in the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct Entry {
  std::string name;
  std::string content;
  bool compressed = false;
  int level = 9;  // of the zlib stream, when compressed
};

// An archive laid out as the tool writes one: the 128-byte header, each
// entry's bytes padded to 16, the TOC and the names table. Header bytes 8 to
// 11 and 20 to 127 hold a recognisable pattern.
std::string MakeArchive(const std::vector<Entry>& entries);

// Bytes that do not compress: a xorshift sequence, the same on every call.
std::string Noise(size_t length);

// The zlib stream of data at level 9 with the default settings.
std::string Deflate(const std::string& data, int level = 9);
std::string Inflate(const std::string& stream);

uint32_t GetUInt32(const std::string& bytes, size_t at);
void PutUInt32(std::string& bytes, size_t at, uint32_t value);
void PutUInt64(std::string& bytes, size_t at, uint64_t value);

struct TocEntry {
  uint32_t name_offset, stored_size, data_offset, size;
  uint64_t compression;
  std::string name;
};

struct Archive {
  uint32_t file_count, preserved, toc_offset, names_size;
  std::vector<TocEntry> toc;
  std::string names;  // the names table's bytes
};

// Reads a well-formed archive; aborts the test program on one that is not.
Archive ParseArchive(const std::string& bytes);
// The byte offset of entry i's TOC record in an archive made by MakeArchive.
size_t TocRecordAt(const std::string& bytes, size_t i);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace fixture
