// JPEG through libjpeg-turbo's own interface, which bounds what it may
// allocate (a progressive image keeps all of its coefficients) and the
// scans it reads (a crafted image repeats them without end). An image over
// kImagePixels is decoded at the largest of the decoder's scales that fits.
//
// The bytes are pushed: the source below suspends the decoder when it has
// read all it was given (libjpeg then backs up to the start of the marker
// or block it was in, whose bytes the reader keeps for the next call), so
// that a JPEG larger than what a preview reads whole is decoded as it is
// read. When the bytes end before the picture, the source ends it as
// libjpeg's own sources do: the rows not reached are grey.
//
// libjpeg reports errors by a call that must not return: it jumps back to
// RunJpeg, the one frame that holds no object of ours.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "BrowserImage.h"
#include "ImageLibraries.h"
// (after jpeglib.h, which ImageLibraries.h includes)
#include <jerror.h>

namespace Browser {

namespace {

// What the decoder may allocate, the pixels it writes aside, and the scans
// a progressive image may have.
constexpr long kJpegMemory = long{64} << 20;
constexpr int kJpegScans = 500;

// (the first member: libjpeg's error manager, which the handlers are given)
struct TJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  int code = 0;
};

extern "C" void JpegFailed(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->code = info->err->msg_code;
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (damaged data the decoder goes past) are not printed.
extern "C" void JpegWarned(j_common_ptr, int) {}

extern "C" void JpegProgress(j_common_ptr info) {
  if (info->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kJpegScans) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    std::snprintf(error->message, sizeof error->message, "more than %d scans",
                  kJpegScans);
    std::longjmp(error->jump, 1);
  }
}

}  // namespace

struct TJpegReader::TState {
  enum class TStep { kHeader, kStart, kRows, kDone, kFailed };
  explicit TState(const TJpegFunctions& functions) : f(functions) {}
  const TJpegFunctions& f;
  TJpegError error;
  jpeg_decompress_struct info{};
  jpeg_source_mgr source{};
  jpeg_progress_mgr progress{};
  bool created = false;
  TStep step = TStep::kHeader;
  std::string held;       // bytes given that the decoder has not consumed
  uint64_t skip = 0;      // bytes the decoder skips that have not come yet
  bool ended = false;     // no more bytes come
  bool cmyk = false;
  TImage image;
};

namespace {

TJpegReader::TState& StateOf(j_decompress_ptr info) {
  return *static_cast<TJpegReader::TState*>(info->client_data);
}

extern "C" void JpegSourceStart(j_decompress_ptr) {}
extern "C" void JpegSourceEnd(j_decompress_ptr) {}

// Out of bytes: suspends the decoder, or once they have ended, gives it
// the image's end.
extern "C" boolean JpegSourceFill(j_decompress_ptr info) {
  if (!StateOf(info).ended) return FALSE;
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  WARNMS(info, JWRN_JPEG_EOF);
  info->src->next_input_byte = kEnd;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}

// A marker's bytes skipped; those not here yet are skipped as they come.
extern "C" void JpegSourceSkip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& source = *info->src;
  if (static_cast<unsigned long>(count) <= source.bytes_in_buffer) {
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<size_t>(count);
    return;
  }
  StateOf(info).skip += static_cast<unsigned long>(count) - source.bytes_in_buffer;
  source.next_input_byte += source.bytes_in_buffer;
  source.bytes_in_buffer = 0;
}

// Makes the decoder; false with the error filled in when it failed.
bool StartJpeg(TJpegReader::TState& s) {
  if (setjmp(s.error.jump) != 0) return false;
  s.f.create(&s.info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  s.created = true;
  s.info.client_data = &s;
  s.info.mem->max_memory_to_use = kJpegMemory;
  s.info.progress = &s.progress;
  s.source.init_source = JpegSourceStart;
  s.source.fill_input_buffer = JpegSourceFill;
  s.source.skip_input_data = JpegSourceSkip;
  s.source.resync_to_restart = s.f.resync_to_restart;
  s.source.term_source = JpegSourceEnd;
  s.info.src = &s.source;
  return true;
}

// Takes the decoder as far as the bytes it holds go: the header, the scale
// that fits kImagePixels, the rows. False with the error filled in when it
// failed. Nothing here may need a destructor: a failure jumps back into
// this frame.
bool RunJpeg(TJpegReader::TState& s) {
  if (setjmp(s.error.jump) != 0) return false;
  using TStep = TJpegReader::TState::TStep;
  const TJpegFunctions& f = s.f;
  jpeg_decompress_struct& info = s.info;
  if (s.step == TStep::kHeader) {
    if (f.read_header(&info, TRUE) == JPEG_SUSPENDED) return true;
    s.image.width = info.image_width;
    s.image.height = info.image_height;
    s.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = s.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    info.scale_denom = 8;
    for (info.scale_num = 8; info.scale_num > 1; --info.scale_num) {
      f.calc_output_dimensions(&info);
      if (uint64_t{info.output_width} * info.output_height <= kImagePixels) break;
    }
    f.calc_output_dimensions(&info);
    if (uint64_t{info.output_width} * info.output_height > kImagePixels) {
      s.error.code = JERR_NO_BACKING_STORE;
      return false;
    }
    s.step = TStep::kStart;
  }
  if (s.step == TStep::kStart) {
    if (!f.start(&info)) return true;
    s.image.pixel_width = info.output_width;
    s.image.pixel_height = info.output_height;
    s.image.rgba.resize(size_t{s.image.pixel_width} * s.image.pixel_height * 4);
    s.step = TStep::kRows;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        s.image.rgba.data() + size_t{info.output_scanline} * s.image.pixel_width * 4;
    if (f.read_scanlines(&info, &row, 1) == 0) return true;
  }
  s.step = TStep::kDone;
  return true;
}

}  // namespace

TJpegReader::TJpegReader() : state_(std::make_unique<TState>(JpegFunctions())) {
  TState& s = *state_;
  s.image.format = "JPEG";
  s.info.err = s.f.std_error(&s.error.manager);
  s.error.manager.error_exit = JpegFailed;
  s.error.manager.emit_message = JpegWarned;
  s.progress.progress_monitor = JpegProgress;
  if (!StartJpeg(s)) s.step = TState::TStep::kFailed;
}

TJpegReader::~TJpegReader() {
  if (state_->created) state_->f.destroy(&state_->info);
}

void TJpegReader::Advance() {
  TState& s = *state_;
  if (s.step != TState::TStep::kFailed && RunJpeg(s)) return;
  s.step = TState::TStep::kFailed;
  if (s.error.code == JERR_NO_BACKING_STORE && s.image.width != 0)
    throw EImageError("JPEG", s.image.width, s.image.height);
  throw EImageError("JPEG", s.error.message[0] != 0 ? s.error.message : "it cannot be decoded");
}

void TJpegReader::Write(const char* bytes, size_t count) {
  TState& s = *state_;
  if (s.step == TState::TStep::kDone || s.ended) return;
  const size_t skipped = static_cast<size_t>(std::min<uint64_t>(s.skip, count));
  s.skip -= skipped;
  bytes += skipped, count -= skipped;
  // The decoder reads the new bytes where they are when it holds none;
  // else they join what it holds. What it has not consumed is kept.
  jpeg_source_mgr& source = s.source;
  const bool from_held = !s.held.empty();
  if (from_held) {
    s.held.append(bytes, count);
    bytes = s.held.data(), count = s.held.size();
  }
  source.next_input_byte = reinterpret_cast<const JOCTET*>(bytes);
  source.bytes_in_buffer = count;
  try {
    Advance();
  } catch (...) {
    s.held.clear();
    source.bytes_in_buffer = 0;
    throw;
  }
  const char* left = reinterpret_cast<const char*>(source.next_input_byte);
  if (s.step == TState::TStep::kDone)
    s.held.clear();
  else if (from_held)
    s.held.erase(0, static_cast<size_t>(left - s.held.data()));
  else
    s.held.assign(left, source.bytes_in_buffer);
  source.next_input_byte = reinterpret_cast<const JOCTET*>(s.held.data());
  source.bytes_in_buffer = s.held.size();
}

bool TJpegReader::Done() const { return state_->step == TState::TStep::kDone; }

TImage TJpegReader::Take() {
  TState& s = *state_;
  if (s.step != TState::TStep::kDone) {
    // The bytes have ended: the decoder is given the image's end.
    s.ended = true;
    Advance();
    if (s.step != TState::TStep::kDone) throw EImageError("JPEG", "its data is cut short");
  }
  if (s.cmyk) {
    // Adobe's CMYK, stored inverted: each channel times K is the colour.
    std::vector<uint8_t>& rgba = s.image.rgba;
    for (size_t at = 0; at < rgba.size(); at += 4) {
      const unsigned k = rgba[at + 3];
      for (size_t c = 0; c < 3; ++c) rgba[at + c] = static_cast<uint8_t>(rgba[at + c] * k / 255);
      rgba[at + 3] = 255;
    }
    s.cmyk = false;
  }
  return std::move(s.image);
}

TImage DecodeJpeg(std::string_view content) {
  TJpegReader reader;
  reader.Write(content.data(), content.size());
  return reader.Take();
}

}  // namespace Browser
