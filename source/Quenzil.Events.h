// What a long run of the archive library tells its caller while it works,
// and how the caller stops it: an observer of events and a cancel flag,
// checked between entries and between blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform.h"

namespace Quenzil {

// Raised when a run ends because its cancel flag was set.
class ECancelledError : public Platform::Exception {
 public:
  ECancelledError();
};

// Raises ECancelledError when cancel is set (nullptr: never).
void CheckCancel(const std::atomic<bool>* cancel);

// What a run tells, in this order: entries begin (the source's in index
// order, then those added), with progress and skipped files among them;
// Done when it ended well. Every event comes on the thread that runs it.
class TObserver {
 public:
  virtual ~TObserver() = default;
  // Entry index of the source, called name, begins. An export writes its
  // file next; a new archive holds every byte before it.
  virtual void EntryBegins(uint32_t /*index*/, const std::string& /*name*/) {}
  // The k-th (from 0) of count entries added after the source's, called
  // name, begins.
  virtual void AddBegins(uint32_t /*k*/, uint32_t /*count*/,
                         const std::string& /*name*/) {}
  // Entry index, called name, was written with what its bytes hold, which is
  // not the content it records (a stream cut short, another size), and why.
  virtual void EntryWarning(uint32_t /*index*/, const std::string& /*name*/,
                            const std::string& /*why*/) {}
  // Entry index, called name, is damaged (its data does not inflate, or
  // lies past the end of the file), and why: true goes on without its file,
  // false ends the run with the error.
  virtual bool EntryDamaged(uint32_t /*index*/, const std::string& /*name*/,
                            const std::string& /*why*/) {
    return false;
  }
  // A file (a path below the folder read) is not used, and why.
  virtual void Skipped(const std::string& /*path*/, const std::string& /*why*/) {}
  // Whether Progress is wanted: its total costs a pass over the records, so
  // a run without it makes none.
  virtual bool WantsProgress() const { return false; }
  // done bytes of total: each entry counts its stored bytes, an added file
  // its length.
  virtual void Progress(uint64_t /*done*/, uint64_t /*total*/) {}
  // The run is complete: every file is in place.
  virtual void Done() {}
};

// How one run goes: how many worker threads work ahead of the entry being
// written (1: none), who is told of its progress, and the flag that cancels
// it (nullptr: none).
struct TRunOptions {
  unsigned workers;
  TObserver& observer;
  const std::atomic<bool>* cancel;
};

// A stream being written that ends the run, as cancelled, at its next write
// once the cancel flag is set.
class TCancellable : public Platform::TStream {
 public:
  TCancellable(Platform::TStream& file, const std::atomic<bool>* cancel)
      : file_(file), cancel_(cancel) {}
  size_t Read(void* buffer, size_t count) override { return file_.Read(buffer, count); }
  void Write(const void* buffer, size_t count) override {
    CheckCancel(cancel_);
    file_.Write(buffer, count);
  }
  uint64_t GetPosition() const override { return file_.GetPosition(); }
  void SetPosition(uint64_t position) override { file_.SetPosition(position); }
  uint64_t GetSize() const override { return file_.GetSize(); }

 private:
  Platform::TStream& file_;
  const std::atomic<bool>* cancel_;
};

}  // namespace Quenzil
