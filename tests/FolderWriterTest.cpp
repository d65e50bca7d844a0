// The folder writer through its interface: the events of an export in order,
// and a cancel at every one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "PodWriter.h"
#include "Quenzil.FolderWriter.h"
#include "TempDir.h"

using namespace Quenzil;
namespace fs = std::filesystem;

namespace {

// Builds archives in memory, exports them to a temporary folder and checks both what the observer
// was told and what is on disk. The tests save the archive as data.pod, open it as a TPodArchive
// and call ExportEntries with a target folder, a selection (nullptr takes every entry) and a group
// of worker count, observer and cancel flag. TRecorder, or a struct derived from it, is that
// observer, and Files reads the result back for comparison. The order of kEntries matters:
// expected indices, event names and cancel points follow from it.
const std::vector<fixture::Entry> kEntries = {
    {"a.txt", "stored"},
    {"dir/b.txt", std::string(100000, 'b'), true},
    {"dir/sub/", ""},
    // Streamed: larger than an entry inflated whole.
    {"big.bin", std::string(size_t{13} << 20, 'z'), true},
    {"c.txt", "last"},
};

// Records the events; sets cancel at the event numbered cancel_at.
class TRecorder : public TObserver {
 public:
  explicit TRecorder(int cancel_at = -1) : cancel_at_(cancel_at) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    // The size before the push is this event's own number, counted from 0, so the default of -1
    // never matches. The cancelling event is still recorded below.
    if (static_cast<int>(events.size()) == cancel_at_) cancel = true;
    events.push_back(std::to_string(index) + " " + name);
  }
  std::vector<std::string> events;
  std::atomic<bool> cancel{false};

 private:
  int cancel_at_;
};

// The regular files below folder with their contents.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  // The directory iterator throws on a missing folder; a run that left no folder counts as one
  // with no files.
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file())
      files[fs::relative(item.path(), folder).generic_string()] =
          fixture::ReadFile(item.path().string());
  return files;
}

TEST(FolderWriter, TellsEachEntryInOrderAndWritesThemAll) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "data.pod", fixture::MakeArchive(kEntries));
  TPodArchive archive(dir / "data.pod");
  TRecorder recorder;
  ExportEntries(archive, dir / "out", nullptr, {2, recorder, nullptr});
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"0 a.txt", "1 dir/b.txt", "2 dir/sub/", "3 big.bin",
                                      "4 c.txt"}));
  const auto files = Files(dir / "out");
  // Five entries give four files, since "dir/sub/" becomes a folder, which Files skips.
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("big.bin").size(), size_t{13} << 20);
  EXPECT_TRUE(fs::is_directory(fs::path(dir / "out") / "dir/sub"));
}

TEST(FolderWriter, WritesTheEntriesOfAListOfIndicesWithTheirProgress) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "data.pod", fixture::MakeArchive(kEntries));
  TPodArchive archive(dir / "data.pod");
  struct : TRecorder {
    bool WantsProgress() const override { return true; }
    void Progress(uint64_t done, uint64_t total) override {
      progress.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
    std::vector<std::string> progress;
  } recorder;
  ExportEntries(archive, dir / "out", std::vector<uint32_t>{4, 0},
                {2, recorder, nullptr});
  // The list asked for 4 before 0, yet the events come in archive order.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"0 a.txt", "4 c.txt"}));
  // "stored" has 6 bytes and "last" has 4, so the total is 10 and the steps are 6 and 6 + 4.
  EXPECT_EQ(recorder.progress, (std::vector<std::string>{"6/10", "10/10"}));
  EXPECT_EQ(Files(dir / "out"),
            (std::map<std::string, std::string>{{"a.txt", "stored"}, {"c.txt", "last"}}));
}

// A large entry cut short is written with what it holds and told as a
// warning, inflated on a worker through a pipe or on the calling thread.
TEST(FolderWriter, ALargeStreamCutShortIsAWarning) {
  fixture::TempDir dir;
  const std::string big(size_t{13} << 20, 'z');
  std::string bytes = fixture::MakeArchive({{"big.bin", big, true}});
  const fixture::Archive parsed = fixture::ParseArchive(bytes);
  // Offset 4 in a TOC record is the stored size. Halving it cuts the stream while the size the
  // entry should inflate to stays as it was.
  fixture::PutUInt32(bytes, fixture::TocRecordAt(bytes, 0) + 4,
                     parsed.toc[0].stored_size / 2);
  fixture::WriteFile(dir / "data.pod", bytes);
  for (const unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    TPodArchive archive(dir / "data.pod");
    struct : TRecorder {
      void EntryWarning(uint32_t index, const std::string& name,
                        const std::string& why) override {
        warnings.push_back(std::to_string(index) + " " + name + ": " + why);
      }
      std::vector<std::string> warnings;
    } recorder;
    ExportEntries(archive, dir / "out", nullptr, {workers, recorder, nullptr});
    EXPECT_EQ(recorder.warnings,
              std::vector<std::string>{"0 big.bin: the stream is cut short"});
    const std::string written = fixture::ReadFile(dir / "out/big.bin");
    EXPECT_TRUE(!written.empty() && written.size() < big.size());
  }
}

// Cancelled as each entry begins, with one worker and with three: the run
// ends with ECancelledError, and every file left is whole.
TEST(FolderWriter, ACancelAtAnyEventLeavesOnlyWholeFiles) {
  for (const unsigned workers : {1u, 3u}) {
    for (int at = 0; at < static_cast<int>(kEntries.size()); ++at) {
      SCOPED_TRACE(std::to_string(workers) + " workers, cancel at " + std::to_string(at));
      // A new folder for each run, so files of an earlier run cannot pass for this one's.
      fixture::TempDir dir;
      fixture::WriteFile(dir / "data.pod", fixture::MakeArchive(kEntries));
      TPodArchive archive(dir / "data.pod");
      TRecorder recorder(at);
      EXPECT_THROW(ExportEntries(archive, dir / "out", nullptr,
                                 {workers, recorder, &recorder.cancel}),
                   ECancelledError);
      // With cancel at event 2, events 0, 1 and 2 are recorded and no later entry begins: 3 in
      // all.
      EXPECT_EQ(recorder.events.size(), static_cast<size_t>(at) + 1);
      for (const auto& [path, content] : Files(dir / "out")) {
        const auto entry = std::find_if(kEntries.begin(), kEntries.end(),
                                        [&](const auto& e) { return e.name == path; });
        // A leftover under any name that is not an entry's, such as a temporary, fails here.
        ASSERT_NE(entry, kEntries.end()) << path;
        // Compared inside EXPECT_TRUE so that a failure does not print 13 MiB of content.
        EXPECT_TRUE(content == entry->content) << path << " is cut short";
      }
    }
  }
}

}  // namespace
