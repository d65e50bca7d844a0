// Sound to PulseAudio's simple interface, loaded the first time a sound is
// played (a console command never loads it).
#include <pulse/simple.h>
#include <pulse/error.h>

#include <string>

#include "BrowserSound.h"

namespace Browser {

namespace {

struct TPulse {
  decltype(&pa_simple_new) open = nullptr;
  decltype(&pa_simple_write) write = nullptr;
  decltype(&pa_simple_drain) drain = nullptr;
  decltype(&pa_simple_flush) flush = nullptr;
  decltype(&pa_simple_free) free = nullptr;
  decltype(&pa_strerror) error_text = nullptr;
};

TPulse LoadPulse() {
  const Platform::TSystemLibrary library("libpulse-simple.so.0", "No sound output");
  TPulse pulse;
  library.Get(pulse.open, "pa_simple_new");
  library.Get(pulse.write, "pa_simple_write");
  library.Get(pulse.drain, "pa_simple_drain");
  library.Get(pulse.flush, "pa_simple_flush");
  library.Get(pulse.free, "pa_simple_free");
  library.Get(pulse.error_text, "pa_strerror");  // libpulse's, which the first loads
  return pulse;
}

const TPulse& Pulse() {
  static const TPulse pulse = LoadPulse();
  return pulse;
}

class TPulseOut : public TSoundSink {
 public:
  TPulseOut() : pulse_(Pulse()) {}
  ~TPulseOut() override {
    if (stream_ == nullptr) return;
    int error = 0;
    // What was not heard yet is dropped: a stop is heard at once.
    if (!ended_) pulse_.flush(stream_, &error);
    pulse_.free(stream_);
  }
  void Begin(const TSoundFacts& facts) override {
    channels_ = facts.channels;
    pa_sample_spec sample{};
    sample.format = PA_SAMPLE_S16LE;
    sample.rate = facts.rate;
    sample.channels = static_cast<uint8_t>(facts.channels);
    // About a fifth of a second buffered, so that Stop is heard soon.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = facts.rate * facts.channels * 2 / 5;
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pulse_.open(nullptr, "Korvalis POD Tool", PA_STREAM_PLAYBACK, nullptr, "preview",
                          &sample, nullptr, &buffer, &error);
    if (stream_ == nullptr)
      throw Platform::EOSError(std::string("No sound output: ") + pulse_.error_text(error));
  }
  void Play(const int16_t* samples, size_t frames) override {
    int error = 0;
    if (pulse_.write(stream_, samples, frames * channels_ * 2, &error) < 0)
      throw Platform::EOSError(std::string("The sound output failed: ") + pulse_.error_text(error));
  }
  void End() override {
    int error = 0;
    pulse_.drain(stream_, &error);
    ended_ = true;
  }

 private:
  const TPulse& pulse_;
  pa_simple* stream_ = nullptr;
  size_t channels_ = 1;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TSoundSink> OpenAudioOut() { return std::make_unique<TPulseOut>(); }

}  // namespace Browser
