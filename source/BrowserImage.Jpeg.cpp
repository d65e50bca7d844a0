// JPEG through libjpeg-turbo's own interface, which bounds what it may
// allocate (a progressive image keeps all of its coefficients) and the
// scans it reads (a crafted image repeats them without end). An image over
// kImagePixels is decoded at the largest of the decoder's scales that fits.
// libjpeg reports errors by a call that must not return: it jumps back to
// ReadJpeg, the one frame that holds no object of ours.
#include <csetjmp>
#include <cstdio>

#include "BrowserImage.h"
#include "ImageLibraries.h"
// (after jpeglib.h, which ImageLibraries.h includes)
#include <jerror.h>

namespace Browser {

namespace {

// What the decoder may allocate, the pixels it writes aside, and the scans
// a progressive image may have.
constexpr long kJpegMemory = long{64} << 20;
constexpr int kJpegScans = 500;

struct TJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  int code = 0;
};

extern "C" void JpegFailed(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->code = info->err->msg_code;
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (damaged data the decoder goes past) are not printed.
extern "C" void JpegWarned(j_common_ptr, int) {}

extern "C" void JpegProgress(j_common_ptr info) {
  if (info->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kJpegScans) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    std::snprintf(error->message, sizeof error->message, "more than %d scans",
                  kJpegScans);
    std::longjmp(error->jump, 1);
  }
}

// Decodes into image, at the largest scale that fits kImagePixels; false
// with error filled in when the decoder failed. Nothing here may need a
// destructor: a failure jumps back into this frame.
bool ReadJpeg(const TJpegFunctions& jpeg, const std::string_view& content, TImage& image,
              TJpegError& error, jpeg_decompress_struct& info, jpeg_progress_mgr& progress) {
  if (setjmp(error.jump) != 0) return false;
  jpeg.create(&info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  info.mem->max_memory_to_use = kJpegMemory;
  info.progress = &progress;
  jpeg.mem_src(&info, reinterpret_cast<const unsigned char*>(content.data()),
               static_cast<unsigned long>(content.size()));
  jpeg.read_header(&info, TRUE);
  image.width = info.image_width;
  image.height = info.image_height;
  const bool cmyk =
      info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  info.scale_denom = 8;
  for (info.scale_num = 8; info.scale_num > 1; --info.scale_num) {
    jpeg.calc_output_dimensions(&info);
    if (uint64_t{info.output_width} * info.output_height <= kImagePixels) break;
  }
  jpeg.calc_output_dimensions(&info);
  if (uint64_t{info.output_width} * info.output_height > kImagePixels) {
    error.code = JERR_NO_BACKING_STORE;
    return false;
  }
  jpeg.start(&info);
  image.pixel_width = info.output_width;
  image.pixel_height = info.output_height;
  image.rgba.resize(size_t{image.pixel_width} * image.pixel_height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.rgba.data() + size_t{info.output_scanline} * image.pixel_width * 4;
    jpeg.read_scanlines(&info, &row, 1);
  }
  jpeg.finish(&info);
  if (cmyk) {
    // Adobe's CMYK, stored inverted: each channel times K is the colour.
    for (size_t at = 0; at < image.rgba.size(); at += 4) {
      const unsigned k = image.rgba[at + 3];
      for (size_t c = 0; c < 3; ++c)
        image.rgba[at + c] = static_cast<uint8_t>(image.rgba[at + c] * k / 255);
      image.rgba[at + 3] = 255;
    }
  }
  return true;
}

}  // namespace

TImage DecodeJpeg(std::string_view content) {
  TImage image;
  image.format = "JPEG";
  const TJpegFunctions& jpeg = JpegFunctions();
  TJpegError error;
  jpeg_decompress_struct info{};
  info.err = jpeg.std_error(&error.manager);
  error.manager.error_exit = JpegFailed;
  error.manager.emit_message = JpegWarned;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  const bool read = ReadJpeg(jpeg, content, image, error, info, progress);
  jpeg.destroy(&info);
  if (read) return image;
  if (error.code == JERR_NO_BACKING_STORE && image.width != 0)
    throw EImageError("JPEG", image.width, image.height);
  throw EImageError("JPEG", error.message);
}

}  // namespace Browser
