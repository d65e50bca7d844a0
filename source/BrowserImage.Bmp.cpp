// BMP by a reader of our own, bounded by the entry's length at every step:
// the core (12-byte) and Windows (40 to 124-byte) headers; 1, 4 and 8 bits
// through a palette, 24 bits, and 16 and 32 bits plain or by bit masks;
// rows bottom up or top down. Compressed rows (RLE, embedded PNG or JPEG)
// are not read. A picture past kImagePixels is shown scaled down by a power
// of two.
#include "BrowserImage.h"

namespace Browser {

TImage DecodeBmp(std::string_view content) {
  const auto fail = [](const char* why) { return EImageError("BMP", why); };
  if (content.size() < 14 + 12) throw fail("its header is cut short");
  const uint32_t data_at = Little(content, 10, 4);
  const uint32_t header = Little(content, 14, 4);
  if (header != 12 && (header < 40 || header > 124)) throw fail("an unknown header");
  if (content.size() < 14 + uint64_t{header}) throw fail("its header is cut short");
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0, colours = 0;
  if (header == 12) {
    width = Little(content, 18, 2);
    height = Little(content, 20, 2);
    bits = Little(content, 24, 2);
  } else {
    width = static_cast<int32_t>(Little(content, 18, 4));
    height = static_cast<int32_t>(Little(content, 22, 4));
    bits = Little(content, 28, 2);
    compression = Little(content, 30, 4);
    colours = Little(content, 46, 4);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) throw fail("no pixels");
  // Masks: in the header from 52 bytes on, else after a 40-byte one.
  uint32_t masks[4] = {};
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    const size_t at = 14 + 40;
    const int count = compression == 6 || header >= 56 ? 4 : 3;
    if (content.size() < at + 4 * size_t(count)) throw fail("its masks are cut short");
    for (int k = 0; k < count; ++k) masks[k] = Little(content, at + 4 * size_t(k), 4);
    if (bits != 16 && bits != 32) throw fail("masks for other than 16 or 32 bits");
  } else if (compression != 0) {
    throw fail("compressed rows are not read");
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    // An alpha mask only where a V4 or V5 header gives one.
    if (header >= 56) masks[3] = Little(content, 14 + 52, 4);
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw fail("an unknown number of bits a pixel");

  // The palette follows the header; its entries are 3 bytes in the core
  // format, 4 in the others.
  const size_t palette_at = 14 + size_t{header} + (compression == 3 && header == 40 ? 12 : 0);
  const size_t entry = header == 12 ? 3 : 4;
  size_t palette_size = 0;
  if (bits <= 8) {
    palette_size = colours == 0 || colours > (1u << bits) ? size_t{1} << bits : colours;
    if (content.size() < palette_at + palette_size * entry) throw fail("its palette is cut short");
  }
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  if (data_at > content.size() || (content.size() - data_at) / stride < uint64_t(height))
    throw fail("its pixels are cut short");

  TImage image;
  image.format = "BMP";
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  // Past the pixel bound, every step-th pixel each way (a power of two).
  int64_t step = 1;
  while ((width + step - 1) / step * ((height + step - 1) / step) > int64_t{kImagePixels})
    step *= 2;
  image.pixel_width = static_cast<uint32_t>((width + step - 1) / step);
  image.pixel_height = static_cast<uint32_t>((height + step - 1) / step);
  image.rgba.resize(size_t{image.pixel_width} * image.pixel_height * 4);
  const TChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  uint8_t* out = image.rgba.data();
  for (int64_t y = 0; y < height; y += step) {
    const size_t row = data_at + size_t(top_down ? y : height - 1 - y) * size_t(stride);
    for (int64_t x = 0; x < width; x += step, out += 4) {
      if (bits <= 8) {
        const size_t bit = size_t(x) * bits;
        const unsigned byte = static_cast<uint8_t>(content[row + bit / 8]);
        const size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette_size) {
          const size_t at = palette_at + index * entry;
          out[0] = static_cast<uint8_t>(content[at + 2]);
          out[1] = static_cast<uint8_t>(content[at + 1]);
          out[2] = static_cast<uint8_t>(content[at]);
        }
        out[3] = 255;
      } else if (bits == 24) {
        const size_t at = row + size_t(x) * 3;
        out[0] = static_cast<uint8_t>(content[at + 2]);
        out[1] = static_cast<uint8_t>(content[at + 1]);
        out[2] = static_cast<uint8_t>(content[at]);
        out[3] = 255;
      } else {
        const uint32_t pixel = Little(content, row + size_t(x) * (bits / 8), int(bits / 8));
        out[0] = red.Of(pixel, 0);
        out[1] = green.Of(pixel, 0);
        out[2] = blue.Of(pixel, 0);
        out[3] = alpha.Of(pixel, 255);
      }
    }
  }
  return image;
}

}  // namespace Browser
