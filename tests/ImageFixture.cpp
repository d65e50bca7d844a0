/*
 * Builds small PNG, JPEG, DDS, TGA, WAV and Ogg Vorbis files in memory and returns each as a
 * string of raw bytes. PNG and JPEG go through their libraries' encoders with the pixels of
 * Gradient, and Ogg Vorbis through libvorbis with a computed sine. DDS, TGA and WAV are laid out
 * by hand, numbers low byte first, around pixels or samples the caller supplies. The two With
 * functions rewrite only the size in a finished file, so the header can disagree with the image
 * data behind it. No state is kept between calls.
 */
#include "ImageFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <vorbis/vorbisenc.h>
#include <zlib.h>

#include <stdexcept>

namespace fixture {

std::vector<uint8_t> Gradient(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
      // Dividing by width - 1 makes the last column reach 255: a width of 5 gives 0, 63, 127, 191,
      // 255. A width of 1 divides by 1 instead of 0 and gives 0.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = 0x40;
      p[3] = 0xFF;
    }
  return rgba;
}

// libpng calls this through a C function pointer, hence the C linkage. The pointer it hands back
// is the string given to png_set_write_fn.
extern "C" void AppendPng(png_structp png, png_bytep bytes, size_t count) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(bytes), count);
}
// A string has nothing to flush, but a null callback would make libpng fall back to its stdio
// flush, which takes the pointer for a FILE.
extern "C" void FlushPng(png_structp) {}

std::string MakePng(uint32_t width, uint32_t height, bool interlaced) {
  const std::vector<uint8_t> rgba = Gradient(width, height);
  png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(write);
  std::string png;
  if (setjmp(png_jmpbuf(write)) != 0) {
    png_destroy_write_struct(&write, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(write, &png, AppendPng, FlushPng);
  png_set_IHDR(write, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(write, info);
  // png_write_image wants all the rows at once because Adam7 goes over the image in seven passes.
  // The pointers lead into rgba, which must outlive the call.
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(&rgba[size_t{y} * width * 4]);
  png_write_image(write, rows.data());
  png_write_end(write, info);
  png_destroy_write_struct(&write, &info);
  return png;
}

std::string MakeJpeg(uint32_t width, uint32_t height, bool progressive) {
  const std::vector<uint8_t> rgba = Gradient(width, height);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no call below returns one.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates one with malloc and enlarges it as needed. out and
  // size are final only after jpeg_finish_compress, and jpeg_destroy_compress leaves the buffer
  // for the caller to free.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on in_color_space, so that is set first. Quality and progression come
  // after, since this call would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgba[size_t{info.next_scanline} * width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  free(out);
  return jpeg;
}

std::string WithPngSize(std::string png, uint32_t width, uint32_t height) {
  // IHDR: the first chunk, its data at 16, its CRC (of type and data) at 29.
  for (int k = 0; k < 4; ++k) {
    // PNG numbers are stored high byte first: 300 becomes 00 00 01 2C.
    png[16 + k] = static_cast<char>(width >> (24 - 8 * k));
    png[20 + k] = static_cast<char>(height >> (24 - 8 * k));
  }
  // Taken after the new size is in place, over bytes 12 to 28: the 4 of the type and the 13 of the
  // data.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  return png;
}

std::string WithJpegSize(std::string jpeg, uint16_t width, uint16_t height) {
  // The frame header: FF C0 (baseline) or C2 (progressive), its length,
  // the precision, then the height and the width.
  for (size_t at = 2; at + 9 <= jpeg.size(); ++at) {
    if (static_cast<uint8_t>(jpeg[at]) == 0xFF &&
        (static_cast<uint8_t>(jpeg[at + 1]) == 0xC0 ||
         static_cast<uint8_t>(jpeg[at + 1]) == 0xC2)) {
      // Unlike PNG there is no checksum to renew. The loop's bound keeps at + 8, the last byte
      // written, inside the string.
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header");
}

std::string MakeDds(uint32_t width, uint32_t height, const std::string& code,
                    const std::string& pixels, uint32_t bits, std::array<uint32_t, 4> masks,
                    uint32_t flags, uint32_t dxgi) {
  // The magic and the 124-byte header make 128 bytes, and the offsets below count from the magic.
  // Fields that are not put stay zero.
  std::string dds = "DDS " + std::string(124, '\0');
  auto put = [&](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) dds[at + k] = static_cast<char>(value >> (8 * k));
  };
  put(4, 124);
  put(12, height);
  put(16, width);
  put(28, 1);
  put(76, 32);
  if (!code.empty()) {
    put(80, 0x4);
    // code must be exactly four characters; another length would shift everything after it. bits,
    // masks and flags are ignored in this branch.
    dds.replace(84, 4, code);
  } else {
    put(80, flags);
    put(88, bits);
    for (int c = 0; c < 4; ++c) put(92 + 4 * c, masks[c]);
  }
  if (code == "DX10") {
    // The string grows first because put only overwrites bytes that exist.
    dds += std::string(20, '\0');
    put(128, dxgi);
    put(132, 3);  // a 2D texture
    put(140, 1);
  }
  return dds + pixels;
}

std::string MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t bits,
                    uint8_t descriptor, const std::string& body, uint16_t map_length,
                    uint8_t map_bits) {
  // Bytes not set below, such as the ID length and the origin, stay zero. With a colour map, body
  // has to begin with its entries.
  std::string tga(18, '\0');
  tga[1] = map_length != 0 ? 1 : 0;
  tga[2] = static_cast<char>(type);
  tga[5] = static_cast<char>(map_length & 0xFF);
  tga[6] = static_cast<char>(map_length >> 8);
  tga[7] = static_cast<char>(map_bits);
  tga[12] = static_cast<char>(width & 0xFF);
  tga[13] = static_cast<char>(width >> 8);
  tga[14] = static_cast<char>(height & 0xFF);
  tga[15] = static_cast<char>(height >> 8);
  tga[16] = static_cast<char>(bits);
  tga[17] = static_cast<char>(descriptor);
  return tga + body;
}

std::string MakeWav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                    uint16_t block_align, const std::string& data) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k));
    return out;
  };
  const std::string format = le(tag, 2) + le(channels, 2) + le(rate, 4) +
                             le(rate * block_align, 4) + le(block_align, 2) + le(bits, 2);
  // The length 3 leaves out the padding byte, so a reader has to step over 4 bytes to find "fmt ".
  const std::string chunks = "LIST" + le(3, 4) + "abc" + std::string(1, '\0') + "fmt " +
                             le(16, 4) + format + "data" + le(static_cast<uint32_t>(data.size()), 4) +
                             data;
  // The RIFF size omits its own 8 bytes: 100 bytes of data make chunks of 12 + 24 + 108 = 144, a
  // size of 148 and a file of 156.
  return "RIFF" + le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

std::string MakeOggVorbis(int channels, int rate, int frames) {
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_encode_init_vbr(&info, channels, rate, 0.4f);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1234);
  std::string ogg;
  ogg_page page;
  // pageout gives a page only once enough data has gathered; flush also forces out a part-filled
  // one.
  auto pages = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
      ogg.append(reinterpret_cast<const char*>(page.header), page.header_len);
      ogg.append(reinterpret_cast<const char*>(page.body), page.body_len);
    }
  };
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &header, &comments, &codebooks);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &comments);
  ogg_stream_packetin(&stream, &codebooks);
  // Vorbis requires the audio to begin on a fresh page, so the headers are flushed out before any
  // sample is encoded.
  pages(true);
  auto encoded = [&] {
    ogg_packet packet;
    // One submitted buffer may complete no block or several, so both loops drain whatever is
    // ready.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        pages(false);
      }
    }
  };
  // 2500 frames go in as 1024, 1024 and 452. The sine is computed from at + k, so its phase runs
  // on across buffers.
  for (int at = 0; at < frames; at += 1024) {
    const int count = std::min(1024, frames - at);
    float** buffer = vorbis_analysis_buffer(&dsp, count);
    for (int k = 0; k < count; ++k)
      for (int c = 0; c < channels; ++c)
        buffer[c][k] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * (at + k) / rate));
    vorbis_analysis_wrote(&dsp, count);
    encoded();
  }
  // Zero frames tells the encoder the input has ended; the drain after it gets the held-back
  // blocks, the last one marked as the end of the stream.
  vorbis_analysis_wrote(&dsp, 0);
  encoded();
  pages(true);
  // Torn down in reverse: the block refers to dsp and dsp to info, so info goes last.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return ogg;
}

}  // namespace fixture
