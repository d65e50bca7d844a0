// The browse window's model on an archive, as the window uses it: opened,
// then every entry listed by the filter and sorted by name, and, when a
// folder is given, its files added. Prints the seconds of each step; the
// benchmark times the whole and its peak memory.
//   browse-open ARCHIVE [FOLDER]
#include <chrono>
#include <cstdio>

#include "Browser.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: browse-open ARCHIVE [FOLDER]\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  Browser::TModel model;
  auto start = Clock::now();
  model.Open(argv[1]);
  const double open = seconds(start);
  start = Clock::now();
  model.SetFilter("**");
  const double filter = seconds(start);
  start = Clock::now();
  model.SortBy(Browser::TColumn::kName);
  const double sort = seconds(start);
  std::printf("%u entries, %zu folders: open %.3f s, filter %.3f s, sort %.3f s",
              model.ItemCount(), model.Folders().size(), open, filter, sort);
  if (argc == 3) {
    model.ShowFolder(0);
    start = Clock::now();
    model.AddPaths({argv[2]});
    std::printf(", add %.3f s (%u items)", seconds(start), model.ItemCount());
  }
  std::printf("\n");
  return 0;
}
