// A one-call inflater for whole zlib streams, faster than zlib's: libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenzil {

// Inflates the zlib stream at in into out. True only when the stream is a
// complete, valid one without a preset dictionary, that
// inflates to at most out_size bytes (produced then holds how many); bytes
// after the stream are ignored. False otherwise, and out means nothing: the
// caller inflates with zlib instead.
bool FastZlibInflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                     size_t& produced);

}  // namespace Quenzil
