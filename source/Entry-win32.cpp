// The program's entry point on Windows. The arguments come from the system's
// command line, split by our own rule rather than the C runtime's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "Main.h"
#include "Platform.h"

int wmain() {
  Platform::CatchInterruptions();
  const wchar_t* line = GetCommandLineW();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), length, nullptr, nullptr);
  std::vector<std::string> arguments = Platform::SplitCommandLine(text);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
  return Platform::RunProgram(ProgramMain, std::move(arguments));
}
