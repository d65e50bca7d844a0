// The archive reader on its own, without a command or the console.
#include <gtest/gtest.h>

#include <filesystem>

#include "PodWriter.h"
#include "Quenzil.PodArchive.h"
#include "Quenzil.StreamHelper.h"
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

// The names of entries as the reader reads them in place: whether each lies
// whole inside the names table (a new archive carries the table, so only
// such a name comes out unchanged), and the errors of Entry, which needs a
// name export can take.
TEST(PodArchive, NamesAreReadInPlaceAndToldWhetherTheTableHoldsThem) {
  fixture::TempDir dir;
  std::string bytes = fixture::MakeArchive(
      {{"first.txt", "1"}, {"second.txt", "2"}, {"bad\xFF.txt", "3"}, {"last", "4"}});
  const fixture::Archive parsed = fixture::ParseArchive(bytes);
  const uint32_t names_size = static_cast<uint32_t>(parsed.names.size());
  // The last name without its zero: the table a byte short.
  fixture::PutUInt32(bytes, 16, names_size - 1);
  fixture::WriteFile(dir / "a.pod", bytes + std::string(kMaxNameLength + 10, 'x'));
  TPodArchive archive(dir / "a.pod");
  struct TCase {
    uint32_t index;
    std::string name;
    bool within;
  };
  const TCase cases[] = {
      {0, "first.txt", true}, {1, "second.txt", true}, {2, "bad\xFF.txt", true},
      {3, "last", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    bool within = !c.within;
    EXPECT_TRUE(archive.NameBytes(archive.Record(c.index), name, &within));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(within, c.within);
  }
  EXPECT_THROW(archive.Entry(2), Platform::EEncodingError);
  // A name offset that points into the bytes after the table: no zero within
  // the longest name.
  TTOC entry = archive.Record(0);
  entry.NameOffset = names_size + 4;
  std::string name;
  EXPECT_FALSE(archive.NameBytes(entry, name));
  // One that wraps at 32 bits, back into the header: read where it points.
  entry.NameOffset = static_cast<uint32_t>(0x100000000 - archive.Header().NamesOffset);
  EXPECT_TRUE(archive.NameBytes(entry, name));
  EXPECT_EQ(name, std::string("POD6\x04"));
}

// Whether a path is the archive being read is told by the open file's
// identity, never by the path's text: under another name, through a link
// (unless links are not followed), after a rename.
TEST(PodArchive, TheArchiveBeingReadIsKnownByItsIdentity) {
  namespace fs = std::filesystem;
  fixture::TempDir dir;
  const std::string bytes = fixture::MakeArchive({{"a.txt", "x"}});
  fixture::WriteFile(dir / "data.pod", bytes);
  fixture::WriteFile(dir / "copy.pod", bytes);
  fs::create_directory(dir / "sub");
  TPodArchive archive(dir / "data.pod");
  EXPECT_TRUE(archive.IsFileAt(dir / "data.pod"));
  EXPECT_TRUE(archive.IsFileAt(dir / "sub/../data.pod"));
  EXPECT_FALSE(archive.IsFileAt(dir / "copy.pod"));
  EXPECT_FALSE(archive.IsFileAt(dir / "none.pod"));
  std::error_code error;
  fs::create_hard_link(dir / "data.pod", dir / "hard.pod", error);
  if (!error) {
    EXPECT_TRUE(archive.IsFileAt(dir / "hard.pod"));
    EXPECT_TRUE(archive.IsFileAt(dir / "hard.pod", false));
  }
  fs::create_symlink("data.pod", dir / "link.pod", error);
  if (!error) {
    EXPECT_TRUE(archive.IsFileAt(dir / "link.pod"));
    EXPECT_FALSE(archive.IsFileAt(dir / "link.pod", false));
  }
  // Renamed while it is open (where the system lets an open file be).
  fs::rename(dir / "data.pod", dir / "renamed.pod", error);
  if (!error) {
    EXPECT_TRUE(archive.IsFileAt(dir / "renamed.pod"));
    EXPECT_FALSE(archive.IsFileAt(dir / "data.pod"));
  }
}

// Whether a file surely differs from an entry, stored or compressed: its
// size, or its first bytes, tell without reading the whole; a difference
// further on is left to SameContent, which finds it.
TEST(PodArchive, AFileSurelyDiffersByItsSizeOrFirstBytes) {
  fixture::TempDir dir;
  const std::string text(20000, 't');
  fixture::WriteFile(dir / "a.pod", fixture::MakeArchive({{"stored.bin", text},
                                                          {"packed.txt", text, true}}));
  TPodArchive archive(dir / "a.pod");
  std::string later = text;
  later[9000] = 'x';
  struct TCase {
    const char* what;
    std::string file;
    bool surely;
    bool same;
  };
  const TCase cases[] = {
      {"the same", text, false, true},
      {"first byte", "x" + text.substr(1), true, false},
      {"a byte further on", later, false, false},
      {"shorter", text.substr(1), true, false},
  };
  for (uint32_t i = 0; i < 2; ++i) {
    const TTOC entry = archive.Entry(i);
    for (const TCase& c : cases) {
      SCOPED_TRACE(entry.Name + ": " + c.what);
      fixture::WriteFile(dir / "file", c.file);
      EXPECT_EQ(SurelyDiffers(archive, entry, dir / "file"), c.surely);
      EXPECT_EQ(SameContent(archive, entry, dir / "file"), c.same);
    }
  }
}

}  // namespace
