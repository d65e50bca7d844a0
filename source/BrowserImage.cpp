// Which decoder an image goes to, and PNG's, through libpng's simplified
// reading interface: it takes the bytes with their length, reports errors
// as values (no long jump across our frames) and gives RGBA whatever the
// file's colour type and depth. A picture past kImagePixels, or larger
// than a preview reads whole, goes through libpng's progressive reader
// instead, row by row, and is shown scaled down.
#include <algorithm>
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

// What libpng's error handler reaches: the way back (its handler must not
// return) and the message.
struct TPngFailure {
  std::jmp_buf jump;
  char message[200] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
};

extern "C" void PngFailed(png_structp png, png_const_charp message) {
  auto* failure = static_cast<TPngFailure*>(PngFunctions().get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

extern "C" void PngWarned(png_structp, png_const_charp) {}

}  // namespace

// Where Adam7's passes take their pixels from: the first row and column,
// and the spacing of rows and columns.
struct TPass {
  uint32_t row, column, row_spacing, column_spacing;
};
constexpr TPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                             {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
constexpr TPass kWhole = {0, 0, 1, 1};

// The progressive reader's state: the picture made as rows come.
struct TPngReader::TState {
  explicit TState(const TPngFunctions& functions) : f(functions) {}
  const TPngFunctions& f;
  TPngFailure base;  // what the error handler reaches: the way back, the message
  TImage image;
  uint64_t step = 1;
  // An interlaced picture's rows come as its passes hold them, each pixel
  // placed where its pass takes it from (past the bound, only the passes
  // that hold pixels kept are read into it).
  bool interlaced = false;
  uint64_t rows = 0;         // the rows given
  uint64_t rows_wanted = 0;  // the rows the picture has, in every pass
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
  state->interlaced = interlace != PNG_INTERLACE_NONE;
  state->rows_wanted = height;
  if (state->interlaced) {
    state->rows_wanted = 0;
    for (const TPass& pass : kAdam7)
      if (width > pass.column && height > pass.row)
        state->rows_wanted += (height - pass.row + pass.row_spacing - 1) / pass.row_spacing;
  }
  f.set_expand(png);
  f.set_strip_16(png);
  f.set_gray_to_rgb(png);
  f.set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  f.read_update_info(png, info);
  bool made = f.get_rowbytes(png, info) == size_t{width} * 4;
  if (made) {
    state->step = ScaleStep(width, height);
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

// A row of the picture, or of one of its passes: its pixels kept to their
// places.
extern "C" void PngRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  auto* state = static_cast<TPngReader::TState*>(PngFunctions().get_progressive_ptr(png));
  if (row == nullptr) return;
  ++state->rows;
  TImage& image = state->image;
  const TPass& p = state->interlaced && pass >= 0 && pass < 7 ? kAdam7[pass] : kWhole;
  const uint64_t y = p.row + uint64_t{number} * p.row_spacing, step = state->step;
  if (y % step != 0 || y >= image.height) return;
  uint8_t* line = &image.rgba[y / step * image.pixel_width * 4];
  for (uint64_t x = p.column, k = 0; x < image.width; x += p.column_spacing, ++k)
    if (x % step == 0) std::memcpy(line + x / step * 4, row + k * 4, 4);
}

// The end: the picture is whole when every row of it came (libpng takes
// image data that ends early as a warning).
extern "C" void PngEnd(png_structp png, png_infop) {
  auto* state = static_cast<TPngReader::TState*>(PngFunctions().get_progressive_ptr(png));
  if (state->rows < state->rows_wanted) {
    std::snprintf(state->base.message, sizeof state->base.message, "its data is cut short");
    std::longjmp(state->base.jump, 1);
  }
  state->done = true;
}

// Gives libpng the bytes; false when it failed (state's message). Nothing here may need a destructor: a failure jumps back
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
  if (format == "JPEG") return std::make_unique<TJpegReader>();
  if (format == "BMP") return std::make_unique<TBmpReader>(size);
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
  if (uint64_t{png.width} * png.height > kImagePixels) {
    // Shown scaled down, row by row.
    TPngReader reader;
    reader.Write(content.data(), content.size());
    return reader.Take();
  }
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
