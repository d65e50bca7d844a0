#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "Quenzil.StreamHelper.h"

using namespace Quenzil;
using Platform::TMemoryStream;

using fixture::BytesOf;
using fixture::StreamOf;

namespace {

TEST(StreamHelper, IntegersAreLittleEndianAndReadsMustBeWhole) {
  TMemoryStream stream;
  EXPECT_EQ(WriteUInt32(stream, 258), 4u);
  EXPECT_EQ(WriteUInt64(stream, 0x0102030405060708), 12u);
  EXPECT_EQ(WriteByte(stream, 0xAB), 13u);
  EXPECT_EQ(BytesOf(stream),
            std::string("\x02\x01\0\0\x08\x07\x06\x05\x04\x03\x02\x01\xAB", 13));

  stream.SetPosition(0);
  uint32_t small = 0;
  uint64_t large = 0;
  EXPECT_EQ(ReadUInt32(stream, small), 258u);
  EXPECT_EQ(ReadUInt64(stream, large), 0x0102030405060708u);
  EXPECT_EQ(large, 0x0102030405060708u);
  stream.SetPosition(11);  // two bytes left
  EXPECT_THROW(ReadUInt32(stream, small), Platform::EReadError);
}

TEST(StreamHelper, PaddingWritesZerosOnly) {
  for (int64_t count : {-1, 0, 1, 15, 5000}) {
    TMemoryStream stream;
    WritePadding(stream, count);
    EXPECT_EQ(BytesOf(stream), std::string(count > 0 ? count : 0, '\0')) << count;
  }
}

TEST(StreamHelper, SavedPositionsComeBackAndMinusOneKeepsThePlace) {
  TMemoryStream stream = StreamOf("0123456789");
  stream.SetPosition(3);
  SeekSave(stream, 8);
  EXPECT_EQ(stream.GetPosition(), 8u);
  SeekSaveKeep(stream, -1);
  EXPECT_EQ(stream.GetPosition(), 8u);
  stream.SetPosition(1);
  SeekRestore(stream);
  EXPECT_EQ(stream.GetPosition(), 3u);
  SeekRestoreKeep(stream);
  EXPECT_EQ(stream.GetPosition(), 8u);
}

TEST(StreamHelper, ReadRangeCopiesAndReturnsToTheSamePlace) {
  TMemoryStream source = StreamOf("0123456789");
  source.SetPosition(2);
  TMemoryStream dest;
  ReadRange(source, dest, 3, 5);
  EXPECT_EQ(BytesOf(dest), "567");
  EXPECT_EQ(source.GetPosition(), 2u);
  ReadRange(source, dest, 0, 9);
  EXPECT_EQ(BytesOf(dest), "567");
  EXPECT_EQ(source.GetPosition(), 2u);
}

TEST(StreamHelper, CopyRangeRefusesBytesTheSourceDoesNotHold) {
  // Sizes are unsigned: 2^31 and more is a real size, not a negative one.
  for (uint32_t count : {6u, 0x80000000u, 0xFFFFFFFFu}) {
    TMemoryStream source = StreamOf("0123456789");
    TMemoryStream dest;
    EXPECT_THROW(CopyRange(source, dest, count, 5), Platform::EReadError) << count;
    EXPECT_EQ(dest.GetSize(), 0u);
  }
  TMemoryStream source = StreamOf("0123456789");
  TMemoryStream dest;
  CopyRange(source, dest, 5, 5);
  EXPECT_EQ(BytesOf(dest), "56789");
  EXPECT_EQ(source.GetPosition(), 10u);
}

struct NameCase {
  const char* what;
  std::string table;
  int64_t offset;
  std::string name;  // expected, when valid
  bool valid;
  uint64_t position_after;  // of ReadCString
};

TEST(FileLoader, ReadsZeroTerminatedUtf8Names) {
  const std::string long_name(700, 'n');
  const std::string longest(kMaxNameLength, 'n');
  const NameCase cases[] = {
      {"first", std::string("a/b.txt\0c.dds\0", 14), 0, "a/b.txt", true, 8},
      {"second", std::string("a/b.txt\0c.dds\0", 14), 8, "c.dds", true, 14},
      {"empty", std::string("\0x\0", 3), 0, "", true, 1},
      {"unterminated at the end", "tail", 1, "ail", true, 4},
      {"at the end", "abc", 3, "", true, 3},
      {"past the end", "abc", 99, "", true, 99},
      {"longer than a block", long_name + '\0', 0, long_name, true, 701},
      {"as long as a name may be", longest, 0, longest, true, kMaxNameLength},
      {"0xFF", std::string("a\xFF\0", 3), 0, "", false, 0},
      {"lone continuation", std::string("\x80\0", 2), 0, "", false, 0},
      {"utf-8", std::string("\xC3\xA9.txt\0", 7), 0, "\xC3\xA9.txt", true, 7},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream = StreamOf(c.table);
    TFileLoader loader(stream);
    std::string name = "unchanged";
    stream.SetPosition(static_cast<uint64_t>(c.offset));
    if (!c.valid) {
      EXPECT_THROW(loader.ReadCString(name), Platform::EEncodingError);
      EXPECT_EQ(name, "unchanged");
      continue;
    }
    EXPECT_EQ(loader.ReadCString(name), c.name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(stream.GetPosition(), c.position_after);

    stream.SetPosition(2);
    name.clear();
    EXPECT_EQ(loader.ReadCStringAt(name, c.offset), c.name);
    EXPECT_EQ(stream.GetPosition(), 2u);
  }
}

TEST(FileLoader, RefusesANameLongerThanAnyPath) {
  for (const std::string& table : {std::string(kMaxNameLength + 1, 'n'),
                                   std::string(kMaxNameLength + 1, 'n') + '\0'}) {
    TMemoryStream stream = StreamOf(table);
    std::string name = "unchanged";
    EXPECT_THROW(TFileLoader(stream).ReadCString(name), ENameTooLongError);
    EXPECT_EQ(name, "unchanged");
  }
}

}  // namespace
