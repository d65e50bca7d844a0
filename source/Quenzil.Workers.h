// Work done ahead of the entry being written: a fixed set of worker threads
// that run submitted tasks in the order given (or one put first), and
// TAhead, which keeps the work for the entries after the current one within
// a memory budget. The commands deflate or inflate entries ahead with them;
// everything observable (lines, files, their order) stays on the calling
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform.h"

namespace Quenzil {

class TWorkerPool {
 public:
  explicit TWorkerPool(unsigned threads);
  // Drops the tasks not started yet and waits for the running ones.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Queues task, at the end or (first) before the tasks not started yet;
  // its result, or the error it raised, comes through the future.
  template <class Task>
  auto Submit(Task task, bool first = false) -> std::future<decltype(task())> {
    auto packaged =
        std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
    auto future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first)
        queue_.push_front([packaged] { (*packaged)(); });
      else
        queue_.push_back([packaged] { (*packaged)(); });
    }
    ready_.notify_one();
    return future;
  }

 private:
  void Work();
  // Stops the threads, the queued tasks dropped, and waits for them.
  void Stop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Bytes made on a worker and written on the command's thread as they come:
// the worker's task writes them through Fill's stream, the command's thread
// takes them as blocks, in order, with at most capacity bytes waiting
// between the two. Cancel (the reader leaving, by error or by end) ends the
// writing task at its next write.
class TBlockPipe {
 public:
  explicit TBlockPipe(size_t capacity) : capacity_(capacity) {}

  // Worker side: runs make with a stream to write to, then marks the end.
  // Never raises: make's error is handed to the reader after the blocks
  // before it.
  void Fill(const std::function<void(Platform::TStream&)>& make);
  // Reader side: the next block into block (whose memory is given back for
  // reuse); false at the end of the bytes. Raises the worker's error there.
  bool Take(std::vector<uint8_t>& block);
  void Cancel();

 private:
  class TWriter;
  // Waits for room and queues a copy of the bytes; false once cancelled.
  bool Put(const uint8_t* bytes, size_t count);
  void End(std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> blocks_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t waiting_ = 0;  // bytes in blocks_
  size_t capacity_;
  bool ended_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

// What the work ahead may hold at once: memory (one piece larger than the
// budget may run alone), entries, and scratch files being filled.
struct TAheadLimits {
  uint64_t budget;
  size_t most;
  size_t scratch;
};

// Work done ahead on the worker threads, one task per entry, in index order.
// A task's memory counts from Add until the entry after it is taken up.
template <class Result>
class TAhead {
 public:
  // The threads start with the first work added: a run with nothing to do
  // ahead (an import that replaces nothing) starts none.
  TAhead(unsigned workers, TAheadLimits limits)
      : limits_(limits), workers_(workers > 1 ? workers : 0) {}
  bool Enabled() const { return workers_ != 0; }
  // Whether work costing that much memory, or a scratch file, fits now.
  bool Room(uint64_t cost, bool scratch) const {
    if (jobs_.size() >= limits_.most) return false;
    if (scratch) return scratch_ + (taken_scratch_ ? 1 : 0) < limits_.scratch;
    return Affords(cost);
  }
  // Whether memory for that much fits beside what the work ahead holds (one
  // larger piece only when nothing else is held).
  bool Affords(uint64_t cost) const {
    return held_ == 0 || held_ + cost <= limits_.budget;
  }
  // first starts the task before the work added earlier that no worker has
  // started: for long work that needs nothing of the calling thread (never a
  // pipe's, which waits for its reader), so that it is done by its turn
  // rather than begun there, while the work before it goes on beside it.
  template <class Task>
  void Add(uint32_t index, uint64_t cost, bool scratch, Task task, bool first = false) {
    if (pool_ == nullptr) pool_ = std::make_unique<TWorkerPool>(workers_);
    held_ += cost;
    scratch_ += scratch;
    jobs_.push_back({index, cost, scratch, pool_->Submit(std::move(task), first)});
  }
  // The work for entry index, when there is some; the work taken before is
  // done with, and work for entries before index is dropped.
  std::optional<std::future<Result>> Take(uint32_t index) {
    held_ -= taken_cost_;
    taken_cost_ = 0;
    taken_scratch_ = false;
    while (!jobs_.empty() && jobs_.front().index < index) Pop();
    if (jobs_.empty() || jobs_.front().index != index) return std::nullopt;
    std::future<Result> result = std::move(jobs_.front().result);
    taken_cost_ = jobs_.front().cost;
    taken_scratch_ = jobs_.front().scratch;
    jobs_.pop_front();
    scratch_ -= taken_scratch_;
    return result;
  }

 private:
  struct TJob {
    uint32_t index;
    uint64_t cost;
    bool scratch;
    std::future<Result> result;
  };
  void Pop() {
    held_ -= jobs_.front().cost;
    scratch_ -= jobs_.front().scratch;
    jobs_.pop_front();
  }
  TAheadLimits limits_;
  unsigned workers_;  // 0: none, the work is done at each entry's turn
  std::unique_ptr<TWorkerPool> pool_;
  std::deque<TJob> jobs_;
  uint64_t held_ = 0;
  size_t scratch_ = 0;
  uint64_t taken_cost_ = 0;
  bool taken_scratch_ = false;
};

}  // namespace Quenzil
