// Writes a synthetic corpus for the benchmark: a folder of files and the POD
// archive holding them. Text-like files are stored as zlib level 9 streams,
// incompressible ones as they are; sizes run from 1 KiB to tens of MiB.
//   make-corpus FOLDER SIZE-MIB
// writes FOLDER/files/..., FOLDER/corpus.pod and FOLDER/compressed.list (the
// files whose entries are compressed).
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Put32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
}

std::string TextLike(std::mt19937_64& random, size_t size) {
  static const char* const kWords[] = {
      "texture", "model", "level", "sound", "vertex", "normal", "shader", "light",
      "mesh",    "anim",  "frame", "bone",  "weight", "index",  "color",  "alpha",
      "the",     "of",    "and",   "to",    "in",     "is",     "for",    "with",
      "0.25",    "1.0",   "-3.5",  "128",   "{",      "}",      "=",      ";"};
  std::string text;
  text.reserve(size + 16);
  std::uniform_int_distribution<int> word(0, 31);
  std::uniform_int_distribution<int> line(4, 14);
  while (text.size() < size) {
    const int words = line(random);
    for (int i = 0; i < words; ++i) {
      text += kWords[word(random)];
      text += ' ';
    }
    text += std::to_string(random() % 100000);
    text += '\n';
  }
  text.resize(size);
  return text;
}

std::string Random(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, size - i));
  }
  return bytes;
}

std::string Deflate(const std::string& data) {
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(length);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-corpus FOLDER SIZE-MIB\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const uint64_t target = std::stoull(argv[2]) << 20;
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  fs::create_directories(folder / "files");
  std::ofstream pod(folder / "corpus.pod", std::ios::binary | std::ios::trunc);
  std::ofstream list(folder / "compressed.list", std::ios::trunc);
  std::string header(128, '\0');
  pod.write(header.data(), header.size());
  uint64_t offset = 128;
  std::string toc;
  std::string names;
  uint64_t total = 0;
  for (int i = 0; total < target; ++i) {
    // Mostly small files, a few large ones.
    const bool large = unit(random) < 0.03;
    const double low = large ? std::log(1 << 20) : std::log(1 << 10);
    const double high = large ? std::log(32 << 20) : std::log(128 << 10);
    const auto size = static_cast<size_t>(std::exp(low + (high - low) * unit(random)));
    const bool text = i % 2 == 0;
    const std::string name = "dir" + std::to_string(i % 37) + "/sub" +
                             std::to_string(i % 5) + "/file" + std::to_string(i) +
                             (text ? ".txt" : ".bin");
    const std::string content = text ? TextLike(random, size) : Random(random, size);
    fs::create_directories((folder / "files" / name).parent_path());
    std::ofstream(folder / "files" / name, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    const std::string stored = text ? Deflate(content) : content;
    if (text) list << "files/" << name << "\n";
    Put32(toc, static_cast<uint32_t>(names.size()));
    Put32(toc, static_cast<uint32_t>(stored.size()));
    Put32(toc, static_cast<uint32_t>(offset));
    Put32(toc, static_cast<uint32_t>(content.size()));
    Put32(toc, text ? 8 : 0);
    Put32(toc, 0);
    names += name;
    names += '\0';
    pod.write(stored.data(), static_cast<std::streamsize>(stored.size()));
    const size_t pad = (16 - stored.size() % 16) % 16;
    pod.write("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", static_cast<std::streamsize>(pad));
    offset += stored.size() + pad;
    total += content.size();
  }
  const uint64_t count = toc.size() / 24;
  pod.write(toc.data(), static_cast<std::streamsize>(toc.size()));
  pod.write(names.data(), static_cast<std::streamsize>(names.size()));
  header.replace(0, 4, "POD6");
  std::string fields;
  Put32(fields, static_cast<uint32_t>(count));
  Put32(fields, 0);
  Put32(fields, static_cast<uint32_t>(offset));
  Put32(fields, static_cast<uint32_t>(names.size()));
  header.replace(4, 16, fields);
  pod.seekp(0);
  pod.write(header.data(), header.size());
  std::printf("%llu files, %.1f MiB of content, archive %.1f MiB\n",
              static_cast<unsigned long long>(count), total / 1048576.0,
              (offset + toc.size() + names.size()) / 1048576.0);
  return pod ? 0 : 1;
}
