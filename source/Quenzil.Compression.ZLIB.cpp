#include "Quenzil.Compression.ZLIB.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "FastInflate.h"

namespace Quenzil {

namespace {

constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr size_t kBlock = size_t{256} << 10;

// A z_stream that is ended however its scope is left.
struct TZStream {
  z_stream zs{};
  int (*end)(z_streamp) = nullptr;
  ~TZStream() {
    if (end != nullptr) end(&zs);
  }
};

// Runs an inflater or deflater over count bytes of source, read in blocks,
// and writes what it makes to dest as it goes. Returns the bytes written;
// code receives zlib's last result: Z_STREAM_END, Z_OK for an inflation cut
// short by the end of its input, or an error.
uint64_t Pump(TZStream& stream, bool deflating, Platform::TStream& source, uint64_t count,
              Platform::TStream& dest, int& code) {
  auto in = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  auto out = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  z_stream& zs = stream.zs;
  uint64_t left = count;
  uint64_t written = 0;
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      const size_t n =
          source.Read(in.get(), static_cast<size_t>(std::min<uint64_t>(left, kBlock)));
      // A short source ends an inflater's input (a stream cut short); a
      // deflater is given exactly count bytes, or fails.
      if (n == 0 && deflating) throw Platform::EReadError(Platform::kStreamReadError);
      left = n == 0 ? 0 : left - n;
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(kBlock);
    code = deflating ? deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH)
                     : inflate(&zs, Z_NO_FLUSH);
    const size_t produced = kBlock - zs.avail_out;
    if (produced != 0) dest.Write(out.get(), produced);
    written += produced;
    if (code == Z_STREAM_END) return written;
    if (code != Z_OK && code != Z_BUF_ERROR) return written;
    // Out of input with room to spare: the stream was cut short.
    if (!deflating && zs.avail_in == 0 && left == 0 && zs.avail_out != 0) {
      code = Z_OK;
      return written;
    }
  }
}

void StartInflater(TZStream& stream) {
  const int code = inflateInit2(&stream.zs, kWindowBits);
  if (code != Z_OK) throw EZDecompressionError(zError(code));
  stream.end = inflateEnd;
}

void StartDeflater(TZStream& stream) {
  const int code = deflateInit2(&stream.zs, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                                Z_DEFAULT_STRATEGY);
  if (code != Z_OK) throw EZCompressionError(zError(code));
  stream.end = deflateEnd;
}

// Appends a finished buffer to dest; an empty memory stream takes it whole.
void Append(Platform::TMemoryStream& buffer, Platform::TStream& dest) {
  auto* memory = dynamic_cast<Platform::TMemoryStream*>(&dest);
  if (memory != nullptr && memory->GetSize() == 0 && memory->GetPosition() == 0) {
    memory->Swap(buffer);
    memory->SetPosition(memory->GetSize());
  } else {
    dest.Write(buffer.Memory(), buffer.GetSize());
  }
}

}  // namespace

uint64_t ZDecompress(Platform::TMemoryStream& source, Platform::TStream& dest) {
  const uint64_t from = std::min(source.GetPosition(), source.GetSize());
  TZStream stream;
  StartInflater(stream);
  Platform::TMemoryStream inflated;
  source.SetPosition(from);
  int code = Z_OK;
  const uint64_t written =
      Pump(stream, false, source, source.GetSize() - from, inflated, code);
  // Nothing of a stream that fails reaches dest.
  if (code != Z_OK && code != Z_STREAM_END) throw EZDecompressionError(zError(code));
  Append(inflated, dest);
  return written;
}

size_t ZDecompressPrefix(const void* stream, size_t count, void* out, size_t room) {
  TZStream inflater;
  if (inflateInit2(&inflater.zs, kWindowBits) != Z_OK) return 0;
  inflater.end = inflateEnd;
  inflater.zs.next_in = static_cast<Bytef*>(const_cast<void*>(stream));
  inflater.zs.avail_in = static_cast<uInt>(std::min<size_t>(count, UINT_MAX));
  inflater.zs.next_out = static_cast<Bytef*>(out);
  inflater.zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
  inflate(&inflater.zs, Z_SYNC_FLUSH);
  return room - inflater.zs.avail_out;
}

bool ZDecompressWhole(const Platform::TMemoryStream& source, uint64_t size_limit,
                      Platform::TMemoryStream& content) {
  if (source.GetSize() > UINT_MAX || size_limit > UINT_MAX) return false;
  content.Clear();
  content.SetSize(size_limit);
  size_t produced = 0;
  if (FastZlibInflate(source.Memory(), source.GetSize(), content.Memory(), size_limit,
                      produced)) {
    content.SetSize(produced);
    return true;
  }
  TZStream stream;
  StartInflater(stream);
  stream.zs.next_in = const_cast<Bytef*>(source.Memory());
  stream.zs.avail_in = static_cast<uInt>(source.GetSize());
  stream.zs.next_out = content.Memory();
  stream.zs.avail_out = static_cast<uInt>(size_limit);
  if (inflate(&stream.zs, Z_FINISH) != Z_STREAM_END) return false;
  content.SetSize(size_limit - stream.zs.avail_out);
  return true;
}

uint64_t ZCompress(Platform::TMemoryStream& source, Platform::TStream& dest) {
  TZStream stream;
  StartDeflater(stream);
  Platform::TMemoryStream deflated;
  deflated.Reserve(static_cast<size_t>(deflateBound(&stream.zs, 0)) +
                   static_cast<size_t>(source.GetSize() / 2));
  source.SetPosition(0);
  int code = Z_OK;
  const uint64_t written = Pump(stream, true, source, source.GetSize(), deflated, code);
  // What was deflated before an error still goes out, then the error.
  Append(deflated, dest);
  if (code != Z_STREAM_END) throw EZCompressionError(zError(code));
  return written;
}

uint64_t ZDecompressStream(Platform::TStream& source, uint64_t count,
                           Platform::TStream& dest, bool* complete) {
  TZStream stream;
  StartInflater(stream);
  int code = Z_OK;
  const uint64_t written = Pump(stream, false, source, count, dest, code);
  if (code != Z_OK && code != Z_STREAM_END) throw EZDecompressionError(zError(code));
  if (complete != nullptr) *complete = code == Z_STREAM_END;
  return written;
}

uint64_t ZCompressStream(Platform::TStream& source, uint64_t count,
                         Platform::TStream& dest) {
  TZStream stream;
  StartDeflater(stream);
  int code = Z_OK;
  const uint64_t written = Pump(stream, true, source, count, dest, code);
  if (code != Z_STREAM_END) throw EZCompressionError(zError(code));
  return written;
}

uint64_t ZCompressedBound(uint64_t count) {
  // zlib's own bound for one call of compress(), with its stored blocks'
  // headers, plus the zlib header and check.
  return count + (count >> 12) + (count >> 14) + (count >> 25) + 13 + 6;
}

}  // namespace Quenzil
