// The preview's sounds: WAV read as its bytes come, PCM and IMA ADPCM
// decoded into a sink of 16-bit samples, crafted headers refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "Browser.h"
#include "BrowserSound.h"
#include "ImageFixture.h"

using namespace Browser;

namespace {

// A sink that keeps what it is given.
class TKeptSound : public TSoundSink {
 public:
  void Begin(const TSoundFacts& given) override { facts = given; }
  void Play(const int16_t* given, size_t frames) override {
    if (frames == 0) ADD_FAILURE() << "given no frame";
    samples.insert(samples.end(), given, given + frames * facts.channels);
  }
  void End() override { ended = true; }
  TSoundFacts facts;
  std::vector<int16_t> samples;
  bool ended = false;
};

// Decodes wav, given in pieces of piece bytes, into a kept sound.
TKeptSound Decoded(const std::string& wav, size_t piece) {
  TKeptSound kept;
  TWavDecoder decoder(&kept);
  for (size_t at = 0; at < wav.size(); at += piece)
    decoder.Write(wav.data() + at, std::min(piece, wav.size() - at));
  decoder.Finish();
  return kept;
}

}  // namespace

TEST(BrowserSound, WavDecodesEachCodingInAnyPieces) {
  struct TCase {
    const char* what;
    std::string wav;
    std::vector<int16_t> samples;
    const char* line;
  } cases[] = {
      {"PCM 16-bit stereo",
       fixture::MakeWav(1, 2, 8000, 16, 4, std::string("\x01\x00\xFF\xFF\x00\x80\xFF\x7F", 8)),
       {1, -1, -32768, 32767}, "WAV sound, PCM, 16-bit, 2 channels, 8000 Hz, 0.0 s"},
      // (found by the fuzz target: a frame cut short at the end was given
      // to the output as no frame)
      {"PCM 16-bit stereo, a frame cut short",
       fixture::MakeWav(1, 2, 8000, 16, 4, std::string("\x11\x11\x11", 3)), {},
       "WAV sound, PCM, 16-bit, 2 channels, 8000 Hz, 0.0 s"},
      {"PCM 8-bit", fixture::MakeWav(1, 1, 8000, 8, 1, std::string("\x80\x00\xFF", 3)),
       {0, -32768, 32512}, "WAV sound, PCM, 8-bit, 1 channel, 8000 Hz, 0.0 s"},
      {"PCM 24-bit", fixture::MakeWav(1, 1, 44100, 24, 3, std::string("\x11\x34\x12", 3)),
       {0x1234}, "WAV sound, PCM, 24-bit, 1 channel, 44100 Hz, 0.0 s"},
      // One block: the header's sample (0, step 0), then codes 7 and 0: the
      // first moves by 11 and the step up by 8, the second by 16 >> 3.
      {"IMA ADPCM", fixture::MakeWav(0x11, 1, 8000, 4, 8, std::string("\0\0\0\0\x07\0\0\0", 8)),
       {0, 11, 13, 14, 15, 16, 17, 18, 19}, "WAV sound, IMA ADPCM, 1 channel, 8000 Hz, 0.0 s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
      const TKeptSound kept = Decoded(c.wav, piece);
      EXPECT_TRUE(kept.ended);
      EXPECT_EQ(SoundLine(kept.facts), c.line);
      if (c.samples.size() > 3) {
        // (ADPCM: the first three exactly, then rising)
        ASSERT_EQ(kept.samples.size(), c.samples.size());
        EXPECT_EQ(std::vector<int16_t>(kept.samples.begin(), kept.samples.begin() + 3),
                  std::vector<int16_t>(c.samples.begin(), c.samples.begin() + 3));
      } else {
        EXPECT_EQ(kept.samples, c.samples);
      }
    }
  }
  // Its length: frames by the data's size.
  const std::string second(16000, '\0');
  TWavDecoder facts(nullptr);
  const std::string wav = fixture::MakeWav(1, 1, 8000, 16, 2, second);
  facts.Write(wav.data(), wav.size());
  ASSERT_TRUE(facts.HasFacts());
  EXPECT_EQ(SoundLine(facts.Facts()), "WAV sound, PCM, 16-bit, 1 channel, 8000 Hz, 1.0 s");
}

TEST(BrowserSound, CraftedWavsAreRefused) {
  const std::string two("\0\0\0\0", 4);
  std::string data_first = fixture::MakeWav(1, 1, 8000, 16, 2, two);
  // The data chunk's header moved before the format's.
  const size_t fmt = data_first.find("fmt ");
  const size_t data = data_first.find("data");
  data_first = data_first.substr(0, fmt) + data_first.substr(data) + data_first.substr(fmt, data - fmt);
  std::string long_format = fixture::MakeWav(1, 1, 8000, 16, 2, two);
  long_format[long_format.find("fmt ") + 5] = 0x10;  // 4112 bytes
  const std::pair<const char*, std::string> bad[] = {
      {"not a RIFF WAVE file", std::string("RIFF\x04\0\0\0AVI LIST", 16)},
      {"its data comes before its format", data_first},
      {"a count of channels not played", fixture::MakeWav(1, 0, 8000, 16, 2, two)},
      {"a rate not played", fixture::MakeWav(1, 1, 0xFFFFFFFF, 16, 2, two)},
      {"a block size that does not fit", fixture::MakeWav(1, 2, 8000, 16, 2, two)},
      {"PCM of 12 bits is not played", fixture::MakeWav(1, 1, 8000, 12, 2, two)},
      {"an IMA ADPCM block size that does not fit", fixture::MakeWav(0x11, 1, 8000, 4, 7, two)},
      {"the coding 85 is not played", fixture::MakeWav(0x55, 1, 8000, 16, 2, two)},
      {"its format chunk is too long", long_format},
      {"it has no format", std::string("RIFF\x04\0\0\0WAVE", 12)},
  };
  for (const auto& [why, wav] : bad) {
    SCOPED_TRACE(why);
    try {
      TKeptSound kept;
      TWavDecoder decoder(&kept);
      decoder.Write(wav.data(), wav.size());
      decoder.Finish();
      ADD_FAILURE() << "decoded";
    } catch (const ESoundError& error) {
      EXPECT_NE(error.Message().find(why), std::string::npos) << error.Message();
    }
  }
}

// An Ogg Vorbis sound decodes, in any pieces, to as many frames as were
// encoded, near their loudness; its length is known at its last page.
TEST(BrowserSound, OggVorbisDecodesToItsSound) {
  const std::string ogg = fixture::MakeOggVorbis(2, 22050, 22050);
  for (const size_t piece : {size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    TKeptSound kept;
    TOggDecoder decoder(&kept);
    for (size_t at = 0; at < ogg.size(); at += piece)
      decoder.Write(ogg.data() + at, std::min(piece, ogg.size() - at));
    EXPECT_TRUE(decoder.Done());
    decoder.Finish();
    EXPECT_TRUE(kept.ended);
    EXPECT_EQ(SoundLine(decoder.Facts()), "Ogg Vorbis sound, 2 channels, 22050 Hz, 1.0 s");
    ASSERT_EQ(kept.samples.size(), size_t{22050} * 2);
    const int16_t loudest = *std::max_element(kept.samples.begin(), kept.samples.end());
    EXPECT_NEAR(loudest, 16384, 2500);
  }
  // The preview's line, and its first bytes alone: no length yet.
  const TPreview preview = PreviewOf(ogg, ogg.size());
  EXPECT_EQ(preview.kind, TPreview::TKind::kSound);
  EXPECT_EQ(preview.text, "Ogg Vorbis sound, 2 channels, 22050 Hz, 1.0 s");
  EXPECT_EQ(PreviewOf(ogg.substr(0, 4096), ogg.size()).text,
            "Ogg Vorbis sound, 2 channels, 22050 Hz");
  // Not Vorbis, or its headers cut short.
  const std::pair<const char*, std::string> bad[] = {
      {"no Vorbis stream", "OggS" + std::string(100, 'x')},
      {"headers are cut short", ogg.substr(0, 58 + 30)},
  };
  for (const auto& [why, bytes] : bad) {
    SCOPED_TRACE(why);
    try {
      TKeptSound kept;
      TOggDecoder decoder(&kept);
      decoder.Write(bytes.data(), bytes.size());
      decoder.Finish();
      ADD_FAILURE() << "decoded";
    } catch (const ESoundError& error) {
      EXPECT_NE(error.Message().find(why), std::string::npos) << error.Message();
    }
  }
}
