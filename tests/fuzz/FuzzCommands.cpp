// Fuzz targets: one command on any archive, in a scratch folder with a small
// replacement folder. No command may write outside its folder (a sentinel
// file beside it must not change) nor change the archive. Built once per
// command: FUZZ_COMMAND is its command line, the archive data.pod, the
// folders mods (a small replacement folder) and out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Operation.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), bytes.size());
}

const fs::path& Scratch() {
  static const fs::path scratch = [] {
    fs::path path = fs::temp_directory_path() / ("kpt-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& scratch = Scratch();
  const std::string archive(reinterpret_cast<const char*>(data), size);
  fs::remove_all(scratch / "work");
  fs::create_directories(scratch / "work/mods/a");
  WriteAll(scratch / "work/data.pod", archive);
  WriteAll(scratch / "work/sentinel", "sentinel");
  WriteAll(scratch / "work/mods/a.txt", "replacement");
  WriteAll(scratch / "work/mods/a/b.bin", "");

  std::string printed;
  Platform::RedirectOutput(&printed);
  // Every fourth input runs with two worker threads, the others on the main
  // thread alone: ASan keeps a little memory for each thread a run starts,
  // which over a long run would reach the RSS limit with no fault of ours.
  Operation::TRunState run;
  run.Workers = size % 4 == 0 ? 2 : 1;
  // The command's words, the files and folders it names in the scratch
  // folder.
  std::vector<std::string> words;
  std::istringstream command(FUZZ_COMMAND);
  for (std::string word; command >> word;) {
    const bool path = word == "data.pod" || word == "mods" || word == "out";
    words.push_back(path ? (scratch / "work" / word).string() : word);
  }
  Operation::SetArguments(run, words);
  Operation::RunCommand(run);
  Platform::RedirectOutput(nullptr);

  if (ReadAll(scratch / "work/data.pod") != archive) std::abort();
  if (ReadAll(scratch / "work/sentinel") != "sentinel") std::abort();
  for (const auto& item : fs::directory_iterator(scratch / "work")) {
    const std::string name = item.path().filename().string();
    if (name != "data.pod" && name != "data.pod.NEW" && name != "sentinel" &&
        name != "mods" && name != "out") {
      std::abort();  // something written beside the folder
    }
  }
  return 0;
}
