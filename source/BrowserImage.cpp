// Which decoder an image goes to, and PNG's, through libpng's simplified
// reading interface: it takes the bytes with their length, reports errors
// as values (no long jump across our frames) and gives RGBA whatever the
// file's colour type and depth. A picture past kImagePixels is read row by
// row instead and shown scaled down (an interlaced one, whose rows come in
// passes, is too large).
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BrowserImage.h"
#include "ImageLibraries.h"

namespace Browser {

std::string ImageFormat(std::string_view content, uint64_t size) {
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (content.starts_with("\xFF\xD8")) return "JPEG";
  if (content.starts_with("BM")) return "BMP";
  if (content.starts_with("DDS ")) return "DDS";
  if (LooksLikeTga(content, size)) return "TGA";
  return {};
}

TImage DecodeImage(std::string_view content) {
  const std::string format = ImageFormat(content);
  if (format == "PNG") return DecodePng(content);
  if (format == "JPEG") return DecodeJpeg(content);
  if (format == "BMP") return DecodeBmp(content);
  if (format == "DDS") return DecodeDds(content);
  if (format == "TGA") return DecodeTga(content);
  throw EImageError("", "Not a PNG, JPEG, BMP, DDS or TGA image");
}

namespace {

// What the row reader's callbacks reach through libpng: the bytes, and the
// way back when libpng fails (its error handler must not return).
struct TPngState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  std::jmp_buf jump;
  char message[200] = {};
  bool interlaced = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

extern "C" void PngFailed(png_structp png, png_const_charp message) {
  auto* state = static_cast<TPngState*>(PngFunctions().get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}

extern "C" void PngWarned(png_structp, png_const_charp) {}

extern "C" void PngRead(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<TPngState*>(PngFunctions().get_io_ptr(png));
  if (count > state->size - state->at) {
    std::snprintf(state->message, sizeof state->message, "its data is cut short");
    std::longjmp(state->jump, 1);
  }
  std::memcpy(out, state->data + state->at, count);
  state->at += count;
}

// Decodes a picture too large to be shown whole row by row, keeping every
// step-th pixel each way (step a power of two); false with state's message
// when libpng failed, or with interlaced set for an interlaced picture,
// whose rows come in passes. Nothing here may need a destructor: a failure
// jumps back into this frame.
bool ReadPngRows(const TPngFunctions& library, TPngState& state, TImage& image,
                 std::vector<uint8_t>& line) {
  if (setjmp(state.jump) != 0) return false;
  state.png = library.create_read(PNG_LIBPNG_VER_STRING, &state, PngFailed, PngWarned);
  if (state.png == nullptr) return false;
  state.info = library.create_info(state.png);
  if (state.info == nullptr) return false;
  library.set_user_limits(state.png, 0x7FFFFFFF, 0x7FFFFFFF);
  library.set_read_fn(state.png, &state, PngRead);
  library.read_info(state.png, state.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  library.get_ihdr(state.png, state.info, &width, &height, &depth, &colour, &interlace,
                   nullptr, nullptr);
  image.width = width;
  image.height = height;
  if (interlace != PNG_INTERLACE_NONE) {
    state.interlaced = true;
    return false;
  }
  // Whatever its colour type and depth: 8-bit RGBA.
  library.set_expand(state.png);
  library.set_strip_16(state.png);
  library.set_gray_to_rgb(state.png);
  library.set_add_alpha(state.png, 0xFF, PNG_FILLER_AFTER);
  library.read_update_info(state.png, state.info);
  if (library.get_rowbytes(state.png, state.info) != size_t{width} * 4) {
    std::snprintf(state.message, sizeof state.message, "rows of an unexpected size");
    return false;
  }
  uint64_t step = 1;
  while ((uint64_t{width} + step - 1) / step * ((uint64_t{height} + step - 1) / step) >
         kImagePixels)
    step *= 2;
  image.pixel_width = static_cast<uint32_t>((width + step - 1) / step);
  image.pixel_height = static_cast<uint32_t>((height + step - 1) / step);
  image.rgba.resize(size_t{image.pixel_width} * image.pixel_height * 4);
  line.resize(size_t{width} * 4);
  for (uint64_t y = 0; y < height; ++y) {
    library.read_row(state.png, line.data(), nullptr);
    if (y % step != 0) continue;
    uint8_t* out = &image.rgba[y / step * image.pixel_width * 4];
    for (uint64_t x = 0; x < width; x += step, out += 4) std::memcpy(out, &line[x * 4], 4);
  }
  return true;
}

// A PNG past the pixel bound, shown scaled down.
TImage DecodePngScaled(const TPngFunctions& library, std::string_view content) {
  TPngState state;
  state.data = reinterpret_cast<const uint8_t*>(content.data());
  state.size = content.size();
  TImage image;
  image.format = "PNG";
  std::vector<uint8_t> line;
  const bool read = ReadPngRows(library, state, image, line);
  library.destroy_read(&state.png, &state.info, nullptr);
  if (read) return image;
  if (state.interlaced) throw EImageError("PNG", image.width, image.height);
  throw EImageError("PNG", state.message[0] != 0 ? state.message : "out of memory");
}

}  // namespace

// The progressive reader's state: the picture made as rows come.
struct TPngReader::TState {
  explicit TState(const TPngFunctions& functions) : f(functions) {}
  const TPngFunctions& f;
  TPngState base;  // what the error handler reaches: the way back, the message
  TImage image;
  uint64_t step = 1;
  bool done = false;
  bool failed = false;
};

namespace {

// The header read: the rows' form set, the picture's size chosen.
extern "C" void PngInfo(png_structp png, png_infop info) {
  auto* state = static_cast<TPngReader::TState*>(PngFunctions().get_progressive_ptr(png));
  const TPngFunctions& f = state->f;
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  f.get_ihdr(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  state->image.width = width;
  state->image.height = height;
  if (interlace != PNG_INTERLACE_NONE) {
    state->base.interlaced = true;
    std::longjmp(state->base.jump, 1);
  }
  f.set_expand(png);
  f.set_strip_16(png);
  f.set_gray_to_rgb(png);
  f.set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  f.read_update_info(png, info);
  bool made = f.get_rowbytes(png, info) == size_t{width} * 4;
  if (made) {
    while ((uint64_t{width} + state->step - 1) / state->step *
               ((uint64_t{height} + state->step - 1) / state->step) >
           kImagePixels)
      state->step *= 2;
    state->image.pixel_width = static_cast<uint32_t>((width + state->step - 1) / state->step);
    state->image.pixel_height = static_cast<uint32_t>((height + state->step - 1) / state->step);
    try {
      state->image.rgba.resize(size_t{state->image.pixel_width} * state->image.pixel_height * 4);
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  if (!made) {
    std::snprintf(state->base.message, sizeof state->base.message, "its rows cannot be made");
    std::longjmp(state->base.jump, 1);
  }
}

extern "C" void PngRow(png_structp png, png_bytep row, png_uint_32 number, int) {
  auto* state = static_cast<TPngReader::TState*>(PngFunctions().get_progressive_ptr(png));
  const uint64_t step = state->step;
  if (row == nullptr || number % step != 0 || number / step >= state->image.pixel_height) return;
  uint8_t* out = &state->image.rgba[number / step * state->image.pixel_width * 4];
  for (uint64_t x = 0; x < state->image.width; x += step, out += 4)
    std::memcpy(out, row + x * 4, 4);
}

extern "C" void PngEnd(png_structp png, png_infop) {
  static_cast<TPngReader::TState*>(PngFunctions().get_progressive_ptr(png))->done = true;
}

// Gives libpng the bytes; false when it failed (state's message, or
// interlaced). Nothing here may need a destructor: a failure jumps back
// into this frame.
bool PushPng(TPngReader::TState& state, const char* bytes, size_t count) {
  if (setjmp(state.base.jump) != 0) return false;
  state.f.process_data(state.base.png, state.base.info,
                       reinterpret_cast<png_bytep>(const_cast<char*>(bytes)), count);
  return true;
}

// Makes the progressive reader; false when libpng could not.
bool StartPng(TPngReader::TState& state) {
  if (setjmp(state.base.jump) != 0) return false;
  const TPngFunctions& f = state.f;
  state.base.png = f.create_read(PNG_LIBPNG_VER_STRING, &state.base, PngFailed, PngWarned);
  if (state.base.png == nullptr) return false;
  state.base.info = f.create_info(state.base.png);
  if (state.base.info == nullptr) return false;
  f.set_user_limits(state.base.png, 0x7FFFFFFF, 0x7FFFFFFF);
  f.set_progressive_read_fn(state.base.png, &state, PngInfo, PngRow, PngEnd);
  return true;
}

}  // namespace

TPngReader::TPngReader() : state_(std::make_unique<TState>(PngFunctions())) {
  state_->image.format = "PNG";
  if (!StartPng(*state_)) state_->failed = true;
}

TPngReader::~TPngReader() {
  state_->f.destroy_read(&state_->base.png, &state_->base.info, nullptr);
}

void TPngReader::Write(const char* bytes, size_t count) {
  TState& state = *state_;
  if (state.done) return;
  if (state.failed || !PushPng(state, bytes, count)) {
    state.failed = true;
    if (state.base.interlaced)
      throw EImageError("PNG", state.image.width, state.image.height);
    throw EImageError("PNG", state.base.message[0] != 0 ? state.base.message : "out of memory");
  }
}

bool TPngReader::Done() const { return state_->done; }

TImage TPngReader::Take() {
  if (!state_->done) throw EImageError("PNG", "its data is cut short");
  return std::move(state_->image);
}

std::unique_ptr<TPictureReader> PictureReaderFor(std::string_view first, uint64_t size) {
  const std::string format = ImageFormat(first, size);
  if (format == "DDS") return std::make_unique<TDdsReader>(size);
  if (format == "PNG") return std::make_unique<TPngReader>();
  if (format == "TGA") return std::make_unique<TTgaReader>(size);
  return nullptr;
}

TImage DecodePng(std::string_view content) {
  const TPngFunctions& library = PngFunctions();
  // The decoder's state, freed on every way out.
  struct TPngImage : png_image {
    explicit TPngImage(const TPngFunctions& library) : png_image{}, library_(library) {
      version = PNG_IMAGE_VERSION;
    }
    ~TPngImage() { library_.free(this); }
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;
    const TPngFunctions& library_;
  } png(library);
  if (library.begin_read(&png, content.data(), content.size()) == 0)
    throw EImageError("PNG", png.message);
  if (uint64_t{png.width} * png.height > kImagePixels) return DecodePngScaled(library, content);
  png.format = PNG_FORMAT_RGBA;
  TImage image;
  image.format = "PNG";
  image.width = image.pixel_width = png.width;
  image.height = image.pixel_height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (library.finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0)
    throw EImageError("PNG", png.message);
  return image;
}

}  // namespace Browser
