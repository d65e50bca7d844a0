#include "Main.h"

#include <algorithm>

#include "Dialog.h"
#include "Operation.h"
#include "Platform.h"

int ProgramMain(const std::vector<std::string>& arguments) {
  using namespace Operation;
  Platform::LinesToError(DataOnStandardOutput(arguments));
  ShowBanner();
  PauseBeforeExit = false;
  ExitStatus = 0;
  if (!arguments.empty()) {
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
