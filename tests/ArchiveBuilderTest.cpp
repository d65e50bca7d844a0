// The archive builder through its interface: a table of plans, each new
// archive read back through the reader; the events of a build in order; and a
// cancel at every one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PodWriter.h"
#include "Quenzil.ArchiveBuilder.h"
#include "TempDir.h"

using namespace Quenzil;
namespace fs = std::filesystem;

namespace {

const std::vector<fixture::Entry> kSource = {
    {"a.txt", "alpha"},
    {"dir/b.txt", std::string(3000, 'b'), true},
    {"c.bin", fixture::Noise(100)},
    {"dir/d.txt", std::string(500, 'd'), true},
};

// One entry of an archive as the reader gives it.
struct TRead {
  std::string name;
  std::string content;
  bool compressed;
  bool operator==(const TRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRead& entry) {
  return out << entry.name << " (" << entry.content.size() << " bytes"
             << (entry.compressed ? ", zlib" : "") << ")";
}

std::vector<TRead> ReadBack(const std::string& path) {
  TPodArchive archive(path);
  EXPECT_TRUE(archive.IsPod());
  std::vector<TRead> entries;
  for (uint32_t i = 0; i < archive.Count(); ++i) {
    bool within_table = false;
    const TTOC entry = archive.Entry(i, &within_table);
    EXPECT_TRUE(within_table) << entry.Name;
    Platform::TMemoryStream content;
    if (IsCompressed(entry)) {
      EXPECT_TRUE(InflateWhole(archive, entry, content)) << entry.Name;
    } else {
      content.SetSize(entry.StoredSize);
      archive.ReadAt(entry.DataOffset, content.Memory(), entry.StoredSize);
    }
    entries.push_back({entry.Name,
                       std::string(reinterpret_cast<const char*>(content.Memory()),
                                   static_cast<size_t>(content.GetSize())),
                       IsCompressed(entry)});
  }
  return entries;
}

TRead Source(size_t i) {
  return {kSource[i].name, kSource[i].content, kSource[i].compressed};
}

// Records the events as text; sets cancel at the event numbered cancel_at.
class TRecorder : public TObserver {
 public:
  explicit TRecorder(int cancel_at = -1) : cancel_at_(cancel_at) {}
  void EntryBegins(uint32_t index, const std::string& name) override {
    Event("begin " + std::to_string(index) + " " + name);
  }
  void AddBegins(uint32_t k, uint32_t count, const std::string& name) override {
    Event("add " + std::to_string(k) + "/" + std::to_string(count) + " " + name);
  }
  bool WantsProgress() const override { return true; }
  void Progress(uint64_t done, uint64_t total) override {
    EXPECT_LE(done, total);
    last_total = total;
    Event("progress");
  }
  void Done() override { events.push_back("done"); }
  std::vector<std::string> events;
  uint64_t last_total = 0;
  std::atomic<bool> cancel{false};

 private:
  void Event(const std::string& text) {
    if (static_cast<int>(events.size()) == cancel_at_) cancel = true;
    events.push_back(text);
  }
  int cancel_at_;
};

class ArchiveBuilder : public testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "data.pod", fixture::MakeArchive(kSource));
    fixture::WriteFile(dir / "new.txt", std::string(2000, 'n'));
    fixture::WriteFile(dir / "noise.bin", fixture::Noise(64));
  }
  void Build(TBuildPlan& plan, TObserver& observer, unsigned workers = 2,
             const std::atomic<bool>* cancel = nullptr) {
    TPodArchive source(dir / "data.pod");
    BuildArchive(source, dir / "data.pod", plan, dir / "out.pod",
                 {workers, observer, cancel});
  }
  fixture::TempDir dir;
};

TEST_F(ArchiveBuilder, EachPlanIsWhatTheReaderFindsInTheNewArchive) {
  const std::string replacement = dir / "new.txt";
  const std::string noise = dir / "noise.bin";
  const TRead added{"added/new.txt", std::string(2000, 'n'), true};
  struct TCase {
    const char* what;
    std::function<void(TEditPlan&)> edit;
    std::vector<TRead> expected;
  };
  const TCase cases[] = {
      {"nothing changed",
       [](TEditPlan&) {},
       {Source(0), Source(1), Source(2), Source(3)}},
      {"a stored entry replaced stays stored",
       [&](TEditPlan& plan) { plan.Replace(0, replacement); },
       {{"a.txt", std::string(2000, 'n'), false}, Source(1), Source(2), Source(3)}},
      {"a compressed entry replaced is deflated",
       [&](TEditPlan& plan) { plan.Replace(1, noise); },
       {Source(0), {"dir/b.txt", fixture::Noise(64), true}, Source(2), Source(3)}},
      {"removed, first and last",
       [](TEditPlan& plan) {
         plan.Remove(0);
         plan.Remove(3);
       },
       {Source(1), Source(2)}},
      {"renamed",
       [](TEditPlan& plan) { plan.Rename(2, "e/renamed.bin"); },
       {Source(0), Source(1), {"e/renamed.bin", fixture::Noise(100), false}, Source(3)}},
      {"renamed and replaced",
       [&](TEditPlan& plan) {
         plan.Rename(3, "x.txt");
         plan.Replace(3, replacement);
       },
       {Source(0), Source(1), Source(2), {"x.txt", std::string(2000, 'n'), true}}},
      {"added: deflated when smaller, else stored",
       [&](TEditPlan& plan) {
         plan.Add(replacement, "added/new.txt");
         plan.Add(noise, "noise.bin");
       },
       {Source(0),
        Source(1),
        Source(2),
        Source(3),
        added,
        {"noise.bin", fixture::Noise(64), false}}},
      {"an edit taken back",
       [](TEditPlan& plan) {
         plan.Remove(1);
         plan.Keep(1);
       },
       {Source(0), Source(1), Source(2), Source(3)}},
      {"all at once",
       [&](TEditPlan& plan) {
         plan.Remove(0);
         plan.Replace(1, noise);
         plan.Rename(2, "c2.bin");
         plan.Add(replacement, "added/new.txt");
       },
       {{"dir/b.txt", fixture::Noise(64), true},
        {"c2.bin", fixture::Noise(100), false},
        Source(3),
        added}},
      {"every entry removed",
       [](TEditPlan& plan) {
         for (uint32_t i = 0; i < 4; ++i) plan.Remove(i);
       },
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TEditPlan plan;
    c.edit(plan);
    TObserver quiet;
    Build(plan, quiet);
    EXPECT_EQ(ReadBack(dir / "out.pod"), c.expected);
    const std::string bytes = fixture::ReadFile(dir / "out.pod");
    const fixture::Archive parsed = fixture::ParseArchive(bytes);
    // The header's other bytes are the source's.
    EXPECT_EQ(bytes.substr(20, 108), fixture::MakeArchive(kSource).substr(20, 108));
    if (!plan.RewritesNames()) continue;
    // A names table written anew holds only the names in use.
    std::string names;
    for (const TRead& entry : c.expected) names += entry.name + '\0';
    EXPECT_EQ(parsed.names, names);
  }
  // Unchanged, the new archive is the source byte for byte.
  TEditPlan none;
  TObserver quiet;
  Build(none, quiet);
  EXPECT_EQ(fixture::ReadFile(dir / "out.pod"), fixture::ReadFile(dir / "data.pod"));
}

// One description of a plan for the build, its dry runs and -n: each
// entry's verdict, its file compared as the build compares it, then the
// files added; the summary the build itself gives.
TEST_F(ArchiveBuilder, ThePlanIsDescribedAsTheBuildCarriesItOut) {
  fixture::WriteFile(dir / "same.bin", fixture::Noise(100));  // entry 2's content
  TEditPlan edits;
  edits.Replace(1, dir / "new.txt");
  edits.Replace(2, dir / "same.bin");
  edits.Remove(3);
  edits.Add(dir / "noise.bin", "noise.bin");
  struct TCase {
    bool compare;
    std::vector<TVerdict> verdicts;
  };
  const TCase cases[] = {
      {true,
       {TVerdict::kCopy, TVerdict::kReplace, TVerdict::kKeep, TVerdict::kRemove,
        TVerdict::kAdd}},
      {false,
       {TVerdict::kCopy, TVerdict::kReplace, TVerdict::kReplace, TVerdict::kRemove,
        TVerdict::kAdd}},
  };
  for (const TCase& c : cases) {
    TEditPlan plan = edits;
    TPodArchive archive(dir / "data.pod");
    TObserver quiet;
    std::vector<TVerdict> verdicts;
    std::vector<std::string> names;
    const TBuildSummary described = DescribePlan(
        archive, plan, quiet,
        [&](const TPlanned& planned) {
          verdicts.push_back(planned.verdict);
          names.push_back(planned.entry != nullptr ? planned.entry->Name
                                                   : planned.addition->name);
        },
        c.compare);
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir/b.txt", "c.bin", "dir/d.txt",
                                               "noise.bin"}));
    if (!c.compare) continue;
    TEditPlan again = edits;
    const TBuildSummary built =
        BuildArchive(archive, dir / "data.pod", again, dir / "out.pod", {2, quiet, nullptr});
    for (const TBuildSummary& summary : {described, built}) {
      EXPECT_EQ(std::vector<uint32_t>({summary.copied, summary.replaced, summary.kept,
                                       summary.removed, summary.added}),
                std::vector<uint32_t>({1, 1, 1, 1, 1}));
    }
  }
}

TEST_F(ArchiveBuilder, TellsItsEventsInOrder) {
  TEditPlan plan;
  plan.Replace(1, dir / "new.txt");
  plan.Remove(2);
  plan.Add(dir / "noise.bin", "noise.bin");
  TRecorder recorder;
  Build(plan, recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "begin 0 a.txt", "progress", "begin 1 dir/b.txt",
                                 "progress", "progress", "begin 3 dir/d.txt", "progress",
                                 "add 0/1 noise.bin", "progress", "done"}));
}

// Cancelled at each event of a build, with one worker and with three: the
// run ends with ECancelledError, the earlier file at the path is as it was,
// and nothing else is left in the folder.
TEST_F(ArchiveBuilder, ACancelAtAnyEventLeavesTheEarlierFileAndNoTemporary) {
  fixture::WriteFile(dir / "out.pod", "earlier");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir / ""))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  auto plan = [&] {
    TEditPlan plan;
    plan.Replace(1, dir / "new.txt");
    plan.Rename(3, "renamed.txt");
    plan.Add(dir / "noise.bin", "noise.bin");
    return plan;
  };
  TRecorder full;
  TEditPlan whole = plan();
  Build(whole, full);
  fixture::WriteFile(dir / "out.pod", "earlier");
  const int events = static_cast<int>(full.events.size()) - 1;  // all but Done
  for (const unsigned workers : {1u, 3u}) {
    for (int at = 0; at < events; ++at) {
      SCOPED_TRACE(std::to_string(workers) + " workers, cancel at " + std::to_string(at));
      TEditPlan edits = plan();
      TRecorder recorder(at);
      EXPECT_THROW(Build(edits, recorder, workers, &recorder.cancel), ECancelledError);
      EXPECT_EQ(fixture::ReadFile(dir / "out.pod"), "earlier");
      EXPECT_EQ(listing(), before);
      // The events before the end are those of a whole run, up to the entry
      // that saw the cancel.
      ASSERT_GT(recorder.events.size(), static_cast<size_t>(at));
      ASSERT_LT(recorder.events.size(), full.events.size());
      EXPECT_TRUE(std::equal(recorder.events.begin(), recorder.events.end(),
                             full.events.begin()));
    }
  }
}

// A file that another program cuts short or makes longer while a build reads
// it, at each of its reads in turn, for a stored and a compressed entry and
// a file added: the build ends with EChangedWhileReadError and the earlier
// file at the path is as it was; a build that the change did not reach
// holds the file's content exactly.
TEST_F(ArchiveBuilder, AFileThatChangesWhileItIsReadEndsTheBuild) {
  const std::string content = fixture::Noise(1 << 20);  // read in several blocks
  const std::string path = dir / "changing.bin";
  struct TCase {
    const char* what;
    std::function<void(TEditPlan&)> edit;
    size_t index;  // of the entry made of the file, in the new archive
  };
  const TCase cases[] = {
      {"a stored entry", [&](TEditPlan& plan) { plan.Replace(0, path); }, 0},
      {"a compressed entry", [&](TEditPlan& plan) { plan.Replace(1, path); }, 1},
      {"a file added", [&](TEditPlan& plan) { plan.Add(path, "added.bin"); }, 4},
  };
  for (const TCase& c : cases) {
    for (const uint64_t grow : {uint64_t{0}, uint64_t{5000}}) {
      int changed = 0;
      for (uint64_t at = 1; at <= 10; ++at) {
        SCOPED_TRACE(std::string(c.what) + (grow != 0 ? ", grows" : ", ends") +
                     " at read " + std::to_string(at));
        fixture::WriteFile(path, content);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const auto written = fs::last_write_time(path);
        fixture::WriteFile(dir / "out.pod", "earlier");
        if (!Platform::ChangeFileAtRead(path, at, grow))
          GTEST_SKIP() << "a file read here cannot be changed meanwhile";
        TEditPlan plan;
        c.edit(plan);
        TObserver quiet;
        bool refused = false;
        try {
          Build(plan, quiet);
        } catch (const EChangedWhileReadError& error) {
          refused = true;
          EXPECT_EQ(error.Message(), "\"" + Platform::ExpandFileName(path) +
                                         "\" changed while it was read");
        }
        Platform::ChangeFileAtRead(path, 0, 0);
        const bool touched = fs::last_write_time(path) != written;
        EXPECT_EQ(refused, touched);
        changed += refused;
        if (refused) {
          EXPECT_EQ(fixture::ReadFile(dir / "out.pod"), "earlier");
          EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""),
                                  fs::directory_iterator()),
                    5)
              << "a temporary is left";
        } else {
          const std::vector<TRead> entries = ReadBack(dir / "out.pod");
          ASSERT_GT(entries.size(), c.index);
          EXPECT_TRUE(entries[c.index].content == content);
        }
      }
      EXPECT_GE(changed, 2) << c.what;  // a stored copy is read in one piece
    }
  }
}

}  // namespace
