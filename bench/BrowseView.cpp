// The browse window's Qt view on an archive, timed as a person meets it:
// the window made with the archive opened and listed, then a filter typed
// (FILTER: "**" lists every entry), the list it shows sorted by size and by
// name, the filter cleared, and a folder chosen in the tree; each step
// until the list is drawn again. Every step is taken
// five times; prints each step's median and the slowest, in seconds. Runs
// on Qt's offscreen platform: no display is needed.
//   browse-view ARCHIVE FILTER
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BrowserWindow-posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// The seconds a step takes until the list is drawn again.
double Timed(QTableView& list, const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  QApplication::processEvents();
  list.viewport()->repaint();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: browse-view ARCHIVE FILTER\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QApplication application(argc, argv);
  const std::string archive = argv[1];
  const QString filter_text = QString::fromUtf8(argv[2]);
  std::map<std::string, std::vector<double>> times;
  const char* const steps[] = {"open and list", "filter",         "sort by size",
                               "sort by name",  "filter cleared", "folder"};
  for (int round = 0; round < 5; ++round) {
    std::unique_ptr<QMainWindow> window;
    const auto start = Clock::now();
    window = Browser::OpenBrowseWindow(archive, 2);
    auto* list = window->findChild<QTableView*>(QStringLiteral("list"));
    auto* filter = window->findChild<QLineEdit*>(QStringLiteral("filter"));
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("tree"));
    if (list == nullptr || filter == nullptr || tree == nullptr) return 1;
    QApplication::processEvents();
    list->viewport()->repaint();
    times["open and list"].push_back(
        std::chrono::duration<double>(Clock::now() - start).count());
    times["filter"].push_back(Timed(*list, [&] { filter->setText(filter_text); }));
    QHeaderView* header = list->horizontalHeader();
    times["sort by size"].push_back(Timed(*list, [&] { Q_EMIT header->sectionClicked(1); }));
    times["sort by name"].push_back(Timed(*list, [&] { Q_EMIT header->sectionClicked(0); }));
    times["filter cleared"].push_back(Timed(*list, [&] { filter->clear(); }));
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* folder = root;
    while (folder->childCount() != 0) folder = folder->child(folder->childCount() / 2);
    times["folder"].push_back(Timed(*list, [&] { tree->setCurrentItem(folder); }));
  }
  for (const char* step : steps) {
    std::vector<double>& taken = times[step];
    std::sort(taken.begin(), taken.end());
    std::printf("%s%s %.3f s (slowest %.3f)", step == steps[0] ? "" : ", ", step,
                taken[taken.size() / 2], taken.back());
  }
  std::printf("\n");
  return 0;
}
