// Comparing by content through the library: the events in order whatever the
// number of workers, pairing of names that recur, and a cancel.
#include <gtest/gtest.h>

#include <atomic>

#include "PodWriter.h"
#include "Quenzil.Compare.h"
#include "Quenzil.Events.h"
#include "TempDir.h"

using namespace Quenzil;

namespace {

// The events as one line each.
class TRecorder : public TDiffObserver {
 public:
  void Changed(const TSideItem& a, const TSideItem& b) override {
    Add("changed " + Pair(a, b));
  }
  void OnlyInA(const TSideItem& a) override { Add("a " + Item(a)); }
  void CaseDiffers(const TSideItem& a, const TSideItem& b) override {
    Add("case " + Pair(a, b));
  }
  void Damaged(bool in_b, const TSideItem& item, const std::string& why) override {
    Add(std::string(in_b ? "damaged b " : "damaged a ") + Item(item) + ": " + why);
  }
  void OnlyInB(const TSideItem& b) override { Add("b " + Item(b)); }
  std::vector<std::string> events;
  std::function<void()> on_event;

 private:
  static std::string Item(const TSideItem& item) {
    return std::to_string(item.index) + " " + item.name;
  }
  static std::string Pair(const TSideItem& a, const TSideItem& b) {
    return Item(a) + " / " + Item(b);
  }
  void Add(const std::string& event) {
    events.push_back(event);
    if (on_event) on_event();
  }
};

// Many entries, so that the contents are read well ahead: every third
// changed in B, every fifth recompressed with the same content, every
// seventh only in A, and one more in B.
TEST(Compare, EventsComeInOrderWhateverTheWorkers) {
  fixture::TempDir dir;
  std::vector<fixture::Entry> a;
  std::vector<fixture::Entry> b;
  std::vector<std::string> expected;
  uint32_t same = 0;
  for (uint32_t i = 0; i < 200; ++i) {
    const std::string name = "dir\\file" + std::to_string(i) + ".txt";
    const std::string content = std::string(1000 + i, static_cast<char>('a' + i % 26));
    a.push_back({name, content, i % 2 == 0});
    if (i % 7 == 0) {
      expected.push_back("a " + std::to_string(i) + " " + name);
      continue;
    }
    std::string other = content;
    if (i % 3 == 0) other[i] = '!';
    b.push_back({"dir/file" + std::to_string(i) + ".txt", other, i % 5 == 0, 1});
    if (i % 3 == 0)
      expected.push_back("changed " + std::to_string(i) + " " + name + " / " +
                         std::to_string(b.size() - 1) + " " + b.back().name);
    else
      ++same;
  }
  b.push_back({"extra.txt", "x"});
  expected.push_back("b " + std::to_string(b.size() - 1) + " extra.txt");
  fixture::WriteFile(dir / "a.pod", fixture::MakeArchive(a));
  fixture::WriteFile(dir / "b.pod", fixture::MakeArchive(b));
  TPodArchive archive_a(dir / "a.pod");
  TPodArchive archive_b(dir / "b.pod");
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    TRecorder recorder;
    const TDiffSummary summary =
        CompareArchives(archive_a, archive_b, {workers, recorder, nullptr});
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(summary.same, same);
    EXPECT_EQ(summary.differ, expected.size());
    EXPECT_EQ(summary.damaged, 0u);
  }
}

// Of names that recur, the first pairs with the first; names that differ in
// case alone pair only where the file system tells case apart; a folder
// entry pairs with a folder entry, not with a file of its name.
TEST(Compare, PairingByName) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "a.pod", fixture::MakeArchive({{"x.txt", "1"},
                                                          {"x.txt", "2"},
                                                          {"Up.txt", "u"},
                                                          {"dir/", ""},
                                                          {"x.txt", "3"}}));
  fixture::WriteFile(dir / "b.pod",
                     fixture::MakeArchive(
                         {{"dir", ""}, {"x.txt", "1"}, {"x.txt", "X"}, {"up.txt", "u"}}));
  TPodArchive a(dir / "a.pod");
  TPodArchive b(dir / "b.pod");
  TRecorder recorder;
  const TDiffSummary summary = CompareArchives(a, b, {2, recorder, nullptr});
  std::vector<std::string> expected = {"changed 1 x.txt / 2 x.txt"};
  if (Platform::kCaseSensitiveFileNames) expected.push_back("case 2 Up.txt / 3 up.txt");
  expected.insert(expected.end(), {"a 3 dir/", "a 4 x.txt", "b 0 dir"});
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(summary.same, Platform::kCaseSensitiveFileNames ? 1u : 2u);
}

TEST(Compare, ACancelEndsTheRun) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "a.pod",
                     fixture::MakeArchive({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  fixture::WriteFile(dir / "b.pod",
                     fixture::MakeArchive({{"a", "x"}, {"b", "y"}, {"c", "z"}}));
  TPodArchive a(dir / "a.pod");
  TPodArchive b(dir / "b.pod");
  std::atomic<bool> cancel = false;
  TRecorder recorder;
  recorder.on_event = [&] { cancel = true; };
  EXPECT_THROW(CompareArchives(a, b, {2, recorder, &cancel}), ECancelledError);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"changed 0 a / 0 a"});
}

}  // namespace
