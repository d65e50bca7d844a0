// Images made for the preview's tests with libpng's and libjpeg's own
// encoders, and the parts of their formats the tests patch.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// width x height RGBA pixels: red rising left to right, green top to
// bottom, blue 0x40, opaque.
std::vector<uint8_t> Gradient(uint32_t width, uint32_t height);
std::string MakePng(uint32_t width, uint32_t height, bool interlaced = false);
std::string MakeJpeg(uint32_t width, uint32_t height, bool progressive = false);
// The PNG with the size its header gives set (its CRC made right).
std::string WithPngSize(std::string png, uint32_t width, uint32_t height);
// The JPEG with the size its frame header gives set.
std::string WithJpegSize(std::string jpeg, uint16_t width, uint16_t height);

// A DDS texture of one level: its header, then pixels as given. code is a
// four-character code ("DXT1"; "DX10" with the DXGI format dxgi), or empty
// for uncompressed pixels of bits each, by masks (red, green, blue, alpha)
// and pixel-format flags (0x40 RGB, 0x20000 luminance, 0x1 with alpha).
std::string MakeDds(uint32_t width, uint32_t height, const std::string& code,
                    const std::string& pixels, uint32_t bits = 0,
                    std::array<uint32_t, 4> masks = {}, uint32_t flags = 0x40,
                    uint32_t dxgi = 0);

// A TGA: its 18-byte header (image type, pixel bits, descriptor, and a
// colour map of map_length entries of map_bits when given), then body.
std::string MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t bits,
                    uint8_t descriptor, const std::string& body, uint16_t map_length = 0,
                    uint8_t map_bits = 0);

// A WAV file: the RIFF header, a chunk the reader skips (odd-sized, so
// padded), the format chunk (tag 1 PCM, 0x11 IMA ADPCM) and the data chunk.
std::string MakeWav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                    uint16_t block_align, const std::string& data);

// An Ogg Vorbis file of frames frames: a 440 Hz sine at half the loudest,
// in every channel, made with libvorbis's own encoder.
std::string MakeOggVorbis(int channels, int rate, int frames);

}  // namespace fixture
