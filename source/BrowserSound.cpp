// WAV by a reader of our own: the RIFF chunks read as they come, up to the
// format and the data; PCM of 8 to 32 bits and IMA ADPCM decoded block by
// block into 16-bit samples.
//
//   "RIFF" size "WAVE", then chunks: an id, a 32-bit size, the bytes (and a
//   pad byte after an odd size). "fmt ": 0 tag (1 PCM, 0x11 IMA ADPCM,
//   0xFFFE the tag in the sub-format's first two bytes, at 24), 2 channels,
//   4 rate, 12 block align, 14 bits a sample. "data": the samples.
#include "BrowserSound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Browser {

namespace {

uint32_t Le(std::string_view b, size_t at, int bytes) {
  uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | static_cast<uint8_t>(b[at + k]);
  return value;
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kImaAdpcm = 0x11;
constexpr uint16_t kExtensible = 0xFFFE;
// The PCM frames decoded at a time.
constexpr size_t kPcmFrames = 4096;

// IMA ADPCM's step sizes, and how a code moves the step.
constexpr int16_t kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One channel's state between the codes of an ADPCM block.
struct TAdpcm {
  int predictor = 0;
  int index = 0;
  int16_t Next(unsigned code) {
    const int step = kSteps[index];
    int delta = step >> 3;
    if ((code & 4) != 0) delta += step;
    if ((code & 2) != 0) delta += step >> 1;
    if ((code & 1) != 0) delta += step >> 2;
    predictor = std::clamp((code & 8) != 0 ? predictor - delta : predictor + delta, -32768, 32767);
    index = std::clamp(index + kIndexMoves[code & 7], 0, 88);
    return static_cast<int16_t>(predictor);
  }
};

}  // namespace

std::string SoundLine(const TSoundFacts& facts) {
  std::string line = facts.format + " sound, ";
  if (!facts.coding.empty()) line += facts.coding + ", ";
  line += std::to_string(facts.channels) + (facts.channels == 1 ? " channel, " : " channels, ") +
          std::to_string(facts.rate) + " Hz";
  if (facts.length_known) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.1f s",
                  facts.rate == 0 ? 0.0 : static_cast<double>(facts.frames) / facts.rate);
    line += seconds;
  }
  return line;
}

std::unique_ptr<TSoundDecoder> SoundDecoderFor(std::string_view first, TSoundSink* sink) {
  if (LooksLikeWav(first)) return std::make_unique<TWavDecoder>(sink);
  if (LooksLikeOgg(first)) return std::make_unique<TOggDecoder>(sink);
  return nullptr;
}

bool LooksLikeWav(std::string_view first) {
  return first.size() >= 12 && first.starts_with("RIFF") && first.substr(8, 4) == "WAVE";
}

void TWavDecoder::ReadFormat(std::string_view chunk) {
  if (chunk.size() < 16) throw ESoundError("WAV", "its format chunk is cut short");
  tag_ = static_cast<uint16_t>(Le(chunk, 0, 2));
  facts_.channels = static_cast<uint16_t>(Le(chunk, 2, 2));
  facts_.rate = Le(chunk, 4, 4);
  block_ = static_cast<uint16_t>(Le(chunk, 12, 2));
  bits_ = static_cast<uint16_t>(Le(chunk, 14, 2));
  if (tag_ == kExtensible) {
    if (chunk.size() < 26) throw ESoundError("WAV", "its format chunk is cut short");
    tag_ = static_cast<uint16_t>(Le(chunk, 24, 2));
  }
  if (facts_.channels == 0 || facts_.channels > 8) throw ESoundError("WAV", "a count of channels not played");
  if (facts_.rate < 1000 || facts_.rate > 384000) throw ESoundError("WAV", "a rate not played");
  facts_.format = "WAV";
  if (tag_ == kPcm) {
    if (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32)
      throw ESoundError("WAV", "PCM of " + std::to_string(bits_) + " bits is not played");
    if (block_ != facts_.channels * bits_ / 8) throw ESoundError("WAV", "a block size that does not fit");
    facts_.coding = "PCM, " + std::to_string(bits_) + "-bit";
  } else if (tag_ == kImaAdpcm) {
    // A header of 4 bytes a channel, then 4 bytes a channel at a time.
    if (bits_ != 4 || block_ <= 4u * facts_.channels || (block_ - 4u * facts_.channels) % (4u * facts_.channels) != 0)
      throw ESoundError("WAV", "an IMA ADPCM block size that does not fit");
    facts_.coding = "IMA ADPCM";
  } else {
    throw ESoundError("WAV", "the coding " + std::to_string(tag_) + " is not played");
  }
  have_format_ = true;
}

void TWavDecoder::Decode(const uint8_t* block, size_t size) {
  const size_t channels = facts_.channels;
  samples_.clear();
  if (tag_ == kPcm) {
    // Whole frames: a frame cut short at the end is not played.
    const size_t bytes = bits_ / 8;
    const size_t count = size / block_ * channels;
    samples_.resize(count);
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* p = block + k * bytes;
      // The top 16 bits of each sample; 8-bit samples are unsigned.
      samples_[k] = bytes == 1 ? static_cast<int16_t>((p[0] - 128) * 256)
                               : static_cast<int16_t>(p[bytes - 2] | p[bytes - 1] << 8);
    }
  } else {
    // IMA ADPCM: each channel's first sample and step in the header, then
    // runs of 4 bytes (8 codes, low nibble first) for each channel in turn.
    if (size < 4 * channels) return;
    std::vector<TAdpcm> state(channels);
    const size_t codes = (size - 4 * channels) / (4 * channels) * 8;
    samples_.resize((codes + 1) * channels);
    for (size_t c = 0; c < channels; ++c) {
      const uint8_t* h = block + 4 * c;
      state[c].predictor = static_cast<int16_t>(h[0] | h[1] << 8);
      state[c].index = std::min<int>(h[2], 88);
      samples_[c] = static_cast<int16_t>(state[c].predictor);
    }
    const uint8_t* data = block + 4 * channels;
    for (size_t group = 0; group * 8 < codes; ++group) {
      for (size_t c = 0; c < channels; ++c) {
        const uint8_t* bytes = data + (group * channels + c) * 4;
        for (size_t k = 0; k < 8; ++k) {
          const unsigned code = (bytes[k / 2] >> (k % 2 * 4)) & 15;
          samples_[(1 + group * 8 + k) * channels + c] = state[c].Next(code);
        }
      }
    }
  }
  const size_t frames = samples_.size() / channels;
  if (sink_ != nullptr && frames != 0) sink_->Play(samples_.data(), frames);
}

void TWavDecoder::Write(const char* bytes, size_t count) {
  while (count != 0 && !Done()) {
    if (riff_read_ < 12) {
      const size_t taken = std::min(count, 12 - riff_read_);
      pending_.append(bytes, taken);
      bytes += taken, count -= taken, riff_read_ += taken;
      if (riff_read_ == 12) {
        if (!LooksLikeWav(pending_)) throw ESoundError("WAV", "not a RIFF WAVE file");
        pending_.clear();
      }
      continue;
    }
    if (in_data_) {
      if (sink_ == nullptr) return;  // the facts alone
      // Whole blocks (PCM: many frames at once) as the bytes allow.
      const uint64_t unit = tag_ == kPcm ? uint64_t{block_} * kPcmFrames : block_;
      const uint64_t wanted = std::min(unit, data_left_);
      if (pending_.empty() && count >= wanted) {
        Decode(reinterpret_cast<const uint8_t*>(bytes), wanted);
        bytes += wanted, count -= wanted, data_left_ -= wanted;
        continue;
      }
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(count, wanted - pending_.size()));
      pending_.append(bytes, taken);
      bytes += taken, count -= taken;
      if (pending_.size() == wanted) {
        Decode(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
        data_left_ -= wanted;
        pending_.clear();
      }
      continue;
    }
    if (skipping_) {
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(count, chunk_left_));
      bytes += taken, count -= taken, chunk_left_ -= taken;
      if (chunk_left_ == 0) skipping_ = false;
      continue;
    }
    // A chunk's header, then its bytes: the format's gathered, the data's
    // decoded, the others skipped.
    if (pending_.size() < 8) {
      const size_t taken = std::min(count, 8 - pending_.size());
      pending_.append(bytes, taken);
      bytes += taken, count -= taken;
      if (pending_.size() < 8) continue;
    }
    const std::string_view id(pending_.data(), 4);
    const uint32_t size = Le(pending_, 4, 4);
    if (id == "fmt ") {
      if (size > 1024) throw ESoundError("WAV", "its format chunk is too long");
      const size_t have = pending_.size() - 8;
      const size_t taken = std::min<size_t>(count, size - have);
      pending_.append(bytes, taken);
      bytes += taken, count -= taken;
      if (pending_.size() - 8 < size) continue;
      ReadFormat(std::string_view(pending_).substr(8));
      pending_.clear();
      chunk_left_ = size % 2;  // its pad byte
      skipping_ = chunk_left_ != 0;
    } else if (id == "data") {
      if (!have_format_) throw ESoundError("WAV", "its data comes before its format");
      in_data_ = true;
      data_left_ = size;
      const uint64_t blocks = size / block_;
      if (tag_ == kPcm) {
        facts_.frames = blocks;
      } else {
        const uint64_t per_block = (block_ - 4u * facts_.channels) * 2u / facts_.channels + 1;
        facts_.frames = blocks * per_block;
      }
      facts_.length_known = true;
      pending_.clear();
      if (sink_ != nullptr) sink_->Begin(facts_);
    } else {
      pending_.clear();
      chunk_left_ = uint64_t{size} + size % 2;
      skipping_ = chunk_left_ != 0;
    }
  }
}

void TWavDecoder::Finish() {
  if (!in_data_) throw ESoundError("WAV", have_format_ ? "it has no data" : "it has no format");
  // The end of a block cut short is played as far as it goes.
  if (!pending_.empty()) {
    Decode(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
    pending_.clear();
  }
  if (sink_ != nullptr) sink_->End();
}

}  // namespace Browser
