/*
 * Turns a cancel flag found set into an exception that unwinds the run.
 */
#include "Quenzil.Events.h"

namespace Quenzil {

ECancelledError::ECancelledError() : Exception("Cancelled", "ECancelledError") {}

void CheckCancel(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
    throw ECancelledError();
}

}  // namespace Quenzil
