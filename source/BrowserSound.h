// Sounds in the preview: WAV (PCM and IMA ADPCM) by a bounded reader of
// our own and Ogg Vorbis by libogg and libvorbis, decoded as the entry's
// bytes come, into a sink of 16-bit samples (the system's audio output, or
// a test's). Nothing is written to a file and nothing plays until asked.
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

namespace Browser {

// What a sound's header says.
struct TSoundFacts {
  std::string format;  // "WAV", "Ogg Vorbis"
  std::string coding;  // "PCM, 16-bit", "IMA ADPCM"
  uint16_t channels = 0;
  uint32_t rate = 0;     // frames a second
  uint64_t frames = 0;   // its length, in frames
  bool length_known = false;
};

// The line the preview shows of a sound: "WAV sound, PCM, 16-bit, 2
// channels, 44100 Hz, 3.5 s".
std::string SoundLine(const TSoundFacts& facts);

// Where decoded sound goes: 16-bit signed samples, channels interleaved.
class TSoundSink {
 public:
  virtual ~TSoundSink() = default;
  // Before the first samples: their channels and rate.
  virtual void Begin(const TSoundFacts& facts) = 0;
  // Plays (or keeps) frames frames; may wait while the output is full.
  virtual void Play(const int16_t* samples, size_t frames) = 0;
  // After the last: waits until what was given has been heard.
  virtual void End() = 0;
};

// Why a sound cannot be read.
class ESoundError : public Platform::Exception {
 public:
  ESoundError(const std::string& format, const std::string& why)
      : Exception(format + " sound: " + why, "ESoundError") {}
};

// A sound decoded as the entry's bytes come, into a sink (none: its facts
// alone). Raises ESoundError.
class TSoundDecoder {
 public:
  virtual ~TSoundDecoder() = default;
  // Takes the entry's next bytes.
  virtual void Write(const char* bytes, size_t count) = 0;
  // Whether the facts are known (the headers read).
  virtual bool HasFacts() const = 0;
  virtual const TSoundFacts& Facts() const = 0;
  // Whether all of the sound was decoded: no more bytes are wanted.
  virtual bool Done() const = 0;
  // After the last bytes: what is left played and the sink told to end.
  virtual void Finish() = 0;
};

// The decoder for a sound whose first bytes are first, or none.
std::unique_ptr<TSoundDecoder> SoundDecoderFor(std::string_view first, TSoundSink* sink);

// Whether content's first bytes begin a WAV file ("RIFF", "WAVE").
bool LooksLikeWav(std::string_view first);

// Decodes a WAV as its bytes come: its chunks are read to "fmt " and
// "data", then the data is decoded block by block into the sink (none:
// the facts alone). Holds a block at most. Raises ESoundError.
class TWavDecoder : public TSoundDecoder {
 public:
  explicit TWavDecoder(TSoundSink* sink) : sink_(sink) {}
  void Write(const char* bytes, size_t count) override;
  // (the data chunk reached)
  bool HasFacts() const override { return in_data_; }
  const TSoundFacts& Facts() const override { return facts_; }
  bool Done() const override { return in_data_ && data_left_ == 0; }
  // A block cut short is played as far as it goes; raises ESoundError when
  // no data was reached.
  void Finish() override;

 private:
  void ReadFormat(std::string_view chunk);
  void Decode(const uint8_t* block, size_t size);
  TSoundSink* sink_;
  TSoundFacts facts_;
  std::string pending_;  // a chunk's header, the format chunk, or a block
  bool in_data_ = false;  // the data chunk reached
  bool have_format_ = false;
  uint64_t chunk_left_ = 0;  // of a chunk skipped
  bool skipping_ = false;
  uint64_t data_left_ = 0;
  uint16_t tag_ = 0;        // the format tag: 1 PCM, 0x11 IMA ADPCM
  uint16_t bits_ = 0;
  uint16_t block_ = 0;      // the bytes of a frame (PCM) or a block (ADPCM)
  size_t riff_read_ = 0;    // of the 12-byte RIFF header
  std::vector<int16_t> samples_;
};

// Ogg Vorbis through libogg's pages and packets and libvorbis's synthesis
// (the first logical stream of a file); its length from the last page's
// position, when the bytes given reach it.
class TOggDecoder : public TSoundDecoder {
 public:
  explicit TOggDecoder(TSoundSink* sink);
  ~TOggDecoder() override;
  TOggDecoder(const TOggDecoder&) = delete;
  TOggDecoder& operator=(const TOggDecoder&) = delete;
  void Write(const char* bytes, size_t count) override;
  bool HasFacts() const override { return headers_ == 3; }
  const TSoundFacts& Facts() const override { return facts_; }
  bool Done() const override { return ended_; }
  void Finish() override;

 private:
  struct TState;
  void Packets();
  TSoundSink* sink_;
  std::unique_ptr<TState> state_;
  TSoundFacts facts_;
  int headers_ = 0;
  bool ended_ = false;
  std::vector<int16_t> samples_;
};

// Whether first begins an Ogg stream ("OggS").
bool LooksLikeOgg(std::string_view first);

// The system's audio output: PulseAudio's simple interface on Linux (loaded
// when a sound is first played; PipeWire serves it too), waveOut on
// Windows. Raises EOSError when there is none.
std::unique_ptr<TSoundSink> OpenAudioOut();

}  // namespace Browser
