/*
 * Runs queued tasks on a set of threads, and carries bytes from such a task to a reader through a
 * bounded queue of blocks. Workers sleep on ready_ until a task or stopping_ wakes them. In the
 * pipe, Fill turns the task's writes into Put calls and closes with End, while Take hands the
 * blocks out; both sides wait on changed_ and share their state under one mutex.
 */
#include "Quenzil.Workers.h"

#include <system_error>

namespace Quenzil {

TWorkerPool::TWorkerPool(unsigned threads) {
  // The destructor does not run for a constructor that throws, and destroying a joinable
  // std::thread ends the program.
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error& error) {
    // The threads started are stopped and joined: none is left running.
    Stop();
    throw Platform::EOSError(std::string("A worker thread cannot be started: ") +
                             error.what());
  }
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // A future still held for a dropped task raises broken_promise rather than waiting forever.
    queue_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void TWorkerPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue can be empty here only when stopping_ is set.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so that other workers and Submit can reach the queue
    // meanwhile.
    task();
  }
}

// The stream a pipe's worker writes to; the pipe being cancelled ends the
// task through TCancelled, which Fill takes.
class TBlockPipe::TWriter : public Platform::TStream {
 public:
  struct TCancelled {};
  explicit TWriter(TBlockPipe& pipe) : pipe_(pipe) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    if (!pipe_.Put(static_cast<const uint8_t*>(buffer), count)) throw TCancelled{};
    written_ += count;
  }
  uint64_t GetPosition() const override { return written_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return written_; }

 private:
  TBlockPipe& pipe_;
  uint64_t written_ = 0;
};

void TBlockPipe::Fill(const std::function<void(Platform::TStream&)>& make) {
  TWriter writer(*this);
  try {
    make(writer);
    End(nullptr);
  } catch (const TWriter::TCancelled&) {
    End(nullptr);
  } catch (...) {
    End(std::current_exception());
  }
}

bool TBlockPipe::Put(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  // With a capacity of 100 and 80 bytes waiting, 30 more wait until waiting_ is 70 or less.
  std::unique_lock<std::mutex> lock(mutex_);
  // One block larger than the capacity still passes, alone.
  changed_.wait(
      lock, [&] { return cancelled_ || waiting_ == 0 || waiting_ + count <= capacity_; });
  if (cancelled_) return false;
  std::vector<uint8_t> block;
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  block.assign(bytes, bytes + count);
  blocks_.push_back(std::move(block));
  waiting_ += count;
  changed_.notify_all();
  return true;
}

void TBlockPipe::End(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

bool TBlockPipe::Take(std::vector<uint8_t>& block) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (block.capacity() != 0 && spare_.size() < 2) spare_.push_back(std::move(block));
  changed_.wait(lock, [&] { return !blocks_.empty() || ended_; });
  if (blocks_.empty()) {
    if (error_) std::rethrow_exception(error_);
    return false;
  }
  block = std::move(blocks_.front());
  blocks_.pop_front();
  waiting_ -= block.size();
  changed_.notify_all();
  return true;
}

void TBlockPipe::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  blocks_.clear();
  spare_.clear();
  // A Put waiting for room wakes, sees cancelled_ and returns false.
  waiting_ = 0;
  changed_.notify_all();
}

}  // namespace Quenzil
