// The program's entry point on POSIX systems.
#include <signal.h>

#include "Main.h"
#include "Platform.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must not end the work half done.
  signal(SIGPIPE, SIG_IGN);
  Platform::CatchInterruptions();
  return Platform::RunProgram(ProgramMain,
                              std::vector<std::string>(argv + 1, argv + argc));
}
