// Comparing by content: what differs between an archive (A) and another
// archive or a folder (B). Entries are paired by name as import pairs a file
// with an entry; an entry recompressed with the same content is the same.
// Sizes decide first; only where they agree is each content read, once, on
// the worker threads, and compared by its SHA-256. Memory holds a few dozen
// bytes an entry, whatever the names and the contents.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Feeds what is written to it into a SHA-256.
class THashSink : public Platform::TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    hash.Update(buffer, count);
    size_ += count;
  }
  uint64_t GetPosition() const override { return size_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return size_; }
  Platform::TSha256 hash;

 private:
  uint64_t size_ = 0;
};

// An entry of an archive, or a file of a folder (its index among the
// folder's files in byte order of their paths, and its path below the
// folder), as a comparison tells it.
struct TSideItem {
  uint32_t index;
  std::string name;
};

// What a comparison tells, in this order: A's entries in index order
// (changed, only in A, differing only in letter case, damaged), then B's
// entries or files that no entry of A was paired with, in B's order. Every
// event comes on the thread that runs the comparison.
class TDiffObserver {
 public:
  virtual ~TDiffObserver() = default;
  // Paired, and their contents differ.
  virtual void Changed(const TSideItem& /*a*/, const TSideItem& /*b*/) {}
  virtual void OnlyInA(const TSideItem& /*a*/) {}
  // On a file system that tells letter case apart: paired only when case is
  // ignored (they are two files there, one file on Windows).
  virtual void CaseDiffers(const TSideItem& /*a*/, const TSideItem& /*b*/) {}
  // The content of an item cannot be read whole (damaged data, a file that
  // cannot be read), and why; in_b tells the side. The pair is neither the
  // same nor changed.
  virtual void Damaged(bool /*in_b*/, const TSideItem& /*item*/,
                       const std::string& /*why*/) {}
  virtual void OnlyInB(const TSideItem& /*b*/) {}
  // A file of folder B that is not read, and why (a link leading outside
  // the folder): an entry of its name is only in A.
  virtual void Skipped(const TSideItem& /*b*/, const std::string& /*why*/) {}
};

// How many pairs are the same, how many items differ (each pair or lone item
// once) and how many pairs could not be compared.
struct TDiffSummary {
  uint32_t same = 0;
  uint32_t differ = 0;
  uint32_t damaged = 0;
};

// How one comparison goes: worker threads reading contents (1: none), who
// is told what differs, and the flag that cancels it (nullptr: none).
struct TDiffOptions {
  unsigned workers;
  TDiffObserver& observer;
  const std::atomic<bool>* cancel = nullptr;
};

// Compares archive a with archive b. Names match with either separator and
// without empty or "." parts; on Windows in either case. Entries sharing a
// name are paired in the order they occur. Raises EReadError when a record
// cannot be read, ENameTooLongError for a name longer than a name may be,
// ECancelledError when cancelled.
TDiffSummary CompareArchives(TPodArchive& a, TPodArchive& b, const TDiffOptions& options);

// Compares archive a with the files below folder, as an export of it would
// write them: of entries sharing a name, the last (the one export leaves)
// is paired with the file; a folder entry is the same when the folder is
// there. Links leading outside the folder are not read. Raises as
// CompareArchives, and EOSError when folder is no folder.
TDiffSummary CompareWithFolder(TPodArchive& a, const std::string& folder,
                               const TDiffOptions& options);

// What MakeMod tells besides the comparison's events.
class TModObserver : public TDiffObserver {
 public:
  // An entry of B that differs from A or that A lacks, or one paired with
  // an entry of A of another letter case, that the mod cannot carry, and
  // why; or an entry only in A whose name A holds more than once (a removal
  // by name would take them all).
  virtual void NotCarried(const TSideItem& /*b*/, const std::string& /*why*/) {}
};

struct TModSummary {
  TDiffSummary diff;
  uint32_t carried = 0;      // entries of B written into the folder
  uint32_t removed = 0;      // names of A's entries B lacks, in the list
  uint32_t not_carried = 0;
};

// Compares archive a with archive b (as CompareArchives) and writes the mod
// that makes b's content from a's: every entry of b that differs from a or
// that a lacks, into folder as ExportEntries writes them (so that -a of a
// with the folder replaces and adds them), and the exact names of a's
// entries that b lacks into the text file removed_list (UTF-8, a name a
// line, LF; put in place whole), for a removal by name. Not carried: an
// entry of a name b holds more than once, of a name export refuses, a
// folder entry, or one whose name differs from a's only in letter case.
// Raises as CompareArchives and ExportEntries.
TModSummary MakeMod(TPodArchive& a, TPodArchive& b, const std::string& folder,
                    const std::string& removed_list, TModObserver& observer,
                    const TDiffOptions& options);

// Whether the files at a and b hold the same bytes: the sizes first, then
// the bytes in blocks. False when either cannot be read.
bool SameFiles(const std::string& a, const std::string& b);

}  // namespace Quenzil
