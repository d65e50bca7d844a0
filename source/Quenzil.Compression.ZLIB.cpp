#include "Quenzil.Compression.ZLIB.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace Quenzil {

namespace {

constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

// zlib counts in unsigned int: feed and drain it in pieces of at most this.
constexpr uint64_t kMostPerCall = UINT_MAX;

// A z_stream that is ended however its scope is left.
struct ZStream {
  z_stream zs{};
  int (*end)(z_streamp) = nullptr;
  ~ZStream() {
    if (end != nullptr) end(&zs);
  }
};

// Output collected in a memory buffer whose spare room zlib writes into.
class Sink {
 public:
  explicit Sink(size_t initial) { buffer_.SetSize(std::max<size_t>(initial, 4096)); }
  // Points zlib at the spare room, making more when there is none.
  void Offer(z_stream& zs) {
    if (used_ == buffer_.GetSize()) buffer_.SetSize(used_ * 2);
    zs.next_out = buffer_.Memory() + used_;
    zs.avail_out =
        static_cast<uInt>(std::min<uint64_t>(buffer_.GetSize() - used_, kMostPerCall));
  }
  void Take(const z_stream& zs) {
    used_ = static_cast<size_t>(zs.next_out - buffer_.Memory());
  }
  // Appends what was produced to dest; returns its length.
  uint64_t AppendTo(Platform::TStream& dest) {
    buffer_.SetSize(used_);
    auto* memory = dynamic_cast<Platform::TMemoryStream*>(&dest);
    if (memory != nullptr && memory->GetSize() == 0 && memory->GetPosition() == 0) {
      memory->Swap(buffer_);  // an empty destination takes the buffer whole
      memory->SetPosition(used_);
    } else {
      dest.Write(buffer_.Memory(), used_);
    }
    return used_;
  }

 private:
  Platform::TMemoryStream buffer_;
  size_t used_ = 0;
};

// Gives zlib the next piece of input.
void Feed(z_stream& zs, const uint8_t*& next, uint64_t& left) {
  if (zs.avail_in != 0 || left == 0) return;
  const auto n = static_cast<uInt>(std::min(left, kMostPerCall));
  zs.next_in = const_cast<Bytef*>(next);
  zs.avail_in = n;
  next += n;
  left -= n;
}

}  // namespace

uint64_t ZDecompress(Platform::TMemoryStream& source, Platform::TStream& dest) {
  const uint64_t from = std::min(source.GetPosition(), source.GetSize());
  const uint8_t* next = source.Memory() + from;
  uint64_t left = source.GetSize() - from;

  ZStream stream;
  int code = inflateInit2(&stream.zs, kWindowBits);
  if (code != Z_OK) throw EZDecompressionError(zError(code));
  stream.end = inflateEnd;

  // Inflated data is usually a few times larger than its stream.
  Sink sink(static_cast<size_t>(std::min<uint64_t>(left * 4, uint64_t{64} << 20)));
  for (;;) {
    Feed(stream.zs, next, left);
    sink.Offer(stream.zs);
    code = inflate(&stream.zs, Z_NO_FLUSH);
    sink.Take(stream.zs);
    if (code == Z_STREAM_END) break;
    if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_MEM_ERROR ||
        code == Z_STREAM_ERROR) {
      // Nothing of a stream that fails reaches dest.
      throw EZDecompressionError(zError(code));
    }
    // Out of input with room to spare: the stream was cut short.
    if (stream.zs.avail_in == 0 && left == 0 && stream.zs.avail_out != 0) break;
  }
  return sink.AppendTo(dest);
}

uint64_t ZCompress(Platform::TMemoryStream& source, Platform::TStream& dest) {
  const uint8_t* next = source.Memory();
  uint64_t left = source.GetSize();

  ZStream stream;
  int code = deflateInit2(&stream.zs, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                          Z_DEFAULT_STRATEGY);
  if (code != Z_OK) throw EZCompressionError(zError(code));
  stream.end = deflateEnd;

  // Room for the worst case, so that one pass usually does it all.
  const uint64_t bound = left + left / 1000 + (left >> 12) + (left >> 14) + 64;
  Sink sink(static_cast<size_t>(std::min<uint64_t>(bound, uint64_t{256} << 20)));
  for (;;) {
    Feed(stream.zs, next, left);
    sink.Offer(stream.zs);
    code = deflate(&stream.zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    sink.Take(stream.zs);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) break;
  }
  // What was deflated before an error still goes out, then the error.
  const uint64_t written = sink.AppendTo(dest);
  if (code != Z_STREAM_END) throw EZCompressionError(zError(code));
  return written;
}

}  // namespace Quenzil
