// What the Qt windows share: the application object, made only when the
// display is known to open (Qt ends the process when it cannot open one),
// the texts' conversions and the picker.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "Platform.h"
#include "XDisplay-posix.h"

namespace QtWindows {

// The display's first connection, opened once and kept: a virtual display
// that other clients poll resets a connection made right after another
// was closed, and Qt ends the process when its own is refused.
inline Display* KeptDisplay() {
  static Display* const display = OpenXDisplay();
  return display;
}

// The application of one window's run, on the display DISPLAY names;
// raises EOSError with no_display when none opens. The C library's locale
// is left as it was: the console's texts and numbers do not follow the
// desktop's language.
inline std::unique_ptr<QApplication> OpenApplication(const char* no_display) {
  if (KeptDisplay() == nullptr) throw Platform::EOSError(no_display);
  static int argc = 1;
  static char name[] = "korvalis-pod-tool";
  static char* argv[] = {name, nullptr};
  // Qt's notes of its own (a folder it defaults, a theme it lacks) are not
  // the console's business; only its fatal errors are told.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) Platform::WriteErrorLine(text.toStdString());
  });
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  auto application = std::make_unique<QApplication>(argc, argv);
  std::setlocale(LC_ALL, locale.c_str());
  QApplication::setApplicationName(QString::fromUtf8(name));
  return application;
}

inline QString Text(const std::string& text) { return QString::fromStdString(text); }
inline std::string Text(const QString& text) { return text.toStdString(); }

// Qt's own picker, which takes a typed folder that does not exist yet as
// typed (an export or extract makes it) where it would say that it was not
// found. (A desktop's picker, where Qt uses one, has its own way to make a
// folder.)
class TPicker : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override {
    const QStringList files = selectedFiles();
    if (fileMode() == QFileDialog::Directory && files.size() == 1 &&
        !QFileInfo::exists(files.front())) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
  // Shows the picker; the paths chosen, each full and without a separator at
  // its end (the root's aside); none for a cancel.
  std::vector<std::string> Chosen() {
    std::vector<std::string> paths;
    if (exec() != QDialog::Accepted) return paths;
    for (const QString& file : selectedFiles()) {
      std::string path = Platform::ExpandFileName(Text(file));
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (!path.empty()) paths.push_back(path);
    }
    return paths;
  }
};

}  // namespace QtWindows
