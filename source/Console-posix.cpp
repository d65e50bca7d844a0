// The console on POSIX systems: the raw writes to standard output and
// error, the terminal's encoding, and a line read; the lines themselves
// are Platform.cpp's.
#include <errno.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "Platform.h"

namespace Platform {

bool WriteRaw(TOutput output, const char* bytes, size_t count) {
  const int fd = output == TOutput::kStandard ? STDOUT_FILENO : STDERR_FILENO;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OutputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

// A terminal would act on control characters in entry names (escape
// sequences); it is shown "?" for each instead, as for any character that
// the console cannot show. Into a file or a pipe the text goes as it is.
std::string EncodeForOutput(const std::string& text, bool console) {
  return console ? ConsoleSafe(text) : text;
}

std::string EncodeForError(const std::string& text) { return text; }

std::string ReadLine() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

}  // namespace Platform
