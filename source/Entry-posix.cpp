// The program's entry point on POSIX systems.
#include <malloc.h>
#include <signal.h>

#include "Main.h"
#include "Platform.h"

int main(int argc, char** argv) {
  // Memory stays within its bound on any number of cores: blocks of 4 MiB
  // and more (entries inflated whole) go back to the system as they are
  // freed (glibc would otherwise raise this threshold as large blocks are
  // freed, and keep them), and the worker threads share two arenas instead
  // of one each. 4 MiB rather than less: smaller blocks reused from the heap
  // save the fresh pages that cost -t a fifth of its time at 1 MiB.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_ARENA_MAX, 2);
  // Fixing the threshold also fixes the heap's trim threshold at 128 KiB:
  // the heap would then shrink and grow again for every small entry.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // A closed pipe on standard output must not end the work half done.
  signal(SIGPIPE, SIG_IGN);
  Platform::CatchInterruptions();
  return Platform::RunProgram(ProgramMain,
                              std::vector<std::string>(argv + 1, argv + argc));
}
