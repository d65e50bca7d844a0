// libpng, libjpeg, libsquish, libogg and libvorbis, loaded from the system the first time a picture of
// their kind is decoded.
#include <string>

#include "ImageLibraries.h"
#include "Platform.h"

namespace Browser {

namespace {

// Loads soname and gives a function for each name through get(function,
// name).
template <class TFunctions, class TFill>
TFunctions Load(const char* soname, const char* what, TFill fill) {
  // The local object ends with this call, while the pointers taken from it are used for as long as
  // the program runs, so the library has to stay in memory after the object is gone. what is the
  // start of the error's sentence: "A PNG picture" gives "A PNG picture is not shown".
  const Platform::TSystemLibrary library(soname, std::string(what) + " is not shown");
  // The members begin as nullptr, so a fill that names only some of them leaves the others null;
  // VorbisFunctions below depends on that.
  TFunctions functions;
  // Taking function by reference lets each call write straight into a field of functions, and auto
  // keeps that field's own pointer type.
  auto get = [&](auto& function, const char* name) { library.Get(function, name); };
  fill(functions, get);
  return functions;
}

}  // namespace

// The static is set up on the first call, under the language's lock for local statics, and later
// calls only return it. If Load throws, the static counts as not set up and the next call tries
// again.
const TPngFunctions& PngFunctions() {
  static const TPngFunctions png =
      Load<TPngFunctions>("libpng16.so.16", "A PNG picture", [](TPngFunctions& f, auto& get) {
        get(f.begin_read, "png_image_begin_read_from_memory");
        get(f.finish_read, "png_image_finish_read");
        get(f.free, "png_image_free");
        get(f.create_read, "png_create_read_struct");
        get(f.create_info, "png_create_info_struct");
        get(f.destroy_read, "png_destroy_read_struct");
        get(f.get_error_ptr, "png_get_error_ptr");
        get(f.get_ihdr, "png_get_IHDR");
        get(f.set_expand, "png_set_expand");
        get(f.set_strip_16, "png_set_strip_16");
        get(f.set_gray_to_rgb, "png_set_gray_to_rgb");
        get(f.set_add_alpha, "png_set_add_alpha");
        get(f.read_update_info, "png_read_update_info");
        get(f.get_rowbytes, "png_get_rowbytes");
        get(f.set_user_limits, "png_set_user_limits");
        get(f.set_progressive_read_fn, "png_set_progressive_read_fn");
        get(f.process_data, "png_process_data");
        get(f.get_progressive_ptr, "png_get_progressive_ptr");
      });
  return png;
}

// The number in the soname is the library's binary interface, which has to agree with the
// jpeglib.h compiled in, as the decoder's structures are shared with it. jpeg_CreateDecompress is
// looked up because jpeg_create_decompress is only a macro around it that adds the version and the
// structure's size.
const TJpegFunctions& JpegFunctions() {
  static const TJpegFunctions jpeg =
      Load<TJpegFunctions>("libjpeg.so.62", "A JPEG picture", [](TJpegFunctions& f, auto& get) {
        get(f.std_error, "jpeg_std_error");
        get(f.create, "jpeg_CreateDecompress");
        get(f.resync_to_restart, "jpeg_resync_to_restart");
        get(f.read_header, "jpeg_read_header");
        get(f.calc_output_dimensions, "jpeg_calc_output_dimensions");
        get(f.start, "jpeg_start_decompress");
        get(f.read_scanlines, "jpeg_read_scanlines");
        get(f.finish, "jpeg_finish_decompress");
        get(f.destroy, "jpeg_destroy_decompress");
      });
  return jpeg;
}

// The loader finds a function by name alone and checks no types. The end of the mangled name,
// PhPKvi, spells the parameters (unsigned char*, const void*, int), which have to match the
// pointer type written out in TSquishFunctions.
const TSquishFunctions& SquishFunctions() {
  static const TSquishFunctions squish =
      Load<TSquishFunctions>("libsquish.so.0", "A DDS texture", [](TSquishFunctions& f, auto& get) {
        // (a C++ function: its name as the compiler gives it)
        get(f.decompress, "_ZN6squish10DecompressEPhPKvi");
      });
  return squish;
}

// Fills one table from two libraries. Both loads run inside the initialiser of one static, so
// callers get either the whole table or the error of the load that failed, and the next call then
// starts again with both.
const TVorbisFunctions& VorbisFunctions() {
  static const TVorbisFunctions vorbis = [] {
    // libogg's functions from libogg, libvorbis's from libvorbis (which
    // loads libogg itself).
    TVorbisFunctions f = Load<TVorbisFunctions>(
        "libogg.so.0", "An Ogg Vorbis sound", [](TVorbisFunctions& f, auto& get) {
          get(f.sync_init, "ogg_sync_init");
          get(f.sync_clear, "ogg_sync_clear");
          get(f.sync_buffer, "ogg_sync_buffer");
          get(f.sync_wrote, "ogg_sync_wrote");
          get(f.sync_pageout, "ogg_sync_pageout");
          get(f.stream_init, "ogg_stream_init");
          get(f.stream_clear, "ogg_stream_clear");
          get(f.stream_pagein, "ogg_stream_pagein");
          get(f.stream_packetout, "ogg_stream_packetout");
          get(f.page_serialno, "ogg_page_serialno");
          get(f.page_granulepos, "ogg_page_granulepos");
        });
    // Only the libvorbis fields are set in v; its libogg fields are null. Assigning v to f as a
    // whole would wipe out the libogg pointers loaded above, hence the copying field by field.
    const TVorbisFunctions v = Load<TVorbisFunctions>(
        "libvorbis.so.0", "An Ogg Vorbis sound", [](TVorbisFunctions& f, auto& get) {
          get(f.info_init, "vorbis_info_init");
          get(f.info_clear, "vorbis_info_clear");
          get(f.comment_init, "vorbis_comment_init");
          get(f.comment_clear, "vorbis_comment_clear");
          get(f.headerin, "vorbis_synthesis_headerin");
          get(f.synthesis_init, "vorbis_synthesis_init");
          get(f.block_init, "vorbis_block_init");
          get(f.block_clear, "vorbis_block_clear");
          get(f.dsp_clear, "vorbis_dsp_clear");
          get(f.synthesis, "vorbis_synthesis");
          get(f.blockin, "vorbis_synthesis_blockin");
          get(f.pcmout, "vorbis_synthesis_pcmout");
          get(f.read, "vorbis_synthesis_read");
        });
    // A libvorbis function added to the fill above needs its line here too, or its field stays
    // null in the table returned.
    f.info_init = v.info_init;
    f.info_clear = v.info_clear;
    f.comment_init = v.comment_init;
    f.comment_clear = v.comment_clear;
    f.headerin = v.headerin;
    f.synthesis_init = v.synthesis_init;
    f.block_init = v.block_init;
    f.block_clear = v.block_clear;
    f.dsp_clear = v.dsp_clear;
    f.synthesis = v.synthesis;
    f.blockin = v.blockin;
    f.pcmout = v.pcmout;
    f.read = v.read;
    return f;
  }();
  return vorbis;
}

}  // namespace Browser
