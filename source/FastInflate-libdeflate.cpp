// The fast inflater with libdeflate.
#include <libdeflate.h>

#include <memory>

#include "FastInflate.h"

namespace Quenzil {

bool FastZlibInflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                     size_t& produced) {
  // Only the 32 KiB window zlib is set to: with a smaller declared window
  // zlib refuses distances that libdeflate would follow.
  if (in_size < 2 || in[0] != 0x78) return false;
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor(
      libdeflate_alloc_decompressor());
  if (decompressor == nullptr) return false;
  size_t consumed = 0;
  return libdeflate_zlib_decompress_ex(decompressor.get(), in, in_size, out, out_size,
                                       &consumed, &produced) == LIBDEFLATE_SUCCESS;
}

}  // namespace Quenzil
