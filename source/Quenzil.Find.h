// Finding a text inside entries' contents: the inflated content of each
// entry is searched as it is read, never held whole, for the text's UTF-8
// bytes and, in a text entry (no zero byte in its first MiB), for its bytes
// in the Windows Latin code page (1252) too; letters in either case by
// Unicode's simple case mapping, as the patterns take them, when asked.
// Occurrences are counted without overlapping; where the two encodings'
// bytes are the same they are counted once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Raised for a text that cannot be searched for (an empty one).
class EFindTextError : public Platform::Exception {
 public:
  EFindTextError() : Exception("The text to find is empty", "EFindTextError") {}
};

// The text, prepared once for any number of contents; any thread may search
// with it at once.
class TTextFinder {
 public:
  TTextFinder(const std::string& text, bool ignore_case);
  ~TTextFinder();
  TTextFinder(const TTextFinder&) = delete;
  TTextFinder& operator=(const TTextFinder&) = delete;
  const std::string& Text() const { return text_; }

  struct TNeedle;
  const std::vector<TNeedle>& Needles() const { return needles_; }
  // A character's fold, when letters match in either case.
  char32_t Fold(char32_t c) const;
  bool IgnoresCase() const { return !folds_.empty(); }

 private:
  std::string text_;
  std::vector<TNeedle> needles_;  // UTF-8's, then the code page's when it differs
  std::vector<char32_t> folds_;   // the Basic Multilingual Plane's folds
};

// A matching line of a text entry: its number from 1, and its first bytes
// as stored (up to kFoundLineBytes, the end of line left off).
struct TFoundLine {
  uint64_t number;
  std::string bytes;
};
inline constexpr size_t kFoundLineBytes = 1024;

// A content searched as it is written: a sink for ReadContent. With lines,
// the text entry's matching lines are gathered up to line_budget bytes (or,
// with each_line, given to it as they are found instead).
class TContentSearch : public Platform::TStream {
 public:
  TContentSearch(const TTextFinder& finder, bool lines, size_t line_budget = SIZE_MAX,
                 std::function<void(const TFoundLine&)> each_line = nullptr,
                 uint32_t most_lines = UINT32_MAX);
  ~TContentSearch() override;
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override;
  uint64_t GetPosition() const override { return size_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return size_; }
  // Ends the search: what is left unscanned is scanned.
  void Finish();
  uint64_t Count() const;
  bool IsText() const;
  // The lines gathered, and whether some were left out past the budget.
  std::vector<TFoundLine>& Lines();
  bool LinesLeftOut() const;

 private:
  struct TState;
  void Scan(bool final);
  std::unique_ptr<TState> state_;
  uint64_t size_ = 0;
};

// Line bytes as text to show: UTF-8 as it stands, a line that is not UTF-8
// read in the Windows Latin code page; stray bytes as ShownName gives them;
// cut at kShownLineCharacters characters.
inline constexpr size_t kShownLineCharacters = 200;
std::string ShownLine(const std::string& bytes);

// What a search of an archive tells, in index order, on the thread that
// runs it.
class TFindObserver {
 public:
  virtual ~TFindObserver() = default;
  // Entry index holds the text count times (count > 0); with lines, its
  // matching lines follow, then FoundEnd.
  virtual void Found(uint32_t index, const std::string& name_bytes, uint64_t count) = 0;
  virtual void Line(const TFoundLine& /*line*/) {}
  virtual void FoundEnd() {}
  // Entry index's content cannot be read whole, and why; the search goes on.
  virtual void Damaged(uint32_t index, const std::string& name_bytes, const std::string& why) = 0;
  // Progress: entries searched so far, of those wanted.
  virtual void Searched(uint32_t /*index*/) {}
};

struct TFindOptions {
  bool lines = false;
  // With lines, at most this many of an entry's (a window's list shows the
  // first alone).
  uint32_t most_lines = UINT32_MAX;
  unsigned workers = 1;
  const std::atomic<bool>* cancel = nullptr;
};

struct TFindSummary {
  uint32_t searched = 0;
  uint32_t found = 0;
  uint32_t damaged = 0;
};

// Searches the entries that wanted takes (all when it is empty; it is given
// the name's bytes), read once each on the worker threads ahead of their
// turn, within kAheadLimits (the lines waiting to be told included: an
// entry with more is searched again at its turn, its lines told as they
// are found). Raises EReadError when a record cannot be read,
// ENameTooLongError for a name longer than a name may be, ECancelledError.
TFindSummary FindInEntries(TPodArchive& archive, const TTextFinder& finder,
                           const TFindOptions& options,
                           const std::function<bool(uint32_t, const std::string&)>& wanted,
                           TFindObserver& observer);

}  // namespace Quenzil
