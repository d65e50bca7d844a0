// The archive reader on its own, without a command or the console.
#include <gtest/gtest.h>

#include "PodWriter.h"
#include "Quenzil.PodArchive.h"
#include "TempDir.h"

using namespace Quenzil;

namespace {

// Two archives open at once, read in turn: each keeps its own header,
// records, cached blocks and names.
TEST(PodArchive, TwoOpenAtOnceKeepTheirOwnEntries) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "a.pod",
                     fixture::MakeArchive({{"one.txt", "1"}, {"two.txt", "22"}}));
  fixture::WriteFile(dir / "b.pod",
                     fixture::MakeArchive({{"dir\\three.bin", "333", true}}));
  TPodArchive a(dir / "a.pod");
  TPodArchive b(dir / "b.pod");
  ASSERT_TRUE(a.IsPod() && b.IsPod());
  EXPECT_EQ(a.Count(), 2u);
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_EQ(b.Entry(0).Name, "dir\\three.bin");
  EXPECT_EQ(a.Entry(1).Name, "two.txt");
  EXPECT_EQ(a.Entry(0).Name, "one.txt");
  const TTOC three = b.Record(0);
  EXPECT_TRUE(IsCompressed(three));
  EXPECT_EQ(three.Size, 3u);
  EXPECT_TRUE(b.NameWithinTable(three));
  EXPECT_EQ(a.Entry(1).StoredSize, 2u);
}

// Records past the end of the file: Record raises the read error,
// PeekRecord says false.
TEST(PodArchive, RecordsTheFileDoesNotHoldAreReadErrors) {
  fixture::TempDir dir;
  std::string bytes = fixture::MakeArchive({{"a.txt", "x"}});
  fixture::PutUInt32(bytes, 4, 1000);  // FileCount
  fixture::WriteFile(dir / "a.pod", bytes);
  TPodArchive archive(dir / "a.pod");
  TTOC entry;
  EXPECT_TRUE(archive.PeekRecord(0, entry));
  EXPECT_FALSE(archive.PeekRecord(999, entry));
  EXPECT_THROW(archive.Record(999), Platform::EReadError);
  EXPECT_THROW(archive.CheckRange(archive.Size() - 1, 2), Platform::EReadError);
  EXPECT_NO_THROW(archive.CheckRange(0, archive.Size()));
}

}  // namespace
