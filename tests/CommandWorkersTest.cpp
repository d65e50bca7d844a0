// The commands write the same bytes and print the same lines whatever the
// number of worker threads.
#include <gtest/gtest.h>

#include <filesystem>

#include "CapturedOutput.h"
#include "Operation.h"
#include "PodWriter.h"
#include "TempDir.h"
#include "TestTexts.h"

namespace fs = std::filesystem;
using fixture::Name;
using fixture::Text;

namespace {

// Runs a command with the given workers; returns what it printed.
std::string RunWith(const std::string& option, const std::string& archive,
                    const std::string& folder, unsigned workers) {
  Operation::TRunState run;
  run.Workers = workers;
  run.Option = option;
  run.InputPath = Platform::UnifySeparators(archive);
  run.OutputPath = Platform::UnifySeparators(folder);
  fixture::CapturedOutput output;
  Operation::RunCommand(run);
  return output.text();
}

TEST(Workers, ImportAndExportDoNotDependOnTheirCount) {
  fixture::TempDir dir;
  std::vector<fixture::Entry> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back({Name(i), Text(50 + i * 40, i), i % 4 != 3});
  }
  entries.push_back({"big.txt", Text(160000, 99), true});  // past the in-memory size
  fixture::WriteFile(dir / "data.pod", fixture::MakeArchive(entries));
  fs::create_directory(dir / "mods");
  for (int i = 0; i < 40; i += 2) {
    fixture::WriteFile(dir / "mods/" + Name(i), Text(900 + i, i + 1000));
  }
  fixture::WriteFile(dir / "mods/big.txt", Text(170000, 1234));

  const std::string printed_one = RunWith("-i", dir / "data.pod", dir / "mods", 1);
  const std::string one = fixture::ReadFile(dir / "data.pod.NEW");
  const std::string printed_three = RunWith("-i", dir / "data.pod", dir / "mods", 3);
  EXPECT_EQ(printed_three, printed_one);
  EXPECT_EQ(fixture::ReadFile(dir / "data.pod.NEW"), one);
  EXPECT_NE(printed_one.find("Done."), std::string::npos) << printed_one;

  fs::rename(dir / "data.pod.NEW", dir / "new.pod");
  EXPECT_EQ(RunWith("-e", dir / "new.pod", dir / "one/out", 1),
            RunWith("-e", dir / "new.pod", dir / "three/out", 3));
  for (const auto& entry : entries) {
    EXPECT_EQ(fixture::ReadFile(dir / "three/out/" + entry.name),
              fixture::ReadFile(dir / "one/out/" + entry.name));
  }
  EXPECT_EQ(fixture::ReadFile(dir / "one/out/big.txt"), Text(170000, 1234));
}

// Entries too large to inflate in memory are inflated on a worker and
// written as their blocks come: the same files, and a stream that breaks
// half-way ends the run at that entry with its file empty, as on one thread.
TEST(Workers, LargeEntriesExportTheSameOnAnyCount) {
  // About 18 MB each, past what is inflated whole.
  auto large = [](int seed) {
    std::string text;
    for (int part = 0; part < 40; ++part) text += Text(20000, seed + part);
    return text;
  };
  fixture::TempDir dir;
  std::vector<fixture::Entry> entries;
  for (int i = 0; i < 3; ++i) {
    entries.push_back({"large" + std::to_string(i) + ".txt", large(i), true});
    entries.push_back({Name(i), Text(100, i), true});
  }
  std::string broken = fixture::Deflate(large(9), 1);
  broken[broken.size() / 2] ^= 0x55;
  entries.push_back({"broken.txt", broken, false});
  entries.push_back({"after.txt", "never written", false});
  std::string archive = fixture::MakeArchive(entries);
  fixture::PutUInt32(archive, fixture::TocRecordAt(archive, 6) + 12,
                     static_cast<uint32_t>(large(9).size()));
  fixture::PutUInt64(archive, fixture::TocRecordAt(archive, 6) + 16, 8);  // zlib
  fixture::WriteFile(dir / "data.pod", archive);

  const std::string one = RunWith("-e", dir / "data.pod", dir / "one/out", 1);
  EXPECT_EQ(RunWith("-e", dir / "data.pod", dir / "three/out", 3), one);
  EXPECT_NE(one.find("ERROR: "), std::string::npos) << one;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "large" + std::to_string(i) + ".txt";
    EXPECT_EQ(fixture::ReadFile(dir / ("three/out/" + name)), large(i));
    EXPECT_EQ(fixture::ReadFile(dir / ("three/out/" + Name(i))), Text(100, i));
  }
  EXPECT_EQ(fs::file_size(dir / "three/out/broken.txt"), 0u);
  EXPECT_FALSE(fs::exists(dir / "three/out/after.txt"));
}

}  // namespace
