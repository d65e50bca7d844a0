// The floor for re-deflating an exported folder: every file of a list
// deflated with zlib at level 9 on one thread, the output discarded.
//   zdeflate LIST   (paths relative to the list's folder)
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zdeflate LIST\n");
    return 2;
  }
  const auto base = std::filesystem::path(argv[1]).parent_path();
  std::ifstream list(argv[1]);
  unsigned long long in = 0, out = 0;
  for (std::string name; std::getline(list, name);) {
    std::ifstream file(base / name, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(file), {});
    uLongf length = compressBound(data.size());
    std::string stream(length, '\0');
    compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
    in += data.size();
    out += length;
  }
  std::printf("%llu -> %llu bytes\n", in, out);
  return 0;
}
