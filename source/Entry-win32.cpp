// The program's entry point on Windows. The arguments come from the system's
// command line, split by the tool's own rule (Platform::SplitCommandLine)
// instead of the C runtime's.
#include "Main.h"
#include "Platform-win32.h"
#include "Platform.h"

int wmain() {
  Platform::CatchInterruptions();
  std::vector<std::string> arguments =
      Platform::SplitCommandLine(Platform::Narrow(GetCommandLineW()));
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  return Platform::RunProgram(ProgramMain, std::move(arguments));
}
