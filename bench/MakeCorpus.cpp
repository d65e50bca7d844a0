// Writes a synthetic corpus for the benchmark: a folder of files and the POD
// archive holding them. Text-like files are stored as zlib level 9 streams,
// incompressible ones as they are; sizes run from 1 KiB to tens of MiB.
//   make-corpus FOLDER SIZE-MIB
// writes FOLDER/files/..., FOLDER/corpus.pod, FOLDER/packed.pod (the same
// entries one after another with no padding, as other tools lay archives
// out), FOLDER/compressed.list (the files whose entries are compressed),
// and FOLDER/changed/...: every file with its first byte changed, its size
// kept, with FOLDER/changed.list; and the worst cases for memory
// (worst.pod, worst-import.pod with its folder worst-replacements,
// many-files, many-entries.pod and many-packed.pod), and the window's
// (many-folders.pod, add-files, million.pod, empty.pod).
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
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

// A POD archive written entry by entry, laid out as the tool lays one out
// (every entry at a multiple of 16) or packed (no padding between entries).
enum class Layout { kTool, kPacked };
class PodOut {
 public:
  explicit PodOut(const fs::path& path, Layout layout = Layout::kTool)
      : pod_(path, std::ios::binary | std::ios::trunc), header_(128, '\0'),
        layout_(layout) {
    pod_.write(header_.data(), static_cast<std::streamsize>(header_.size()));
  }
  void Add(const std::string& name, const std::string& stored, size_t size,
           bool compressed) {
    Put32(toc_, static_cast<uint32_t>(names_.size()));
    Put32(toc_, static_cast<uint32_t>(stored.size()));
    Put32(toc_, static_cast<uint32_t>(offset_));
    Put32(toc_, static_cast<uint32_t>(size));
    Put32(toc_, compressed ? 8 : 0);
    Put32(toc_, 0);
    names_ += name;
    names_ += '\0';
    pod_.write(stored.data(), static_cast<std::streamsize>(stored.size()));
    const size_t pad = layout_ == Layout::kPacked ? 0 : (16 - stored.size() % 16) % 16;
    pod_.write("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", static_cast<std::streamsize>(pad));
    offset_ += stored.size() + pad;
  }
  // Writes the TOC, the names and the header; returns the archive's size.
  uint64_t Finish() {
    pod_.write(toc_.data(), static_cast<std::streamsize>(toc_.size()));
    pod_.write(names_.data(), static_cast<std::streamsize>(names_.size()));
    header_.replace(0, 4, "POD6");
    std::string fields;
    Put32(fields, static_cast<uint32_t>(Count()));
    Put32(fields, 0);
    Put32(fields, static_cast<uint32_t>(offset_));
    Put32(fields, static_cast<uint32_t>(names_.size()));
    header_.replace(4, 16, fields);
    pod_.seekp(0);
    pod_.write(header_.data(), static_cast<std::streamsize>(header_.size()));
    pod_.flush();
    if (!pod_) throw std::runtime_error("cannot write the archive");
    return offset_ + toc_.size() + names_.size();
  }
  uint64_t Count() const { return toc_.size() / 24; }

 private:
  std::ofstream pod_;
  std::string header_;
  Layout layout_;
  uint64_t offset_ = 128;
  std::string toc_;
  std::string names_;
};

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
  PodOut pod(folder / "corpus.pod");
  PodOut packed(folder / "packed.pod", Layout::kPacked);
  std::ofstream list(folder / "compressed.list", std::ios::trunc);
  std::ofstream changed_list(folder / "changed.list", std::ios::trunc);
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
    if (text) list << "files/" << name << "\n";
    // The full re-import replaces every entry: each compared, the
    // compressed ones deflated again.
    std::string changed = content;
    if (!changed.empty()) changed[0] = static_cast<char>(changed[0] ^ 0x55);
    fs::create_directories((folder / "changed" / name).parent_path());
    std::ofstream(folder / "changed" / name, std::ios::binary)
        .write(changed.data(), static_cast<std::streamsize>(changed.size()));
    if (text) changed_list << "changed/" << name << "\n";
    const std::string stored = text ? Deflate(content) : content;
    pod.Add(name, stored, content.size(), text);
    packed.Add(name, stored, content.size(), text);
    total += content.size();
  }
  const uint64_t archive = pod.Finish();
  packed.Finish();
  std::printf("%llu files, %.1f MiB of content, archive %.1f MiB\n",
              static_cast<unsigned long long>(pod.Count()), total / 1048576.0,
              archive / 1048576.0);

  // Many entries of one name, each written over the one before: 20,000 of
  // 1 KiB as "dup/same.bin", and that file for a tar of as many copies.
  const std::string same = Random(random, 1024);
  fs::create_directories(folder / "dup-files/dup");
  std::ofstream(folder / "dup-files/dup/same.bin", std::ios::binary)
      .write(same.data(), static_cast<std::streamsize>(same.size()));
  PodOut duplicates(folder / "duplicates.pod");
  for (int i = 0; i < 20000; ++i)
    duplicates.Add("dup/same.bin", same, same.size(), false);
  duplicates.Finish();

  // 100,000 small entries, for the listing.
  PodOut many(folder / "many.pod");
  for (int i = 0; i < 100000; ++i) {
    many.Add("many/dir" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt",
             same.substr(0, 16), 16, false);
  }
  many.Finish();

  // The worst cases for memory: 12 entries each just within what export and
  // -t inflate whole (4 MiB stored, 12 MiB inflated), and a folder of 200,000
  // small files for -n and -a.
  PodOut worst(folder / "worst.pod");
  for (int i = 0; i < 12; ++i) {
    std::string content(size_t{12} << 20, '\0');
    std::uniform_int_distribution<int> letter(0, 3);
    for (char& c : content) c = static_cast<char>('a' + letter(random));
    worst.Add("worst/entry" + std::to_string(i) + ".bin", Deflate(content),
              content.size(), true);
  }
  worst.Finish();
  // The worst case for the memory of an import's work ahead: a large
  // compressed entry first, deflated again while the workers go on with 600
  // compressed entries after it whose replacements are incompressible.
  PodOut ahead(folder / "worst-import.pod");
  const fs::path replacements = folder / "worst-replacements";
  auto add_replaced = [&](const std::string& name, const std::string& content,
                          const std::string& replacement) {
    ahead.Add(name, Deflate(content), content.size(), true);
    fs::create_directories((replacements / name).parent_path());
    std::ofstream(replacements / name, std::ios::binary)
        .write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
  };
  {
    std::string large = TextLike(random, size_t{30} << 20);
    std::string changed = large;
    changed[0] = static_cast<char>(changed[0] ^ 0x55);
    add_replaced("ahead/large.txt", large, changed);
  }
  for (int i = 0; i < 600; ++i) {
    const std::string content = TextLike(random, size_t{128} << 10);
    add_replaced("ahead/small" + std::to_string(i) + ".txt", content,
                 Random(random, content.size()));
  }
  ahead.Finish();
  // A folder of 200,000 small files whose paths below it are 140 bytes
  // long, for -n, -a, -m and -d.
  char part[64];
  for (int d = 0; d < 200; ++d) {
    std::snprintf(part, sizeof part, "a-rather-long-folder-name-of-the-game-mod-%03d", d);
    const fs::path sub = folder / "many-files" / part /
                         ("and-a-second-folder-of-all-its-textures-" + std::to_string(d % 10));
    fs::create_directories(sub);
    for (int i = 0; i < 1000; ++i) {
      std::snprintf(part, sizeof part, "a-texture-with-a-long-and-telling-file-name-%04d.dds", i);
      std::ofstream(sub / part) << "x";
    }
  }
  // 2,000,000 entries of two bytes with names of 40 bytes, for the memory
  // that every command takes by the entry.
  // The same packed, as another tool writes them: no entry starts where
  // the new archive puts it, so none of them joins another's copy.
  PodOut entries(folder / "many-entries.pod");
  PodOut entries_packed(folder / "many-packed.pod", Layout::kPacked);
  for (int i = 0; i < 2000000; ++i) {
    std::snprintf(part, sizeof part, "dir%03d/sub%02d/entry%010d.txtxxxxxxxx", i % 500,
                  i % 37, i);
    entries.Add(part, "ab", 2, false);
    entries_packed.Add(part, "ab", 2, false);
  }
  entries.Finish();
  entries_packed.Finish();
  // The window's worst cases: 200,000 entries each in a folder of its own,
  // and 1,000 files to add to the 100,000 entries of many.pod.
  PodOut folders(folder / "many-folders.pod");
  for (int i = 0; i < 200000; ++i)
    folders.Add("folder" + std::to_string(i) + "/file.txt", "x", 1, false);
  folders.Finish();
  // A million entries of distinct names in 1,000 folders, and no entry at
  // all: what the window's model takes by the entry is the difference.
  PodOut million(folder / "million.pod");
  for (int i = 0; i < 1000000; ++i) {
    std::snprintf(part, sizeof part, "mod/dir%03d/textures/entry_%07d.dds", i % 1000, i);
    million.Add(part, "x", 1, false);
  }
  million.Finish();
  PodOut(folder / "empty.pod").Finish();
  fs::create_directories(folder / "add-files");
  for (int i = 0; i < 1000; ++i)
    std::ofstream(folder / "add-files" / ("added" + std::to_string(i) + ".txt")) << "x";
  return 0;
}
