// The codec of compressed entries: one zlib stream (RFC 1950) per entry,
// written at level 9 with a 32 KiB window, memory level 8 and the default
// strategy.
#pragma once

#include <cstdint>

#include "Platform.h"

namespace Quenzil {

class EZDecompressionError : public Platform::Exception {
 public:
  explicit EZDecompressionError(std::string message)
      : Exception(std::move(message), "EZDecompressionError") {}
};

class EZCompressionError : public Platform::Exception {
 public:
  explicit EZCompressionError(std::string message)
      : Exception(std::move(message), "EZCompressionError") {}
};

// Inflates the zlib stream that starts at source's position and appends the
// result to dest; returns its length. The stream ends at its own end or at
// the end of source, whichever comes first: bytes after it are ignored and a
// truncated stream yields what it inflates to. A zlib error (bad header,
// corrupt data, Adler-32 mismatch, a preset dictionary) raises
// EZDecompressionError with zlib's text, and dest receives nothing.
uint64_t ZDecompress(Platform::TMemoryStream& source, Platform::TStream& dest);

// Inflates the whole of source into content when it is a complete, valid
// stream that inflates to at most size_limit bytes, and says so; otherwise
// returns false (content then means nothing) and the caller inflates it the
// streaming way, which reports what is wrong with it.
bool ZDecompressWhole(const Platform::TMemoryStream& source, uint64_t size_limit,
                      Platform::TMemoryStream& content);

// The first bytes that count bytes of a stream inflate to, at most room of
// them, into out: what they give before they end or fail (a quick look, so
// no error is raised). Returns how many.
size_t ZDecompressPrefix(const void* stream, size_t count, void* out, size_t room);

// Deflates the whole of source, whatever its position, and appends the zlib
// stream to dest; returns the number of bytes appended.
uint64_t ZCompress(Platform::TMemoryStream& source, Platform::TStream& dest);

// The same for entries too large to hold in memory: count bytes of source,
// from its position, read and written in blocks. The output is the same
// byte for byte. ZDecompressStream raises as ZDecompress does, leaving in
// dest what was inflated before the error; ZCompressStream raises EReadError
// when source holds fewer than count bytes.
// complete, when given, says whether the stream came to its own end (false:
// it was cut short).
uint64_t ZDecompressStream(Platform::TStream& source, uint64_t count,
                           Platform::TStream& dest, bool* complete = nullptr);
uint64_t ZCompressStream(Platform::TStream& source, uint64_t count,
                         Platform::TStream& dest);
// The most bytes ZCompressStream appends for count bytes.
uint64_t ZCompressedBound(uint64_t count);

}  // namespace Quenzil
