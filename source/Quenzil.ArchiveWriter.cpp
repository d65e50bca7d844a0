#include "Quenzil.ArchiveWriter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Quenzil.StreamHelper.h"

namespace Quenzil {

EArchiveLimitError::EArchiveLimitError()
    : Exception("The new archive would exceed the 4 GiB limit of the POD format",
                "EArchiveLimitError") {}

namespace {

// A long copy is made in blocks of this size when it may be cancelled, so
// that a cancel (a window's button) is seen at once.
constexpr uint64_t kCopyBlock = uint64_t{1} << 20;

}  // namespace

void TArchiveWriter::Reserve(uint64_t count) const {
  const uint64_t at = GetPosition();
  if (at > limit_ || limit_ - at < count) throw EArchiveLimitError();
}

void TArchiveWriter::Write(const void* buffer, size_t count) {
  Settle();
  Reserve(count);
  WriteGathered();
  file_.Write(buffer, count);
}

void TArchiveWriter::CopyFrom(Platform::TStream& source, uint64_t count) {
  Settle();
  Reserve(count);
  WriteGathered();
  file_.CopyFrom(source, count);
}

void TArchiveWriter::SetPosition(uint64_t position) {
  Flush();
  file_.SetPosition(position);
}

uint64_t TArchiveWriter::GetSize() const {
  return std::max(file_.GetSize(), GetPosition());
}

uint32_t TArchiveWriter::Offset() const {
  const uint64_t at = GetPosition();
  if (at >= limit_ || at > UINT32_MAX) throw EArchiveLimitError();
  return static_cast<uint32_t>(at);
}

void TArchiveWriter::AppendRange(Platform::TFileStream& source, uint64_t offset,
                                 uint64_t count) {
  // What was copied before stays on disk when this one fails.
  if (offset + count > source.GetSize()) {
    Flush();
    throw Platform::EReadError(Platform::kStreamReadError);
  }
  Platform::OnError([&] { Reserve(count); }, [&] { Flush(); });
  if (count == 0) return;
  if (zeros_ != 0 || run_source_ != &source || offset != run_offset_ + run_length_) {
    Settle();
    run_source_ = &source;
    run_offset_ = offset;
  }
  run_length_ += count;
  // A long run is made as it grows, while the workers go on with what
  // comes after it, not all at the end. It is cut where the new file's
  // position is a multiple of kRunCut: the system copies a range that starts
  // elsewhere in its pages a third slower.
  if (run_length_ >= kRunMost) {
    const uint64_t at = file_.GetPosition() + gathered_.size();
    CopyRun((at + run_length_) / kRunCut * kRunCut - at);
  }
}

void TArchiveWriter::AppendPadding(uint64_t count) {
  if (count == 0) return;
  Platform::OnError([&] { Reserve(count); }, [&] { Flush(); });
  // Zeros that the source already holds after the pending copy join it.
  uint8_t bytes[16];
  if (zeros_ == 0 && run_length_ != 0 && count <= sizeof bytes &&
      ReadSource(*run_source_, run_offset_ + run_length_, bytes, count, false) &&
      std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; })) {
    run_length_ += count;
    return;
  }
  zeros_ += count;
}

void TArchiveWriter::Settle() {
  FlushRun();
  if (zeros_ == 0) return;
  if (GatherZeros()) return;
  WriteGathered();
  const uint64_t count = zeros_;
  zeros_ = 0;
  const uint64_t at = file_.GetPosition();
  if (at == file_.GetSize())
    file_.SetPosition(at + count);
  else
    WritePadding(file_, static_cast<int64_t>(count));
}

void TArchiveWriter::EntryBegins(uint32_t index, const std::string& name) {
  if (observer_ == nullptr) return;
  // Held entries are bounded: past that the pending copy is made, so that
  // memory does not grow with a long run of unchanged entries.
  if (held_size_ + name.size() > kHeldMost) Flush();
  if (run_length_ != 0) {
    held_.push_back({index, name, run_length_});
  } else if (!gathered_.empty()) {
    gathered_held_.push_back({index, name, gathered_.size()});
  } else {
    observer_->EntryBegins(index, name);
    return;
  }
  held_size_ += name.size() + sizeof(THeldEntry);
}

void TArchiveWriter::Tell(const THeldEntry& entry) {
  held_size_ -= entry.name.size() + sizeof(THeldEntry);
  if (observer_ != nullptr) observer_->EntryBegins(entry.index, entry.name);
}

void TArchiveWriter::Abandon() {
  run_length_ = 0;
  zeros_ = 0;
  held_.clear();
  gathered_.clear();
  gathered_held_.clear();
  held_size_ = 0;
}

void TArchiveWriter::Flush() {
  FlushRun();
  GatherZeros();
  WriteGathered();
  if (zeros_ == 0) return;
  const uint64_t count = zeros_;
  zeros_ = 0;
  WritePadding(file_, static_cast<int64_t>(count));
}

bool TArchiveWriter::ReadSource(Platform::TFileStream& source, uint64_t offset, void* bytes,
                                size_t count, bool load) {
  const bool held = block_source_ == &source && offset >= block_offset_ &&
                    offset - block_offset_ <= block_.size() &&
                    block_.size() - (offset - block_offset_) >= count;
  if (!held) {
    if (!load) return source.ReadAt(offset, bytes, count) == count;
    block_source_ = nullptr;
    block_.resize(std::max(kSourceBlock, count));
    const size_t read = source.ReadAt(offset, block_.data(), block_.size());
    block_.resize(read);
    if (read < count) return false;
    block_source_ = &source;
    block_offset_ = offset;
  }
  std::memcpy(bytes, block_.data() + (offset - block_offset_), count);
  return true;
}

bool TArchiveWriter::GatherZeros() {
  if (zeros_ == 0 || gathered_.empty() || gathered_.size() + zeros_ > kGatheredMost)
    return false;
  gathered_.resize(gathered_.size() + zeros_);
  zeros_ = 0;
  return true;
}

bool TArchiveWriter::GatherRun() {
  if (run_length_ > kGatherMost) return false;
  if (gathered_.size() + run_length_ > kGatheredMost) WriteGathered();
  const size_t base = gathered_.size();
  gathered_.resize(base + run_length_);
  if (!ReadSource(*run_source_, run_offset_, gathered_.data() + base, run_length_, true)) {
    gathered_.resize(base);
    return false;
  }
  for (THeldEntry& entry : held_) {
    entry.at += base;
    gathered_held_.push_back(std::move(entry));
  }
  held_.clear();
  run_length_ = 0;
  return true;
}

void TArchiveWriter::WriteGathered() {
  if (gathered_.empty()) return;
  const uint64_t start = file_.GetPosition();
  std::vector<uint8_t> bytes = std::move(gathered_);
  std::vector<THeldEntry> held = std::move(gathered_held_);
  gathered_.clear();
  gathered_held_.clear();
  try {
    file_.Write(bytes.data(), bytes.size());
  } catch (...) {
    WriteEachTelling(held, start, bytes.size(), [&](uint64_t from, uint64_t count) {
      file_.Write(bytes.data() + from, count);
    });
    throw;
  }
  // Its memory serves the next bytes gathered: no new pages for each MiB.
  bytes.clear();
  gathered_ = std::move(bytes);
  for (const THeldEntry& entry : held) Tell(entry);
}

void TArchiveWriter::WriteEachTelling(const std::vector<THeldEntry>& held, uint64_t start,
                                      uint64_t length,
                                      const std::function<void(uint64_t, uint64_t)>& write) {
  uint64_t done = 0;
  for (size_t i = 0; i <= held.size(); ++i) {
    const uint64_t end = i < held.size() ? held[i].at : length;
    file_.SetPosition(start + done);
    write(done, end - done);
    done = end;
    if (i < held.size()) Tell(held[i]);
  }
}

void TArchiveWriter::FlushRun() {
  if (run_length_ == 0 || GatherRun()) return;
  CopyRun(run_length_);
}

void TArchiveWriter::CopyRun(uint64_t length) {
  WriteGathered();
  const uint64_t start = file_.GetPosition();
  const uint64_t from = run_offset_;
  const uint64_t kept = run_source_->GetPosition();
  // The entries that begin within the bytes copied are told after them.
  const auto rest = std::find_if(held_.begin(), held_.end(),
                                 [&](const THeldEntry& entry) { return entry.at > length; });
  std::vector<THeldEntry> held(std::make_move_iterator(held_.begin()),
                               std::make_move_iterator(rest));
  held_.erase(held_.begin(), rest);
  for (THeldEntry& entry : held_) entry.at -= length;
  run_offset_ += length;
  run_length_ -= length;
  try {
    // In one piece, or in blocks between which a cancel is seen.
    run_source_->SetPosition(from);
    for (uint64_t done = 0; done < length;) {
      CheckCancel(cancel_);
      const uint64_t step =
          cancel_ != nullptr ? std::min(kCopyBlock, length - done) : length - done;
      file_.CopyFrom(*run_source_, step);
      done += step;
    }
  } catch (const ECancelledError&) {
    run_source_->SetPosition(kept);
    throw;
  } catch (...) {
    WriteEachTelling(held, start, length, [&](uint64_t done, uint64_t count) {
      run_source_->SetPosition(from + done);
      file_.CopyFrom(*run_source_, count);
    });
    throw;
  }
  run_source_->SetPosition(kept);
  for (const THeldEntry& entry : held) Tell(entry);
}

}  // namespace Quenzil
