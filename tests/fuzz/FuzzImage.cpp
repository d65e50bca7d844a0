// Fuzzes one of the preview's decoding paths (FUZZ_DECODER): PNG, JPEG,
// BMP, DDS, TGA, or the whole preview of an entry's bytes (images, texture
// headers, text and hex).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Browser.h"
#include "BrowserImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string decoder = FUZZ_DECODER;
  try {
    if (decoder == "preview") {
      Browser::PreviewOf(content, content.size());
    } else {
      const Browser::TImage image = decoder == "png"    ? Browser::DecodePng(content)
                                    : decoder == "jpeg" ? Browser::DecodeJpeg(content)
                                    : decoder == "dds"  ? Browser::DecodeDds(content)
                                    : decoder == "tga"  ? Browser::DecodeTga(content)
                                                        : Browser::DecodeBmp(content);
      if (uint64_t{image.pixel_width} * image.pixel_height > Browser::kImagePixels ||
          image.rgba.size() != size_t{image.pixel_width} * image.pixel_height * 4)
        __builtin_trap();
    }
  } catch (const Browser::EImageError&) {
  }
  return 0;
}
