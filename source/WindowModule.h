// The program's windows (the launcher and the browse window) as its main
// block starts them. On Windows they are part of the program; on Linux they
// live in a module, korvalis-pod-tool-gui.so beside the program, loaded
// only when a window opens, so that a console command loads no window
// library. The module takes everything but its views from the program that
// loads it: one copy of the platform layer and its state.
#pragma once

#include <string>

#include "Dialog.h"
#include "Platform.h"

namespace WindowModule {

// What the module gives the program: the windows' entry points, and the
// version it was built as (a module of another version is not used).
struct TEntryPoints {
  const char* version;
  bool (*can_show_window)();
  void (*show_window)(const std::string& path, unsigned workers);
  void (*show_launcher)(const Dialog::TBanner& banner, Dialog::TCommands& commands);
};

inline constexpr const char* kModuleFile = "korvalis-pod-tool-gui.so";
// The module's function that gives its TEntryPoints.
inline constexpr const char* kEntrySymbol = "KorvalisPodToolWindows";

// What each window says where no display can be opened.
inline constexpr const char* kNoDisplayForWindow =
    "The browse window needs a graphical display and none could be opened; use the "
    "console's commands (--help lists them)";
inline constexpr const char* kNoDisplayForLauncher =
    "The launcher dialog needs a graphical display and none could be opened; start the "
    "program with -e or -i, or -h for its usage";

// A display is there, but the module that would show a window on it is not
// installed.
class EModuleMissing : public Platform::Exception {
 public:
  EModuleMissing()
      : Exception("The window needs the package korvalis-pod-tool-gui.", "EModuleMissing") {}
};

// Whether a window can be shown: on Linux, whether a display opens (where
// one is named and the module is missing: true, so that showing one says
// what to install).
bool CanShowWindow();
// Shows the browse window (Browser::ShowWindow) or the launcher
// (Dialog::ShowLauncher). Raise EModuleMissing where a display is named and
// the module is not there, the windows' EOSError where no display can be
// opened, and EOSError naming the module and the loader's reason where the
// module is there but cannot be loaded.
void ShowWindow(const std::string& path, unsigned workers);
void ShowLauncher(const Dialog::TBanner& banner, Dialog::TCommands& commands);

}  // namespace WindowModule
