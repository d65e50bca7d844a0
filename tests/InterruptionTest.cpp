// An interruption at any write of an export or an import: the process ends
// as Ctrl+C ends it, the file being written is gone, files that were
// finished stay whole, and the .NEW is what it was before the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "CapturedOutput.h"
#include "Operation.h"
#include "PodWriter.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// The files below folder with their contents, by path below it.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      files[fs::relative(item.path(), folder).generic_string()] =
          fixture::ReadFile(item.path().string());
    }
  }
  return files;
}

class Interruption : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    fixture::WriteFile(dir / "data.pod", archive_);
  }

  // Runs the command in a child process that is interrupted at write n;
  // false when the command ends before that write.
  bool RunInterruptedAt(void (*command)(Operation::TRunState&), uint64_t n) {
    Operation::TRunState run;
    run.Workers = 1;  // one thread: the count of writes is the same every run
    run.InputPath = dir / "data.pod";
    run.OutputPath = dir / "folder";
    bool interrupted = true;
    EXPECT_EXIT(
        {
          fixture::CapturedOutput quiet;
          Platform::InterruptAtWrite(n);
          command(run);
          Platform::InterruptAtWrite(0);
          std::exit(0);
        },
        [&](int status) {
          interrupted = status != 0;
          return status == 0 || testing::KilledBySignal(SIGINT)(status);
        },
        "");
    return interrupted;
  }

  fixture::TempDir dir;
  const std::vector<fixture::Entry> entries_ = {
      {"a.txt", "stored"},
      {"b/big.bin", fixture::Noise(3 << 20)},
      {"c/text.txt", std::string(20000, 't'), true},
      {"d/streamed.bin", fixture::Noise(5 << 20), true},  // inflated block by block
      {"e.txt", "last"},
  };
  const std::string archive_ = fixture::MakeArchive(entries_);
};

TEST_F(Interruption, AnExportLeavesOnlyWholeFiles) {
  std::map<std::string, std::string> whole;
  for (const auto& entry : entries_) whole[entry.name] = entry.content;
  uint64_t n = 1;
  for (; RunInterruptedAt(Operation::ExportFiles, n); ++n) {
    SCOPED_TRACE("interrupted at write " + std::to_string(n));
    const auto files = FilesBelow(dir / "folder");
    for (const auto& [name, content] : files) EXPECT_TRUE(content == whole[name]) << name;
    // Entries are written in order: those before the last one there are too.
    bool later = false;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      later |= files.contains(entry->name);
      EXPECT_EQ(files.contains(entry->name), later) << entry->name;
    }
    fs::remove_all(dir / "folder");
  }
  EXPECT_GE(n, entries_.size());  // every entry was written at least once
  EXPECT_EQ(FilesBelow(dir / "folder"), whole);
}

TEST_F(Interruption, AnImportLeavesTheNewArchiveAsItWas) {
  fs::create_directories(dir / "folder/c");
  fixture::WriteFile(dir / "folder/c/text.txt", "replaced");
  fixture::WriteFile(dir / "folder/a.txt", "also replaced");
  for (const bool earlier : {false, true}) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("interrupted at write " + std::to_string(n));
      fs::remove(dir / "data.pod.NEW");
      if (earlier) fixture::WriteFile(dir / "data.pod.NEW", "earlier");
      if (!RunInterruptedAt(Operation::ImportFiles, n)) break;
      if (earlier) {
        EXPECT_EQ(fixture::ReadFile(dir / "data.pod.NEW"), "earlier");
      } else {
        EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
      }
      // data.pod, the folder and the earlier .NEW: no temporary file is left.
      EXPECT_EQ(
          std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
          2 + earlier);
    }
    EXPECT_GT(n, 3u);
    EXPECT_EQ(fixture::ParseArchive(fixture::ReadFile(dir / "data.pod.NEW")).toc.size(),
              entries_.size());
  }
  EXPECT_EQ(fixture::ReadFile(dir / "data.pod"), archive_);
}

}  // namespace
