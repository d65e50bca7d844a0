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
    auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i] : ""; };
    Option = argument(0);
    InputPath = argument(1);
    OutputPath = argument(2);
    Patterns.assign(arguments.begin() + std::min<size_t>(3, arguments.size()),
                    arguments.end());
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
