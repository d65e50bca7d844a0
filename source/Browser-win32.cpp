// The browse window on Windows, with the common controls: a thin view of
// TModel.
#include "Browser.h"

namespace Browser {

bool CanShowWindow() { return false; }

void ShowWindow(const std::string&) {
  throw Platform::EOSError("The browse window is not built into this program yet");
}

}  // namespace Browser
