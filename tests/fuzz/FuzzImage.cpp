// Fuzzes one of the preview's decoding paths (FUZZ_DECODER): PNG, JPEG,
// BMP, DDS, TGA, sound (WAV, Ogg Vorbis), or the whole preview of an entry's bytes (images,
// texture headers, sounds' facts, text and hex).
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string decoder = FUZZ_DECODER;
  try {
    if (decoder == "preview") {
      Browser::PreviewOf(content, content.size());
    } else if (decoder == "png") {
      // Whole, and as its bytes come (in two pieces).
      try {
        Browser::DecodePng(content);
      } catch (const Browser::EImageError&) {
      }
      Browser::TPngReader reader;
      reader.Write(content.data(), size / 2);
      reader.Write(content.data() + size / 2, size - size / 2);
      if (reader.Done()) {
        const Browser::TImage image = reader.Take();
        if (uint64_t{image.pixel_width} * image.pixel_height > Browser::kImagePixels ||
            image.rgba.size() != size_t{image.pixel_width} * image.pixel_height * 4)
          __builtin_trap();
      }
    } else if (decoder == "sound") {
      TCounted out;
      const auto sound = Browser::SoundDecoderFor(content, &out);
      if (sound == nullptr) return 0;
      // In two pieces, as the bytes come.
      sound->Write(content.data(), size / 2);
      sound->Write(content.data() + size / 2, size - size / 2);
      sound->Finish();
    } else {
      const Browser::TImage image = decoder == "jpeg" ? Browser::DecodeJpeg(content)
                                    : decoder == "dds"  ? Browser::DecodeDds(content)
                                    : decoder == "tga"  ? Browser::DecodeTga(content)
                                                        : Browser::DecodeBmp(content);
      if (uint64_t{image.pixel_width} * image.pixel_height > Browser::kImagePixels ||
          image.rgba.size() != size_t{image.pixel_width} * image.pixel_height * 4)
        __builtin_trap();
    }
  } catch (const Browser::EImageError&) {
  } catch (const Browser::ESoundError&) {
  }
  return 0;
}
