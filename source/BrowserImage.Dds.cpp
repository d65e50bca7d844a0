// DDS textures. The header and the uncompressed pixels are read by a reader
// of our own, which checks the top level's bytes against the entry's length
// before a pixel is made; blocks of BC1 to BC3 are decoded by libsquish, and
// BC4 and BC5 (one or two alpha blocks of BC3's kind, which libsquish
// decodes only within a BC3 block) through BC3 blocks made around them.
//
//   0 "DDS "   4 header size (124)   12 height   16 width   28 mipmaps
//  76 pixel format: 80 flags  84 four-character code  88 bits a pixel
//                   92 red, 96 green, 100 blue, 104 alpha masks
// 112 caps2 (0x200: a cube map)   128 the DX10 header, when the code is
// "DX10": 128 DXGI format, 140 array size; the pixels follow (128 or 148).
#include <algorithm>
#include <cstring>
#include <memory>

#include "BrowserImage.h"
#include "ImageLibraries.h"

namespace Browser {

namespace {

// libsquish's flags for the block kinds.
constexpr int kSquishDxt1 = 1 << 0;
constexpr int kSquishDxt3 = 1 << 1;
constexpr int kSquishDxt5 = 1 << 2;

enum class TBlocks { kNone, kBc1, kBc2, kBc3, kBc4, kBc5 };

// How the top level's pixels are laid out.
struct TLayout {
  std::string name;  // as the facts say it
  TBlocks blocks = TBlocks::kNone;
  uint32_t bits = 0;  // a pixel's, when uncompressed
  uint32_t masks[4] = {};  // red, green, blue, alpha
  bool luminance = false;
};

TLayout BlocksOf(TBlocks blocks, const char* name) {
  TLayout layout;
  layout.name = name;
  layout.blocks = blocks;
  return layout;
}

TLayout PlainOf(const char* name, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                uint32_t a) {
  TLayout layout;
  layout.name = name;
  layout.bits = bits;
  layout.masks[0] = r;
  layout.masks[1] = g;
  layout.masks[2] = b;
  layout.masks[3] = a;
  return layout;
}

// The layout of a four-character code; an empty name when it is not read.
TLayout FourCcLayout(std::string_view code) {
  if (code == "DXT1") return BlocksOf(TBlocks::kBc1, "DXT1 (BC1)");
  if (code == "DXT2" || code == "DXT3") return BlocksOf(TBlocks::kBc2, "DXT3 (BC2)");
  if (code == "DXT4" || code == "DXT5") return BlocksOf(TBlocks::kBc3, "DXT5 (BC3)");
  if (code == "ATI1" || code == "BC4U") return BlocksOf(TBlocks::kBc4, "BC4");
  if (code == "ATI2" || code == "BC5U") return BlocksOf(TBlocks::kBc5, "BC5");
  return {};
}

// The layout of a DXGI format of the DX10 header.
TLayout DxgiLayout(uint32_t format) {
  switch (format) {
    case 71: case 72: return BlocksOf(TBlocks::kBc1, "BC1");
    case 74: case 75: return BlocksOf(TBlocks::kBc2, "BC2");
    case 77: case 78: return BlocksOf(TBlocks::kBc3, "BC3");
    case 80: return BlocksOf(TBlocks::kBc4, "BC4");
    case 83: return BlocksOf(TBlocks::kBc5, "BC5");
    case 28: case 29:
      return PlainOf("R8G8B8A8", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    case 87: case 91:
      return PlainOf("B8G8R8A8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    case 88: case 93: return PlainOf("B8G8R8X8", 32, 0xFF0000, 0xFF00, 0xFF, 0);
    case 61: {
      TLayout layout = PlainOf("R8", 8, 0xFF, 0, 0, 0);
      layout.luminance = true;
      return layout;
    }
    default: return {};
  }
}

// Decodes the 4 x 4 block at block into 16 RGBA pixels.
void DecodeBlock(const TSquishFunctions& squish, TBlocks kind, const uint8_t* block,
                 uint8_t* rgba) {
  switch (kind) {
    case TBlocks::kBc1: squish.decompress(rgba, block, kSquishDxt1); return;
    case TBlocks::kBc2: squish.decompress(rgba, block, kSquishDxt3); return;
    case TBlocks::kBc3: squish.decompress(rgba, block, kSquishDxt5); return;
    case TBlocks::kBc4:
    case TBlocks::kBc5: {
      // Each alpha block within a BC3 block of no colour: its values come
      // out as the pixels' alpha.
      uint8_t made[16] = {};
      uint8_t channel[64];
      const int channels = kind == TBlocks::kBc4 ? 1 : 2;
      for (int c = 0; c < channels; ++c) {
        std::memcpy(made, block + 8 * c, 8);
        squish.decompress(channel, made, kSquishDxt5);
        for (int p = 0; p < 16; ++p) {
          const uint8_t value = channel[p * 4 + 3];
          if (kind == TBlocks::kBc4) {
            rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = value;
          } else {
            rgba[p * 4 + c] = value;
            rgba[p * 4 + 2] = 0;
          }
          rgba[p * 4 + 3] = 255;
        }
      }
      return;
    }
    case TBlocks::kNone: return;
  }
}

}  // namespace

// The header, read from its first 128 bytes (148 with the DX10 header).
struct TDdsReader::THeader {
  uint32_t width = 0, height = 0, mipmaps = 0, slices = 1;
  bool cube = false;
  uint64_t data = 128;  // where the pixels begin
  TLayout layout;
  uint64_t pitch = 0;   // a row's bytes: of blocks, or of pixels
  uint64_t rows = 0;
  uint64_t block_bytes = 0;
  uint32_t step = 1;    // every step-th pixel each way is shown
};

TDdsReader::TDdsReader(uint64_t size) : size_(size) {}
TDdsReader::~TDdsReader() = default;

void TDdsReader::ReadHeader() {
  const std::string_view content = pending_;
  const auto fail = [](const std::string& why) { return EImageError("DDS", why); };
  auto h = std::make_unique<THeader>();
  if (Little(content, 4, 4) != 124) throw fail("its header is cut short or unknown");
  h->height = Little(content, 12, 4);
  h->width = Little(content, 16, 4);
  h->mipmaps = Little(content, 28, 4);
  const uint32_t flags = Little(content, 80, 4);
  h->cube = (Little(content, 112, 4) & 0x200) != 0;
  TLayout& layout = h->layout;
  std::string code;
  if ((flags & 0x4) != 0) {  // a four-character code
    code = std::string(content.substr(84, 4));
    if (code == "DX10") {
      if (content.size() < 148) throw fail("its DX10 header is cut short");
      const uint32_t format = Little(content, 128, 4);
      h->slices = Little(content, 140, 4);
      h->data = 148;
      layout = DxgiLayout(format);
      code = "DXGI format " + std::to_string(format);
    } else {
      layout = FourCcLayout(code);
    }
  } else {
    const uint32_t bits = Little(content, 88, 4);
    const bool alpha = (flags & 0x1) != 0 || (flags & 0x2) != 0;
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32) {
      if ((flags & 0x20000) != 0) {  // luminance, with alpha or not
        layout = PlainOf("", bits, Little(content, 92, 4), 0, 0,
                         alpha ? Little(content, 104, 4) : 0);
        layout.luminance = true;
        layout.name = std::to_string(bits) + "-bit luminance";
      } else if ((flags & 0x40) != 0 || (flags & 0x2) != 0) {  // RGB, or alpha alone
        layout = PlainOf("", bits, Little(content, 92, 4), Little(content, 96, 4),
                         Little(content, 100, 4), alpha ? Little(content, 104, 4) : 0);
        layout.name = std::to_string(bits) + "-bit " + ((flags & 0x40) != 0 ? "RGB" : "alpha");
      }
      if (!layout.name.empty() && alpha) layout.name += " with alpha";
    }
    code = std::to_string(bits) + "-bit pixels of flags " + std::to_string(flags);
  }
  if (layout.name.empty()) throw fail("the format " + code + " is not shown");
  if (h->width == 0 || h->height == 0) throw fail("no pixels");
  // The top level of the first face or slice comes first.
  const bool blocks = layout.blocks != TBlocks::kNone;
  h->block_bytes = layout.blocks == TBlocks::kBc1 || layout.blocks == TBlocks::kBc4 ? 8 : 16;
  h->pitch = blocks ? (uint64_t{h->width} + 3) / 4 * h->block_bytes
                    : (uint64_t{h->width} * layout.bits + 7) / 8;
  h->rows = blocks ? (uint64_t{h->height} + 3) / 4 : h->height;
  // (pitch and rows each fit 35 bits; their product may not fit 64)
  const bool huge = h->pitch > UINT64_MAX / h->rows;
  const uint64_t bytes = huge ? 0 : h->pitch * h->rows;
  if (huge || h->data + bytes > size_)
    throw fail("its pixels are cut short: " + std::to_string(size_ - h->data) + " of " +
               (huge ? std::string("more than 2^64") : std::to_string(bytes)) + " bytes");

  image_.format = "DDS";
  image_.width = h->width;
  image_.height = h->height;
  h->step = static_cast<uint32_t>(ScaleStep(h->width, h->height));
  image_.pixel_width = (h->width + h->step - 1) / h->step;
  image_.pixel_height = (h->height + h->step - 1) / h->step;
  image_.rgba.resize(size_t{image_.pixel_width} * image_.pixel_height * 4);
  image_.facts = "Format: " + layout.name + ", " +
                 std::to_string(h->mipmaps == 0 ? 1 : h->mipmaps) +
                 (h->mipmaps > 1 ? " mipmaps" : " mipmap");
  if (h->cube)
    image_.facts += "; a cube map, its first face shown";
  else if (h->slices > 1)
    image_.facts += "; an array of " + std::to_string(h->slices) + ", the first shown";
  pending_.erase(0, h->data);
  header_ = std::move(h);
}

// Decodes row (of blocks, or of pixels) from its bytes.
void TDdsReader::DecodeRow(uint64_t row, const uint8_t* bytes) {
  const THeader& h = *header_;
  const uint64_t step = h.step;
  auto put = [&](uint64_t x, uint64_t y, const uint8_t* pixel) {
    std::memcpy(&image_.rgba[(y / step * image_.pixel_width + x / step) * 4], pixel, 4);
  };
  // The first multiple of step at or after from.
  auto next_shown = [&](uint64_t from) { return (from + step - 1) / step * step; };
  if (h.layout.blocks != TBlocks::kNone) {
    // Only the blocks that hold a pixel shown are decoded.
    if (next_shown(row * 4) > row * 4 + 3 || row * 4 >= h.height) return;
    const TSquishFunctions& squish = SquishFunctions();
    uint8_t block[64];
    for (uint64_t bx = 0; bx * 4 < h.width; ++bx) {
      if (next_shown(bx * 4) > bx * 4 + 3) continue;
      DecodeBlock(squish, h.layout.blocks, bytes + bx * h.block_bytes, block);
      for (uint64_t r = 0; r < 4; ++r) {
        const uint64_t y = row * 4 + r;
        if (y >= h.height || y % step != 0) continue;
        for (uint64_t c = 0; c < 4; ++c) {
          const uint64_t x = bx * 4 + c;
          if (x < h.width && x % step == 0) put(x, y, block + (r * 4 + c) * 4);
        }
      }
    }
    return;
  }
  if (row % step != 0) return;
  const TChannel red(h.layout.masks[0]), green(h.layout.masks[1]), blue(h.layout.masks[2]),
      alpha(h.layout.masks[3]);
  const int pixel_bytes = static_cast<int>(h.layout.bits / 8);
  const std::string_view line(reinterpret_cast<const char*>(bytes), h.pitch);
  for (uint64_t x = 0; x < h.width; x += step) {
    const uint32_t pixel = Little(line, x * pixel_bytes, pixel_bytes);
    uint8_t out[4];
    if (h.layout.luminance) {
      out[0] = out[1] = out[2] = red.Of(pixel, 0);
    } else {
      out[0] = red.Of(pixel, 0);
      out[1] = green.Of(pixel, 0);
      out[2] = blue.Of(pixel, 0);
    }
    out[3] = alpha.Of(pixel, 255);
    put(x, row, out);
  }
}

void TDdsReader::Write(const char* bytes, size_t count) {
  if (Done()) return;
  if (header_ == nullptr) {
    // The header first: 128 bytes, and the DX10 header's 20 when named.
    const size_t wanted = pending_.size() < 128 ? 128 : 148;
    const size_t taken = std::min(count, wanted - pending_.size());
    pending_.append(bytes, taken);
    bytes += taken;
    count -= taken;
    if (pending_.size() < 128) return;
    const bool dx10 = (Little(pending_, 80, 4) & 0x4) != 0 && pending_.compare(84, 4, "DX10") == 0;
    if (dx10 && pending_.size() < 148) {
      if (count != 0) Write(bytes, count);
      return;
    }
    ReadHeader();
  }
  // Then row by row: the bytes of a row gathered unless they come whole.
  while (count != 0 && !Done()) {
    if (pending_.empty() && count >= header_->pitch) {
      DecodeRow(row_++, reinterpret_cast<const uint8_t*>(bytes));
      bytes += header_->pitch;
      count -= header_->pitch;
      continue;
    }
    const size_t taken = std::min<uint64_t>(count, header_->pitch - pending_.size());
    pending_.append(bytes, taken);
    bytes += taken;
    count -= taken;
    if (pending_.size() == header_->pitch) {
      DecodeRow(row_++, reinterpret_cast<const uint8_t*>(pending_.data()));
      pending_.clear();
    }
  }
}

bool TDdsReader::Done() const { return header_ != nullptr && row_ == header_->rows; }

TImage TDdsReader::Take() {
  if (header_ == nullptr) {
    if (pending_.size() >= 128) throw EImageError("DDS", "its DX10 header is cut short");
    throw EImageError("DDS", "its header is cut short or unknown");
  }
  if (!Done()) throw EImageError("DDS", "its pixels are cut short");
  return std::move(image_);
}

TImage DecodeDds(std::string_view content) {
  TDdsReader reader(content.size());
  reader.Write(content.data(), content.size());
  return reader.Take();
}

}  // namespace Browser
