// The libraries' functions that the previews decode with: libpng's readers,
// libjpeg's decompressor, libsquish's block decoder, libogg and libvorbis. The Linux program loads
// each the first time a picture of its kind is decoded, so that a console
// command, which decodes none, never loads them (their loading is a good
// part of a command's start); the Windows program holds them.
#pragma once

#include <cstdio>
// jpeglib.h wants size_t and FILE declared before it.
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <png.h>
#include <vorbis/codec.h>

namespace Browser {

struct TPngFunctions {
  // The simplified reader, for a picture decoded whole.
  decltype(&png_image_begin_read_from_memory) begin_read = nullptr;
  decltype(&png_image_finish_read) finish_read = nullptr;
  decltype(&png_image_free) free = nullptr;
  // The progressive reader, for a picture shown scaled down or given as
  // its bytes come.
  decltype(&png_create_read_struct) create_read = nullptr;
  decltype(&png_create_info_struct) create_info = nullptr;
  decltype(&png_destroy_read_struct) destroy_read = nullptr;
  decltype(&png_get_error_ptr) get_error_ptr = nullptr;
  decltype(&png_get_IHDR) get_ihdr = nullptr;
  decltype(&png_set_expand) set_expand = nullptr;
  decltype(&png_set_strip_16) set_strip_16 = nullptr;
  decltype(&png_set_gray_to_rgb) set_gray_to_rgb = nullptr;
  decltype(&png_set_add_alpha) set_add_alpha = nullptr;
  decltype(&png_read_update_info) read_update_info = nullptr;
  decltype(&png_get_rowbytes) get_rowbytes = nullptr;
  decltype(&png_set_user_limits) set_user_limits = nullptr;
  decltype(&png_set_progressive_read_fn) set_progressive_read_fn = nullptr;
  decltype(&png_process_data) process_data = nullptr;
  decltype(&png_get_progressive_ptr) get_progressive_ptr = nullptr;
};

struct TJpegFunctions {
  decltype(&jpeg_std_error) std_error = nullptr;
  decltype(&jpeg_CreateDecompress) create = nullptr;
  decltype(&jpeg_resync_to_restart) resync_to_restart = nullptr;
  decltype(&jpeg_read_header) read_header = nullptr;
  decltype(&jpeg_calc_output_dimensions) calc_output_dimensions = nullptr;
  decltype(&jpeg_start_decompress) start = nullptr;
  decltype(&jpeg_read_scanlines) read_scanlines = nullptr;
  decltype(&jpeg_finish_decompress) finish = nullptr;
  decltype(&jpeg_destroy_decompress) destroy = nullptr;
};

struct TSquishFunctions {
  // squish::Decompress: a block of 8 or 16 bytes into 16 RGBA pixels.
  void (*decompress)(unsigned char* rgba, const void* block, int flags) = nullptr;
};

// libogg's pages and packets, and libvorbis's decoder, for Ogg Vorbis.
struct TVorbisFunctions {
  decltype(&ogg_sync_init) sync_init = nullptr;
  decltype(&ogg_sync_clear) sync_clear = nullptr;
  decltype(&ogg_sync_buffer) sync_buffer = nullptr;
  decltype(&ogg_sync_wrote) sync_wrote = nullptr;
  decltype(&ogg_sync_pageout) sync_pageout = nullptr;
  decltype(&ogg_stream_init) stream_init = nullptr;
  decltype(&ogg_stream_clear) stream_clear = nullptr;
  decltype(&ogg_stream_pagein) stream_pagein = nullptr;
  decltype(&ogg_stream_packetout) stream_packetout = nullptr;
  decltype(&ogg_page_serialno) page_serialno = nullptr;
  decltype(&ogg_page_granulepos) page_granulepos = nullptr;
  decltype(&vorbis_info_init) info_init = nullptr;
  decltype(&vorbis_info_clear) info_clear = nullptr;
  decltype(&vorbis_comment_init) comment_init = nullptr;
  decltype(&vorbis_comment_clear) comment_clear = nullptr;
  decltype(&vorbis_synthesis_headerin) headerin = nullptr;
  decltype(&vorbis_synthesis_init) synthesis_init = nullptr;
  decltype(&vorbis_block_init) block_init = nullptr;
  decltype(&vorbis_block_clear) block_clear = nullptr;
  decltype(&vorbis_dsp_clear) dsp_clear = nullptr;
  decltype(&vorbis_synthesis) synthesis = nullptr;
  decltype(&vorbis_synthesis_blockin) blockin = nullptr;
  decltype(&vorbis_synthesis_pcmout) pcmout = nullptr;
  decltype(&vorbis_synthesis_read) read = nullptr;
};

// The functions, loaded once by whichever thread asks first; raise EOSError
// when the library cannot be loaded.
const TPngFunctions& PngFunctions();
const TJpegFunctions& JpegFunctions();
const TSquishFunctions& SquishFunctions();
const TVorbisFunctions& VorbisFunctions();

}  // namespace Browser
