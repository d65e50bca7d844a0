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

bool LooksLikeTga(std::string_view content) {
  if (content.size() < kHeader) return false;
  const TTgaHeader h = HeaderOf(content);
  if (!Sound(h)) return false;
  // A TGA has no signature at its start: besides a header whose fields
  // agree, a version 2 file's footer, or plain pixels that fill the file.
  static constexpr std::string_view kFooter("TRUEVISION-XFILE.\0", 18);
  if (content.ends_with(kFooter)) return true;
  if ((h.type & 8) != 0) return true;
  const uint64_t map = uint64_t{h.map_type} * h.map_length * ((h.map_bits + 7) / 8);
  const uint64_t pixels = uint64_t{h.width} * h.height * ((h.bits + 7) / 8);
  const uint64_t needed = kHeader + h.id + map + pixels;
  return content.size() >= needed && content.size() <= needed + 4096;
}

TImage DecodeTga(std::string_view content) {
  const auto fail = [](const std::string& why) { return EImageError("TGA", why); };
  if (content.size() < kHeader) throw fail("its header is cut short");
  const TTgaHeader h = HeaderOf(content);
  if (!Sound(h)) throw fail("an image type or depth not read");
  const uint32_t base = h.type & 7;
  const bool rle = (h.type & 8) != 0;
  const uint32_t alpha_bits = h.descriptor & 15;
  // The colour map, whatever the image uses of it.
  uint64_t at = kHeader + h.id;
  const uint32_t map_bytes = (h.map_bits + 7) / 8;
  std::vector<uint8_t> map;  // RGBA, by index less the first entry's
  if (h.map_type == 1) {
    if (at + uint64_t{h.map_length} * map_bytes > content.size())
      throw fail("its colour map is cut short");
    map.resize(size_t{h.map_length} * 4);
    for (uint32_t k = 0; k < h.map_length; ++k)
      Colour(reinterpret_cast<const uint8_t*>(content.data() + at + uint64_t{k} * map_bytes),
             h.map_bits, alpha_bits != 0 || h.map_bits == 32, &map[size_t{k} * 4]);
    at += uint64_t{h.map_length} * map_bytes;
  }
  if (at > content.size()) throw fail("its header is cut short");

  // The fewest bytes the pixels may take (runs of 128, when encoded): a file
  // that lacks them is refused before any memory is taken for the picture.
  const uint32_t pixel_bytes = (h.bits + 7) / 8;
  const uint64_t count = uint64_t{h.width} * h.height;
  const uint64_t least = rle ? (count + 127) / 128 * (1 + pixel_bytes) : count * pixel_bytes;
  if (at + least > content.size())
    throw fail(rle ? "its packets are cut short"
                   : "its pixels are cut short: " + std::to_string(content.size() - at) +
                         " of " + std::to_string(least) + " bytes");

  TImage image;
  image.format = "TGA";
  image.width = h.width;
  image.height = h.height;
  uint32_t step = 1;
  while ((uint64_t{h.width} + step - 1) / step * ((uint64_t{h.height} + step - 1) / step) >
         kImagePixels)
    step *= 2;
  image.pixel_width = (h.width + step - 1) / step;
  image.pixel_height = (h.height + step - 1) / step;
  image.rgba.resize(size_t{image.pixel_width} * image.pixel_height * 4);
  const bool top_down = (h.descriptor & 0x20) != 0;
  const bool right_to_left = (h.descriptor & 0x10) != 0;

  // Each pixel in file order to its place, if it is one shown.
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  auto place = [&](uint64_t n, const uint8_t* p) {
    const uint64_t row = n / h.width, column = n % h.width;
    const uint64_t y = top_down ? row : h.height - 1 - row;
    const uint64_t x = right_to_left ? h.width - 1 - column : column;
    if (y % step != 0 || x % step != 0) return;
    uint8_t* out = &image.rgba[(y / step * image.pixel_width + x / step) * 4];
    if (base == 1) {
      const uint32_t index = pixel_bytes == 1 ? p[0] : p[0] | uint32_t{p[1]} << 8;
      if (index < h.map_first || index - h.map_first >= h.map_length)
        throw fail("a colour index past its map");
      std::copy_n(&map[size_t{index - h.map_first} * 4], 4, out);
    } else if (base == 3) {
      out[0] = out[1] = out[2] = p[0];
      out[3] = pixel_bytes == 2 ? p[1] : 255;
    } else {
      Colour(p, h.bits, alpha_bits != 0, out);
    }
  };
  if (!rle) {
    for (uint64_t n = 0; n < count; ++n) place(n, bytes + at + n * pixel_bytes);
    return image;
  }
  // Packets: a byte (high bit: one pixel repeated, else as many given),
  // then the pixel or pixels; a run may not pass the image's end.
  uint64_t n = 0;
  while (n < count) {
    if (at >= content.size()) throw fail("its packets are cut short");
    const uint8_t packet = bytes[at++];
    const uint64_t length = (packet & 0x7F) + 1u;
    if (n + length > count) throw fail("a packet past the image's end");
    const bool run = (packet & 0x80) != 0;
    const uint64_t needed = run ? pixel_bytes : length * pixel_bytes;
    if (at + needed > content.size()) throw fail("its packets are cut short");
    for (uint64_t k = 0; k < length; ++k) place(n++, bytes + at + (run ? 0 : k * pixel_bytes));
    at += needed;
  }
  return image;
}

}  // namespace Browser
