#include "Main.h"

#include "Dialog.h"
#include "Operation.h"
#include "Platform.h"

void ProgramMain(const std::vector<std::string>& arguments) {
  using namespace Operation;
  ShowBanner();
  PauseBeforeExit = false;
  if (!arguments.empty()) {
    auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i] : ""; };
    Option = argument(0);
    InputPath = argument(1);
    OutputPath = argument(2);
    RunCommand();
  } else {
    Dialog::ShowLauncher(kTitle);
  }
  if (PauseBeforeExit) {
    Platform::WriteLine("");
    Platform::WriteLine("Press ENTER to exit.");
    Platform::ReadLine();
  }
}
