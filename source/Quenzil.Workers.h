// A fixed set of worker threads that run submitted tasks in the order given.
// The commands use it to deflate or inflate entries ahead of the one being
// written; everything observable stays on the calling thread, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quenzil {

class TWorkerPool {
 public:
  explicit TWorkerPool(unsigned threads);
  // Drops the tasks not started yet and waits for the running ones.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Queues task; its result, or the error it raised, comes through the future.
  template <class Task>
  auto Submit(Task task) -> std::future<decltype(task())> {
    auto packaged =
        std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
    auto future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back([packaged] { (*packaged)(); });
    }
    ready_.notify_one();
    return future;
  }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace Quenzil
