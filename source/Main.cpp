#include "Main.h"

#include <algorithm>

#include "Browser.h"
#include "Dialog.h"
#include "Operation.h"
#include "Platform.h"

int ProgramMain(const std::vector<std::string>& arguments) {
  using namespace Operation;
  Platform::LinesToError(DataOnStandardOutput(arguments));
  ShowBanner();
  PauseBeforeExit = false;
  ExitStatus = 0;
  // The browse window: -b [<File.pod>], or a single argument naming a file
  // (an archive dropped onto the program, "Open with") where a window can
  // be shown.
  if (!arguments.empty() && arguments[0] == "-b") {
    Browser::ShowWindow(arguments.size() > 1 ? arguments[1] : "");
  } else if (arguments.size() == 1 && !arguments[0].starts_with("-") &&
             Platform::FileExists(arguments[0]) && Browser::CanShowWindow()) {
    Browser::ShowWindow(arguments[0]);
  } else if (!arguments.empty()) {
    SetArguments(arguments);
    RunCommand();
  } else {
    Dialog::ShowLauncher(kTitle);
  }
  if (PauseBeforeExit) {
    Platform::WriteLine("");
    Platform::WriteLine("Press ENTER to exit.");
    Platform::ReadLine();
  }
  return ExitStatus;
}
