// Writes the bundled sample archive: stored and zlib entries in nested
// folders. Usage: make-sample OUTPUT.pod
#include <cstdio>
#include <string>

#include "PodWriter.h"

namespace {

// Numbers the lines from 0, directly after the text: Repeat("setting_", 40) ends with setting_39.
// Such repetitive text gives zlib something to shrink.
std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line + std::to_string(i) + "\r\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample OUTPUT.pod\n");
    return 2;
  }
  const std::vector<fixture::Entry> entries = {
      {"readme.txt", "Demo archive for Korvalis POD Tool.\r\n", false},
      {"data/config.ini", Repeat("setting_", 40), true},
      {"data/levels/level1.map", Repeat("tile row ", 200), true},
      {"data/levels/level2.map", Repeat("wall row ", 150), true},
      {"textures/stone.dds", fixture::Noise(3000), false},
      {"sounds\\ui\\click.wav", fixture::Noise(777), false},
      {"textures/empty.dds", "", false},
  };
  try {
    // The archive is built in memory before the file is written. An exception from either step
    // ends in status 1, a wrong argument count in 2.
    fixture::WriteFile(argv[1], fixture::MakeArchive(entries));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-sample: %s\n", error.what());
    return 1;
  }
  return 0;
}
