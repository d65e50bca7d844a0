#include "Quenzil.Compare.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "Quenzil.Events.h"
#include "Quenzil.FolderPlan.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"
#include "Quenzil.Workers.h"

namespace Quenzil {

namespace {

// Pairing marks of an entry of A: not paired, or a folder entry whose folder
// is there (B a folder); any other value is the index of its pair in B.
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kFolderThere = UINT32_MAX - 1;

// An item of side B by 96 bits of a hash of its key: 16 bytes.
struct TKeyed {
  std::array<uint32_t, 3> hash;
  uint32_t index;
  bool operator<(const TKeyed& other) const {
    return std::tie(hash, index) < std::tie(other.hash, other.index);
  }
};

// What reading one item's content gave: its SHA-256, or why it could not be
// read whole.
struct TContent {
  std::string digest;
  std::string problem;
};

// One side of a comparison: its items' names, the sizes their contents
// have, and their contents.
class TSide {
 public:
  virtual ~TSide() = default;
  virtual uint32_t Count() const = 0;
  // Item i's name: an entry's bytes, or a file's path below the folder.
  virtual std::string Name(uint32_t i) = 0;
  // The key that pairs item i, called name: the file export would write it
  // to, or with windows the name as Windows compares it.
  virtual std::string Key(const std::string& name, bool windows) const {
    return windows ? WindowsNameKey(name) : EntryFileKey(name);
  }
  // Whether item i is read; when not, why (empty: it is not told at all).
  virtual bool Usable(uint32_t /*i*/, std::string& /*why*/) const { return true; }
  // The size of item i's content, as its record or the file system tells.
  virtual uint64_t Size(uint32_t i) = 0;
  // Reads item i's content; the task runs on any thread.
  virtual std::function<TContent()> Reader(uint32_t i) = 0;
  // An entry's archive and record, for a comparison of stored bytes;
  // nullptr for a file.
  virtual const TPodArchive* Stored(uint32_t /*i*/, TTOC& /*entry*/) { return nullptr; }
};

// Whether two entries are stored the same way with the same bytes: their
// contents are then the same, and neither needs inflating. Any thread.
bool SameStoredBytes(const TPodArchive& a, const TTOC& entry_a, const TPodArchive& b,
                     const TTOC& entry_b) {
  if (IsCompressed(entry_a) != IsCompressed(entry_b) ||
      entry_a.StoredSize != entry_b.StoredSize || entry_a.Size != entry_b.Size ||
      uint64_t{entry_a.DataOffset} + entry_a.StoredSize > a.Size() ||
      uint64_t{entry_b.DataOffset} + entry_b.StoredSize > b.Size())
    return false;
  constexpr size_t kBlock = size_t{256} << 10;
  std::vector<uint8_t> block_a(std::min<size_t>(kBlock, entry_a.StoredSize));
  std::vector<uint8_t> block_b(block_a.size());
  for (uint64_t done = 0; done < entry_a.StoredSize;) {
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(kBlock, entry_a.StoredSize - done));
    if (a.ReadAt(entry_a.DataOffset + done, block_a.data(), count) != count ||
        b.ReadAt(entry_b.DataOffset + done, block_b.data(), count) != count ||
        std::memcmp(block_a.data(), block_b.data(), count) != 0)
      return false;
    done += count;
  }
  return true;
}

// Hashes what read writes into a sink; an error it raises is the problem.
TContent HashOf(const std::function<std::string(Platform::TStream&)>& read) {
  THashSink sink;
  TContent content;
  try {
    content.problem = read(sink);
  } catch (const Platform::Exception& error) {
    content.problem = error.Message();
  }
  content.digest = sink.hash.Digest();
  return content;
}

class TArchiveSide : public TSide {
 public:
  // The pairing makes tables of as many items as there are entries.
  explicit TArchiveSide(TPodArchive& archive) : archive_(archive) {
    archive_.CheckRecords();
  }
  uint32_t Count() const override { return archive_.Count(); }
  std::string Name(uint32_t i) override {
    std::string bytes;
    if (!archive_.NameBytes(archive_.Record(i), bytes)) throw ENameTooLongError();
    return bytes;
  }
  // A folder entry pairs only with a folder entry.
  std::string Key(const std::string& name, bool windows) const override {
    return TSide::Key(name, windows) + (IsFolderName(name) ? "/" : "");
  }
  uint64_t Size(uint32_t i) override {
    const TTOC entry = archive_.Record(i);
    return IsCompressed(entry) ? entry.Size : entry.StoredSize;
  }
  const TPodArchive* Stored(uint32_t i, TTOC& entry) override {
    entry = archive_.Record(i);
    return &archive_;
  }
  std::function<TContent()> Reader(uint32_t i) override {
    const TTOC entry = archive_.Record(i);
    const TPodArchive& archive = archive_;
    return [&archive, entry] {
      return HashOf(
          [&](Platform::TStream& sink) { return ReadContent(archive, entry, sink); });
    };
  }

 private:
  TPodArchive& archive_;
};

class TFolderSide : public TSide {
 public:
  explicit TFolderSide(const std::string& folder)
      : folder_(folder), files_(folder, true) {
    found_.reserve(files_.Count());
    for (uint32_t i = 0; i < files_.Count(); ++i)
      found_.push_back(folder_.Check(files_.Path(i)));
  }
  uint32_t Count() const override { return files_.Count(); }
  std::string Name(uint32_t i) override { return files_.Path(i); }
  bool Usable(uint32_t i, std::string& why) const override {
    if (found_[i] == TReplacementFolder::TFound::kOutside) why = kOutsideLink;
    return found_[i] == TReplacementFolder::TFound::kFile;
  }
  uint64_t Size(uint32_t i) override {
    uint64_t size = 0;
    Platform::FileSize(folder_.Path() + files_.Path(i), size);
    return size;
  }
  std::function<TContent()> Reader(uint32_t i) override {
    return [path = folder_.Path() + files_.Path(i)] {
      return HashOf([&](Platform::TStream& sink) {
        auto file =
            Platform::TFileStream::Open(path, Platform::TFileStream::Share::kDenyWrite);
        sink.CopyFrom(*file, file->GetSize());
        return std::string();
      });
    };
  }
  // Whether the folder entry called name is a folder there.
  bool HasFolder(const std::string& name) const {
    return !IsOutsideName(name) &&
           Platform::PathKind(EntryPathBelow(folder_.Path(), name)) ==
               Platform::TPathKind::kFolder;
  }

 private:
  TReplacementFolder folder_;
  TFolderFiles files_;
  std::vector<TReplacementFolder::TFound> found_;
};

// Which item of B each entry of A is paired with.
struct TPairing {
  std::vector<uint32_t> pair;  // by A's index: B's index, kNone or kFolderThere
  std::vector<bool> by_case;   // paired only with case ignored
  std::vector<bool> taken;     // by B's index: paired
};

// Pairs each entry of A that take_a takes with the first item of B that
// take_b took, is not paired yet and has its key (windows: as Windows
// compares names). A's entries go in their order, or from the last with
// from_end: entries sharing a name pair in the order they occur, or the
// last of them first. B's items are found by wide hashes of their keys, 16
// bytes an item; A's names are read as they come.
void PairByKey(TSide& a, TSide& b, bool windows, bool from_end,
               const std::function<bool(uint32_t, const std::string&)>& take_a,
               const std::function<bool(uint32_t)>& take_b, TPairing& pairing) {
  const TNameHash hash;
  std::vector<TKeyed> items;
  items.reserve(b.Count());
  for (uint32_t j = 0; j < b.Count(); ++j)
    if (take_b(j)) items.push_back({hash.Wide(b.Key(b.Name(j), windows)), j});
  std::sort(items.begin(), items.end());
  for (uint32_t n = 0; n < a.Count(); ++n) {
    const uint32_t i = from_end ? a.Count() - 1 - n : n;
    const std::string name = a.Name(i);
    if (!take_a(i, name)) continue;
    const std::array<uint32_t, 3> wanted = hash.Wide(a.Key(name, windows));
    const auto [first, last] = std::equal_range(
        items.begin(), items.end(), TKeyed{wanted, 0},
        [](const TKeyed& x, const TKeyed& y) { return x.hash < y.hash; });
    // The items of one key are paired in their order: those taken first.
    const auto found = std::partition_point(
        first, last, [&](const TKeyed& item) { return pairing.taken[item.index]; });
    if (found == last) continue;
    // Folder entries pair only with folder entries (their keys say so): a
    // folder entry's content is its being a folder, whatever it stores.
    pairing.pair[i] = IsFolderName(name) ? kFolderThere : found->index;
    pairing.by_case[i] = windows;
    pairing.taken[found->index] = true;
  }
}

// Pairs A's entries with B's items: by their keys as the file system where
// this runs compares names, then, where it tells case apart, the rest with
// case ignored. folder_b, when B is a folder: folder entries are looked up
// there, and entries sharing a name pair from the last.
TPairing Pair(TSide& a, TSide& b, const TFolderSide* folder_b) {
  TPairing pairing;
  pairing.pair.assign(a.Count(), kNone);
  pairing.by_case.assign(a.Count(), false);
  pairing.taken.assign(b.Count(), false);
  auto take_a = [&](uint32_t i, const std::string& name) {
    if (pairing.pair[i] != kNone) return false;
    if (folder_b == nullptr || !IsFolderName(name)) return true;
    if (folder_b->HasFolder(name)) pairing.pair[i] = kFolderThere;
    return false;
  };
  auto take_b = [&](uint32_t j) {
    std::string why;
    return !pairing.taken[j] && b.Usable(j, why);
  };
  // As the file system where this runs compares names, then, where it tells
  // case apart, the rest as Windows does.
  const bool from_end = folder_b != nullptr;
  PairByKey(a, b, false, from_end, take_a, take_b, pairing);
  if (Platform::kCaseSensitiveFileNames)
    PairByKey(a, b, true, from_end, take_a, take_b, pairing);
  return pairing;
}

// Tells what differs, A's entries in order with the contents of same-sized
// pairs read ahead on the workers, then B's items that were not paired.
TDiffSummary Report(TSide& a, TSide& b, const TPairing& pairing,
                    const TDiffOptions& options) {
  TDiffObserver& observer = options.observer;
  TDiffSummary summary;
  const uint32_t count = a.Count();
  auto compared = [&](uint32_t i) {
    const uint32_t j = pairing.pair[i];
    return j < kFolderThere && !pairing.by_case[i] && a.Size(i) == b.Size(j);
  };
  // Entries stored alike with the same bytes need no inflating; otherwise
  // both contents are read and hashed.
  auto read_both = [&](uint32_t i) {
    const uint32_t j = pairing.pair[i];
    TTOC entry_a;
    TTOC entry_b;
    const TPodArchive* archive_a = a.Stored(i, entry_a);
    const TPodArchive* archive_b = b.Stored(j, entry_b);
    return [read_a = a.Reader(i), read_b = b.Reader(j), archive_a, archive_b, entry_a,
            entry_b] {
      if (archive_a != nullptr && archive_b != nullptr &&
          SameStoredBytes(*archive_a, entry_a, *archive_b, entry_b))
        return std::pair(TContent{"stored alike", ""}, TContent{"stored alike", ""});
      return std::pair(read_a(), read_b());
    };
  };
  using TJob = std::future<std::pair<TContent, TContent>>;
  std::deque<std::pair<uint32_t, TJob>> ahead;
  std::unique_ptr<TWorkerPool> pool;
  if (options.workers > 1) pool = std::make_unique<TWorkerPool>(options.workers);
  const size_t most = size_t{options.workers} * 4;
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CheckCancel(options.cancel);
    for (next = std::max(next, i + 1); pool && ahead.size() < most && next < count;
         ++next)
      if (compared(next)) ahead.emplace_back(next, pool->Submit(read_both(next)));
    const uint32_t j = pairing.pair[i];
    if (j == kFolderThere) {
      ++summary.same;
      continue;
    }
    const TSideItem item{i, a.Name(i)};
    if (j == kNone) {
      observer.OnlyInA(item);
      ++summary.differ;
      continue;
    }
    const TSideItem other{j, b.Name(j)};
    if (pairing.by_case[i]) {
      observer.CaseDiffers(item, other);
      ++summary.differ;
      continue;
    }
    if (!compared(i)) {
      observer.Changed(item, other);
      ++summary.differ;
      continue;
    }
    std::pair<TContent, TContent> contents;
    if (!ahead.empty() && ahead.front().first == i) {
      contents = ahead.front().second.get();
      ahead.pop_front();
    } else {
      contents = read_both(i)();
    }
    const auto& [in_a, in_b] = contents;
    if (!in_a.problem.empty() || !in_b.problem.empty()) {
      if (!in_a.problem.empty()) observer.Damaged(false, item, in_a.problem);
      if (!in_b.problem.empty()) observer.Damaged(true, other, in_b.problem);
      ++summary.damaged;
    } else if (in_a.digest == in_b.digest) {
      ++summary.same;
    } else {
      observer.Changed(item, other);
      ++summary.differ;
    }
  }
  for (uint32_t j = 0; j < b.Count(); ++j) {
    if (pairing.taken[j]) continue;
    CheckCancel(options.cancel);
    std::string why;
    if (b.Usable(j, why)) {
      observer.OnlyInB({j, b.Name(j)});
      ++summary.differ;
    } else if (!why.empty()) {
      observer.Skipped({j, b.Name(j)}, why);
    }
  }
  return summary;
}

}  // namespace

bool SameFiles(const std::string& a, const std::string& b) {
  try {
    using Platform::TFileStream;
    auto file_a = TFileStream::Open(a, TFileStream::Share::kDenyWrite);
    auto file_b = TFileStream::Open(b, TFileStream::Share::kDenyWrite);
    uint64_t left = file_a->GetSize();
    if (file_b->GetSize() != left) return false;
    constexpr size_t kBlock = size_t{1} << 20;
    std::vector<uint8_t> block_a(kBlock);
    std::vector<uint8_t> block_b(kBlock);
    while (left > 0) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
      if (file_a->Read(block_a.data(), count) != count ||
          file_b->Read(block_b.data(), count) != count ||
          std::memcmp(block_a.data(), block_b.data(), count) != 0)
        return false;
      left -= count;
    }
    return true;
  } catch (const Platform::Exception&) {
    return false;
  }
}

TDiffSummary CompareArchives(TPodArchive& a, TPodArchive& b,
                             const TDiffOptions& options) {
  TArchiveSide side_a(a);
  TArchiveSide side_b(b);
  const TPairing pairing = Pair(side_a, side_b, nullptr);
  return Report(side_a, side_b, pairing, options);
}

TDiffSummary CompareWithFolder(TPodArchive& a, const std::string& folder,
                               const TDiffOptions& options) {
  TArchiveSide side_a(a);
  TFolderSide side_b(folder);
  const TPairing pairing = Pair(side_a, side_b, &side_b);
  return Report(side_a, side_b, pairing, options);
}

namespace {

// The comparison's events passed on, and what the mod carries gathered.
class TModGatherer : public TDiffObserver {
 public:
  TModGatherer(TPodArchive& a, TPodArchive& b, TModObserver& observer,
               std::vector<std::string>& removed)
      : observer_(observer), removed_(removed) {
    LastOfTheirFiles(a, &shared_a_);
    LastOfTheirFiles(b, &shared_b_);
  }
  void Changed(const TSideItem& a, const TSideItem& b) override {
    observer_.Changed(a, b);
    Carry(b);
  }
  void OnlyInA(const TSideItem& a) override {
    observer_.OnlyInA(a);
    // (a removal by name would take every entry of the name)
    if (shared_a_[a.index])
      NotCarried(a, "the archive holds its name more than once");
    else
      removed_.push_back(a.name);
  }
  void CaseDiffers(const TSideItem& a, const TSideItem& b) override {
    observer_.CaseDiffers(a, b);
    NotCarried(b, "its name differs from " + ShownName(a.name) + " only in letter case");
  }
  void Damaged(bool in_b, const TSideItem& item, const std::string& why) override {
    observer_.Damaged(in_b, item, why);
  }
  void OnlyInB(const TSideItem& b) override {
    observer_.OnlyInB(b);
    Carry(b);
  }
  void Skipped(const TSideItem& b, const std::string& why) override { observer_.Skipped(b, why); }

  std::vector<uint32_t> carried;
  uint32_t not_carried = 0;

 private:
  void Carry(const TSideItem& b) {
    const std::string why = !Platform::IsValidUtf8(b.name) ? "the name is not valid UTF-8"
                            : IsFolderName(b.name)         ? "a folder entry"
                            : shared_b_[b.index]           ? "the archive holds its name more than once"
                                                           : NameRefusal(b.name);
    if (why.empty())
      carried.push_back(b.index);
    else
      NotCarried(b, why);
  }
  void NotCarried(const TSideItem& b, const std::string& why) {
    observer_.NotCarried(b, why);
    ++not_carried;
  }

  TModObserver& observer_;
  std::vector<std::string>& removed_;
  // By index: whether another entry of the archive has the name's file.
  std::vector<bool> shared_a_;
  std::vector<bool> shared_b_;
};

}  // namespace

TModSummary MakeMod(TPodArchive& a, TPodArchive& b, const std::string& folder,
                    const std::string& removed_list, TModObserver& observer,
                    const TDiffOptions& options) {
  std::vector<std::string> removed;
  TModGatherer gatherer(a, b, observer, removed);
  TModSummary summary;
  summary.diff = CompareArchives(a, b, {options.workers, gatherer, options.cancel});
  TObserver quiet;
  ExportEntries(b, folder, gatherer.carried, {options.workers, quiet, options.cancel});
  auto list = Platform::TFileStream::CreateBeside(removed_list);
  for (const std::string& name : removed) {
    list->Write(name.data(), name.size());
    list->Write("\n", 1);
  }
  list->RenameOver(removed_list);
  summary.carried = static_cast<uint32_t>(gatherer.carried.size());
  summary.removed = static_cast<uint32_t>(removed.size());
  summary.not_carried = gatherer.not_carried;
  return summary;
}

}  // namespace Quenzil
