// Writes the bundled sample archive: stored and zlib entries in nested
// folders. Usage: make-sample OUTPUT.pod
#include <cstdio>
#include <string>

#include "PodWriter.h"

namespace {

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line + std::to_string(i) + "\r\n";
  return text;
}

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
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
      {"textures/stone.dds", Pattern(3000), false},
      {"sounds\\ui\\click.wav", Pattern(777), false},
      {"textures/empty.dds", "", false},
  };
  try {
    fixture::WriteFile(argv[1], fixture::MakeArchive(entries));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-sample: %s\n", error.what());
    return 1;
  }
  return 0;
}
