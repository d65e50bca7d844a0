// The preview's decoders: each reads the image's size itself, decodes
// nothing over the pixel bound (a large JPEG at a reduced scale), and takes
// damaged and crafted images as errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "BrowserImage.h"
#include "ImageFixture.h"

using namespace Browser;

namespace {

// Whether two pixels differ by at most tolerance in each channel.
bool Near(const uint8_t* a, const uint8_t* b, int tolerance) {
  for (int c = 0; c < 4; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
  return true;
}

TEST(BrowserImage, PngAndJpegDecodeToTheirPixels) {
  const std::vector<uint8_t> expected = fixture::Gradient(37, 21);
  for (const auto& [what, content, tolerance] :
       {std::tuple{"png", fixture::MakePng(37, 21), 0},
        std::tuple{"jpeg", fixture::MakeJpeg(37, 21), 12},
        std::tuple{"progressive jpeg", fixture::MakeJpeg(37, 21, true), 12}}) {
    SCOPED_TRACE(what);
    const TImage image = DecodeImage(content);
    ASSERT_EQ(image.width, 37u);
    ASSERT_EQ(image.height, 21u);
    ASSERT_EQ(image.pixel_width, 37u);
    ASSERT_EQ(image.rgba.size(), expected.size());
    for (size_t at = 0; at < expected.size(); at += 4)
      ASSERT_TRUE(Near(&image.rgba[at], &expected[at], tolerance)) << "pixel " << at / 4;
  }
}

// The size is the decoder's: an image over the bound is scaled down (a
// JPEG at the largest of its decoder's scales that fits, a PNG row by row)
// or refused before any pixel is made, whatever its bytes say elsewhere (a
// restart marker right after the start, a size whose byte count wraps 2^32).
TEST(BrowserImage, LargeImagesAreScaledOrRefused) {
  const TImage scaled = DecodeJpeg(fixture::MakeJpeg(4096, 2048));
  EXPECT_EQ(scaled.width, 4096u);
  EXPECT_EQ(scaled.pixel_width, 2560u);  // 5/8
  EXPECT_EQ(scaled.pixel_height, 1280u);
  EXPECT_EQ(scaled.rgba.size(), size_t{2560} * 1280 * 4);
  // A PNG read row by row, every other pixel each way kept.
  const TImage rows = DecodePng(fixture::MakePng(4096, 2048));
  EXPECT_EQ(rows.width, 4096u);
  EXPECT_EQ(rows.pixel_width, 2048u);
  EXPECT_EQ(rows.pixel_height, 1024u);
  const std::vector<uint8_t> gradient = fixture::Gradient(4096, 2048);
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{1000u, 7u}, std::pair{2047u, 1023u}})
    EXPECT_TRUE(Near(&rows.rgba[(size_t{y} * 2048 + x) * 4],
                     &gradient[(size_t{y} * 2 * 4096 + x * 2) * 4], 0))
        << x << "," << y;
  // One whose header claims more than its data holds is damaged.
  EXPECT_THROW(DecodePng(fixture::WithPngSize(fixture::MakePng(4, 4), 100000, 100000)),
               EImageError);

  std::string restart = fixture::WithJpegSize(fixture::MakeJpeg(16, 16), 20000, 20000);
  restart.insert(2, "\xFF\xD0", 2);
  const struct {
    const char* what;
    std::string content;
    const char* message;
  } cases[] = {
      {"jpeg wrapping", fixture::WithJpegSize(fixture::MakeJpeg(16, 16), 41887, 34179),
       "JPEG image, 41887 x 34179: too large to preview"},
      {"jpeg with a restart first", restart,
       "JPEG image, 20000 x 20000: too large to preview"},
      {"progressive jpeg", fixture::WithJpegSize(fixture::MakeJpeg(16, 16, true), 12000, 12000),
       "JPEG image, 12000 x 12000: too large to preview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DecodeImage(c.content);
      ADD_FAILURE() << "decoded";
    } catch (const EImageError& error) {
      EXPECT_TRUE(error.too_large);
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

// A little-endian BMP of width x height: the headers, a palette and rows
// as given.
std::string Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                const std::string& palette_and_masks, const std::string& rows,
                uint32_t header = 40) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k));
    return out;
  };
  std::string info = le(header, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) +
                     le(1, 2) + le(bits, 2) + le(compression, 4) + std::string(20, '\0');
  info.resize(header, '\0');
  const uint32_t data_at = 14 + header + uint32_t(palette_and_masks.size());
  return "BM" + le(data_at + uint32_t(rows.size()), 4) + le(0, 4) + le(data_at, 4) + info +
         palette_and_masks + rows;
}

TEST(BrowserImage, BmpReadsItsLayoutsWithinItsBytes) {
  using Pixels = std::vector<uint8_t>;
  // Rows of 4-byte multiples; 24-bit pixels are B, G, R.
  const std::string rows24 = std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8) +  // bottom: red, green
                             std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);  // top: blue, white
  const Pixels red_green_blue_white = {0, 0, 255, 255, 255, 255, 255, 255,  // top row
                                       255, 0, 0, 255, 0, 255, 0, 255};
  const std::string palette("\x00\x00\x00\x00\x00\x00\xFF\x00", 8);  // black, red
  const std::string masks("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00", 12);
  const struct {
    const char* what;
    std::string content;
    Pixels pixels;  // empty: an error
    const char* error;
  } cases[] = {
      {"24 bits bottom up", Bmp(2, 2, 24, 0, "", rows24), red_green_blue_white, ""},
      {"1 bit through a palette, top down",
       Bmp(3, -1, 1, 0, palette, std::string("\xA0\0\0\0", 4)),
       {255, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255}, ""},
      {"32 bits by masks", Bmp(1, 1, 32, 3, masks, std::string("\x10\x20\x30\x40", 4)),
       {0x30, 0x20, 0x10, 255}, ""},
      {"cut short", Bmp(2, 2, 24, 0, "", rows24.substr(0, 12)), {},
       "BMP image: its pixels are cut short"},
      {"palette cut short", Bmp(2, 2, 8, 0, "", "").substr(0, 60), {},
       "BMP image: its palette is cut short"},
      {"run-length rows", Bmp(2, 2, 8, 1, palette, rows24), {},
       "BMP image: compressed rows are not read"},
      {"larger than its bytes", Bmp(70000, -70000, 24, 0, "", rows24), {},
       "BMP image: its pixels are cut short"},
      {"no pixels", Bmp(0, 2, 24, 0, "", rows24), {}, "BMP image: no pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const TImage image = DecodeImage(c.content);
      EXPECT_EQ(image.rgba, c.pixels);
    } catch (const EImageError& error) {
      EXPECT_TRUE(c.pixels.empty()) << error.Message();
      EXPECT_EQ(error.Message(), c.error);
    }
  }
  // Past the pixel bound: every other pixel each way, the top row first.
  std::string rows(size_t{4096} * 2048, '\0');
  std::fill(rows.end() - 4096, rows.end(), '\1');  // the top row red
  const TImage scaled = DecodeImage(Bmp(4096, 2048, 8, 0, palette, rows));
  EXPECT_EQ(scaled.pixel_width, 2048u);
  EXPECT_EQ(scaled.pixel_height, 1024u);
  EXPECT_EQ(scaled.rgba[0], 255);
  EXPECT_EQ(scaled.rgba[size_t{2048} * 4], 0);  // the second row shown: black
}

TEST(BrowserImage, DamagedImagesAreErrors) {
  const std::string png = fixture::MakePng(40, 40);
  const std::string jpeg = fixture::MakeJpeg(40, 40);
  for (const auto& [what, content] :
       {std::pair{"png cut short", png.substr(0, png.size() / 2)},
        std::pair{"png header only", png.substr(0, 8)},
        std::pair{"jpeg start only", jpeg.substr(0, 2)}}) {
    SCOPED_TRACE(what);
    EXPECT_THROW(DecodeImage(content), EImageError);
  }
}

}  // namespace

namespace {

using TPixel = std::array<uint8_t, 4>;

TPixel PixelAt(const TImage& image, uint32_t x, uint32_t y) {
  TPixel pixel;
  std::memcpy(pixel.data(), &image.rgba[(size_t{y} * image.pixel_width + x) * 4], 4);
  return pixel;
}

// 4 x 4 pixels of bytes each: row 1 of second, the others of first.
std::string Rows(const std::string& first, const std::string& second) {
  std::string rows;
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) rows += row == 1 ? second : first;
  return rows;
}

}  // namespace

// A 4 x 4 texture in each format, its colours known: row 1 differs from the
// others. Blocks go through libsquish, the rest through the masks.
TEST(BrowserImage, DdsTexturesDecodeInEachFormat) {
  // BC1: red (5:6:5 0xF800) and blue (0x001F), row 1 taking the second.
  const std::string bc1("\x00\xF8\x1F\x00\x00\x55\x00\x00", 8);
  // BC2: rows but 1 transparent by explicit alpha; BC3: opaque by
  // interpolation.
  const std::string bc2 = std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8) + bc1;
  const std::string bc3 = std::string("\xFF\x00\x00\x00\x00\x00\x00\x00", 8) + bc1;
  // BC4: 200, row 1 at 50; BC5: that as red, green 100 throughout.
  const std::string bc4("\xC8\x32\x00\x90\x24\x00\x00\x00", 8);
  const std::string bc5 = bc4 + std::string("\x64\x0A\x00\x00\x00\x00\x00\x00", 8);
  const TPixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const std::array<uint32_t, 4> bgra{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  struct TCase {
    const char* what;
    std::string dds;
    TPixel row0, row1;
    std::string facts;
  };
  const TCase cases[] = {
      {"BC1", fixture::MakeDds(4, 4, "DXT1", bc1), red, blue,
       "Format: DXT1 (BC1), 1 mipmap"},
      {"BC2", fixture::MakeDds(4, 4, "DXT3", bc2), {255, 0, 0, 0}, blue, "Format: DXT3 (BC2), 1 mipmap"},
      {"BC3", fixture::MakeDds(4, 4, "DXT5", bc3), red, blue, "Format: DXT5 (BC3), 1 mipmap"},
      {"BC4", fixture::MakeDds(4, 4, "ATI1", bc4), {200, 200, 200, 255}, {50, 50, 50, 255},
       "Format: BC4, 1 mipmap"},
      {"BC5", fixture::MakeDds(4, 4, "ATI2", bc5), {200, 100, 0, 255}, {50, 100, 0, 255},
       "Format: BC5, 1 mipmap"},
      {"DX10 BC1", fixture::MakeDds(4, 4, "DX10", bc1, 0, {}, 0, 71), red, blue,
       "Format: BC1, 1 mipmap"},
      {"DX10 RGBA", fixture::MakeDds(4, 4, "DX10", Rows(std::string("\xFF\x00\x00\xFF", 4), std::string("\x00\x00\xFF\xFF", 4)), 0,
                                     {}, 0, 28),
       red, blue, "Format: R8G8B8A8, 1 mipmap"},
      {"BGRA", fixture::MakeDds(4, 4, "", Rows(std::string("\x00\x00\xFF\x80", 4), std::string("\xFF\x00\x00\xFF", 4)), 32,
                                bgra, 0x41),
       {255, 0, 0, 128}, blue, "Format: 32-bit RGB with alpha, 1 mipmap"},
      {"BGR", fixture::MakeDds(4, 4, "", Rows(std::string("\x00\x00\xFF", 3), std::string("\xFF\x00\x00", 3)),
                               24, {0xFF0000, 0xFF00, 0xFF, 0}),
       red, blue, "Format: 24-bit RGB, 1 mipmap"},
      {"565", fixture::MakeDds(4, 4, "", Rows(std::string("\x00\xF8", 2), std::string("\x1F\x00", 2)),
                               16, {0xF800, 0x07E0, 0x1F, 0}),
       red, blue, "Format: 16-bit RGB, 1 mipmap"},
      {"luminance", fixture::MakeDds(4, 4, "", Rows("\xC8", "\x32"), 8, {0xFF, 0, 0, 0}, 0x20000),
       {200, 200, 200, 255}, {50, 50, 50, 255}, "Format: 8-bit luminance, 1 mipmap"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TImage image = DecodeImage(c.dds);
    ASSERT_EQ(image.pixel_width, 4u);
    ASSERT_EQ(image.pixel_height, 4u);
    EXPECT_EQ(image.facts, c.facts);
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(PixelAt(image, x, 0), c.row0) << x;
      EXPECT_EQ(PixelAt(image, x, 1), c.row1) << x;
      EXPECT_EQ(PixelAt(image, x, 3), c.row0) << x;
    }
  }
}

// Crafted headers are errors, never reads past the bytes; a texture past
// the pixel bound is shown scaled down by a power of two.
TEST(BrowserImage, DdsHeadersAreCheckedAndLargeTexturesScaled) {
  const std::string block("\x00\xF8\x1F\x00\x00\x55\x00\x00", 8);
  std::string dx10_cut = fixture::MakeDds(4, 4, "DX10", block, 0, {}, 0, 71).substr(0, 140);
  const std::pair<const char*, std::string> bad[] = {
      {"cut short or unknown", "DDS " + std::string(60, '\0')},
      {"cut short: 8 of 9223372036854775808 bytes",
       fixture::MakeDds(0xFFFFFFFF, 0xFFFFFFFF, "DXT1", block)},
      {"cut short: 8 of more than 2^64 bytes",
       fixture::MakeDds(0xFFFFFFFF, 0xFFFFFFFF, "DXT5", block)},
      {"cut short: 8 of more than 2^64 bytes",
       fixture::MakeDds(0xFFFFFFFF, 0xFFFFFFFF, "", block, 32, {0xFF, 0, 0, 0})},
      {"cut short: 7 of 8 bytes", fixture::MakeDds(4, 4, "DXT1", block.substr(0, 7))},
      {"the format ABCD is not shown", fixture::MakeDds(4, 4, "ABCD", block)},
      {"the format DXGI format 999 is not shown",
       fixture::MakeDds(4, 4, "DX10", block, 0, {}, 0, 999)},
      {"DX10 header is cut short", dx10_cut},
      {"is not shown", fixture::MakeDds(4, 4, "", block, 12, {0xF00, 0xF0, 0xF, 0})},
      {"no pixels", fixture::MakeDds(0, 4, "DXT1", block)},
  };
  for (const auto& [why, dds] : bad) {
    SCOPED_TRACE(why);
    try {
      DecodeImage(dds);
      ADD_FAILURE() << "decoded";
    } catch (const EImageError& error) {
      EXPECT_NE(error.Message().find(why), std::string::npos) << error.Message();
    }
  }

  std::string blocks;
  for (int k = 0; k < 1024 * 512; ++k) blocks += block;
  const TImage image = DecodeImage(fixture::MakeDds(4096, 2048, "DXT1", blocks));
  EXPECT_EQ(image.width, 4096u);
  EXPECT_EQ(image.pixel_width, 2048u);
  EXPECT_EQ(image.pixel_height, 1024u);
  EXPECT_EQ(PixelAt(image, 0, 0), (TPixel{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(image, 1023, 1023), (TPixel{255, 0, 0, 255}));  // rows 0 and 2 alone
}

// A 2 x 2 TGA in each layout decodes to its colours in place: red top
// left, green top right, blue bottom left, white bottom right.
TEST(BrowserImage, TgaReadsEachLayout) {
  const std::string r("\x00\x00\xFF", 3), g("\x00\xFF\x00", 3), b("\xFF\x00\x00", 3),
      w("\xFF\xFF\xFF", 3);
  const std::string a("\xFF", 1);
  // Bottom up by default: the bottom row first.
  const std::string bottom_up = b + w + r + g;
  const std::string map = r + g + b + w;  // a colour map of 24 bits
  struct TCase {
    const char* what;
    std::string tga;
    std::vector<TPixel> expected;  // top left, top right, bottom left, bottom right
  };
  const TPixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
      white{255, 255, 255, 255};
  const std::vector<TPixel> colours{red, green, blue, white};
  const TCase cases[] = {
      {"24 bits, bottom up", fixture::MakeTga(2, 2, 2, 24, 0, bottom_up), colours},
      {"24 bits, top down", fixture::MakeTga(2, 2, 2, 24, 0x20, r + g + b + w), colours},
      {"32 bits with alpha", fixture::MakeTga(2, 2, 2, 32, 0x28, r + a + g + a + b + a + w + '\x40'),
       {red, green, blue, {255, 255, 255, 0x40}}},
      {"right to left", fixture::MakeTga(2, 2, 2, 24, 0x30, g + r + w + b), colours},
      {"RLE: a run and a raw packet", fixture::MakeTga(10, 2, 2, 24, 0x20, "\x81" + r + "\x01" + b + w),
       {red, red, blue, white}},
      {"grey", fixture::MakeTga(3, 2, 2, 8, 0x20, std::string("\x00\x40\x80\xFF", 4)),
       {{0, 0, 0, 255}, {0x40, 0x40, 0x40, 255}, {0x80, 0x80, 0x80, 255}, white}},
      {"colour-mapped", fixture::MakeTga(1, 2, 2, 8, 0x20, map + std::string("\x00\x01\x02\x03", 4), 4, 24),
       colours},
      {"16 bits", fixture::MakeTga(2, 2, 2, 16, 0x20,
                                    std::string("\x00\xFC\xE0\x83\x1F\x80\xFF\xFF", 8)),
       colours},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImageFormat(c.tga), "TGA");
    const TImage image = DecodeImage(c.tga);
    ASSERT_EQ(image.pixel_width, 2u);
    ASSERT_EQ(image.pixel_height, 2u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(PixelAt(image, k % 2, k / 2), c.expected[k]) << k;
  }
}

// Crafted TGAs are errors within their bytes; bytes that are no TGA are
// not taken for one.
TEST(BrowserImage, TgaIsBoundedByItsBytes) {
  const std::string pixel("\x00\x00\xFF", 3);
  const std::pair<const char*, std::string> bad[] = {
      {"packets are cut short", fixture::MakeTga(10, 2, 2, 24, 0, "\x83")},
      {"a packet past the image's end", fixture::MakeTga(10, 2, 2, 24, 0, "\x84" + pixel)},
      {"colour index past its map",
       fixture::MakeTga(1, 1, 1, 8, 0, pixel + std::string("\x05", 1), 1, 24)},
      {"packets are cut short",
       fixture::MakeTga(10, 65535, 65535, 24, 0, "\xFF" + pixel)},
      // (found by the fuzz target: an ID longer than the bytes left)
      {"header is cut short",
       std::string("\x20\x00\x02\x00\x00\x00\x00\x00\xfa\xff\xff\xff\x12\x01\x02\x00\x18\x20"
                   "00166799786",
                   29)},
  };
  for (const auto& [why, tga] : bad) {
    SCOPED_TRACE(why);
    try {
      DecodeTga(tga);
      ADD_FAILURE() << "decoded";
    } catch (const EImageError& error) {
      EXPECT_NE(error.Message().find(why), std::string::npos) << error.Message();
    }
  }
  // Plain pixels that do not fill the file, a type or depth not read, no
  // size: no TGA.
  for (const std::string& other :
       {fixture::MakeTga(2, 2, 2, 24, 0, std::string(5, 'x')),
        fixture::MakeTga(2, 2, 2, 24, 0, std::string(12 + 5000, 'x')),
        fixture::MakeTga(4, 2, 2, 24, 0, std::string(12, 'x')),
        fixture::MakeTga(2, 2, 2, 12, 0, std::string(6, 'x')),
        fixture::MakeTga(2, 0, 2, 24, 0, std::string())})
    EXPECT_EQ(ImageFormat(other), "");
  // Past the pixel bound: scaled by a power of two.
  const TImage large = DecodeTga(fixture::MakeTga(3, 4096, 2048, 8, 0, std::string(4096u * 2048, 'x')));
  EXPECT_EQ(large.pixel_width, 2048u);
  EXPECT_EQ(large.pixel_height, 1024u);
}

// A texture decoded as its bytes come, in pieces of any size, is the one
// decoded whole; one cut short says so.
TEST(BrowserImage, DdsDecodesAsItsBytesCome) {
  std::string blocks;
  for (int k = 0; k < 16 * 8; ++k)
    blocks += std::string("\x00\xF8\x1F\x00", 4) + static_cast<char>(k) + std::string("\x55\x00\x00", 3);
  const std::string dds = fixture::MakeDds(64, 32, "DXT1", blocks);
  const TImage whole = DecodeDds(dds);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{130}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    TDdsReader reader(dds.size());
    for (size_t at = 0; at < dds.size(); at += piece)
      reader.Write(dds.data() + at, std::min(piece, dds.size() - at));
    EXPECT_TRUE(reader.Done());
    EXPECT_EQ(reader.Take().rgba, whole.rgba);
  }
  TDdsReader cut(dds.size());
  cut.Write(dds.data(), dds.size() - 1);
  EXPECT_FALSE(cut.Done());
  EXPECT_THROW(cut.Take(), EImageError);
}

// A PNG given as its bytes come, in pieces of any size, is the one decoded
// whole, scaled past the bound alike, interlaced or not; one cut short says
// so.
TEST(BrowserImage, PngDecodesAsItsBytesCome) {
  for (const auto& [width, height, interlaced] :
       {std::tuple{37u, 21u, false}, std::tuple{37u, 21u, true},
        std::tuple{4096u, 2048u, false}, std::tuple{4096u, 2048u, true}}) {
    SCOPED_TRACE(testing::Message() << width << (interlaced ? " interlaced" : ""));
    const std::string png = fixture::MakePng(width, height, interlaced);
    const TImage whole = DecodePng(png);
    for (const size_t piece : {size_t{13}, size_t{65536}}) {
      const auto reader = PictureReaderFor(png, png.size());
      ASSERT_NE(reader, nullptr);
      for (size_t at = 0; at < png.size() && !reader->Done(); at += piece)
        reader->Write(png.data() + at, std::min(piece, png.size() - at));
      const TImage image = reader->Take();
      EXPECT_EQ(image.pixel_width, whole.pixel_width);
      EXPECT_EQ(image.rgba, whole.rgba);
    }
    if (width == 37) {
      EXPECT_EQ(whole.rgba, fixture::Gradient(37, 21));
    }
  }
  // An interlaced picture past the bound: every other pixel each way, from
  // the passes that hold them, as the picture not interlaced.
  const TImage passes = DecodePng(fixture::MakePng(4096, 2048, true));
  EXPECT_EQ(passes.pixel_width, 2048u);
  EXPECT_EQ(passes.rgba, DecodePng(fixture::MakePng(4096, 2048)).rgba);

  const std::string png = fixture::MakePng(64, 64);
  TPngReader cut;
  cut.Write(png.data(), png.size() / 2);
  EXPECT_FALSE(cut.Done());
  EXPECT_THROW(cut.Take(), EImageError);
  EXPECT_EQ(PictureReaderFor("GIF8", 100), nullptr);
}

// A JPEG or BMP given as its bytes come, in pieces of any size (the JPEG's
// decoder suspended and resumed within markers and blocks), is the one
// decoded whole. A JPEG cut short shows what it holds; a BMP says so.
TEST(BrowserImage, JpegAndBmpDecodeAsTheirBytesCome) {
  std::string rows;
  for (int k = 0; k < 300 * 200; ++k) rows += std::string{char(k), char(k / 7), char(k / 300), 0};
  std::string scaled_rows(size_t{4100} * 1030 * 3, '\0');
  for (size_t k = 0; k < scaled_rows.size(); ++k) scaled_rows[k] = static_cast<char>(k * 31 / 7);
  for (const auto& [what, content] :
       {std::pair{"baseline jpeg", fixture::MakeJpeg(300, 200)},
        std::pair{"progressive jpeg", fixture::MakeJpeg(300, 200, true)},
        std::pair{"scaled jpeg", fixture::MakeJpeg(4096, 2048)},
        std::pair{"32-bit bmp", Bmp(300, 200, 32, 0, "", rows)},
        std::pair{"24-bit bmp scaled", Bmp(4100, 1030, 24, 0, "", scaled_rows)}}) {
    SCOPED_TRACE(what);
    const TImage whole = DecodeImage(content);
    for (const size_t piece : {size_t{1}, size_t{333}, size_t{65536}}) {
      if (piece == 1 && content.size() > 1000000) continue;
      const auto reader = PictureReaderFor(content, content.size());
      ASSERT_NE(reader, nullptr);
      for (size_t at = 0; at < content.size() && !reader->Done(); at += piece)
        reader->Write(content.data() + at, std::min(piece, content.size() - at));
      EXPECT_TRUE(reader->Done());
      const TImage image = reader->Take();
      EXPECT_EQ(image.pixel_width, whole.pixel_width);
      EXPECT_EQ(image.rgba, whole.rgba);
    }
  }
  const std::string jpeg = fixture::MakeJpeg(64, 64);
  TJpegReader half;
  half.Write(jpeg.data(), jpeg.size() / 2);
  EXPECT_FALSE(half.Done());
  const TImage shown = half.Take();
  EXPECT_EQ(shown.pixel_height, 64u);
  EXPECT_EQ(PixelAt(shown, 10, 63), (TPixel{128, 128, 128, 255}));  // not reached: grey
  const std::string bmp = Bmp(300, 200, 32, 0, "", rows);
  TBmpReader cut(bmp.size());
  cut.Write(bmp.data(), bmp.size() - 1);
  EXPECT_FALSE(cut.Done());
  EXPECT_THROW(cut.Take(), EImageError);
}

// A TGA given as its bytes come, in pieces of any size, is the one decoded
// whole.
TEST(BrowserImage, TgaDecodesAsItsBytesCome) {
  std::string rle;
  for (int k = 0; k < 64; ++k) rle += std::string(1, static_cast<char>(0x80 | 15)) + std::string(3, static_cast<char>(k * 4));
  std::string map;
  for (int k = 0; k < 256; ++k) map += std::string(3, static_cast<char>(k));
  std::string indices;
  for (int k = 0; k < 32 * 32; ++k) indices += static_cast<char>(k % 256);
  for (const std::string& tga : {fixture::MakeTga(10, 32, 32, 24, 0, rle),
                                 fixture::MakeTga(1, 32, 32, 8, 0x20, map + indices, 256, 24)}) {
    const TImage whole = DecodeTga(tga);
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{700}}) {
      SCOPED_TRACE(piece);
      const auto reader = PictureReaderFor(tga, tga.size());
      ASSERT_NE(reader, nullptr);
      for (size_t at = 0; at < tga.size(); at += piece)
        reader->Write(tga.data() + at, std::min(piece, tga.size() - at));
      EXPECT_EQ(reader->Take().rgba, whole.rgba);
    }
  }
}
