// The console on Windows: the raw writes to standard output and error, the
// code pages, and a line read; the lines themselves are Platform.cpp's.
#include <algorithm>
#include <string>

#include "Platform-win32.h"
#include "Platform.h"

namespace Platform {

bool WriteRaw(TOutput output, const char* bytes, size_t count) {
  const HANDLE handle =
      GetStdHandle(output == TOutput::kStandard ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1 << 20));
    if (!WriteFile(handle, bytes + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

bool OutputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// On a console in its output code page, into a file or a pipe in the ANSI
// code page; characters the code page lacks become a best-fit one or "?".
// A console would act on escape sequences in entry names (Windows Terminal
// and PowerShell do), so what ConsoleSafe names is shown "?" there.
std::string EncodeForOutput(const std::string& text, bool console) {
  return console ? Narrow(Widen(ConsoleSafe(text)), GetConsoleOutputCP())
                 : Narrow(Widen(text), CP_ACP);
}

std::string EncodeForError(const std::string& text) {
  return Narrow(Widen(text), GetOEMCP());
}

std::string ReadLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  char c = 0;
  DWORD n = 0;
  // Only for the pause before exit: one short line, read as it comes.
  while (ReadFile(input, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    if (c != '\r') line += c;
  }
  return line;
}

}  // namespace Platform
