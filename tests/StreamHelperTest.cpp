/*
 * Checks the helpers that read and write numbers, padding and names on a stream, using memory
 * streams whose whole content can be compared. The tests look at the bytes produced and also at
 * where the stream stands or where a scan ended, since callers go on from there.
 */
#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "Quenzil.StreamHelper.h"

using namespace Quenzil;
using Platform::TMemoryStream;

using fixture::BytesOf;
using fixture::StreamOf;

namespace {

TEST(StreamHelper, IntegersAreLittleEndian) {
  TMemoryStream stream;
  // The result is the running total, not the bytes of this call: the second write returns 8. The
  // value 258 is 0x102, stored as 02 01 00 00.
  EXPECT_EQ(WriteUInt32(stream, 258), 4u);
  EXPECT_EQ(WriteUInt32(stream, 0xFFFFFFF0), 8u);
  EXPECT_EQ(BytesOf(stream), std::string("\x02\x01\0\0\xF0\xFF\xFF\xFF", 8));
  EXPECT_EQ(GetUInt32(stream.Memory() + 4), 0xFFFFFFF0u);
  uint8_t wide[8];
  PutUInt64(wide, 0x0102030405060708);
  EXPECT_EQ(GetUInt64(wide), 0x0102030405060708u);
  EXPECT_EQ(wide[0], 8);
}

TEST(StreamHelper, PaddingWritesZerosOnly) {
  // A count below zero is accepted and writes nothing, the same as zero.
  for (int64_t count : {-1, 0, 1, 15, 5000}) {
    TMemoryStream stream;
    WritePadding(stream, count);
    EXPECT_EQ(BytesOf(stream), std::string(count > 0 ? count : 0, '\0')) << count;
  }
}

TEST(StreamHelper, AMoveGoesBackWhereTheStreamWas) {
  TMemoryStream stream = StreamOf("0123456789");
  stream.SetPosition(3);
  {
    // The destructor puts the position back, so the object needs a name to last for the block.
    // Nested moves undo in reverse: 1 to 8, then 8 to 3.
    const TMovedTo first(stream, 8);
    EXPECT_EQ(stream.GetPosition(), 8u);
    {
      const TMovedTo second(stream, 1);
      EXPECT_EQ(stream.GetPosition(), 1u);
    }
    EXPECT_EQ(stream.GetPosition(), 8u);
  }
  EXPECT_EQ(stream.GetPosition(), 3u);
}

// The names of the names table, as the reader scans them: up to the zero
// byte or the end of the stream, within the longest name a path may have.
TEST(ScanCString, ReadsZeroTerminatedNames) {
  const std::string long_name(700, 'n');
  const std::string longest(kMaxNameLength, 'n');
  struct TCase {
    const char* what;
    std::string table;
    uint64_t offset;
    std::string name;
    bool fits;
    uint64_t end;
  };
  // The end lies one past the zero byte: "a/b.txt" has its zero at 7 and ends at 8, where the
  // second name starts. With no zero it is the end of the stream, and an offset already beyond
  // that comes back as it was, as with 99. The limit counts the name without its zero, so exactly
  // kMaxNameLength bytes still fit.
  const TCase cases[] = {
      {"first", std::string("a/b.txt\0c.dds\0", 14), 0, "a/b.txt", true, 8},
      {"second", std::string("a/b.txt\0c.dds\0", 14), 8, "c.dds", true, 14},
      {"empty", std::string("\0x\0", 3), 0, "", true, 1},
      {"unterminated at the end", "tail", 1, "ail", true, 4},
      {"at the end", "abc", 3, "", true, 3},
      {"past the end", "abc", 99, "", true, 99},
      {"longer than a first block", long_name + '\0', 0, long_name, true, 701},
      {"as long as a name may be", longest, 0, longest, true, kMaxNameLength},
      {"not UTF-8: bytes as they are", std::string("a\xFF\0", 3), 0, "a\xFF", true, 3},
      {"longer than a name may be", std::string(kMaxNameLength + 1, 'n'), 0, "", false, 0},
      {"longer, then its zero", std::string(kMaxNameLength + 1, 'n') + '\0', 0, "", false,
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream = StreamOf(c.table);
    // Filled beforehand so that an empty name passes only if the scan really clears the string.
    std::string bytes = "unchanged";
    uint64_t end = 0;
    ASSERT_EQ(ScanCString(stream, c.offset, bytes, end), c.fits);
    // For a name that does not fit only the false result is checked, so the name and end in those
    // rows are not compared.
    if (!c.fits) continue;
    EXPECT_EQ(bytes, c.name);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
