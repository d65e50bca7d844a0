/*
 * Checks how an archive's header and its table records are laid out in bytes, using memory streams
 * in place of files. ReadHeader fills a TPOD, from which HasValidMagic and NamesOffsetOf take
 * their answers, while WriteTocEntry and DecodeTocEntry are held against each other. The expected
 * header numbers are fixed, so a shifted field fails here.
 */
#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "PodWriter.h"
#include "Quenzil.StreamHelper.h"
#include "Quenzil.Types.h"

using namespace Quenzil;
using Platform::TMemoryStream;

using fixture::StreamOf;

namespace {

struct HeaderCase {
  std::string bytes;
  bool valid;
  uint32_t file_count;
};

// Input shorter than the 20 header bytes is no error: the bytes there are fill the fields in
// order, lowest byte first, so 05 01 after the magic reads as 0x105.
TEST(Header, MagicMustBeExactAndShortFilesLeaveFieldsZero) {
  std::string full = fixture::MakeArchive({{"a.txt", "x"}});
  const HeaderCase cases[] = {
      {"", false, 0},
      {"POD", false, 0},
      {"POD6", true, 0},
      {"pod6xxxx", false, 0x78787878},
      {"POD5", false, 0},
      {"POD6\x05\x01", true, 0x105},  // a field cut short keeps its high bytes zero
      {full, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 8)));
    TMemoryStream stream = StreamOf(c.bytes);
    TPOD pod;
    ReadHeader(stream, pod);
    EXPECT_EQ(HasValidMagic(pod), c.valid);
    EXPECT_EQ(pod.FileCount, c.file_count);
    if (c.bytes.size() < 20) {
      EXPECT_EQ(pod.TocOffset, 0u);
      EXPECT_EQ(pod.NamesSize, 0u);
    }
  }
  TMemoryStream stream = StreamOf(full);
  TPOD pod;
  ReadHeader(stream, pod);
  EXPECT_EQ(pod.PreservedWord, 0xC0FFEE01u);
  EXPECT_EQ(pod.TocOffset, 144u);
  EXPECT_EQ(pod.NamesSize, 6u);
  EXPECT_EQ(stream.GetPosition(), 20u);
}

// The names follow the records of 24 bytes each: 512 + 3 * 24 = 584.
TEST(Header, NamesOffsetWrapsAt32Bits) {
  TPOD pod;
  pod.FileCount = 3;
  pod.TocOffset = 512;
  EXPECT_EQ(NamesOffsetOf(pod), 584u);
  pod.FileCount = 0x0AAAAAAB;  // * 24 = 2^32 + 8
  pod.TocOffset = 0xFFFFFFF0;
  EXPECT_EQ(NamesOffsetOf(pod), 0xFFFFFFF8u);
}

TEST(Toc, EntriesRoundTripAndOnlyTheExactValue8IsCompressed) {
  TTOC entry;
  entry.NameOffset = 1;
  entry.StoredSize = 0x80000000;
  entry.DataOffset = 0xFFFFFFF0;
  entry.Size = 4;
  // The low 32 bits alone are 8, so a check that dropped the high half would take this entry for
  // compressed.
  entry.Compression = 0x0000000100000008;
  TMemoryStream stream;
  WriteTocEntry(stream, entry);
  ASSERT_EQ(stream.GetSize(), 24u);
  TTOC read;
  DecodeTocEntry(stream.Memory(), read);
  EXPECT_EQ(read.NameOffset, 1u);
  EXPECT_EQ(read.StoredSize, 0x80000000u);
  EXPECT_EQ(read.DataOffset, 0xFFFFFFF0u);
  EXPECT_EQ(read.Size, 4u);
  EXPECT_FALSE(IsCompressed(read));
  read.Compression = 8;
  EXPECT_TRUE(IsCompressed(read));
  read.Compression = 0;
  EXPECT_FALSE(IsCompressed(read));
}

}  // namespace
