// Moves a folder to another name, as another program swapping it would:
// exit status 0 when it moved, 1 when the system refused (the Windows error
// code is printed). The end-to-end tests run it under Wine against a folder
// that an export is writing in.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (MoveFileExA(argv[1], argv[2], 0)) return 0;
  std::printf("%lu", GetLastError());
  return 1;
}
