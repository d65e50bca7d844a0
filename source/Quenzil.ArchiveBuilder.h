// The archive builder: a new archive written from a source archive and a
// plan that tells, for each of the source's entries, whether it is kept,
// takes a file's content, is renamed or removed, and which files are added
// after them. The new archive takes the place of its path only when
// complete, whatever ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform.h"
#include "Quenzil.Events.h"
#include "Quenzil.ArchiveWriter.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Raised when a file that an entry is made of ended early, held more bytes
// than its size, or changed its size or time of last write while it was
// read: another program was writing it.
class EChangedWhileReadError : public Platform::Exception {
 public:
  explicit EChangedWhileReadError(const std::string& path);
};

// Raised when the new archive's path is, links followed, the archive being
// read.
class EOwnOutputError : public Platform::Exception {
 public:
  explicit EOwnOutputError(const std::string& path);
};

// Raised when an entry's name lies partly outside the names table (a new
// archive, which carries the table, would give the entry another name).
class ENameOutsideTableError : public Platform::Exception {
 public:
  explicit ENameOutsideTableError(uint32_t index);
};

// What becomes of one entry of the source: removed, or written with the
// content of a file in place of its stored bytes (deflated when the entry
// is compressed; the stored bytes kept when the file holds the entry's
// content already), under another name, or both. A plan that did not use a
// file it could have tells which, and why, in skipped and why.
struct TEntryAction {
  bool remove = false;
  std::string replacement;  // a file's path; empty: the stored bytes are kept
  std::string rename;       // the new name; empty: the name is kept
  std::string skipped;
  std::string why;
};

// A file added after the source's entries, and its entry's name.
struct TAddition {
  std::string path;
  std::string name;
};

// The plan of a new archive.
class TBuildPlan {
 public:
  virtual ~TBuildPlan() = default;
  // What becomes of entry index, with its record and name. Asked in index
  // order at each entry's turn, and before that for the entries that work
  // ahead is planned for: the answers must agree.
  virtual TEntryAction Action(uint32_t index, const TTOC& entry) const = 0;
  // Entry index, called name, was written or removed as action says.
  virtual void Written(uint32_t /*index*/, const std::string& /*name*/,
                       const TEntryAction& /*action*/) {}
  // Once the source's entries are written: how many files are added after
  // them (the files not used are told to observer).
  virtual uint32_t PrepareAdditions(TObserver& /*observer*/) { return 0; }
  // The k-th file added, from 0.
  virtual TAddition Addition(uint32_t /*k*/) const { return {}; }
  // Whether any entry is removed or renamed: the names table is then
  // written anew, holding only the names in use; otherwise the source's is
  // copied as it is, with the added names after it.
  virtual bool RewritesNames() const { return false; }
};

// A plan made edit by edit (every entry kept unless told otherwise), as a
// window makes it.
class TEditPlan : public TBuildPlan {
 public:
  void Replace(uint32_t index, const std::string& path);
  void Rename(uint32_t index, const std::string& name);
  void Remove(uint32_t index);
  // Forgets the edits of entry index.
  void Keep(uint32_t index);
  void Add(const std::string& path, const std::string& name);

  TEntryAction Action(uint32_t index, const TTOC& entry) const override;
  uint32_t PrepareAdditions(TObserver& observer) override;
  TAddition Addition(uint32_t k) const override { return added_[k]; }
  bool RewritesNames() const override;

 private:
  std::vector<std::pair<uint32_t, TEntryAction>> edits_;  // by index
  std::vector<TAddition> added_;
  TEntryAction& EditOf(uint32_t index);
};

// What a build does with each of the source's entries, and with each file
// it adds: the one description of a plan that the build, its dry runs and
// -n tell.
enum class TVerdict : uint8_t {
  kCopy,     // no file for it: its stored bytes are copied
  kReplace,  // its file's content takes the place of its bytes
  kKeep,     // its file holds its content: its stored bytes are kept
  kRemove,   // left out
  kAdd,      // a file added after the source's entries
};

// The verdict of an entry that action says what becomes of; same: whether
// its file holds the entry's content (asked only when it has one).
TVerdict VerdictOf(const TEntryAction& action, const std::function<bool()>& same);

// What a build did with the source's entries, and how many files it added.
struct TBuildSummary {
  uint32_t replaced = 0;
  uint32_t kept = 0;
  uint32_t copied = 0;
  uint32_t removed = 0;
  uint32_t added = 0;
  void Count(TVerdict verdict);
};

// An entry, or a file added, as DescribePlan tells it.
struct TPlanned {
  TVerdict verdict;
  uint32_t index;               // the entry's, or k for the k-th file added
  uint32_t count;               // the source's entries, or the files added
  const TTOC* entry;            // the entry's record and name; nullptr for a file
  const TEntryAction* action;   // what the plan said of the entry; nullptr for a file
  const TAddition* addition;    // the file added; nullptr for an entry
};

// Writes the new archive that plan makes of source at path, through a file
// of its own beside it that takes the place of path only when complete:
// whatever ends the run, path is what it was before. The new file lets no
// more people read it than the source does, or the file it replaces. Raises
// EOwnOutputError
// before anything is written when path is the source, EArchiveLimitError,
// ENameOutsideTableError for a kept name that lies outside the names table,
// the first error of reading or writing, ECancelledError when cancelled.
TBuildSummary BuildArchive(TPodArchive& source, const std::string& source_path,
                           TBuildPlan& plan, const std::string& path,
                           const TRunOptions& options);

// Raised when the archive to be put in place is a link.
class ELinkedArchiveError : public Platform::Exception {
 public:
  ELinkedArchiveError(const std::string& path, const std::string& target);
};

// Raised when the file to be put in the archive's place is a link, or the
// archive itself under another name (a hard link).
class ENewIsArchiveError : public Platform::Exception {
 public:
  ENewIsArchiveError(const std::string& new_path, const std::string& path);
};

// Raised when a rename that the system took for done did not put the file
// in place.
class ENotPutInPlaceError : public Platform::Exception {
 public:
  ENotPutInPlaceError(const std::string& new_path, const std::string& path);
};

// Puts the file at new_path in the place of the archive at path. When
// nothing is at backup, the archive is first renamed to it, so that the
// archive as it first came is kept; if the second rename fails, the first is
// undone. Nothing is copied. Returns whether the backup was made once the
// file is in place; raises ELinkedArchiveError, naming its target, when path
// is a link, and ENewIsArchiveError, before anything is renamed, when
// new_path is a link or another name of the archive.
bool PutInPlace(const std::string& path, const std::string& new_path,
                const std::string& backup);
// Raises ENewIsArchiveError when new_path is a link or another name of the
// archive at path: what PutInPlace checks before anything is renamed.
void CheckNewIsNotArchive(const std::string& path, const std::string& new_path);

// Walks source as BuildArchive does, writing nothing: tells each every entry
// in index order with the verdict its build would have (its file compared
// with it as the build compares it, unless compare is false: then every
// entry with a file is kReplace), telling the plan it was written; then,
// with the files not used told to observer, every file added. Returns the
// summary the build would.
TBuildSummary DescribePlan(TPodArchive& source, TBuildPlan& plan, TObserver& observer,
                           const std::function<void(const TPlanned&)>& each,
                           bool compare = true);

}  // namespace Quenzil
