// No faster inflater on this platform: zlib does all the work.
#include "FastInflate.h"

namespace Quenzil {

bool FastZlibInflate(const uint8_t*, size_t, uint8_t*, size_t, size_t&) { return false; }

}  // namespace Quenzil
