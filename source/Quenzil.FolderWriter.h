// The folder writer: the entries of an archive written as files into a
// folder, with the work ahead done on worker threads. Nothing is written
// through a link, a linked folder below the chosen one ends the run, and only
// whole files are left, also when the run is cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Platform.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Raised when a run ends because its cancel flag was set.
class ECancelledError : public Platform::Exception {
 public:
  ECancelledError();
};

// Raises ECancelledError when cancel is set (nullptr: never).
void CheckCancel(const std::atomic<bool>* cancel);

// What an export tells while it runs.
class TExportObserver {
 public:
  virtual ~TExportObserver() = default;
  // Entry index, called name, begins: its file is written next.
  virtual void EntryBegins(uint32_t index, const std::string& name) = 0;
};

// How one run goes: how many worker threads work ahead of the entry being
// written (1: none), who is told of its progress, and the flag that cancels
// it, checked between entries and between blocks (nullptr: none).
struct TRunOptions {
  unsigned workers;
  TExportObserver& observer;
  const std::atomic<bool>* cancel;
};

// Writes the entries of archive that wanted takes (all when it is empty) as
// files below folder, in index order, made as the folder's names ask (a name
// that ends in a separator is a folder). Raises the first error, the entry
// being written then left whole or not at all; ECancelledError when
// cancelled.
void ExportEntries(TPodArchive& archive, const std::string& folder,
                   const std::function<bool(const std::string&)>& wanted,
                   const TRunOptions& options);

}  // namespace Quenzil
