// Pictures decoded for the preview pane, the same on both windows: PNG and
// JPEG through libpng and libjpeg-turbo, BMP through a bounded reader of our
// own. Each decoder is given an entry's bytes and their length, reads the
// image's size itself and decodes nothing larger than kImagePixels; the
// views only paint the pixels. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

namespace Browser {

// The most pixels a preview decodes (16 MiB of RGBA).
inline constexpr uint64_t kImagePixels = 4'194'304;

// A decoded picture: 8-bit RGBA, rows top down, no padding between them.
struct TImage {
  std::string format;  // "PNG", "JPEG" or "BMP"
  // The image's own size; pixels may hold it scaled down (a large JPEG).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  std::vector<uint8_t> rgba;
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

// The decoder content's first bytes ask for: "PNG", "JPEG", "BMP" or empty.
std::string ImageFormat(std::string_view content);
// Decodes an image (content: all of its bytes) by its format; raises
// EImageError.
TImage DecodeImage(std::string_view content);
TImage DecodePng(std::string_view content);
TImage DecodeJpeg(std::string_view content);
TImage DecodeBmp(std::string_view content);

}  // namespace Browser
