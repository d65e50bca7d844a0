// Pictures decoded for the preview pane, the same on both windows: PNG and
// JPEG through libpng and libjpeg-turbo, BMP through a bounded reader of our
// own. Each decoder is given an entry's bytes and their length, reads the
// image's size itself and decodes nothing larger than kImagePixels; the
// views only paint the pixels. Any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

namespace Browser {

// The most pixels a preview decodes (16 MiB of RGBA).
inline constexpr uint64_t kImagePixels = 4'194'304;

// A decoded picture: 8-bit RGBA, rows top down, no padding between them.
struct TImage {
  std::string format;  // "PNG", "JPEG", "BMP", "TGA" or "DDS"
  std::string facts;   // what else the picture's line says (a texture's format)
  // The image's own size; pixels may hold it scaled down (a large JPEG).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  std::vector<uint8_t> rgba;
};

// The power of two by which a picture of width x height is shown scaled
// down (every step-th pixel each way) to fit kImagePixels; 1 when it fits.
inline uint64_t ScaleStep(uint64_t width, uint64_t height) {
  uint64_t step = 1;
  while ((width + step - 1) / step * ((height + step - 1) / step) > kImagePixels) step *= 2;
  return step;
}

// For the readers of our own: a little-endian value of 1 to 4 bytes at a
// place the caller has checked.
inline uint32_t Little(std::string_view b, size_t at, int bytes) {
  uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | static_cast<uint8_t>(b[at + k]);
  return value;
}

// A channel's value out of a pixel by its mask, scaled to 8 bits.
struct TChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit TChannel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  uint8_t Of(uint32_t pixel, uint8_t none) const {
    if (max == 0) return none;
    return static_cast<uint8_t>((uint64_t{(pixel & mask) >> shift} * 255 + max / 2) / max);
  }
};

// Why an image cannot be previewed: damaged, of a kind not read, or too
// large (its size then known).
class EImageError : public Platform::Exception {
 public:
  EImageError(const std::string& format, const std::string& why)
      : Exception(format.empty() ? why : format + " image: " + why, "EImageError") {}
  EImageError(const std::string& format, uint32_t width, uint32_t height)
      : Exception(format + " image, " + std::to_string(width) + " x " +
                      std::to_string(height) + ": too large to preview",
                  "EImageError"),
        too_large(true) {}
  bool too_large = false;
};

// The decoder content's first bytes ask for: "PNG", "JPEG", "BMP", "DDS",
// "TGA" or empty; size: the whole entry's, when content is its first bytes.
std::string ImageFormat(std::string_view content, uint64_t size);
inline std::string ImageFormat(std::string_view content) {
  return ImageFormat(content, content.size());
}
// Decodes an image (content: all of its bytes) by its format; raises
// EImageError.
TImage DecodeImage(std::string_view content);
TImage DecodePng(std::string_view content);
TImage DecodeJpeg(std::string_view content);
TImage DecodeBmp(std::string_view content);
// DDS textures: the top level of the first face or array slice, of BC1 to
// BC5 (blocks through libsquish) or uncompressed RGB(A), BGR(A), luminance
// and alpha by their masks; shown scaled down by a power of two past
// kImagePixels.
TImage DecodeDds(std::string_view content);
// A picture decoded as its bytes come, so that one larger than what a
// preview reads whole is shown too (scaled down past kImagePixels).
class TPictureReader {
 public:
  virtual ~TPictureReader() = default;
  // Takes the entry's next bytes; raises EImageError.
  virtual void Write(const char* bytes, size_t count) = 0;
  // Whether the picture is decoded: no more bytes are wanted.
  virtual bool Done() const = 0;
  // The picture; raises EImageError when the bytes ended before it was.
  virtual TImage Take() = 0;
};
// The reader of a picture whose first bytes are first (any of the formats
// above); size: the entry's.
std::unique_ptr<TPictureReader> PictureReaderFor(std::string_view first, uint64_t size);

// A DDS texture decoded a row of blocks or pixels at a time; it holds a
// row at most besides the picture.
class TDdsReader : public TPictureReader {
 public:
  explicit TDdsReader(uint64_t size);
  ~TDdsReader() override;
  void Write(const char* bytes, size_t count) override;
  // (the top level decoded)
  bool Done() const override;
  TImage Take() override;

 private:
  struct THeader;
  void ReadHeader();
  void DecodeRow(uint64_t row, const uint8_t* bytes);
  uint64_t size_;
  std::string pending_;  // the header, or a row, until it is whole
  std::unique_ptr<THeader> header_;
  uint64_t row_ = 0;
  TImage image_;
};

// A PNG decoded through libpng's progressive reader, row by row as its
// bytes come, every step-th pixel each way kept; it holds a row at most
// besides the picture; an interlaced one's passes are placed as they come.
class TPngReader : public TPictureReader {
 public:
  TPngReader();
  ~TPngReader() override;
  void Write(const char* bytes, size_t count) override;
  bool Done() const override;
  TImage Take() override;

  struct TState;

 private:
  std::unique_ptr<TState> state_;
};

// A JPEG decoded as its bytes come (libjpeg suspended when they run out);
// it holds the bytes of a marker or block at most besides the picture and
// the decoder's own memory. A picture cut short has its missing rows grey.
class TJpegReader : public TPictureReader {
 public:
  TJpegReader();
  ~TJpegReader() override;
  void Write(const char* bytes, size_t count) override;
  bool Done() const override;
  TImage Take() override;

  struct TState;

 private:
  void Advance();
  std::unique_ptr<TState> state_;
};

// A BMP decoded as its bytes come (its headers, masks and palette gathered
// first); it holds a pixel at most besides the picture and palette.
class TBmpReader : public TPictureReader {
 public:
  explicit TBmpReader(uint64_t size);
  ~TBmpReader() override;
  void Write(const char* bytes, size_t count) override;
  bool Done() const override;
  TImage Take() override;

 private:
  struct TState;
  void Pixels(const uint8_t* bytes, size_t count);
  std::unique_ptr<TState> state_;
};

// A TGA decoded pixel by pixel as its bytes come (its header, ID and map
// gathered first); it holds a pixel at most besides the picture and map.
class TTgaReader : public TPictureReader {
 public:
  explicit TTgaReader(uint64_t size);
  ~TTgaReader() override;
  void Write(const char* bytes, size_t count) override;
  bool Done() const override;
  TImage Take() override;

 private:
  struct TState;
  bool Start();
  void Place(uint64_t n, const uint8_t* pixel);
  std::unique_ptr<TState> state_;
};
// TGA: true colour, grey and colour-mapped, plain or run-length encoded,
// by a bounded reader of our own. A TGA has no signature: LooksLikeTga
// takes a header whose fields agree, with a version 2 footer, packets, or
// plain pixels that fill the file.
bool LooksLikeTga(std::string_view content);
// The same of a file of size bytes whose first bytes are first.
bool LooksLikeTga(std::string_view first, uint64_t size);
TImage DecodeTga(std::string_view content);

}  // namespace Browser
