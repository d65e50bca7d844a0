#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "PodWriter.h"
#include "Quenzil.ArchiveBuilder.h"
#include "TempDir.h"

using namespace Quenzil;
using Platform::TMemoryStream;

namespace {

TEST(ArchiveWriter, RefusesAnyWriteOrOffsetPastTheLimit) {
  TMemoryStream file;
  TArchiveWriter output(file, 32);
  output.Write(std::string(30, 'a').data(), 30);
  EXPECT_EQ(output.Offset(), 30u);
  EXPECT_THROW(output.Write("abc", 3), EArchiveLimitError);
  EXPECT_EQ(file.GetSize(), 30u);
  output.Write("bc", 2);
  EXPECT_THROW(output.Offset(), EArchiveLimitError);
  output.SetPosition(12);
  output.Write("xy", 2);
  EXPECT_EQ(file.GetSize(), 32u);
  try {
    output.SetPosition(32);
    output.Write("z", 1);
  } catch (const EArchiveLimitError& error) {
    EXPECT_EQ(error.Message(),
              "The new archive would exceed the 4 GiB limit of the POD format");
  }
  EXPECT_EQ(kArchiveLimit, uint64_t{1} << 32);
}

}  // namespace

namespace {

// A file that fills up after capacity bytes, as a full disk does; counts the
// writes and the copies made into it.
class TFillingFile : public Platform::TMemoryStream {
 public:
  explicit TFillingFile(size_t capacity) : capacity_(capacity) {}
  void Write(const void* buffer, size_t count) override {
    ++writes;
    Put(buffer, count);
  }
  void CopyFrom(Platform::TStream& source, uint64_t count) override {
    ++copies;
    copied.emplace_back(GetPosition(), count);
    std::string bytes(count, '\0');
    source.ReadBuffer(bytes.data(), count);
    Put(bytes.data(), count);
  }
  int writes = 0;
  int copies = 0;
  std::vector<std::pair<uint64_t, uint64_t>> copied;  // where, how many

 private:
  void Put(const void* buffer, size_t count) {
    const size_t room = capacity_ > GetPosition() ? capacity_ - GetPosition() : 0;
    TMemoryStream::Write(buffer, std::min(count, room));
    if (count > room) throw Platform::EWriteError(Platform::kStreamWriteError);
  }
  size_t capacity_;
};

// The names of the entries told, one after another.
class TTold : public TObserver {
 public:
  void EntryBegins(uint32_t, const std::string& name) override { names += name; }
  std::string names;
};

// Entries of n bytes each, one after another in the source, then four
// zeros: short ones are gathered in memory and written at once, long ones
// copied by the system; either way the same bytes, in one call.
class ArchiveWriterRuns : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "src", A() + B() + C() + std::string(4, '\0'));
    source = Platform::TFileStream::Open(dir / "src",
                                         Platform::TFileStream::Share::kDenyWrite);
  }
  size_t n = GetParam();
  bool gathered = 3 * n + 4 <= TArchiveWriter::kGatherMost;
  std::string A() const { return std::string(n, 'A'); }
  std::string B() const { return std::string(n, 'B'); }
  std::string C() const { return std::string(n, 'C'); }
  // Three entries of adjacent bytes, the second and third held; returns the
  // entries told once the copy is made and whether it failed.
  std::pair<std::string, bool> CopyThree(TArchiveWriter& output) {
    output.AppendRange(*source, 0, n);
    output.EntryBegins(1, "B");
    output.AppendRange(*source, n, n);
    output.EntryBegins(2, "C");
    output.AppendRange(*source, 2 * n, n);
    output.AppendPadding(4);  // zeros in the source: joined too
    EXPECT_EQ(output.GetPosition(), 3 * n + 4);
    EXPECT_EQ(told.names, "");
    bool failed = false;
    try {
      output.Flush();
    } catch (const Platform::EWriteError&) {
      failed = true;
    }
    return {told.names, failed};
  }
  TTold told;
  fixture::TempDir dir;
  std::unique_ptr<Platform::TFileStream> source;
};

INSTANTIATE_TEST_SUITE_P(ShortAndLong, ArchiveWriterRuns,
                         testing::Values(size_t{4}, TArchiveWriter::kGatherMost + 2));

TEST_P(ArchiveWriterRuns, AdjacentCopiesAreOneAndHeldEntriesAreToldAfterThem) {
  TFillingFile file(size_t{1} << 20);
  TArchiveWriter output(file, kArchiveLimit, &told);
  output.EntryBegins(0, "A");  // nothing pending: told at once
  EXPECT_EQ(told.names, "A");
  told.names.clear();
  EXPECT_EQ(CopyThree(output), std::make_pair(std::string("BC"), false));
  EXPECT_EQ(file.copies, gathered ? 0 : 1);
  EXPECT_EQ(file.writes, gathered ? 1 : 0);
  EXPECT_EQ(fixture::BytesOf(file), A() + B() + C() + std::string(4, '\0'));
  EXPECT_EQ(source->GetPosition(), 0u);
}

TEST_P(ArchiveWriterRuns, AFailingCopyShowsWhichEntryFailedAndKeepsWhatWasWritten) {
  TFillingFile file(n + n / 2);
  TArchiveWriter output(file, kArchiveLimit, &told);
  // The second entry, not the third.
  EXPECT_EQ(CopyThree(output), std::make_pair(std::string("B"), true));
  EXPECT_EQ(fixture::BytesOf(file), A() + std::string(n / 2, 'B'));
}

TEST_P(ArchiveWriterRuns, BytesTheSourceLacksAreAReadErrorAfterWhatCameBefore) {
  TFillingFile file(size_t{1} << 20);
  TArchiveWriter output(file);
  output.AppendRange(*source, 0, 2 * n);
  EXPECT_THROW(output.AppendRange(*source, 2 * n, 3 * n), Platform::EReadError);
  EXPECT_EQ(fixture::BytesOf(file), A() + B());
}

// Padding the source does not hold (entries packed one after another) is
// gathered with short entries, or passed over where the new file ends, a
// gap that reads as zeros, with no write of its own; padding at the end is
// written, and so is padding before a write into the file's middle.
TEST_P(ArchiveWriterRuns, PaddingTheSourceLacksCostsNoWriteAndReadsAsZeros) {
  const std::string path = dir / "new";
  auto file = Platform::TFileStream::Create(path);
  {
    TArchiveWriter output(*file);
    output.AppendRange(*source, 0, n - 1);  // "A..A", then "A" follows in the source
    output.AppendPadding(13);
    EXPECT_EQ(output.GetPosition(), n - 1 + 13);
    output.AppendRange(*source, n, n + 1);  // "B..BC", after the gap
    output.AppendPadding(7);
    output.Write("T", 1);
    output.AppendPadding(2);  // at the end: written by Flush
    output.Flush();
    EXPECT_EQ(output.GetPosition(), 2 * n + 23);
  }
  file.reset();
  EXPECT_EQ(fixture::ReadFile(path), std::string(n - 1, 'A') + std::string(13, '\0') + B() +
                                         "C" + std::string(7, '\0') + "T" +
                                         std::string(2, '\0'));

  Platform::TMemoryStream memory;
  const std::string before(n + 10, '.');
  memory.Write(before.data(), before.size());
  memory.SetPosition(2);
  TArchiveWriter middle(memory);
  middle.AppendRange(*source, 0, n);
  middle.AppendPadding(3);
  middle.Write("x", 1);
  EXPECT_EQ(fixture::BytesOf(memory), ".." + A() + std::string(3, '\0') + "x....");
}

// A long run is made as it grows, cut where the new file's position is a
// multiple of kRunCut; each entry is told once the bytes before it are
// written, and the file holds the same bytes.
TEST(ArchiveWriter, ALongRunIsCopiedAsItGrowsCutAtWholeBlocks) {
  fixture::TempDir dir;
  const size_t n = size_t{3} << 20;
  std::string bytes;
  for (const char c : {'A', 'B', 'C', 'D'}) bytes += std::string(n, c);
  fixture::WriteFile(dir / "src", bytes);
  auto source =
      Platform::TFileStream::Open(dir / "src", Platform::TFileStream::Share::kDenyWrite);
  TFillingFile file(size_t{64} << 20);
  TTold told;
  TArchiveWriter output(file, kArchiveLimit, &told);
  output.Write("header", 6);
  for (uint32_t k = 0; k < 4; ++k) {
    output.EntryBegins(k, std::string(1, static_cast<char>('A' + k)));
    output.AppendRange(*source, k * n, n);
    if (k == 2) {
      // 9 MiB pending: copied up to 8 MiB into the file, C's start with it.
      ASSERT_EQ(file.copied.size(), 1u);
      EXPECT_EQ(file.copied[0], std::make_pair(uint64_t{6}, uint64_t{8 << 20} - 6));
      EXPECT_EQ(told.names, "ABC");
    }
  }
  output.Flush();
  EXPECT_EQ(told.names, "ABCD");
  ASSERT_EQ(file.copied.size(), 2u);
  EXPECT_EQ(file.copied[1], std::make_pair(uint64_t{8 << 20}, uint64_t{4 << 20} + 6));
  EXPECT_TRUE(fixture::BytesOf(file) == "header" + bytes);
}

}  // namespace
