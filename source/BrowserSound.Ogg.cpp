// Ogg Vorbis through libogg and libvorbis, pushed as the bytes come: the
// pages found by libogg's sync layer, the first logical stream's packets
// taken out, its three headers read, then each audio packet synthesized
// into floats and given to the sink as 16-bit samples. Pages of other
// streams are passed over.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BrowserSound.h"
#include "ImageLibraries.h"

namespace Browser {

namespace {

constexpr const char* kOgg = "Ogg Vorbis";

}  // namespace

// libogg's and libvorbis's state: made and cleared through the loaded
// functions.
struct TOggDecoder::TState {
  const TVorbisFunctions& f;
  ogg_sync_state sync{};
  ogg_stream_state stream{};
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  bool stream_open = false;
  bool dsp_open = false;
  long serial = 0;

  explicit TState(const TVorbisFunctions& functions) : f(functions) {
    f.sync_init(&sync);
    f.info_init(&info);
    f.comment_init(&comment);
  }
  ~TState() {
    if (dsp_open) {
      f.block_clear(&block);
      f.dsp_clear(&dsp);
    }
    if (stream_open) f.stream_clear(&stream);
    f.comment_clear(&comment);
    f.info_clear(&info);
    f.sync_clear(&sync);
  }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
};

bool LooksLikeOgg(std::string_view first) { return first.starts_with("OggS"); }

TOggDecoder::TOggDecoder(TSoundSink* sink)
    : sink_(sink), state_(std::make_unique<TState>(VorbisFunctions())) {
  facts_.format = kOgg;
}

TOggDecoder::~TOggDecoder() = default;

void TOggDecoder::Write(const char* bytes, size_t count) {
  TState& s = *state_;
  // In pieces of at most 64 KiB, so that libogg's buffer stays small.
  while (count != 0 && !ended_) {
    const size_t piece = std::min<size_t>(count, 65536);
    char* buffer = s.f.sync_buffer(&s.sync, static_cast<long>(piece));
    if (buffer == nullptr) throw ESoundError(kOgg, "out of memory");
    std::memcpy(buffer, bytes, piece);
    s.f.sync_wrote(&s.sync, static_cast<long>(piece));
    bytes += piece;
    count -= piece;
    ogg_page page;
    while (!ended_ && s.f.sync_pageout(&s.sync, &page) == 1) {
      if (!s.stream_open) {
        s.serial = s.f.page_serialno(&page);
        if (s.f.stream_init(&s.stream, static_cast<int>(s.serial)) != 0)
          throw ESoundError(kOgg, "out of memory");
        s.stream_open = true;
      }
      if (s.f.page_serialno(&page) != s.serial) continue;
      // Its length: the last page's position (in frames), known at its end.
      if (const ogg_int64_t at = s.f.page_granulepos(&page); at > 0)
        facts_.frames = static_cast<uint64_t>(at);
      if (s.f.stream_pagein(&s.stream, &page) != 0) continue;
      Packets();
      // (the page's flags: 4, the stream's last page)
      if ((page.header[5] & 0x04) != 0) {
        ended_ = true;
        facts_.length_known = headers_ == 3;
      }
    }
  }
}

void TOggDecoder::Packets() {
  TState& s = *state_;
  ogg_packet packet;
  while (s.f.stream_packetout(&s.stream, &packet) == 1) {
    if (headers_ < 3) {
      if (s.f.headerin(&s.info, &s.comment, &packet) != 0)
        throw ESoundError(kOgg, headers_ == 0 ? "not a Vorbis stream" : "a damaged header");
      if (++headers_ < 3) continue;
      if (s.info.channels < 1 || s.info.channels > 8 || s.info.rate < 1000 ||
          s.info.rate > 384000)
        throw ESoundError(kOgg, "channels or a rate not played");
      facts_.channels = static_cast<uint16_t>(s.info.channels);
      facts_.rate = static_cast<uint32_t>(s.info.rate);
      if (sink_ == nullptr) continue;
      if (s.f.synthesis_init(&s.dsp, &s.info) != 0) throw ESoundError(kOgg, "a damaged header");
      s.f.block_init(&s.dsp, &s.block);
      s.dsp_open = true;
      sink_->Begin(facts_);
      continue;
    }
    if (sink_ == nullptr) continue;  // the facts alone
    if (s.f.synthesis(&s.block, &packet) == 0) s.f.blockin(&s.dsp, &s.block);
    float** pcm = nullptr;
    int frames = 0;
    while ((frames = s.f.pcmout(&s.dsp, &pcm)) > 0) {
      const size_t channels = facts_.channels;
      samples_.resize(size_t(frames) * channels);
      for (int k = 0; k < frames; ++k)
        for (size_t c = 0; c < channels; ++c)
          samples_[size_t(k) * channels + c] = static_cast<int16_t>(
              std::lround(std::clamp(pcm[c][k], -1.0f, 1.0f) * 32767.0f));
      sink_->Play(samples_.data(), static_cast<size_t>(frames));
      s.f.read(&s.dsp, frames);
    }
  }
}

void TOggDecoder::Finish() {
  if (headers_ < 3)
    throw ESoundError(kOgg, headers_ == 0 ? "no Vorbis stream" : "its headers are cut short");
  facts_.length_known = true;
  if (sink_ != nullptr) sink_->End();
}

}  // namespace Browser
