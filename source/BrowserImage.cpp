// Which decoder an image goes to, and PNG's, through libpng's simplified
// reading interface: it takes the bytes with their length, reports errors
// as values (no long jump across our frames) and gives RGBA whatever the
// file's colour type and depth.
#include "BrowserImage.h"
#include "ImageLibraries.h"

namespace Browser {

std::string ImageFormat(std::string_view content) {
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (content.starts_with("\xFF\xD8")) return "JPEG";
  if (content.starts_with("BM")) return "BMP";
  if (content.starts_with("DDS ")) return "DDS";
  if (LooksLikeTga(content)) return "TGA";
  return {};
}

TImage DecodeImage(std::string_view content) {
  const std::string format = ImageFormat(content);
  if (format == "PNG") return DecodePng(content);
  if (format == "JPEG") return DecodeJpeg(content);
  if (format == "BMP") return DecodeBmp(content);
  if (format == "DDS") return DecodeDds(content);
  if (format == "TGA") return DecodeTga(content);
  throw EImageError("", "Not a PNG, JPEG, BMP, DDS or TGA image");
}

TImage DecodePng(std::string_view content) {
  const TPngFunctions& library = PngFunctions();
  // The decoder's state, freed on every way out.
  struct TPngImage : png_image {
    explicit TPngImage(const TPngFunctions& library) : png_image{}, library_(library) {
      version = PNG_IMAGE_VERSION;
    }
    ~TPngImage() { library_.free(this); }
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;
    const TPngFunctions& library_;
  } png(library);
  if (library.begin_read(&png, content.data(), content.size()) == 0)
    throw EImageError("PNG", png.message);
  if (uint64_t{png.width} * png.height > kImagePixels)
    throw EImageError("PNG", png.width, png.height);
  png.format = PNG_FORMAT_RGBA;
  TImage image;
  image.format = "PNG";
  image.width = image.pixel_width = png.width;
  image.height = image.pixel_height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (library.finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0)
    throw EImageError("PNG", png.message);
  return image;
}

}  // namespace Browser
