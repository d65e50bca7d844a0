// The archive the command tests start from: data.pod in the test folder,
// four entries (one compressed, names with "\"), and Put for the files
// beside it.
#pragma once

#include "ToolRun.h"

namespace e2e {

inline const std::string kNoise = fixture::Noise(3000);
inline const std::string kText = [] {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + " = value\n";
  return text;
}();

// Most names use "\": an added file's name takes it.
inline const std::vector<fixture::Entry> kEntries = {
    {"readme.txt", "hello"},
    {"data\\config.ini", kText, true},
    {"Textures\\stone.dds", kNoise},
    {"sounds\\ui\\click.wav", "wav"},
};

class DataPod : public Tool {
 protected:
  void SetUp() override {
    Tool::SetUp();
    WriteFile(dir / "data.pod", fixture::MakeArchive(kEntries));
  }
  // A file below the test folder, its folders made.
  void Put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(dir / path).parent_path());
    WriteFile(dir / path, content);
  }
};

}  // namespace e2e
