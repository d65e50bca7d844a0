// The window module's entry point, which the program looks up when it loads
// the module.
#include "Browser.h"
#include "WindowModule.h"

extern "C" __attribute__((visibility("default"))) const WindowModule::TEntryPoints*
KorvalisPodToolWindows() {
  static constexpr WindowModule::TEntryPoints kEntryPoints = {
      POD_VERSION, Browser::CanShowWindow, Browser::ShowWindow, Dialog::ShowLauncher};
  return &kEntryPoints;
}
