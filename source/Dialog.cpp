#include "Dialog.h"

#include "Platform.h"

namespace Dialog {

void ShowLauncher(const std::string& /*caption*/) {
  throw Platform::ENotSupportedException(
      "The launcher dialog is not available in this build yet; start the "
      "program with -e or -i, or -h for its usage");
}

}  // namespace Dialog
