// Fuzzes one of the preview's decoding paths (FUZZ_DECODER): PNG, JPEG,
// BMP, DDS, TGA, sound (WAV, Ogg Vorbis), or the whole preview of an entry's bytes (images,
// texture headers, sounds' facts, text and hex).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Browser.h"
#include "BrowserImage.h"
#include "BrowserSound.h"

namespace {

// A sound output that counts what it is given, and checks its frames are
// whole.
class TCounted : public Browser::TSoundSink {
 public:
  void Begin(const Browser::TSoundFacts& facts) override {
    if (facts.channels == 0) __builtin_trap();
  }
  void Play(const int16_t* samples, size_t frames) override {
    if (samples == nullptr || frames == 0) __builtin_trap();
    total_ += frames;
  }
  void End() override {}

 private:
  size_t total_ = 0;
};

// A decoded picture within the bound, its pixels all there.
void CheckPicture(const Browser::TImage& image) {
  if (uint64_t{image.pixel_width} * image.pixel_height > Browser::kImagePixels ||
      image.rgba.size() != size_t{image.pixel_width} * image.pixel_height * 4)
    __builtin_trap();
}

std::unique_ptr<Browser::TPictureReader> ReaderOf(const std::string& decoder, size_t size) {
  if (decoder == "png") return std::make_unique<Browser::TPngReader>();
  if (decoder == "jpeg") return std::make_unique<Browser::TJpegReader>();
  if (decoder == "dds") return std::make_unique<Browser::TDdsReader>(size);
  if (decoder == "tga") return std::make_unique<Browser::TTgaReader>(size);
  return std::make_unique<Browser::TBmpReader>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string decoder = FUZZ_DECODER;
  try {
    if (decoder == "preview") {
      Browser::PreviewOf(content, content.size());
    } else if (decoder == "sound") {
      TCounted out;
      const auto sound = Browser::SoundDecoderFor(content, &out);
      if (sound == nullptr) return 0;
      // In two pieces, as the bytes come.
      sound->Write(content.data(), size / 2);
      sound->Write(content.data() + size / 2, size - size / 2);
      sound->Finish();
    } else {
      // A picture whole, and as its bytes come (in two pieces).
      try {
        CheckPicture(decoder == "png"    ? Browser::DecodePng(content)
                     : decoder == "jpeg" ? Browser::DecodeJpeg(content)
                     : decoder == "dds"  ? Browser::DecodeDds(content)
                     : decoder == "tga"  ? Browser::DecodeTga(content)
                                         : Browser::DecodeBmp(content));
      } catch (const Browser::EImageError&) {
      }
      const auto reader = ReaderOf(decoder, size);
      reader->Write(content.data(), size / 2);
      reader->Write(content.data() + size / 2, size - size / 2);
      CheckPicture(reader->Take());
    }
  } catch (const Browser::EImageError&) {
  } catch (const Browser::ESoundError&) {
  }
  return 0;
}
