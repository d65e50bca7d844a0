// libpng, libjpeg-turbo, libsquish, libogg and libvorbis, built into the
// Windows program.
#include "ImageLibraries.h"

#include <squish.h>

namespace Browser {

// The initialisers go by position, so their order must be that of the fields in TPngFunctions. The
// compiler catches a swap only where the types differ: png_set_expand, png_set_strip_16 and
// png_set_gray_to_rgb have the same type and could change places unnoticed.
const TPngFunctions& PngFunctions() {
  static const TPngFunctions png{&png_image_begin_read_from_memory,
                                 &png_image_finish_read,
                                 &png_image_free,
                                 &png_create_read_struct,
                                 &png_create_info_struct,
                                 &png_destroy_read_struct,
                                 &png_get_error_ptr,
                                 &png_get_IHDR,
                                 &png_set_expand,
                                 &png_set_strip_16,
                                 &png_set_gray_to_rgb,
                                 &png_set_add_alpha,
                                 &png_read_update_info,
                                 &png_get_rowbytes,
                                 &png_set_user_limits,
                                 &png_set_progressive_read_fn,
                                 &png_process_data,
                                 &png_get_progressive_ptr};
  return png;
}

// Here too the order is that of the struct; jpeg_start_decompress and jpeg_finish_decompress, for
// example, share a type, so the compiler would accept them swapped.
const TJpegFunctions& JpegFunctions() {
  static const TJpegFunctions jpeg{
      &jpeg_std_error,         &jpeg_CreateDecompress, &jpeg_resync_to_restart,
      &jpeg_read_header,       &jpeg_calc_output_dimensions,
      &jpeg_start_decompress,  &jpeg_read_scanlines,   &jpeg_finish_decompress,
      &jpeg_destroy_decompress};
  return jpeg;
}

// Taking the address lets the compiler check the field's handwritten type against the declaration
// in squish.h.
const TSquishFunctions& SquishFunctions() {
  static const TSquishFunctions squish{&squish::Decompress};
  return squish;
}

// The eleven libogg functions come first, then the thirteen of libvorbis, as in the struct. Init
// and clear pairs such as vorbis_info_init and vorbis_info_clear share a type, so their order
// needs care. An initialiser left off at the end would leave its field null without an error.
const TVorbisFunctions& VorbisFunctions() {
  static const TVorbisFunctions vorbis{
      &ogg_sync_init,          &ogg_sync_clear,       &ogg_sync_buffer,
      &ogg_sync_wrote,         &ogg_sync_pageout,     &ogg_stream_init,
      &ogg_stream_clear,       &ogg_stream_pagein,    &ogg_stream_packetout,
      &ogg_page_serialno,      &ogg_page_granulepos,  &vorbis_info_init,
      &vorbis_info_clear,      &vorbis_comment_init,  &vorbis_comment_clear,
      &vorbis_synthesis_headerin, &vorbis_synthesis_init, &vorbis_block_init,
      &vorbis_block_clear,     &vorbis_dsp_clear,     &vorbis_synthesis,
      &vorbis_synthesis_blockin, &vorbis_synthesis_pcmout, &vorbis_synthesis_read};
  return vorbis;
}

}  // namespace Browser
