// The work ahead within its limits, and the worker pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "PodWriter.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.Workers.h"
#include "TempDir.h"
#include "TestTexts.h"

namespace fs = std::filesystem;
using fixture::Name;
using fixture::Text;

namespace {

// The budget of the work ahead: memory counts from Add until the entry after
// the task's own is taken up; one larger piece may run alone; entries and
// scratch files have their own bounds.
TEST(Ahead, KeepsItsWorkWithinItsLimits) {
  Quenzil::TAhead<int> ahead(2, {100, 3, 1});
  ASSERT_TRUE(ahead.Enabled());
  EXPECT_TRUE(ahead.Room(500, false));  // alone, even past the budget
  ahead.Add(1, 60, false, [] { return 1; });
  EXPECT_TRUE(ahead.Room(40, false));
  EXPECT_FALSE(ahead.Room(41, false));
  ahead.Add(2, 40, false, [] { return 2; });
  EXPECT_TRUE(ahead.Room(0, true));
  ahead.Add(4, 0, true, [] { return 4; });
  EXPECT_FALSE(ahead.Room(0, false));  // three entries ahead at most
  EXPECT_FALSE(ahead.Take(0).has_value());
  auto first = ahead.Take(1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->get(), 1);
  EXPECT_FALSE(ahead.Affords(1));           // entry 1's memory still counts
  EXPECT_FALSE(ahead.Take(3).has_value());  // entry 2's work is dropped
  EXPECT_TRUE(ahead.Affords(100));
  EXPECT_FALSE(ahead.Room(0, true));  // the scratch file of entry 4 is still out
  auto scratch = ahead.Take(4);
  ASSERT_TRUE(scratch.has_value());
  EXPECT_EQ(scratch->get(), 4);
  EXPECT_FALSE(ahead.Room(0, true));  // taken, but still being written from
  ahead.Take(5);
  EXPECT_TRUE(ahead.Room(0, true));
  EXPECT_FALSE(Quenzil::TAhead<int>(1, {100, 3, 1}).Enabled());
}

// Work is queued only for entries whose turn has not come: one whose turn
// came while there was no room is done at its turn, not queued after it
// for a worker to do again. Here each entry's work fills the budget alone.
TEST(Ahead, NeverQueuesAnEntryWhoseTurnHasCome) {
  fixture::TempDir dir;
  std::vector<fixture::Entry> entries;
  for (int i = 0; i < 8; ++i) entries.push_back({Name(i), Text(10, i), true});
  fixture::WriteFile(dir / "a.pod", fixture::MakeArchive(entries));
  Quenzil::TPodArchive archive(dir / "a.pod");
  Quenzil::TAhead<int> ahead(2, {100, 8, 1});
  std::vector<uint32_t> queued;
  uint32_t next = 0;
  for (uint32_t i = 0; i < archive.Count(); ++i) {
    Quenzil::FillAhead(
        archive, ahead, next, i, false, [&](uint32_t index, const Quenzil::TTOC&) {
          EXPECT_GT(index, i);
          if (!ahead.Room(60, false)) return false;
          queued.push_back(index);
          ahead.Add(index, 60, false, [index] { return static_cast<int>(index); });
          return true;
        });
    if (auto job = ahead.Take(i)) {
      EXPECT_EQ(job->get(), static_cast<int>(i));
    }
  }
  // Each entry at most once, and some of them ahead.
  EXPECT_TRUE(std::is_sorted(queued.begin(), queued.end()));
  EXPECT_EQ(std::adjacent_find(queued.begin(), queued.end()), queued.end());
  EXPECT_FALSE(queued.empty());
}

// The pool runs its tasks in the order queued, but one put first before
// those not started yet; each result comes through its own future.
TEST(WorkerPool, RunsATaskPutFirstBeforeThoseWaiting) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<int>> results;
  {
    Quenzil::TWorkerPool pool(1);
    auto note = [&](int task) {
      return [&, task] {
        released.wait();
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(task);
        return task;
      };
    };
    results.push_back(pool.Submit(note(0)));
    // The one thread is held in task 0 (or will be, before the others).
    results.push_back(pool.Submit(note(1)));
    results.push_back(pool.Submit(note(2)));
    results.push_back(pool.Submit(note(3), true));
    release.set_value();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(results[k].get(), k);
  }
  // Task 0 may not have started when task 3 was put first.
  EXPECT_TRUE(order == std::vector<int>({0, 3, 1, 2}) ||
              order == std::vector<int>({3, 0, 1, 2}))
      << order.size();
}

}  // namespace
