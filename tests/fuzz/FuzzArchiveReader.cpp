// Fuzz target: the archive reader on any bytes: the header, every record
// and name read in place (forward, then backward, as -d reads them against
// a folder), what -t finds wrong with each entry, and the names' keys.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"

namespace fs = std::filesystem;

namespace {

const std::string& ArchivePath() {
  static const std::string path = [] {
    const fs::path folder =
        fs::temp_directory_path() / ("kpt-fuzz-reader-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return (folder / "data.pod").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(ArchivePath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Quenzil::TPodArchive archive(ArchivePath());
  if (!archive.IsPod()) return 0;
  // As many records as the file may hold, whatever the header claims.
  const uint32_t count = static_cast<uint32_t>(
      std::min<uint64_t>(archive.Count(), archive.Size() / 24 + 1));
  auto read = [&](uint32_t i, bool inflate) {
    Quenzil::TTOC entry;
    if (!archive.PeekRecord(i, entry)) return;
    std::string bytes;
    bool within = false;
    if (!archive.NameBytes(entry, bytes, &within)) return;
    if (bytes.size() > Quenzil::kMaxNameLength) std::abort();
    Quenzil::EntryFileKey(bytes);
    Quenzil::WindowsNameKey(bytes);
    try {
      if (inflate) Quenzil::EntryProblem(archive, i);
      archive.Entry(i);
    } catch (const Platform::Exception&) {
      // A name that is not UTF-8, a record past the end: the expected refusals.
    }
  };
  // The first entries are inflated too, as -t would (a few: a zlib bomb
  // that every record points at would take the target's time).
  for (uint32_t i = 0; i < count; ++i) read(i, i < 16);
  for (uint32_t i = count; i > 0; --i) read(i - 1, false);
  return 0;
}
