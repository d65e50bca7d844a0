// Holds a file open, sharing it with no other program (or, given "read"
// after the path, letting others read it, as the browse window holds an
// archive), until its standard input ends; says "held" once it does. The
// end-to-end tests run it under Wine as the other program that has an
// archive open.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const DWORD share = argc == 3 && std::string(argv[2]) == "read" ? FILE_SHARE_READ : 0;
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("held", stdout);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}
