// Sound to the system's waveOut device: a few buffers of a quarter second
// each, written in turn, each waited for until the device is done with it.
#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <cstring>
#include <vector>

#include "BrowserSound.h"

namespace Browser {

namespace {

// Fills one of four buffers at a time with the samples Play is given, sends it when full and moves
// on to the next, so once all four are queued Play waits for the oldest. Begin must come before
// Play. End sends the part-filled buffer and waits for the rest, while destruction without End
// cuts the sound off.
class TWaveOut : public TSoundSink {
 public:
  ~TWaveOut() override {
    if (device_ == nullptr) return;
    // What was not heard yet is dropped: a stop is heard at once.
    waveOutReset(device_);
    // The reset hands back the queued buffers, which must be unprepared before the device closes.
    // The event goes last, since the device signals it.
    for (TBuffer& buffer : buffers_)
      if ((buffer.header.dwFlags & WHDR_PREPARED) != 0)
        waveOutUnprepareHeader(device_, &buffer.header, sizeof buffer.header);
    waveOutClose(device_);
    CloseHandle(done_);
  }
  void Begin(const TSoundFacts& facts) override {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = facts.channels;
    format.nSamplesPerSec = facts.rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(facts.channels * 2);
    format.nAvgBytesPerSec = facts.rate * format.nBlockAlign;
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done_ == nullptr ||
        waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done_), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      // A null device_ tells the destructor that nothing is left to release; the event is closed
      // here.
      device_ = nullptr;
      if (done_ != nullptr) CloseHandle(done_);
      throw Platform::EOSError("No sound output: the wave device does not open");
    }
    frame_bytes_ = format.nBlockAlign;
    // A quarter second: 44,100 Hz in stereo is 176,400 bytes a second, so 44,100 bytes a buffer.
    for (TBuffer& buffer : buffers_) buffer.bytes.resize(format.nAvgBytesPerSec / 4);
  }
  void Play(const int16_t* samples, size_t frames) override {
    const auto* bytes = reinterpret_cast<const char*>(samples);
    size_t left = frames * frame_bytes_;
    while (left != 0) {
      TBuffer& buffer = buffers_[next_];
      // An empty buffer may still be playing from its last turn; a part-filled one has not been
      // sent yet and needs no wait.
      if (buffer.used == 0) Await(buffer);
      const size_t taken = std::min(left, buffer.bytes.size() - buffer.used);
      std::memcpy(buffer.bytes.data() + buffer.used, bytes, taken);
      buffer.used += taken;
      bytes += taken;
      left -= taken;
      if (buffer.used == buffer.bytes.size()) Send(buffer);
    }
  }
  void End() override {
    if (buffers_[next_].used != 0) Send(buffers_[next_]);
    for (TBuffer& buffer : buffers_) Await(buffer);
  }

 private:
  struct TBuffer {
    WAVEHDR header{};
    std::vector<char> bytes;
    size_t used = 0;
  };
  // Waits until the device is done with buffer.
  void Await(TBuffer& buffer) {
    // The buffers share one event, so a wake may be for another of them: the flag decides, and the
    // timeout has it looked at again after 100 ms.
    while ((buffer.header.dwFlags & WHDR_PREPARED) != 0 &&
           (buffer.header.dwFlags & WHDR_DONE) == 0)
      WaitForSingleObject(done_, 100);
    if ((buffer.header.dwFlags & WHDR_PREPARED) != 0)
      waveOutUnprepareHeader(device_, &buffer.header, sizeof buffer.header);
  }
  void Send(TBuffer& buffer) {
    buffer.header = {};
    buffer.header.lpData = buffer.bytes.data();
    buffer.header.dwBufferLength = static_cast<DWORD>(buffer.used);
    waveOutPrepareHeader(device_, &buffer.header, sizeof buffer.header);
    if (waveOutWrite(device_, &buffer.header, sizeof buffer.header) != MMSYSERR_NOERROR)
      throw Platform::EOSError("The sound output failed");
    buffer.used = 0;
    next_ = (next_ + 1) % buffers_.size();
  }
  HWAVEOUT device_ = nullptr;
  HANDLE done_ = nullptr;
  std::array<TBuffer, 4> buffers_;
  size_t next_ = 0;
  size_t frame_bytes_ = 2;
};

}  // namespace

std::unique_ptr<TSoundSink> OpenAudioOut() { return std::make_unique<TWaveOut>(); }

}  // namespace Browser
