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
// copies made into it.
class TFillingFile : public Platform::TMemoryStream {
 public:
  explicit TFillingFile(size_t capacity) : capacity_(capacity) {}
  void Write(const void* buffer, size_t count) override {
    const size_t room = capacity_ > GetPosition() ? capacity_ - GetPosition() : 0;
    TMemoryStream::Write(buffer, std::min(count, room));
    if (count > room) throw Platform::EWriteError(Platform::kStreamWriteError);
  }
  void CopyFrom(Platform::TStream& source, uint64_t count) override {
    ++copies;
    std::string bytes(count, '\0');
    source.ReadBuffer(bytes.data(), count);
    Write(bytes.data(), count);
  }
  int copies = 0;

 private:
  size_t capacity_;
};

// The names of the entries told, one after another.
class TTold : public TObserver {
 public:
  void EntryBegins(uint32_t, const std::string& name) override { names += name; }
  std::string names;
};

class ArchiveWriterRuns : public testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "src", std::string("AAAABBBBCCCC\0\0\0\0", 16));
    source = Platform::TFileStream::Open(dir / "src",
                                         Platform::TFileStream::Share::kDenyWrite);
  }
  // Three entries of adjacent bytes, the second and third held; returns the
  // entries told once the copy is made and whether it failed.
  std::pair<std::string, bool> CopyThree(TArchiveWriter& output) {
    output.AppendRange(*source, 0, 4);
    output.EntryBegins(1, "B");
    output.AppendRange(*source, 4, 4);
    output.EntryBegins(2, "C");
    output.AppendRange(*source, 8, 4);
    output.AppendPadding(4);  // zeros in the source: joined too
    EXPECT_EQ(output.GetPosition(), 16u);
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

TEST_F(ArchiveWriterRuns, AdjacentCopiesAreOneAndHeldEntriesAreToldAfterThem) {
  TFillingFile file(1000);
  TArchiveWriter output(file, kArchiveLimit, &told);
  output.EntryBegins(0, "A");  // nothing pending: told at once
  EXPECT_EQ(told.names, "A");
  told.names.clear();
  EXPECT_EQ(CopyThree(output), std::make_pair(std::string("BC"), false));
  EXPECT_EQ(file.copies, 1);
  EXPECT_EQ(fixture::BytesOf(file), std::string("AAAABBBBCCCC\0\0\0\0", 16));
  EXPECT_EQ(source->GetPosition(), 0u);
}

TEST_F(ArchiveWriterRuns, AFailingCopyShowsWhichEntryFailedAndKeepsWhatWasWritten) {
  TFillingFile file(6);
  TArchiveWriter output(file, kArchiveLimit, &told);
  // The second entry, not the third.
  EXPECT_EQ(CopyThree(output), std::make_pair(std::string("B"), true));
  EXPECT_EQ(fixture::BytesOf(file), "AAAABB");
}

TEST_F(ArchiveWriterRuns, BytesTheSourceLacksAreAReadErrorAfterWhatCameBefore) {
  TFillingFile file(1000);
  TArchiveWriter output(file);
  output.AppendRange(*source, 0, 8);
  EXPECT_THROW(output.AppendRange(*source, 8, 100), Platform::EReadError);
  EXPECT_EQ(fixture::BytesOf(file), "AAAABBBB");
}

}  // namespace

namespace {

// Padding the source does not hold (entries packed one after another) is
// passed over where the new file ends, a gap that reads as zeros, with no
// write of its own; padding at the end is written, and so is padding before
// a write into the file's middle.
TEST_F(ArchiveWriterRuns, PaddingTheSourceLacksCostsNoWriteAndReadsAsZeros) {
  const std::string path = dir / "new";
  auto file = Platform::TFileStream::Create(path);
  {
    TArchiveWriter output(*file);
    output.AppendRange(*source, 0, 3);  // "AAA", then "A" follows in the source
    output.AppendPadding(13);
    EXPECT_EQ(output.GetPosition(), 16u);
    output.AppendRange(*source, 4, 5);  // "BBBBC", after the gap
    output.AppendPadding(7);
    output.Write("T", 1);
    output.AppendPadding(2);  // at the end: written by Flush
    output.Flush();
    EXPECT_EQ(output.GetPosition(), 31u);
  }
  file.reset();
  EXPECT_EQ(fixture::ReadFile(path), std::string("AAA") + std::string(13, '\0') + "BBBBC" +
                                         std::string(7, '\0') + "T" + std::string(2, '\0'));

  Platform::TMemoryStream memory;
  memory.Write("0123456789", 10);
  memory.SetPosition(2);
  TArchiveWriter middle(memory);
  middle.AppendRange(*source, 0, 1);
  middle.AppendPadding(3);
  middle.Write("x", 1);
  EXPECT_EQ(fixture::BytesOf(memory), std::string("01A\0\0\0x789", 10));
}

}  // namespace
