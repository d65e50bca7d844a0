/*
 * Checks the zlib compressors and inflaters on in-memory streams, with fixture::Deflate's output
 * as the reference. Compression must match those bytes exactly, in one call or streamed. Inflating
 * is tried on complete, cut and damaged input, and the three inflaters then run over one table of
 * streams to show that they agree. Source positions and bytes already in a destination are set on
 * purpose, as both affect the result.
 */
#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "PodWriter.h"
#include "Quenzil.Compression.ZLIB.h"

using namespace Quenzil;
using Platform::TMemoryStream;

using fixture::BytesOf;
using fixture::StreamOf;

namespace {

// Numbers repeat every 97 lines, so the text compresses well; a line is 7 or 8 bytes long.
std::string Text(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i % 97) + "\n";
  return text;
}

TEST(ZCompress, WritesZlibsLevel9StreamWhateverThePosition) {
  for (const std::string& content : {std::string(), std::string("x"), Text(20000)}) {
    TMemoryStream source = StreamOf(content);
    // A position midway must make no difference: the expected bytes are those of the whole
    // content.
    source.SetPosition(content.size() / 2);
    TMemoryStream dest;
    // Four bytes already in dest show that the stream is appended and that the returned count
    // leaves them out.
    dest.Write("head", 4);
    const uint64_t written = ZCompress(source, dest);
    EXPECT_EQ(written, dest.GetSize() - 4);
    EXPECT_EQ(BytesOf(dest).substr(4), fixture::Deflate(content));
  }
  TMemoryStream empty;
  TMemoryStream dest;
  // Nothing still makes a valid stream: a 2-byte header, a 2-byte empty final block and the 4-byte
  // Adler-32.
  EXPECT_EQ(ZCompress(empty, dest), 8u);
}

TEST(ZDecompress, InflatesFromThePositionAndIgnoresTrailingBytes) {
  const std::string content = Text(50000);
  TMemoryStream source = StreamOf("ab" + fixture::Deflate(content) + "trailing junk");
  // Unlike ZCompress, ZDecompress starts where the source stands; without this, "ab" would be
  // taken for the zlib header.
  source.SetPosition(2);
  TMemoryStream dest;
  dest.Write("pre", 3);
  EXPECT_EQ(ZDecompress(source, dest), content.size());
  EXPECT_EQ(BytesOf(dest), "pre" + content);
}

TEST(ZDecompress, ATruncatedStreamYieldsWhatItHoldsWithoutAnError) {
  const std::string content = Text(50000);
  const std::string stream = fixture::Deflate(content);
  // The cuts fall before and inside the 2-byte header, right after it, midway through the stream,
  // just before the 4-byte Adler-32 and inside it.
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
  // The last byte belongs to the Adler-32, so the data itself inflates and the error shows only at
  // the end; dest must still stay empty.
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

// A stream that declares a 256-byte window but reaches 1000 bytes back, as
// zlib set to a 32 KiB window and libdeflate both follow.
std::string SmallWindowStream(const std::string& content) {
  std::string stream = fixture::Deflate(content);
  stream[0] = 0x08;  // deflate, window 2^(0 + 8)
  // The top three bits stay; the low five are check bits, chosen so that the two header bytes,
  // read as a big-endian number, divide by 31. With 0xC0 left, 2048 + 192 = 2240 has remainder 8,
  // so 23 is added: 0xD7, and 2263 = 31 * 73. The outer % 31 turns 31 into 0 when nothing is
  // needed.
  uint8_t flags = static_cast<uint8_t>(stream[1]) & 0xE0;
  flags |= static_cast<uint8_t>(31 - (0x08 * 256 + flags) % 31) % 31;
  stream[1] = static_cast<char>(flags);
  return stream;
}

// Each inflater the commands call takes every stream alike: the same bytes,
// or the same error; the one-call inflater may only decline (the streamed
// one then runs), never give other bytes.
TEST(Inflaters, AgreeOnEveryStream) {
  const std::string text = Text(50000);
  const std::string stream = fixture::Deflate(text);
  std::string spaced;  // every 1000 bytes the same 40 bytes again
  for (int i = 0; i < 200; ++i) spaced += Text(1).substr(0, 40) + fixture::Noise(960);
  std::string bad_check = stream;
  bad_check.back() ^= 1;
  std::string corrupt = fixture::Deflate(Text(100));
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {fixture::Deflate(""), ""},
      {stream, ""},
      {stream + "trailing junk", ""},
      {stream.substr(0, stream.size() / 2), ""},
      {stream.substr(0, stream.size() - 1), ""},
      {SmallWindowStream(spaced), ""},
      {"not zlib at all", "data error"},
      {bad_check, "data error"},
      {corrupt, "data error"},
      {std::string("\x78\xBB\x00\x00\x00\x01\x00", 7), "need dictionary"},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 16)));
    std::string whole_memory, streamed, memory_error, streamed_error;
    TMemoryStream source = StreamOf(bytes);
    TMemoryStream dest;
    try {
      ZDecompress(source, dest);
      whole_memory = BytesOf(dest);
    } catch (const EZDecompressionError& e) {
      memory_error = e.Message();
    }
    source.SetPosition(0);
    TMemoryStream streamed_dest;
    try {
      ZDecompressStream(source, bytes.size(), streamed_dest);
    } catch (const EZDecompressionError& e) {
      streamed_error = e.Message();
    }
    streamed = BytesOf(streamed_dest);
    EXPECT_EQ(memory_error, error);
    EXPECT_EQ(streamed_error, error);
    if (error.empty()) {
      EXPECT_TRUE(streamed == whole_memory);
      TMemoryStream content;
      if (ZDecompressWhole(source, whole_memory.size() + 100, content)) {
        EXPECT_TRUE(BytesOf(content) == whole_memory);
      }
    } else {
      TMemoryStream content;
      // One MiB leaves room even for Text(50000), at most 400,000 bytes, so the limit does not
      // explain a refusal here.
      EXPECT_FALSE(ZDecompressWhole(source, 1 << 20, content));
    }
  }
  // A complete stream is taken whole, the small-window one too; one larger
  // than its limit is declined.
  TMemoryStream content;
  TMemoryStream small_window = StreamOf(SmallWindowStream(spaced));
  ASSERT_TRUE(ZDecompressWhole(small_window, spaced.size(), content));
  EXPECT_TRUE(BytesOf(content) == spaced);
  // The limit is inclusive: the exact length was accepted above, one byte less is not.
  EXPECT_FALSE(ZDecompressWhole(small_window, spaced.size() - 1, content));
}

TEST(ZCompressStream, WritesTheSameBytesAsZCompress) {
  for (const std::string& content :
       {std::string(), std::string("x"), Text(20000), fixture::Noise(600 << 10)}) {
    TMemoryStream source = StreamOf(content);
    TMemoryStream whole;
    ZCompress(source, whole);
    source.SetPosition(0);
    TMemoryStream streamed;
    const uint64_t written = ZCompressStream(source, content.size(), streamed);
    EXPECT_EQ(written, streamed.GetSize());
    EXPECT_TRUE(BytesOf(streamed) == BytesOf(whole));
  }
}

}  // namespace
