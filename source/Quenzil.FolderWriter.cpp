#include "Quenzil.FolderWriter.h"

#include <algorithm>
#include <deque>
#include <future>
#include <optional>
#include <tuple>

#include "FastInflate.h"
#include "Quenzil.Compression.ZLIB.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Utils.h"
#include "Quenzil.Workers.h"

namespace Quenzil {

namespace {

// An entry's work done ahead on a worker. Where the system makes files
// without a name, the worker writes the entry's whole file as one, and its
// turn only names it (or, when it could not be made whole, does what it
// does without it); elsewhere a compressed entry is inflated whole in
// memory, and written at its turn.
struct TPrepared {
  bool whole = false;  // content holds the entry inflated whole
  Platform::TMemoryStream content;
  std::unique_ptr<Platform::TFileStream> file;  // complete, without a name
};

// What may wait between the worker inflating a large entry and its file.
constexpr size_t kPipeCapacity = size_t{4} << 20;
// The most entries export works ahead on, each holding at most one file
// open; and what an entry whose file a worker writes without holding its
// bytes counts against the memory budget.
constexpr size_t kFilesAhead = 128;
constexpr uint64_t kFileCost = uint64_t{64} << 10;
// A stored entry is copied ahead in pieces of this size, a cancel seen
// between them.
constexpr uint64_t kCopyPiece = uint64_t{16} << 20;
// Export's work ahead. A large entry holds a worker until its file has taken
// its bytes, so export has one worker more than the others, and at most one
// large entry fewer than workers at once: one worker is always free for the
// whole entries, which the reader may be waiting for. Export holds nothing
// else, so its budget is larger.
TAheadLimits ExportAheadLimits(unsigned workers) {
  return {uint64_t{24} << 20, kFilesAhead, workers};
}

// How a large entry's stream ended on its worker: told once its pipe ends.
struct TStreamEnd {
  bool complete = false;
  uint64_t size = 0;
};

// The pipes of the large entries being inflated ahead, in index order. The
// pipes left when the export ends (by an error) are cancelled, so that no
// worker waits for a reader gone.
class TPipes {
 public:
  TPipes() = default;
  TPipes(const TPipes&) = delete;
  TPipes& operator=(const TPipes&) = delete;
  ~TPipes() {
    for (auto& [index, pipe] : pipes_) pipe.first->Cancel();
  }
  using TPipe = std::pair<std::shared_ptr<TBlockPipe>, std::shared_ptr<TStreamEnd>>;
  void Add(uint32_t index, TPipe pipe) { pipes_.emplace_back(index, std::move(pipe)); }
  // The pipe of entry index and how its stream ends, if any; those of
  // entries before it are done with.
  TPipe Take(uint32_t index) {
    while (!pipes_.empty() && pipes_.front().first < index) {
      pipes_.front().second.first->Cancel();
      pipes_.pop_front();
    }
    if (pipes_.empty() || pipes_.front().first != index) return {};
    TPipe pipe = std::move(pipes_.front().second);
    pipes_.pop_front();
    return pipe;
  }

 private:
  std::deque<std::pair<uint32_t, TPipe>> pipes_;
};

// One export: where the files go, and the work done ahead for them.
struct TExportRun {
  TExportRun(TPodArchive& source, const std::string& path, const TRunOptions& run_options)
      : archive(source),
        options(run_options),
        path(path),
        folder(path),
        ahead(options.workers + 1, ExportAheadLimits(options.workers)) {}
  // The export folder, in which the workers make files without a name, once
  // work ahead is first planned; nullptr where such files cannot be made.
  const Platform::TFolder* UnnamedIn() {
    if (!unnamed_checked && ahead.Enabled()) {
      unnamed_checked = true;
      unnamed_in = Platform::TFolder::Open(path);
      if (Platform::TFileStream::CreateUnnamedIn(*unnamed_in) == nullptr)
        unnamed_in.reset();
    }
    return unnamed_in.get();
  }
  TPodArchive& archive;
  const TRunOptions& options;
  std::string path;
  TOutputFolder folder;
  bool unnamed_checked = false;
  std::unique_ptr<Platform::TFolder> unnamed_in;  // before ahead: outlives its workers
  TAhead<TPrepared> ahead;
  TPipes pipes;  // after ahead: cancelled before its workers are joined
};

// Names the file a worker wrote for the entry; where it cannot be named
// there, the file is made as it always is, with the bytes of the one made
// ahead.
void NameFile(TPrepared& prepared, const TTOC& entry, TExportRun& run) {
  std::string leaf;
  const Platform::TFolder& folder = run.folder.FolderFor(entry.Name, leaf);
  if (prepared.file->LinkIn(folder, leaf)) return;
  auto file = Platform::TFileStream::CreateIn(folder, leaf);
  Platform::OnError([&] { file->CopyRange(*prepared.file, 0, prepared.file->GetSize()); },
                    [&] { file->Discard(); });
}

// Writes the entry's file below the export folder: its stored bytes, or what
// they inflate to, through the work done ahead for it if any. Returns why
// what was written is not the content the entry records, or an empty text.
std::string ExportEntry(const TTOC& entry, uint32_t index, TExportRun& run) {
  TPodArchive& archive = run.archive;
  std::optional<std::future<TPrepared>> job = run.ahead.Take(index);
  auto [pipe, stream_end] = run.pipes.Take(index);
  std::string leaf;  // the file's name in its folder
  if (IsFolderName(entry.Name)) {
    // A folder: made, and nothing written.
    if (pipe != nullptr) pipe->Cancel();
    run.folder.FolderFor(entry.Name, leaf);
    return "";
  }
  TPrepared prepared;
  if (pipe == nullptr && job) prepared = job->get();
  if (prepared.file != nullptr) {
    // Written whole on its worker, the content it records.
    NameFile(prepared, entry, run);
    return "";
  }
  if (!IsCompressed(entry)) {
    auto file =
        Platform::TFileStream::CreateIn(run.folder.FolderFor(entry.Name, leaf), leaf);
    // One copy by the system: cancelled before it, or not at all.
    const TMovedTo at_data(archive.File(), entry.DataOffset);
    Platform::OnError([&] { file->CopyFrom(archive.File(), entry.StoredSize); },
                      [&] { file->Discard(); });
    return "";
  }
  // Without a pipe, the entry is inflated whole if it can be, ahead or here.
  TPrepared& inflated = prepared;
  if (const uint64_t hint = WholeSizeHint(entry);
      pipe == nullptr && !job && hint != 0 &&
      run.ahead.Affords(entry.StoredSize + hint)) {
    inflated.whole = InflateWhole(archive, entry, inflated.content);
  }
  // The file is made even when the entry does not inflate: empty then.
  auto file =
      Platform::TFileStream::CreateIn(run.folder.FolderFor(entry.Name, leaf), leaf);
  if (inflated.whole) {
    Platform::OnError(
        [&] { file->Write(inflated.content.Memory(), inflated.content.GetSize()); },
        [&] { file->Discard(); });
    return StreamProblem(entry, true, inflated.content.GetSize());
  }
  // Streamed: inflated on a worker, whose blocks come through the pipe, or
  // here. Damage found in the entry leaves its file empty (or none, when the
  // observer goes on without it); a failed write leaves no file: never a
  // part of one under its name.
  std::vector<uint8_t> block;
  TCancellable sink(*file, run.options.cancel);
  const TMovedTo at_data(archive.File(), entry.DataOffset);
  TStreamEnd end;
  try {
    if (pipe == nullptr) {
      end.size = ZDecompressStream(archive.File(), entry.StoredSize, sink, &end.complete);
    } else {
      while (pipe->Take(block)) sink.Write(block.data(), block.size());
      end = *stream_end;
    }
  } catch (const Platform::EWriteError&) {
    if (pipe != nullptr) pipe->Cancel();
    file->Discard();
    throw;
  } catch (const ECancelledError&) {
    if (pipe != nullptr) pipe->Cancel();
    file->Discard();
    throw;
  } catch (const EZDecompressionError& error) {
    if (pipe != nullptr) pipe->Cancel();
    if (run.options.observer.EntryDamaged(index, entry.Name, error.Message())) {
      file->Discard();
      return "";
    }
    Platform::OnError([&] { file->Truncate(); }, [&] { file->Discard(); });
    throw;
  } catch (...) {
    if (pipe != nullptr) pipe->Cancel();
    Platform::OnError([&] { file->Truncate(); }, [&] { file->Discard(); });
    throw;
  }
  return StreamProblem(entry, end.complete, end.size);
}

// Entries from this size are inflated straight into their files' bytes;
// smaller ones through memory and a write, which costs less than giving a
// file its room and mapping it (256 KiB: 0.79 s -> 0.66 s to export the
// 512 MiB corpus, against all of them mapped).
constexpr uint64_t kInflatedIntoFileFrom = uint64_t{256} << 10;

// A file without a name in folder that holds the compressed entry whose
// stored bytes are raw inflated to exactly its size, straight into the
// file's bytes; null where it cannot be had so (damage, no room, no such
// files), which the entry's turn meets again.
std::unique_ptr<Platform::TFileStream> InflatedFile(const Platform::TMemoryStream& raw,
                                                    const TTOC& entry,
                                                    const Platform::TFolder& folder) {
  try {
    auto file = Platform::TFileStream::CreateUnnamedIn(folder);
    if (file == nullptr) return nullptr;
    const bool inflated = file->FillMapped(entry.Size, [&](uint8_t* out) {
      size_t produced = 0;
      return FastZlibInflate(raw.Memory(), static_cast<size_t>(raw.GetSize()), out,
                             entry.Size, produced) &&
             produced == entry.Size;
    });
    return inflated ? std::move(file) : nullptr;
  } catch (const Platform::Exception&) {
    return nullptr;
  }
}

// Plans the work ahead for the entry at index that wanted takes: whole
// compressed entries are inflated in memory, a larger one through a pipe.
// False when there is no room for it now.
bool PlanExport(uint32_t index, const TTOC& peeked, const TWanted& wanted,
                TExportRun& run) {
  if (IsFolderName(peeked.Name) || (wanted && !wanted(index, peeked.Name))) return true;
  // An entry past the end of the archive is refused at its turn.
  const TPodArchive& archive = run.archive;
  if (uint64_t{peeked.DataOffset} + peeked.StoredSize > archive.Size()) return true;
  const Platform::TFolder* unnamed_in = run.UnnamedIn();
  const uint64_t hint = IsCompressed(peeked) ? WholeSizeHint(peeked) : 0;
  if (unnamed_in != nullptr && hint == 0) {
    // A stored entry copied by the system, or a large one inflated, into a
    // file of its own; one that does not inflate whole to its size is left
    // to its turn, which tells what is wrong.
    const bool large = IsCompressed(peeked);
    if (!run.ahead.Room(kFileCost, large)) return false;
    // A cancel ends the work between blocks: the run does not wait for a
    // large entry ahead to be done.
    const std::atomic<bool>* cancel = run.options.cancel;
    run.ahead.Add(index, kFileCost, large, [peeked, &archive, unnamed_in, cancel] {
      TPrepared prepared;
      try {
        auto file = Platform::TFileStream::CreateUnnamedIn(*unnamed_in);
        if (file == nullptr) return prepared;
        if (!IsCompressed(peeked)) {
          for (uint64_t done = 0; done < peeked.StoredSize;) {
            CheckCancel(cancel);
            const uint64_t count =
                std::min<uint64_t>(kCopyPiece, peeked.StoredSize - done);
            file->CopyRange(archive.File(), peeked.DataOffset + done, count);
            done += count;
          }
        } else {
          TArchiveView view(archive);
          view.SetPosition(peeked.DataOffset);
          TCancellable sink(*file, cancel);
          bool complete = false;
          const uint64_t size =
              ZDecompressStream(view, peeked.StoredSize, sink, &complete);
          if (!StreamProblem(peeked, complete, size).empty()) return prepared;
        }
        prepared.file = std::move(file);
      } catch (const Platform::Exception&) {
        // Damage, a write that failed or a cancel: the entry's turn, if it
        // comes, meets it again.
      }
      return prepared;
    });
    return true;
  }
  if (!IsCompressed(peeked)) return true;
  if (hint == 0) {
    if (!run.ahead.Room(kPipeCapacity, true)) return false;
    auto pipe = std::make_shared<TBlockPipe>(kPipeCapacity);
    auto end = std::make_shared<TStreamEnd>();
    run.pipes.Add(index, {pipe, end});
    // The stream's end is set before the pipe ends, which the reader waits for.
    run.ahead.Add(index, kPipeCapacity, true, [pipe, end, peeked, &archive] {
      pipe->Fill([&](Platform::TStream& sink) {
        TArchiveView view(archive);
        view.SetPosition(peeked.DataOffset);
        end->size = ZDecompressStream(view, peeked.StoredSize, sink, &end->complete);
      });
      return TPrepared{};
    });
    return true;
  }
  const uint64_t cost = peeked.StoredSize + hint;
  if (!run.ahead.Room(cost, false)) return false;
  run.ahead.Add(index, cost, false, [peeked, &archive, unnamed_in] {
    TPrepared prepared;
    // The stored bytes are read once, whichever way they are inflated.
    Platform::TMemoryStream raw;
    if (!ReadStored(archive, peeked, raw)) return prepared;
    if (unnamed_in != nullptr && peeked.Size >= kInflatedIntoFileFrom) {
      prepared.file = InflatedFile(raw, peeked, *unnamed_in);
      if (prepared.file != nullptr) return prepared;
    }
    prepared.whole = InflateStored(raw, peeked, prepared.content);
    if (!prepared.whole || unnamed_in == nullptr ||
        !StreamProblem(peeked, true, prepared.content.GetSize()).empty())
      return prepared;
    try {
      auto file = Platform::TFileStream::CreateUnnamedIn(*unnamed_in);
      if (file == nullptr) return prepared;
      file->Write(prepared.content.Memory(), prepared.content.GetSize());
      prepared.file = std::move(file);
      prepared.content = Platform::TMemoryStream();
    } catch (const Platform::Exception&) {
      // Written at its turn, as where no such file can be made.
    }
    return prepared;
  });
  return true;
}

// The stored bytes of the entries that wanted takes (all when it is empty),
// as far as their records and names can be read: the total of the progress.
uint64_t StoredTotal(TPodArchive& archive, const TWanted& wanted) {
  uint64_t total = 0;
  TTOC entry;
  for (uint32_t i = 0; i < archive.Count() && archive.PeekRecord(i, entry); ++i) {
    if (!wanted || (PeekName(archive, entry, entry.Name) && wanted(i, entry.Name)))
      total += entry.StoredSize;
  }
  return total;
}

}  // namespace

void ExportEntries(TPodArchive& archive, const std::string& folder, const TWanted& wanted,
                   const TRunOptions& options) {
  TExportRun run(archive, folder, options);
  // The total costs a pass over the records (and names): only when told.
  const bool progress = options.observer.WantsProgress();
  const uint64_t total = progress ? StoredTotal(archive, wanted) : 0;
  uint64_t done = 0;
  uint32_t next_ahead = 0;
  for (uint32_t i = 0; i < archive.Count(); ++i) {
    CheckCancel(options.cancel);
    FillAhead(archive, run.ahead, next_ahead, i, static_cast<bool>(wanted),
              [&](uint32_t index, const TTOC& peeked) {
                return PlanExport(index, peeked, wanted, run);
              });
    const TTOC entry = archive.Entry(i);
    if (wanted && !wanted(i, entry.Name)) continue;
    options.observer.EntryBegins(i, entry.Name);
    // Bytes the file does not hold: damaged, as a test tells it.
    if (!IsFolderName(entry.Name) &&
        uint64_t{entry.DataOffset} + entry.StoredSize > archive.Size()) {
      if (!options.observer.EntryDamaged(i, entry.Name, "data past the end of the file"))
        archive.CheckRange(entry.DataOffset, entry.StoredSize);
      continue;
    }
    if (const std::string problem = ExportEntry(entry, i, run); !problem.empty())
      options.observer.EntryWarning(i, entry.Name, problem);
    done += entry.StoredSize;
    if (progress) options.observer.Progress(std::min(done, total), total);
  }
  // A cancel during the last entry is told too.
  CheckCancel(options.cancel);
  options.observer.Done();
}

void ExportEntries(TPodArchive& archive, const std::string& folder,
                   std::vector<uint32_t> indices, const TRunOptions& options) {
  std::sort(indices.begin(), indices.end());
  ExportEntries(
      archive, folder,
      [&](uint32_t index, const std::string&) {
        return std::binary_search(indices.begin(), indices.end(), index);
      },
      options);
}

std::vector<bool> LastOfTheirFiles(TPodArchive& archive, std::vector<bool>* shared) {
  archive.CheckRecords();
  const uint32_t count = archive.Count();
  auto key_of = [&](uint32_t i) {
    std::string bytes;
    return archive.NameBytes(archive.Record(i), bytes) ? EntryFileKey(bytes)
                                                       : std::to_string(i) + "/";
  };
  // The entries by a hash of their file's key; of one hash, by index.
  struct TKeyed {
    uint32_t hash_high, hash_low, index;
    bool operator<(const TKeyed& other) const {
      return std::tie(hash_high, hash_low, index) <
             std::tie(other.hash_high, other.hash_low, other.index);
    }
  };
  const TNameHash hash_of;
  std::vector<TKeyed> keyed;
  keyed.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t hash = hash_of(key_of(i));
    keyed.push_back({static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(hash), i});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<bool> last(count, false);
  if (shared != nullptr) shared->assign(count, false);
  for (size_t start = 0; start < keyed.size();) {
    size_t end = start + 1;
    while (end < keyed.size() && keyed[end].hash_high == keyed[start].hash_high &&
           keyed[end].hash_low == keyed[start].hash_low)
      ++end;
    // Mostly one key a hash: the last of them is the last of its file. Keys
    // that share a hash are told apart by their names, read again.
    const std::string key = end - start > 1 ? key_of(keyed[start].index) : "";
    bool one_key = true;
    for (size_t k = start + 1; k < end && one_key; ++k) one_key = key_of(keyed[k].index) == key;
    if (one_key) {
      last[keyed[end - 1].index] = true;
      if (shared != nullptr)
        for (size_t k = start; k < end && end - start > 1; ++k) (*shared)[keyed[k].index] = true;
    } else {
      for (size_t k = start; k < end; ++k) {
        const std::string mine = key_of(keyed[k].index);
        bool later = false, other = false;
        for (size_t m = start; m < end; ++m) {
          if (m == k || key_of(keyed[m].index) != mine) continue;
          other = true;
          later = later || m > k;
        }
        last[keyed[k].index] = !later;
        if (shared != nullptr) (*shared)[keyed[k].index] = other;
      }
    }
    start = end;
  }
  return last;
}

}  // namespace Quenzil
