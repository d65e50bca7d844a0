// The windows' module on Linux: found beside the program, loaded the first
// time a window opens.
#include "WindowModule.h"

#include <cstdlib>
#include <cstring>

namespace WindowModule {

namespace {

// Whether a display is named for windows to go on.
bool DisplayNamed() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

const TEntryPoints* Load() {
  const std::string path = Platform::ExtractFileDir(Platform::ProgramPath()) + kModuleFile;
  if (!Platform::FileExists(path)) return nullptr;
  const Platform::TSystemLibrary module(path, "Cannot load \"" + path + "\"");
  using TGet = const TEntryPoints* (*)();
  void* get = module.Find(kEntrySymbol);
  const TEntryPoints* entry_points = get != nullptr ? reinterpret_cast<TGet>(get)() : nullptr;
  if (entry_points == nullptr || std::strcmp(entry_points->version, POD_VERSION) != 0) {
    throw Platform::EOSError("\"" + path + "\" is not the window module of version " +
                             POD_VERSION + " of this program");
  }
  return entry_points;
}

// The module, loaded once; nullptr when it is not installed.
const TEntryPoints* Module() {
  static const TEntryPoints* const module = Load();
  return module;
}

// The module, where a display is named; raises what showing a window
// without one raises.
const TEntryPoints& ModuleFor(const char* no_display) {
  if (!DisplayNamed()) {
    if (const TEntryPoints* module = Module(); module != nullptr) return *module;
    throw Platform::EOSError(no_display);
  }
  const TEntryPoints* module = Module();
  if (module == nullptr) throw EModuleMissing();
  return *module;
}

}  // namespace

bool CanShowWindow() {
  if (!DisplayNamed()) return false;
  const TEntryPoints* module = Module();
  return module == nullptr || module->can_show_window();
}

void ShowWindow(const std::string& path, unsigned workers) {
  ModuleFor(kNoDisplayForWindow).show_window(path, workers);
}

void ShowLauncher(const Dialog::TBanner& banner, Dialog::TCommands& commands) {
  ModuleFor(kNoDisplayForLauncher).show_launcher(banner, commands);
}

}  // namespace WindowModule
