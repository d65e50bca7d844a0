#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "PodWriter.h"
#include "Quenzil.Compression.ZLIB.h"

using namespace Quenzil;
using Platform::TMemoryStream;

using fixture::BytesOf;
using fixture::StreamOf;

namespace {

std::string Text(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i % 97) + "\n";
  return text;
}

TEST(ZCompress, WritesZlibsLevel9StreamWhateverThePosition) {
  for (const std::string& content : {std::string(), std::string("x"), Text(20000)}) {
    TMemoryStream source = StreamOf(content);
    source.SetPosition(content.size() / 2);
    TMemoryStream dest;
    dest.Write("head", 4);
    const uint64_t written = ZCompress(source, dest);
    EXPECT_EQ(written, dest.GetSize() - 4);
    EXPECT_EQ(BytesOf(dest).substr(4), fixture::Deflate(content));
  }
  TMemoryStream empty;
  TMemoryStream dest;
  EXPECT_EQ(ZCompress(empty, dest), 8u);
}

TEST(ZDecompress, InflatesFromThePositionAndIgnoresTrailingBytes) {
  const std::string content = Text(50000);
  TMemoryStream source = StreamOf("ab" + fixture::Deflate(content) + "trailing junk");
  source.SetPosition(2);
  TMemoryStream dest;
  dest.Write("pre", 3);
  EXPECT_EQ(ZDecompress(source, dest), content.size());
  EXPECT_EQ(BytesOf(dest), "pre" + content);
}

TEST(ZDecompress, ATruncatedStreamYieldsWhatItHoldsWithoutAnError) {
  const std::string content = Text(50000);
  const std::string stream = fixture::Deflate(content);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, stream.size() / 2,
                     stream.size() - 4, stream.size() - 1}) {
    TMemoryStream source = StreamOf(stream.substr(0, cut));
    TMemoryStream dest;
    const uint64_t length = ZDecompress(source, dest);
    EXPECT_EQ(length, dest.GetSize()) << cut;
    EXPECT_EQ(BytesOf(dest), content.substr(0, length)) << cut;
    if (cut >= stream.size() - 4) {
      EXPECT_EQ(length, content.size()) << cut;  // only the Adler-32 is missing
    }
  }
}

TEST(ZDecompress, ErrorsAppendNothing) {
  std::string bad_check = fixture::Deflate("hello hello hello");
  bad_check.back() ^= 1;
  std::string corrupt = fixture::Deflate(Text(100));
  corrupt[corrupt.size() / 2] ^= 0x55;
  // A header that asks for a preset dictionary (FDICT set, check bits fixed).
  const std::string dictionary("\x78\xBB\x00\x00\x00\x01\x00", 7);
  const std::pair<std::string, std::string> cases[] = {
      {"not zlib at all", "data error"},
      {bad_check, "data error"},
      {corrupt, "data error"},
      {dictionary, "need dictionary"},
  };
  for (const auto& [bytes, message] : cases) {
    TMemoryStream source = StreamOf(bytes);
    TMemoryStream dest;
    try {
      ZDecompress(source, dest);
      ADD_FAILURE() << testing::PrintToString(bytes);
    } catch (const EZDecompressionError& error) {
      EXPECT_EQ(error.Message(), message);
    }
    EXPECT_EQ(dest.GetSize(), 0u);
  }
}

}  // namespace
