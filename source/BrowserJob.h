// A job of the browse window's model (extract, save, test) on its worker
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Browser.h"

namespace Browser {

// A job on its worker thread: its state under the lock, its outcome once
// it has ended.
class TModel::TJob {
 public:
  std::mutex lock;
  TJobState state;
  TOutcome outcome;
  std::atomic<bool> ended{false};
  std::function<void()> finish;  // on the window's thread, when it went well
  std::thread thread;
};

}  // namespace Browser
