// The writer of a new archive's file: its bounds, the copies of a source's
// bytes joined or gathered, the padding owed, and the entries told once
// their bytes are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform.h"
#include "Quenzil.Events.h"

namespace Quenzil {

// The most an archive can hold: its offsets and sizes are 32 bits wide.
inline constexpr uint64_t kArchiveLimit = uint64_t{1} << 32;

// Raised when a new archive would not fit the format's 32-bit offsets.
class EArchiveLimitError : public Platform::Exception {
 public:
  EArchiveLimitError();
};

// The new archive's file, refusing any write that would take it past limit.
// Copies of archive bytes that follow on from the copy before them are joined
// into one, made when anything else is written or at Flush; the entries that
// begin within it are told to the observer once their bytes are written.
// Padding that the source does not hold is owed until something follows
// it, then passed over where the file ends (a new file reads zeros in a
// gap it never wrote), so that it costs no write; Flush writes what is
// still owed. Short copies (an archive whose small entries lie one after
// another, so that each moves) are gathered in memory with their padding
// and written together: a system call apiece would cost more than their
// bytes.
class TArchiveWriter : public Platform::TStream {
 public:
  explicit TArchiveWriter(Platform::TStream& file, uint64_t limit = kArchiveLimit,
                          TObserver* observer = nullptr,
                          const std::atomic<bool>* cancel = nullptr)
      : file_(file), limit_(limit), observer_(observer), cancel_(cancel) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override;
  void CopyFrom(Platform::TStream& source, uint64_t count) override;
  uint64_t GetPosition() const override {
    return file_.GetPosition() + gathered_.size() + run_length_ + zeros_;
  }
  void SetPosition(uint64_t position) override;
  uint64_t GetSize() const override;
  // The position as a 32-bit archive offset.
  uint32_t Offset() const;

  // Appends count bytes of source at offset; EReadError when source does not
  // hold them. The source's position does not change.
  void AppendRange(Platform::TFileStream& source, uint64_t offset, uint64_t count);
  // Appends count zero bytes.
  void AppendPadding(uint64_t count);
  // Makes the copy still pending, checking the cancel flag between blocks,
  // then tells the entries held meanwhile, and writes the padding owed.
  void Flush();
  // Forgets the copy pending and the entries held (the run is abandoned).
  void Abandon();
  // Tells the observer that entry index, called name, begins: at once when
  // no copy is pending, else once the bytes before it are written.
  void EntryBegins(uint32_t index, const std::string& name);

  // A copy this long or shorter is gathered in memory.
  static constexpr uint64_t kGatherMost = 65536;

 private:
  struct THeldEntry {
    uint32_t index;
    std::string name;
    uint64_t at;  // where in the pending copy (or the gathered bytes) it starts
  };
  void Reserve(uint64_t count) const;
  // Makes the copy pending and settles the padding owed before more is
  // written after it: gathered, passed over at the file's end, or written.
  void Settle();
  void FlushRun();
  // Makes the first length bytes of the copy pending, and tells the entries
  // held that begin within them (or right after them).
  void CopyRun(uint64_t length);
  // Gathers the copy pending, short enough; false when it was not read.
  bool GatherRun();
  // Appends the padding owed to the bytes gathered, when there are some
  // and it fits; false when it was not.
  bool GatherZeros();
  // Writes the bytes gathered and tells the entries held for them.
  void WriteGathered();
  // Reads count bytes of source at offset from the block last read for a
  // short copy, loading that block first when it lacks them and load is
  // set; false when they could not be read there.
  bool ReadSource(Platform::TFileStream& source, uint64_t offset, void* bytes,
                  size_t count, bool load);
  void Tell(const THeldEntry& entry);
  // After a failed write of length bytes at start, held told after them:
  // writes them again piece by piece through write(from, count), each held
  // entry told after the bytes before it, so that the observer and the
  // file show where it failed.
  void WriteEachTelling(const std::vector<THeldEntry>& held, uint64_t start, uint64_t length,
                        const std::function<void(uint64_t, uint64_t)>& write);

  // The most that held entries may take, in bytes, the longest copy
  // pending, and where in the new file a long one is cut.
  static constexpr size_t kHeldMost = size_t{256} << 10;
  static constexpr uint64_t kRunMost = uint64_t{8} << 20;
  static constexpr uint64_t kRunCut = uint64_t{2} << 20;
  // The most bytes gathered before they are written, and the block of the
  // source read for short copies.
  static constexpr size_t kGatheredMost = size_t{1} << 20;
  static constexpr size_t kSourceBlock = size_t{128} << 10;

  Platform::TStream& file_;
  uint64_t limit_;
  TObserver* observer_;
  const std::atomic<bool>* cancel_;
  Platform::TFileStream* run_source_ = nullptr;
  uint64_t run_offset_ = 0;
  uint64_t run_length_ = 0;
  uint64_t zeros_ = 0;  // padding owed after the pending copy
  std::vector<THeldEntry> held_;
  size_t held_size_ = 0;  // of held_ and gathered_held_
  // Bytes gathered to be written at the file's position, and the entries
  // told once they are.
  std::vector<uint8_t> gathered_;
  std::vector<THeldEntry> gathered_held_;
  // The block of a source last read for a short copy.
  Platform::TFileStream* block_source_ = nullptr;
  uint64_t block_offset_ = 0;
  std::vector<uint8_t> block_;
};

}  // namespace Quenzil
