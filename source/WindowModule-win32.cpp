// The windows on Windows: part of the program.
#include "Browser.h"
#include "WindowModule.h"

namespace WindowModule {

bool CanShowWindow() { return Browser::CanShowWindow(); }

void ShowWindow(const std::string& path, unsigned workers) {
  Browser::ShowWindow(path, workers);
}

void ShowLauncher(const Dialog::TBanner& banner, Dialog::TCommands& commands) {
  Dialog::ShowLauncher(banner, commands);
}

}  // namespace WindowModule
