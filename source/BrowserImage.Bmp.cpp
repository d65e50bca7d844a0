// BMP by a reader of our own, bounded by the entry's length at every step:
// the core (12-byte) and Windows (40 to 124-byte) headers; 1, 4 and 8 bits
// through a palette, 24 bits, and 16 and 32 bits plain or by bit masks;
// rows bottom up or top down. Compressed rows (RLE, embedded PNG or JPEG)
// are not read. The pixels are decoded as they come, so that a BMP larger
// than what a preview reads whole is shown too; a picture past kImagePixels
// is shown scaled down by a power of two.
#include <algorithm>

#include "BrowserImage.h"

namespace Browser {

namespace {

EImageError BmpError(const char* why) { return EImageError("BMP", why); }

// What the headers say of the pixels.
struct TBmpLayout {
  uint32_t data_at = 0;
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0;
  uint64_t stride = 0;
  uint32_t masks[4] = {};
  std::vector<uint8_t> palette;  // RGB, by index
};

// Reads the headers, masks and palette from the file's first bytes, once
// they are there: the count of first bytes still wanted, or 0 when layout
// is filled in. size: the file's; raises EImageError.
size_t ReadBmpHeaders(std::string_view first, uint64_t size, TBmpLayout& layout) {
  if (size < 14 + 12) throw BmpError("its header is cut short");
  if (first.size() < 14 + 4) return 14 + 4;
  const uint32_t header = Little(first, 14, 4);
  if (header != 12 && (header < 40 || header > 124)) throw BmpError("an unknown header");
  if (size < 14 + uint64_t{header}) throw BmpError("its header is cut short");
  if (first.size() < 14 + size_t{header}) return 14 + size_t{header};
  TBmpLayout& l = layout;
  l.data_at = Little(first, 10, 4);
  uint32_t compression = 0, colours = 0;
  if (header == 12) {
    l.width = Little(first, 18, 2);
    l.height = Little(first, 20, 2);
    l.bits = Little(first, 24, 2);
  } else {
    l.width = static_cast<int32_t>(Little(first, 18, 4));
    l.height = static_cast<int32_t>(Little(first, 22, 4));
    l.bits = Little(first, 28, 2);
    compression = Little(first, 30, 4);
    colours = Little(first, 46, 4);
  }
  l.top_down = l.height < 0;
  if (l.top_down) l.height = -l.height;
  if (l.width <= 0 || l.height <= 0) throw BmpError("no pixels");
  // Masks: in the header from 52 bytes on, else after a 40-byte one.
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    const size_t at = 14 + 40;
    const int count = compression == 6 || header >= 56 ? 4 : 3;
    if (size < at + 4 * uint64_t(count)) throw BmpError("its masks are cut short");
    if (first.size() < at + 4 * size_t(count)) return at + 4 * size_t(count);
    for (int k = 0; k < count; ++k) l.masks[k] = Little(first, at + 4 * size_t(k), 4);
    if (l.bits != 16 && l.bits != 32) throw BmpError("masks for other than 16 or 32 bits");
  } else if (compression != 0) {
    throw BmpError("compressed rows are not read");
  } else if (l.bits == 16) {
    l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
  } else if (l.bits == 32) {
    l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    // An alpha mask only where a V4 or V5 header gives one.
    if (header >= 56) l.masks[3] = Little(first, 14 + 52, 4);
  }
  if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
    throw BmpError("an unknown number of bits a pixel");

  // The palette follows the header; its entries are 3 bytes in the core
  // format, 4 in the others.
  if (l.bits <= 8) {
    const size_t at = 14 + size_t{header} + (compression == 3 && header == 40 ? 12 : 0);
    const size_t entry = header == 12 ? 3 : 4;
    const size_t count =
        colours == 0 || colours > (1u << l.bits) ? size_t{1} << l.bits : colours;
    if (size < at + count * entry) throw BmpError("its palette is cut short");
    if (first.size() < at + count * entry) return at + count * entry;
    l.palette.resize(count * 3);
    for (size_t k = 0; k < count; ++k)
      for (size_t c = 0; c < 3; ++c)
        l.palette[k * 3 + c] = static_cast<uint8_t>(first[at + k * entry + 2 - c]);
  }
  l.stride = (uint64_t(l.width) * l.bits + 31) / 32 * 4;
  if (l.data_at > size || (size - l.data_at) / l.stride < uint64_t(l.height))
    throw BmpError("its pixels are cut short");
  return 0;
}

}  // namespace

struct TBmpReader::TState {
  uint64_t size = 0;        // the file's
  std::string first;        // the headers, masks and palette, until read
  bool started = false;
  TBmpLayout layout;
  TChannel red{0}, green{0}, blue{0}, alpha{0};
  uint64_t at = 0;          // the file's offset of the next byte
  uint64_t step = 1;
  uint8_t pixel[4] = {};    // a pixel's bytes gathered across writes
  size_t pixel_have = 0;
  bool done = false;
  TImage image;
};

TBmpReader::TBmpReader(uint64_t size) : state_(std::make_unique<TState>()) {
  state_->size = size;
  state_->image.format = "BMP";
}
TBmpReader::~TBmpReader() = default;

// The pixel bytes from the file's offset s.at on: each kept pixel of a
// kept row to its place, the others passed over.
void TBmpReader::Pixels(const uint8_t* bytes, size_t count) {
  TState& s = *state_;
  const TBmpLayout& l = s.layout;
  const uint64_t height = uint64_t(l.height), width = uint64_t(l.width);
  while (count != 0 && !s.done) {
    if (s.at < l.data_at) {
      const size_t passed = static_cast<size_t>(std::min<uint64_t>(count, l.data_at - s.at));
      bytes += passed, count -= passed, s.at += passed;
      continue;
    }
    const uint64_t row = (s.at - l.data_at) / l.stride, column = (s.at - l.data_at) % l.stride;
    if (row >= height) {
      s.done = true;
      break;
    }
    const uint64_t y = l.top_down ? row : height - 1 - row;
    // The bytes of this row here; a row not shown is passed over whole.
    const size_t here = static_cast<size_t>(std::min<uint64_t>(count, l.stride - column));
    if (y % s.step == 0) {
      uint8_t* line = &s.image.rgba[y / s.step * s.image.pixel_width * 4];
      if (l.bits <= 8) {
        const uint64_t per_byte = 8 / l.bits;
        for (size_t k = 0; k < here; ++k) {
          const unsigned byte = bytes[k];
          for (uint64_t p = 0; p < per_byte; ++p) {
            const uint64_t x = (column + k) * per_byte + p;
            if (x >= width || x % s.step != 0) continue;
            const size_t index = (byte >> (8 - l.bits * (p + 1))) & ((1u << l.bits) - 1);
            uint8_t* out = line + x / s.step * 4;
            if (index * 3 < l.palette.size()) std::copy_n(&l.palette[index * 3], 3, out);
            out[3] = 255;
          }
        }
      } else {
        const size_t pixel_bytes = l.bits / 8;
        for (size_t k = 0; k < here; ++k) {
          s.pixel[s.pixel_have++] = bytes[k];
          if (s.pixel_have < pixel_bytes) continue;
          s.pixel_have = 0;
          const uint64_t x = (column + k) / pixel_bytes;
          if (x >= width || x % s.step != 0) continue;
          uint8_t* out = line + x / s.step * 4;
          if (l.bits == 24) {
            out[0] = s.pixel[2], out[1] = s.pixel[1], out[2] = s.pixel[0], out[3] = 255;
          } else {
            uint32_t value = 0;
            for (size_t b = pixel_bytes; b > 0; --b) value = value << 8 | s.pixel[b - 1];
            out[0] = s.red.Of(value, 0);
            out[1] = s.green.Of(value, 0);
            out[2] = s.blue.Of(value, 0);
            out[3] = s.alpha.Of(value, 255);
          }
        }
      }
    }
    // (a row's padding ends any pixel gathered)
    if (column + here == l.stride) s.pixel_have = 0;
    bytes += here, count -= here, s.at += here;
  }
  if (!s.done && s.at >= l.data_at && (s.at - l.data_at) / l.stride >= height) s.done = true;
}

void TBmpReader::Write(const char* bytes, size_t count) {
  TState& s = *state_;
  if (s.done) return;
  if (!s.started) {
    // The headers first: as many bytes as they turn out to take.
    for (;;) {
      const size_t wanted = ReadBmpHeaders(s.first, s.size, s.layout);
      if (wanted == 0) break;
      const size_t taken = std::min(count, wanted - std::min(wanted, s.first.size()));
      if (taken == 0) return;
      s.first.append(bytes, taken);
      bytes += taken, count -= taken;
    }
    const TBmpLayout& l = s.layout;
    s.red = TChannel(l.masks[0]), s.green = TChannel(l.masks[1]);
    s.blue = TChannel(l.masks[2]), s.alpha = TChannel(l.masks[3]);
    TImage& image = s.image;
    image.width = static_cast<uint32_t>(l.width);
    image.height = static_cast<uint32_t>(l.height);
    s.step = ScaleStep(uint64_t(l.width), uint64_t(l.height));
    image.pixel_width = static_cast<uint32_t>((uint64_t(l.width) + s.step - 1) / s.step);
    image.pixel_height = static_cast<uint32_t>((uint64_t(l.height) + s.step - 1) / s.step);
    image.rgba.assign(size_t{image.pixel_width} * image.pixel_height * 4, 0);
    s.started = true;
    // Pixels the headers' bytes already hold (a file whose data overlaps
    // them), then what follows.
    const std::string first = std::move(s.first);
    s.at = std::min<uint64_t>(l.data_at, first.size());
    Pixels(reinterpret_cast<const uint8_t*>(first.data()) + s.at, first.size() - s.at);
  }
  Pixels(reinterpret_cast<const uint8_t*>(bytes), count);
}

bool TBmpReader::Done() const { return state_->done; }

TImage TBmpReader::Take() {
  if (!state_->done) throw BmpError("its pixels are cut short");
  return std::move(state_->image);
}

TImage DecodeBmp(std::string_view content) {
  TBmpReader reader(content.size());
  reader.Write(content.data(), content.size());
  return reader.Take();
}

}  // namespace Browser
