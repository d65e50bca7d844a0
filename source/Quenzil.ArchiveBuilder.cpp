#include "Quenzil.ArchiveBuilder.h"

#include <algorithm>
#include <future>
#include <optional>

#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"
#include "Quenzil.Workers.h"

namespace Quenzil {

EChangedWhileReadError::EChangedWhileReadError(const std::string& path)
    : Exception(Platform::Quoted(Platform::ExpandFileName(path)) +
                    " changed while it was read",
                "EChangedWhileReadError") {}

EOwnOutputError::EOwnOutputError(const std::string& path)
    : Exception(std::string(Platform::kCannotCreateFile) + " \"" +
                    Platform::ExpandFileName(path) +
                    "\". It is the archive being read: nothing was written",
                "EOwnOutputError") {}

ENameOutsideTableError::ENameOutsideTableError(uint32_t index)
    : Exception("The name of entry " + std::to_string(index + 1) +
                    " lies partly outside the names table: a new archive would change "
                    "it, so none is written",
                "ENameOutsideTableError") {}

ELinkedArchiveError::ELinkedArchiveError(const std::string& path,
                                         const std::string& target)
    : Exception("The archive \"" + Platform::ExpandFileName(path) + "\" is a link to \"" +
                    target + "\": nothing was renamed",
                "ELinkedArchiveError") {}

ENewIsArchiveError::ENewIsArchiveError(const std::string& new_path,
                                       const std::string& path)
    : Exception(Platform::Quoted(new_path) + " is a link or another name of " +
                    Platform::Quoted(path) + ": nothing was renamed",
                "ENewIsArchiveError") {}

ENotPutInPlaceError::ENotPutInPlaceError(const std::string& new_path,
                                         const std::string& path)
    : Exception(Platform::Quoted(new_path) + " did not take the place of " +
                    Platform::Quoted(path),
                "ENotPutInPlaceError") {}

void CheckNewIsNotArchive(const std::string& path, const std::string& new_path) {
  // A .NEW that is a link, or the archive under another name, would take the
  // archive's place with a link to itself, or with nothing.
  if (Platform::PathKind(new_path) == Platform::TPathKind::kLink ||
      Platform::IsSameFile(new_path, path))
    throw ENewIsArchiveError(new_path, path);
}

bool PutInPlace(const std::string& path, const std::string& new_path,
                const std::string& backup) {
  const Platform::TPathKind kind = Platform::PathKind(path);
  if (kind == Platform::TPathKind::kLink)
    throw ELinkedArchiveError(path, Platform::ResolvedPath(path));
  CheckNewIsNotArchive(path, new_path);
  Platform::TFileId renamed;
  const bool known = Platform::IdentifyFile(new_path, renamed, false);
  bool backed_up = false;
  if (kind != Platform::TPathKind::kNothing &&
      Platform::PathKind(backup) == Platform::TPathKind::kNothing) {
    Platform::RenameFile(path, backup, false);
    backed_up = true;
  }
  Platform::OnError(
      [&] {
        Platform::RenameFile(new_path, path, true);
        // A system may take a rename for done without doing it.
        Platform::TFileId now;
        if (known && (!Platform::IdentifyFile(path, now, false) || now != renamed))
          throw ENotPutInPlaceError(new_path, path);
      },
      [&] {
        if (backed_up && Platform::PathKind(path) == Platform::TPathKind::kNothing)
          Platform::RenameFile(backup, path, false);
      });
  return backed_up;
}

// ---------------------------------------------------------------------------
// Plans

TEntryAction& TEditPlan::EditOf(uint32_t index) {
  auto it = std::lower_bound(edits_.begin(), edits_.end(), index,
                             [](const auto& edit, uint32_t i) { return edit.first < i; });
  if (it == edits_.end() || it->first != index) it = edits_.insert(it, {index, {}});
  return it->second;
}

void TEditPlan::Replace(uint32_t index, const std::string& path) {
  EditOf(index).replacement = path;
}

void TEditPlan::Rename(uint32_t index, const std::string& name) {
  EditOf(index).rename = name;
}

void TEditPlan::Remove(uint32_t index) { EditOf(index).remove = true; }

void TEditPlan::Keep(uint32_t index) {
  std::erase_if(edits_, [&](const auto& edit) { return edit.first == index; });
}

void TEditPlan::Add(const std::string& path, const std::string& name) {
  added_.push_back({path, name});
}

TEntryAction TEditPlan::Action(uint32_t index, const TTOC&) const {
  auto it = std::lower_bound(edits_.begin(), edits_.end(), index,
                             [](const auto& edit, uint32_t i) { return edit.first < i; });
  return it != edits_.end() && it->first == index ? it->second : TEntryAction();
}

uint32_t TEditPlan::PrepareAdditions(TObserver&) {
  return static_cast<uint32_t>(added_.size());
}

bool TEditPlan::RewritesNames() const {
  return std::any_of(edits_.begin(), edits_.end(), [](const auto& edit) {
    return edit.second.remove || !edit.second.rename.empty();
  });
}

// ---------------------------------------------------------------------------
// The build

namespace {

// Replacements up to this size are deflated into memory; larger ones into a
// scratch file.
constexpr uint64_t kInMemoryReplacement = uint64_t{4} << 20;

// The work ahead of a build. Its memory is deflated replacements waiting for
// their turn, each at most its file's size and mostly far less: while one
// large replacement is deflated, the other workers go on with many small
// ones after it rather than wait. Within the program's memory bound with
// all of it held, the replacements incompressible.
constexpr TAheadLimits kBuildAhead = {uint64_t{32} << 20, 512, 4};

// A file that an entry is made of, read once from its start to the size it
// had when opened: a file that ends early, still holds bytes past that size,
// or whose size, time of last write or identity changed by the end of the
// read (another program writing it meanwhile) ends the run, rather than
// giving an entry that records another length than it holds.
class TSourceFile {
 public:
  // expected: the state the file had when it was read before, if it was.
  explicit TSourceFile(std::string path, const Platform::TFileState* expected = nullptr)
      : path_(std::move(path)),
        file_(Platform::TFileStream::Open(path_, Platform::TFileStream::Share::kDenyWrite)),
        state_(file_->State()) {
    if (expected != nullptr && !(*expected == state_)) throw EChangedWhileReadError(path_);
    if (state_.size > UINT32_MAX) throw EArchiveLimitError();
  }
  Platform::TFileStream& File() { return *file_; }
  const Platform::TFileState& State() const { return state_; }
  uint64_t Size() const { return state_.size; }
  // Runs read, which reads the file's Size() bytes from its start, and
  // checks that the file still is what it was.
  template <class Read>
  void ReadAll(Read read) {
    file_->SetPosition(0);
    try {
      read();
    } catch (const Platform::EReadError&) {
      if (Changed()) throw EChangedWhileReadError(path_);
      throw;
    }
    if (Changed()) throw EChangedWhileReadError(path_);
  }

 private:
  bool Changed() const {
    uint8_t past = 0;
    return file_->ReadAt(state_.size, &past, 1) != 0 || !(file_->State() == state_);
  }
  std::string path_;
  std::unique_ptr<Platform::TFileStream> file_;
  Platform::TFileState state_;
};

// A replacement deflated ahead: its length and its zlib stream, in memory or,
// when large, in a scratch file beside the new archive; and the state of the
// file it was read from.
struct TDeflated {
  std::string path;
  uint64_t size = 0;
  Platform::TFileState state;
  Platform::TMemoryStream memory;
  std::unique_ptr<Platform::TFileStream> spill;
  uint64_t Stored() const {
    return spill != nullptr ? spill->GetSize() : memory.GetSize();
  }
};

TDeflated DeflateReplacement(const std::string& path, const std::string& spill_near,
                             const std::atomic<bool>* cancel) {
  TDeflated deflated;
  deflated.path = path;
  TSourceFile src(path);
  deflated.size = src.Size();
  deflated.state = src.State();
  if (deflated.size <= kInMemoryReplacement) {
    // All the room the stream may take, at once: growing would hold two
    // copies for a while.
    deflated.memory.Reserve(static_cast<size_t>(ZCompressedBound(deflated.size)));
    TCancellable sink(deflated.memory, cancel);
    src.ReadAll([&] { ZCompressStream(src.File(), deflated.size, sink); });
  } else {
    deflated.spill = Platform::TFileStream::CreateTemporary(spill_near);
    TCancellable sink(*deflated.spill, cancel);
    src.ReadAll([&] { ZCompressStream(src.File(), deflated.size, sink); });
  }
  return deflated;
}

// Appends the file at path as it stands to output; returns its length. With
// expected, the file must still be as it was then.
uint64_t StoreFile(const std::string& path, TArchiveWriter& output,
                   const Platform::TFileState* expected = nullptr) {
  TSourceFile src(path, expected);
  src.ReadAll([&] { output.CopyFrom(src.File(), src.Size()); });
  return src.Size();
}

// Bytes gathered while the entries are written (the new TOC, 24 bytes an
// entry, and new names): in memory up to a fixed size, in a scratch file
// beyond it, so that memory does not grow with the entry count.
class TSpool {
 public:
  explicit TSpool(std::string spill_near) : spill_near_(std::move(spill_near)) {}
  void Add(const void* bytes, size_t count) {
    memory_.Write(bytes, count);
    if (memory_.GetSize() >= kInMemory) Spill();
  }
  void Add(const TTOC& entry) {
    WriteTocEntry(memory_, entry);
    if (memory_.GetSize() >= kInMemory) Spill();
  }
  uint64_t Size() const {
    return memory_.GetSize() + (spill_ != nullptr ? spill_->GetSize() : 0);
  }
  void WriteTo(Platform::TStream& output) {
    if (spill_ == nullptr) {
      output.CopyAll(memory_);
      return;
    }
    Spill();
    spill_->SetPosition(0);
    output.CopyFrom(*spill_, spill_->GetSize());
  }

 private:
  static constexpr size_t kInMemory = size_t{1} << 20;
  void Spill() {
    if (spill_ == nullptr) spill_ = Platform::TFileStream::CreateTemporary(spill_near_);
    spill_->Write(memory_.Memory(), memory_.GetSize());
    memory_.SetSize(0);
    memory_.SetPosition(0);
  }
  std::string spill_near_;
  Platform::TMemoryStream memory_;
  std::unique_ptr<Platform::TFileStream> spill_;
};

// One build: the source, the plan, the new file and what is gathered for
// its TOC and names.
struct TBuild {
  TPodArchive& source;
  TBuildPlan& plan;
  const std::string& path;
  const TRunOptions& options;
  TArchiveWriter& output;
  TSpool toc;
  // The names written anew (all of them when the plan rewrites names, else
  // the added ones after the source's table).
  TSpool names;
  bool rewrite;
  uint32_t count = 0;  // entries written
  // The last entry written with its own name kept: where its name was in
  // the source and is in the new table, so that entries sharing one name go
  // on sharing it.
  std::optional<std::pair<uint32_t, uint32_t>> shared_name;
  uint64_t done = 0;
  uint64_t total = 0;
  TBuildSummary summary;
};

// A replacement's work, done ahead when it can be: whether the file holds
// the entry's content, and when not, for a compressed entry, the file
// deflated.
struct TReplacementWork {
  std::string path;
  bool same = false;
  TDeflated deflated;
};

TReplacementWork PrepareReplacement(const TPodArchive& archive, const TTOC& entry,
                                    const std::string& path,
                                    const std::string& spill_near,
                                    const std::atomic<bool>* cancel,
                                    bool differs = false) {
  TReplacementWork work;
  work.path = path;
  work.same = !differs && SameContent(archive, entry, path);
  if (!work.same && IsCompressed(entry))
    work.deflated = DeflateReplacement(path, spill_near, cancel);
  return work;
}

// What comparing a file with an entry holds in memory at most.
uint64_t CompareCost(const TTOC& entry) {
  const uint64_t hint = IsCompressed(entry) ? WholeSizeHint(entry) : 0;
  return hint != 0 ? entry.StoredSize + hint : uint64_t{256} << 10;
}

// Writes a replacement deflated, and sets the entry's sizes.
void WriteDeflated(TTOC& entry, TDeflated deflated, TArchiveWriter& output) {
  entry.Size = static_cast<uint32_t>(deflated.size);
  entry.StoredSize = static_cast<uint32_t>(deflated.Stored());
  if (deflated.spill != nullptr) {
    deflated.spill->SetPosition(0);
    output.CopyFrom(*deflated.spill, deflated.spill->GetSize());
  } else {
    output.Write(deflated.memory.Memory(), deflated.memory.GetSize());
  }
}

// The offset in the new names table of an entry called name (a new name
// when renamed), added to the table unless it shares the name written last.
uint32_t NewNameOffset(const TTOC& entry, const std::string& name, bool renamed,
                       TBuild& build) {
  if (!renamed && build.shared_name && build.shared_name->first == entry.NameOffset)
    return build.shared_name->second;
  const uint64_t offset = build.names.Size();
  if (offset + name.size() + 1 > UINT32_MAX) throw EArchiveLimitError();
  build.names.Add(name.data(), name.size());
  build.names.Add("", 1);
  if (!renamed)
    build.shared_name.emplace(entry.NameOffset, static_cast<uint32_t>(offset));
  return static_cast<uint32_t>(offset);
}

// Writes one entry of the source into the new archive, padded to 16, as
// action says: the replacement's content (deflated when the entry is
// compressed), unless it equals the entry's, or the stored bytes. job holds
// the replacement's work when it was done ahead.
void BuildEntry(TTOC entry, const TEntryAction& action,
                std::optional<std::future<TReplacementWork>> job, TBuild& build) {
  TArchiveWriter& output = build.output;
  TReplacementWork work = job ? job->get() : TReplacementWork();
  if (!action.replacement.empty() && work.path != action.replacement) {
    work = PrepareReplacement(build.source, entry, action.replacement, build.path,
                              build.options.cancel);
  }
  const TVerdict verdict = VerdictOf(action, [&] { return work.same; });
  build.summary.Count(verdict);
  if (verdict == TVerdict::kReplace) {
    entry.DataOffset = output.Offset();
    if (IsCompressed(entry)) {
      WriteDeflated(entry, std::move(work.deflated), output);
    } else {
      entry.Size = static_cast<uint32_t>(StoreFile(action.replacement, output));
      entry.StoredSize = entry.Size;
    }
  } else {
    const uint32_t source_offset = entry.DataOffset;
    entry.DataOffset = output.Offset();
    output.AppendRange(build.source.File(), source_offset, entry.StoredSize);
  }
  output.AppendPadding((16 - entry.StoredSize % 16) % 16);
  if (build.rewrite) {
    const bool renamed = !action.rename.empty();
    entry.NameOffset =
        NewNameOffset(entry, renamed ? action.rename : entry.Name, renamed, build);
  }
  build.toc.Add(entry);
  ++build.count;
}

// Appends the file of addition as a new entry: zlib level 9 when that is
// smaller than the file, as it is otherwise.
void AddEntry(const TAddition& addition, TBuild& build) {
  TArchiveWriter& output = build.output;
  TTOC entry;
  const uint64_t name_offset =
      (build.rewrite ? 0 : uint64_t{build.source.Header().NamesSize}) +
      build.names.Size();
  if (name_offset > UINT32_MAX) throw EArchiveLimitError();
  entry.NameOffset = static_cast<uint32_t>(name_offset);
  entry.DataOffset = output.Offset();
  TDeflated deflated =
      DeflateReplacement(addition.path, build.path, build.options.cancel);
  entry.Size = static_cast<uint32_t>(deflated.size);
  if (deflated.Stored() < deflated.size) {
    entry.Compression = kZlibCompression;
    WriteDeflated(entry, std::move(deflated), output);
  } else {
    // Stored as it is: the file read again must be the one deflated.
    StoreFile(addition.path, output, &deflated.state);
    entry.StoredSize = entry.Size;
  }
  output.AppendPadding((16 - entry.StoredSize % 16) % 16);
  build.toc.Add(entry);
  build.names.Add(addition.name.data(), addition.name.size());
  build.names.Add("", 1);
  ++build.count;
}

// Writes the new TOC and names table after the entries, and the header's
// fields that changed.
void WriteTocAndNames(TBuild& build) {
  TArchiveWriter& output = build.output;
  const TPOD& pod = build.source.Header();
  const uint32_t toc_offset = output.Offset();
  build.toc.WriteTo(output);
  uint64_t names_size = build.names.Size();
  if (!build.rewrite) {
    // A table that the archive does not hold is a read error, whatever its
    // size.
    build.source.CheckRange(pod.NamesOffset, pod.NamesSize);
    build.source.File().SetPosition(pod.NamesOffset);
    output.CopyFrom(build.source.File(), pod.NamesSize);
    names_size += pod.NamesSize;
  }
  build.names.WriteTo(output);
  output.SetPosition(12);
  WriteUInt32(output, toc_offset);
  if (build.rewrite || build.count != pod.FileCount) {
    output.SetPosition(4);
    WriteUInt32(output, build.count);
    output.SetPosition(16);
    WriteUInt32(output, static_cast<uint32_t>(names_size));
  }
}

// The stored bytes of the source's entries, as far as their records can be
// read: the progress's total before files are added.
uint64_t StoredTotal(TPodArchive& source) {
  uint64_t total = 0;
  TTOC entry;
  for (uint32_t i = 0; i < source.Count() && source.PeekRecord(i, entry); ++i)
    total += entry.StoredSize;
  return total;
}

// Writes the source's entries, then the added ones, then the TOC and names.
void BuildEntries(TBuild& build) {
  TPodArchive& source = build.source;
  const TRunOptions& options = build.options;
  TArchiveWriter& output = build.output;
  source.File().SetPosition(0);
  output.CopyFrom(source.File(), kHeaderSize);
  // The total costs a pass over the records: only when progress is told.
  const bool progress = options.observer.WantsProgress();
  if (progress) build.total = StoredTotal(source);

  // Replacements are compared with their entries, and deflated when they
  // differ and the entry is compressed, ahead on the workers.
  TAhead<TReplacementWork> ahead(options.workers, kBuildAhead);
  auto plan_ahead = [&](uint32_t index, const TTOC& peeked) {
    const TEntryAction action = build.plan.Action(index, peeked);
    uint64_t size = 0;
    if (action.remove || action.replacement.empty() ||
        !Platform::FileSize(action.replacement, size))
      return true;
    // A large one is deflated into a scratch file, started before the work
    // queued ahead of it (it holds no memory, and would else be begun only
    // at its turn, one core alone at the end). A file that surely
    // differs (its size, its first bytes) is not compared, and costs no
    // memory for it.
    const bool scratch = IsCompressed(peeked) && size > kInMemoryReplacement;
    const bool differs = SurelyDiffers(source, peeked, action.replacement);
    // What a deflated replacement holds until it is written (the deflater's
    // own state is a worker's, while it works).
    const uint64_t cost = (differs ? 0 : CompareCost(peeked)) +
                          (IsCompressed(peeked) && !scratch ? ZCompressedBound(size) : 0);
    if (!ahead.Room(cost, scratch)) return false;
    ahead.Add(index, cost, scratch,
              [&archive = source, peeked, path = action.replacement,
               spill_near = build.path, cancel = options.cancel, differs] {
                return PrepareReplacement(archive, peeked, path, spill_near, cancel,
                                          differs);
              },
              scratch);
    return true;
  };

  uint32_t next_ahead = 0;
  for (uint32_t i = 0; i < source.Count(); ++i) {
    CheckCancel(options.cancel);
    FillAhead(source, ahead, next_ahead, i, true, plan_ahead);
    bool within_table = false;
    const TTOC entry = source.Entry(i, &within_table);
    const TEntryAction action = build.plan.Action(i, entry);
    if (action.remove) {
      build.summary.Count(TVerdict::kRemove);
    } else {
      output.EntryBegins(i, entry.Name);
      if (!within_table && action.rename.empty()) throw ENameOutsideTableError(i);
      if (!action.skipped.empty()) {
        output.Flush();  // the entries held before it come first
        options.observer.Skipped(action.skipped, action.why);
      }
      BuildEntry(entry, action, ahead.Take(i), build);
    }
    build.plan.Written(i, entry.Name, action);
    build.done += entry.StoredSize;
    if (progress)
      options.observer.Progress(std::min(build.done, build.total), build.total);
  }

  output.Flush();  // the entries held come before what the additions tell
  const uint32_t added = build.plan.PrepareAdditions(options.observer);
  for (uint32_t k = 0; progress && k < added; ++k) {
    uint64_t size = 0;
    Platform::FileSize(build.plan.Addition(k).path, size);
    build.total += size;
  }
  for (uint32_t k = 0; k < added; ++k) {
    CheckCancel(options.cancel);
    const TAddition addition = build.plan.Addition(k);
    options.observer.AddBegins(k, added, addition.name);
    build.summary.Count(TVerdict::kAdd);
    const uint64_t before = output.GetPosition();
    AddEntry(addition, build);
    build.done += output.GetPosition() - before;
    if (progress)
      options.observer.Progress(std::min(build.done, build.total), build.total);
  }
  WriteTocAndNames(build);
  CheckCancel(options.cancel);
}

}  // namespace

TVerdict VerdictOf(const TEntryAction& action, const std::function<bool()>& same) {
  if (action.remove) return TVerdict::kRemove;
  if (action.replacement.empty()) return TVerdict::kCopy;
  return same() ? TVerdict::kKeep : TVerdict::kReplace;
}

void TBuildSummary::Count(TVerdict verdict) {
  switch (verdict) {
    case TVerdict::kCopy:
      ++copied;
      break;
    case TVerdict::kReplace:
      ++replaced;
      break;
    case TVerdict::kKeep:
      ++kept;
      break;
    case TVerdict::kRemove:
      ++removed;
      break;
    case TVerdict::kAdd:
      ++added;
      break;
  }
}

TBuildSummary DescribePlan(TPodArchive& source, TBuildPlan& plan, TObserver& observer,
                           const std::function<void(const TPlanned&)>& each,
                           bool compare) {
  TBuildSummary summary;
  const uint32_t count = source.Count();
  for (uint32_t i = 0; i < count; ++i) {
    const TTOC entry = source.Entry(i);
    const TEntryAction action = plan.Action(i, entry);
    const TVerdict verdict = VerdictOf(action, [&] {
      return compare && SameContent(source, entry, action.replacement);
    });
    summary.Count(verdict);
    each({verdict, i, count, &entry, &action, nullptr});
    plan.Written(i, entry.Name, action);
  }
  const uint32_t added = plan.PrepareAdditions(observer);
  for (uint32_t k = 0; k < added; ++k) {
    const TAddition addition = plan.Addition(k);
    summary.Count(TVerdict::kAdd);
    each({TVerdict::kAdd, k, added, nullptr, nullptr, &addition});
  }
  return summary;
}

TBuildSummary BuildArchive(TPodArchive& source, const std::string& source_path,
                           TBuildPlan& plan, const std::string& path,
                           const TRunOptions& options) {
  // The source may be a link to path (an earlier result "installed" as the
  // archive): putting the new file in the place of path would destroy it.
  if (source.IsFileAt(path, false)) throw EOwnOutputError(path);
  auto file = Platform::TFileStream::CreateBeside(path);
  file->LimitPermissions(source_path, path);
  TArchiveWriter output(*file, kArchiveLimit, &options.observer, options.cancel);
  TBuild build{source,
               plan,
               path,
               options,
               output,
               TSpool(path),
               TSpool(path),
               plan.RewritesNames(),
               0,
               std::nullopt,
               0,
               0,
               {}};
  // Whatever ends the build, the entries held for the copy pending are told
  // (the copy made first), unless it was cancelled.
  Platform::OnError([&] { BuildEntries(build); },
                    [&] {
                      if (options.cancel != nullptr && options.cancel->load())
                        output.Abandon();
                      else
                        output.Flush();
                    });
  file->RenameOver(path);
  file.reset();
  options.observer.Done();
  return build.summary;
}

}  // namespace Quenzil
