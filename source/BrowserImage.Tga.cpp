// TGA by a reader of our own, bounded by the entry's length at every read:
// true colour (15, 16, 24, 32 bits), grey (8 bits, 16 with alpha) and
// colour-mapped (8-bit indices into 15 to 32-bit colours), each plain or
// run-length encoded; rows bottom up or top down, right to left or not.
// A picture past kImagePixels is shown scaled down by a power of two.
//
//   0 ID length   1 colour map type   2 image type (1 2 3, RLE: 9 10 11)
//   3 first map entry   5 map length   7 map entry bits
//   12 width   14 height   16 pixel bits   17 descriptor (bit 5: top down,
//   bit 4: right to left); then the ID, the map and the pixels.
#include "BrowserImage.h"

namespace Browser {

namespace {

constexpr size_t kHeader = 18;

struct TTgaHeader {
  uint32_t id = 0, map_type = 0, type = 0, map_first = 0, map_length = 0, map_bits = 0;
  uint32_t width = 0, height = 0, bits = 0, descriptor = 0;
};

TTgaHeader HeaderOf(std::string_view content) {
  TTgaHeader h;
  h.id = Little(content, 0, 1);
  h.map_type = Little(content, 1, 1);
  h.type = Little(content, 2, 1);
  h.map_first = Little(content, 3, 2);
  h.map_length = Little(content, 5, 2);
  h.map_bits = Little(content, 7, 1);
  h.width = Little(content, 12, 2);
  h.height = Little(content, 14, 2);
  h.bits = Little(content, 16, 1);
  h.descriptor = Little(content, 17, 1);
  return h;
}

bool ColourBits(uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Whether the header is one this reader takes (its fields agree).
bool Sound(const TTgaHeader& h) {
  const uint32_t base = h.type & 7;
  if ((h.type & ~8u) < 1 || (h.type & ~8u) > 3) return false;
  if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return false;
  if (base == 1)
    return h.map_type == 1 && (h.bits == 8 || h.bits == 16) && ColourBits(h.map_bits) &&
           h.map_length != 0;
  if (h.map_type > 1 || (h.map_type == 1 && !ColourBits(h.map_bits))) return false;
  return base == 2 ? ColourBits(h.bits) : (h.bits == 8 || h.bits == 16);
}

// A colour of bits (15 to 32) at its place, as RGBA.
void Colour(const uint8_t* p, uint32_t bits, bool alpha, uint8_t* out) {
  if (bits <= 16) {
    const uint32_t v = p[0] | uint32_t{p[1]} << 8;
    out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
    out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
    out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
    out[3] = bits == 16 && alpha && (v & 0x8000) == 0 ? 0 : 255;
    return;
  }
  out[0] = p[2];
  out[1] = p[1];
  out[2] = p[0];
  out[3] = bits == 32 && alpha ? p[3] : 255;
}

}  // namespace

bool LooksLikeTga(std::string_view first, uint64_t size) {
  if (first.size() < kHeader) return false;
  const TTgaHeader h = HeaderOf(first);
  if (!Sound(h)) return false;
  // A TGA has no signature at its start: besides a header whose fields
  // agree, a version 2 file's footer, or plain pixels that fill the file.
  static constexpr std::string_view kFooter("TRUEVISION-XFILE.\0", 18);
  if (first.size() == size && first.ends_with(kFooter)) return true;
  if ((h.type & 8) != 0) return true;
  const uint64_t map = uint64_t{h.map_type} * h.map_length * ((h.map_bits + 7) / 8);
  const uint64_t pixels = uint64_t{h.width} * h.height * ((h.bits + 7) / 8);
  const uint64_t needed = kHeader + h.id + map + pixels;
  return size >= needed && size <= needed + 4096;
}

bool LooksLikeTga(std::string_view content) { return LooksLikeTga(content, content.size()); }

// What the reader keeps between the bytes given.
struct TTgaReader::TState {
  uint64_t size = 0;         // the entry's
  std::string pending;       // the header, ID and map; then a pixel
  bool started = false;      // the header and map read
  TTgaHeader h;
  std::vector<uint8_t> map;  // RGBA, by index less the first entry's
  uint32_t pixel_bytes = 0;
  uint64_t count = 0;        // the picture's pixels
  uint64_t next = 0;         // the next pixel in file order
  uint64_t step = 1;
  uint32_t packet_left = 0;  // pixels of the packet under way (RLE)
  bool run = false;          // that packet repeats one pixel
  TImage image;
};

TTgaReader::TTgaReader(uint64_t size) : state_(std::make_unique<TState>()) {
  state_->size = size;
}
TTgaReader::~TTgaReader() = default;

namespace {

EImageError TgaError(const std::string& why) { return EImageError("TGA", why); }

}  // namespace

// Reads the header, ID and map once they are all in pending; false while
// more are wanted.
bool TTgaReader::Start() {
  TState& s = *state_;
  if (s.pending.size() < kHeader) return false;
  s.h = HeaderOf(s.pending);
  const TTgaHeader& h = s.h;
  if (!Sound(h)) throw TgaError("an image type or depth not read");
  const uint32_t map_bytes = (h.map_bits + 7) / 8;
  const uint64_t map_size = h.map_type == 1 ? uint64_t{h.map_length} * map_bytes : 0;
  const uint64_t start = kHeader + h.id + map_size;
  if (start > s.size) throw TgaError("its header is cut short");
  if (s.pending.size() < start) return false;
  const uint32_t alpha_bits = h.descriptor & 15;
  if (h.map_type == 1) {
    s.map.resize(size_t{h.map_length} * 4);
    for (uint32_t k = 0; k < h.map_length; ++k)
      Colour(reinterpret_cast<const uint8_t*>(s.pending.data() + kHeader + h.id +
                                               uint64_t{k} * map_bytes),
             h.map_bits, alpha_bits != 0 || h.map_bits == 32, &s.map[size_t{k} * 4]);
  }
  // The fewest bytes the pixels may take (runs of 128, when encoded): a file
  // that lacks them is refused before any memory is taken for the picture.
  const bool rle = (h.type & 8) != 0;
  s.pixel_bytes = (h.bits + 7) / 8;
  s.count = uint64_t{h.width} * h.height;
  const uint64_t least = rle ? (s.count + 127) / 128 * (1 + s.pixel_bytes) : s.count * s.pixel_bytes;
  if (start + least > s.size)
    throw TgaError(rle ? "its packets are cut short"
                       : "its pixels are cut short: " + std::to_string(s.size - start) + " of " +
                             std::to_string(least) + " bytes");
  s.image.format = "TGA";
  s.image.width = h.width;
  s.image.height = h.height;
  s.step = ScaleStep(h.width, h.height);
  s.image.pixel_width = static_cast<uint32_t>((h.width + s.step - 1) / s.step);
  s.image.pixel_height = static_cast<uint32_t>((h.height + s.step - 1) / s.step);
  s.image.rgba.resize(size_t{s.image.pixel_width} * s.image.pixel_height * 4);
  s.pending.erase(0, start);
  s.started = true;
  return true;
}

// The pixel n (in file order) to its place, if it is one shown.
void TTgaReader::Place(uint64_t n, const uint8_t* p) {
  TState& s = *state_;
  const TTgaHeader& h = s.h;
  const uint64_t row = n / h.width, column = n % h.width;
  const uint64_t y = (h.descriptor & 0x20) != 0 ? row : h.height - 1 - row;
  const uint64_t x = (h.descriptor & 0x10) != 0 ? h.width - 1 - column : column;
  if (y % s.step != 0 || x % s.step != 0) return;
  uint8_t* out = &s.image.rgba[(y / s.step * s.image.pixel_width + x / s.step) * 4];
  const uint32_t base = h.type & 7;
  if (base == 1) {
    const uint32_t index = s.pixel_bytes == 1 ? p[0] : p[0] | uint32_t{p[1]} << 8;
    if (index < h.map_first || index - h.map_first >= h.map_length)
      throw TgaError("a colour index past its map");
    std::copy_n(&s.map[size_t{index - h.map_first} * 4], 4, out);
  } else if (base == 3) {
    out[0] = out[1] = out[2] = p[0];
    out[3] = s.pixel_bytes == 2 ? p[1] : 255;
  } else {
    Colour(p, h.bits, (h.descriptor & 15) != 0, out);
  }
}

void TTgaReader::Write(const char* bytes, size_t count) {
  TState& s = *state_;
  while (count != 0 && !Done()) {
    if (!s.started) {
      // The header first, then as much more as its ID and map take.
      uint64_t wanted = kHeader;
      if (s.pending.size() >= kHeader) {
        const TTgaHeader h = HeaderOf(s.pending);
        wanted = kHeader + h.id +
                 (h.map_type == 1 ? uint64_t{h.map_length} * ((h.map_bits + 7) / 8) : 0);
      }
      const size_t taken =
          static_cast<size_t>(std::min<uint64_t>(count, wanted - std::min<uint64_t>(wanted, s.pending.size())));
      s.pending.append(bytes, taken);
      bytes += taken, count -= taken;
      Start();
      continue;
    }
    const bool rle = (s.h.type & 8) != 0;
    if (rle && s.packet_left == 0) {
      // A packet's byte: one pixel repeated (high bit), or as many given.
      const uint8_t packet = static_cast<uint8_t>(*bytes++);
      --count;
      s.packet_left = (packet & 0x7F) + 1u;
      s.run = (packet & 0x80) != 0;
      if (s.next + s.packet_left > s.count) throw TgaError("a packet past the image's end");
      continue;
    }
    // A pixel, gathered unless it comes whole.
    const uint8_t* pixel = reinterpret_cast<const uint8_t*>(bytes);
    if (s.pending.empty() && count >= s.pixel_bytes) {
      bytes += s.pixel_bytes, count -= s.pixel_bytes;
    } else {
      const size_t taken = std::min<size_t>(count, s.pixel_bytes - s.pending.size());
      s.pending.append(bytes, taken);
      bytes += taken, count -= taken;
      if (s.pending.size() < s.pixel_bytes) continue;
      pixel = reinterpret_cast<const uint8_t*>(s.pending.data());
    }
    const uint64_t times = rle && s.run ? s.packet_left : 1;
    for (uint64_t k = 0; k < times; ++k) Place(s.next++, pixel);
    if (rle) s.packet_left -= static_cast<uint32_t>(times);
    s.pending.clear();
  }
}

bool TTgaReader::Done() const { return state_->started && state_->next == state_->count; }

TImage TTgaReader::Take() {
  TState& s = *state_;
  if (!s.started) {
    if (s.pending.size() >= kHeader && !Sound(HeaderOf(s.pending)))
      throw TgaError("an image type or depth not read");
    throw TgaError("its header is cut short");
  }
  if (!Done()) throw TgaError((s.h.type & 8) != 0 ? "its packets are cut short" : "its pixels are cut short");
  return std::move(s.image);
}

TImage DecodeTga(std::string_view content) {
  TTgaReader reader(content.size());
  reader.Write(content.data(), content.size());
  return reader.Take();
}

}  // namespace Browser
