// The threads of the browse window's model that make previews and play
// sounds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <stop_token>

#include "Browser.h"

namespace Browser {

// The thread that makes previews: one at a time, the newest asked for; one
// asked for while another is being made ends that one's read.
class TModel::TPreviewer {
 public:
  TPreviewer() : thread_([this](std::stop_token stop) { Loop(stop); }) {}
  ~TPreviewer() {
    thread_.request_stop();
    changed_.notify_all();
  }

  void Start(TPreviewSource source, std::function<void()> ready) {
    std::lock_guard lock(mutex_);
    ++asked_;
    asked_for_ = TAsk{std::move(source), std::move(ready)};
    made_.reset();
    changed_.notify_all();
  }
  bool Take(TPreview& preview) {
    std::lock_guard lock(mutex_);
    if (!made_) return false;
    preview = std::move(*made_);
    made_.reset();
    return true;
  }
  void Stop(bool wait) {
    std::unique_lock lock(mutex_);
    ++asked_;
    asked_for_.reset();
    made_.reset();
    if (wait) changed_.wait(lock, [&] { return !busy_; });
  }

 private:
  struct TAsk {
    TPreviewSource source;
    std::function<void()> ready;
  };

  void Loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, stop, [&] { return asked_for_.has_value(); });
      if (stop.stop_requested()) return;
      const TAsk ask = std::move(*asked_for_);
      asked_for_.reset();
      const uint64_t serial = asked_;
      busy_ = true;
      lock.unlock();
      // Another asked for since, or the window closing, ends this one.
      const auto superseded = [&] {
        return stop.stop_requested() || asked_.load() != serial;
      };
      TPreview preview = MakePreview(ask.source, superseded);
      lock.lock();
      if (asked_ == serial) {
        made_ = std::move(preview);
        lock.unlock();
        ask.ready();
        lock.lock();
      }
      // Only now: once Stop returns, ready is not called again.
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<TAsk> asked_for_;
  std::optional<TPreview> made_;
  std::atomic<uint64_t> asked_{0};
  bool busy_ = false;
  std::jthread thread_;  // last: it starts once the rest is made
};

// The thread that plays a sound, and what it tells.
struct TModel::TPlayer {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> playing{false};
  std::mutex mutex;
  std::string error;  // under mutex
};

}  // namespace Browser
