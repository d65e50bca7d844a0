// The fast inflater with libdeflate.
#include <libdeflate.h>

#include <memory>

#include "FastInflate.h"

namespace Quenzil {

bool FastZlibInflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                     size_t& produced) {
  // The window size a stream declares binds neither inflater: zlib set to
  // a 32 KiB window follows longer distances than a smaller declared window,
  // as libdeflate does, so both take the same streams.
  struct TFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> decompressor(
      libdeflate_alloc_decompressor());
  if (decompressor == nullptr) return false;
  size_t consumed = 0;
  return libdeflate_zlib_decompress_ex(decompressor.get(), in, in_size, out, out_size,
                                       &consumed, &produced) == LIBDEFLATE_SUCCESS;
}

}  // namespace Quenzil
