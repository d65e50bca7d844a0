// Writes small images of each kind the preview decodes into the folder
// given: the seeds of the decoders' fuzz targets.
#include <fstream>
#include <string>

#include "ImageFixture.h"

// Takes the target folder as its one argument and exits with 2 without it. Builds image and sound
// files as byte strings, partly by hand and partly through the fixture makers, and passes them
// with a file name to write. The folder must exist already: std::ofstream creates files but no
// folders.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  };
  write("small.png", fixture::MakePng(7, 5));
  write("small.jpeg", fixture::MakeJpeg(9, 9));
  write("progressive.jpeg", fixture::MakeJpeg(17, 9, true));
  // A 2 x 2 BMP of 24 bits, bottom up.
  std::string bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\2\0\0\0\2\0\0\0\1\0\x18\0", 30);
  // Fills the header up to 54 bytes (0x36), then adds two rows. A row of 2 x 3 bytes is padded to
  // 8, so the file has 54 + 16 = 70 bytes, the 0x46 in its size field.
  bmp += std::string(24, '\0') + std::string("\0\0\xFF\0\xFF\0\0\0\xFF\0\0\xFF\xFF\xFF\0\0", 16);
  write("small.bmp", bmp);
  std::string dds = "DDS " + std::string(124, '\0');
  dds[12] = 4, dds[16] = 8, dds[28] = 3, dds[80] = 4;
  dds.replace(84, 4, "DXT5");
  write("header.dds", dds);
  write("small.dds", fixture::MakeDds(4, 4, "DXT5", std::string(16, '\x5A')));
  write("small.tga", fixture::MakeTga(2, 2, 2, 24, 0x20, std::string(12, '\x33')));
  // 0x82 repeats one 4-byte pixel three times; 0x02 announces three literal pixels, 12 bytes: six
  // in all.
  write("small-rle.tga", fixture::MakeTga(10, 3, 2, 32, 0x08,
                                          std::string("\x82\x10\x20\x30\x40\x02", 6) +
                                              std::string(12, '\x7E')));
  write("small-map.tga", fixture::MakeTga(1, 2, 1, 8, 0, std::string(6, '\x55') + "\x00\x01",
                                          2, 24));
  write("small.wav", fixture::MakeWav(1, 2, 8000, 16, 4, std::string(64, '\x11')));
  write("small.ogg", fixture::MakeOggVorbis(1, 8000, 2000));
  write("small-adpcm.wav", fixture::MakeWav(0x11, 1, 8000, 4, 36, std::string(72, '\x37')));
  write("small-bgra.dds", fixture::MakeDds(2, 2, "", std::string(16, '\x7F'), 32,
                                           {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x41));
  return 0;
}
