// libpng, libjpeg-turbo and libsquish, built into the Windows program.
#include "ImageLibraries.h"

#include <squish.h>

namespace Browser {

const TPngFunctions& PngFunctions() {
  static const TPngFunctions png{&png_image_begin_read_from_memory, &png_image_finish_read,
                                 &png_image_free};
  return png;
}

const TJpegFunctions& JpegFunctions() {
  static const TJpegFunctions jpeg{
      &jpeg_std_error,         &jpeg_CreateDecompress, &jpeg_mem_src,
      &jpeg_read_header,       &jpeg_calc_output_dimensions,
      &jpeg_start_decompress,  &jpeg_read_scanlines,   &jpeg_finish_decompress,
      &jpeg_destroy_decompress};
  return jpeg;
}

const TSquishFunctions& SquishFunctions() {
  static const TSquishFunctions squish{&squish::Decompress};
  return squish;
}

}  // namespace Browser
