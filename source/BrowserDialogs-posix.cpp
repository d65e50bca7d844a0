/*
 * Puts up the modal Qt boxes for questions, messages and file picking, and follows a job of the
 * model until it ends. RunJob polls the model once and, when the job still runs, opens the
 * progress dialog and polls again from a timer. Cancelling only calls the model's Cancel; the
 * dialog stays until a poll says the job no longer runs, so the outcome returned is the one Poll
 * gave.
 */
#include "BrowserDialogs-posix.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "QtApplication-posix.h"

namespace Browser {

using QtWindows::Text;

namespace {

// The progress of a job; its close box and Escape ask before they cancel.
class TProgressDialog : public QDialog {
 public:
  TProgressDialog(QWidget* parent, TModel& model) : QDialog(parent), model_(model) {
    setModal(true);
    setMinimumWidth(420);
    current_.setTextFormat(Qt::PlainText);
    bar_.setRange(0, 1000);
    layout_.addWidget(&current_, 0, 0, 1, 2);
    layout_.addWidget(&bar_, 1, 0, 1, 2);
    layout_.addWidget(&cancel_, 2, 1);
    layout_.setColumnStretch(0, 1);
    // The button cancels at once; only Escape and the close box go through the question.
    connect(&cancel_, &QPushButton::clicked, this, [this] { model_.Cancel(); });
  }
  void Show(const TJobState& state) {
    setWindowTitle(Text(state.title));
    current_.setText(Text(Platform::ConsoleSafe(state.current)));
    // The bar counts thousandths: 3 done of 8 gives 3000 / 8 = 375. A total of zero shows an empty
    // bar instead of dividing by it.
    bar_.setValue(state.total == 0 ? 0 : static_cast<int>(state.done * 1000 / state.total));
  }

 protected:
  // Ignoring the event keeps the dialog open whatever the answer, as RunJob's timer is what ends
  // it.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    AskToCancel();
  }
  void reject() override { AskToCancel(); }

 private:
  // The question runs an event loop of its own, so RunJob's timer goes on polling under it.
  void AskToCancel() {
    if (Ask(this, "Cancel the work under way?", {"&Cancel it", "&Go on"}) == 0)
      model_.Cancel();
  }

  TModel& model_;
  // The widgets are members and also children of the dialog: they are destroyed first and leave
  // its list of children, so Qt does not delete them again.
  QLabel current_{this};
  QProgressBar bar_{this};
  QPushButton cancel_{QStringLiteral("Cancel"), this};
  // (last: gone before the widgets it lays out; it owns no widget)
  QGridLayout layout_{this};
};

}  // namespace

// The answers must not be empty, as the first and the last are taken without a check.
int Ask(QWidget* parent, const std::string& text, const std::vector<std::string>& answers) {
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromUtf8(kProgramName));
  // Plain text: a name that looks like markup is shown as it is.
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(text));
  box.setIcon(QMessageBox::Question);
  // The box owns the buttons; they are kept in the order of the answers, so a button's place here
  // is the index returned.
  std::vector<QPushButton*> buttons;
  for (const std::string& answer : answers)
    buttons.push_back(box.addButton(Text(answer), QMessageBox::ActionRole));
  box.setDefaultButton(buttons.front());
  box.setEscapeButton(buttons.back());
  box.exec();
  for (size_t k = 0; k < buttons.size(); ++k)
    if (box.clickedButton() == buttons[k]) return static_cast<int>(k);
  // With no button matched, the last answer counts, as for Escape.
  return static_cast<int>(answers.size()) - 1;
}

void Tell(QWidget* parent, const std::string& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information,
                  QString::fromUtf8(kProgramName), Text(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void Alert(QWidget* parent, const std::string& text) { Tell(parent, text, true); }

std::vector<std::string> Pick(QWidget* parent, TView::TPick pick, const std::string& title,
                              const std::string& folder) {
  QtWindows::TPicker picker(parent, Text(title), Text(folder));
  const QStringList archives = {QStringLiteral("POD Files (*.pod)"),
                                QStringLiteral("All files (*)")};
  switch (pick) {
    case TView::TPick::kArchive:
      picker.setFileMode(QFileDialog::ExistingFile);
      picker.setNameFilters(archives);
      break;
    case TView::TPick::kSaveArchive:
      // The controller asks before it replaces a file.
      picker.setAcceptMode(QFileDialog::AcceptSave);
      picker.setFileMode(QFileDialog::AnyFile);
      picker.setOption(QFileDialog::DontConfirmOverwrite);
      picker.setNameFilters(archives);
      break;
    case TView::TPick::kFolder:
      picker.setFileMode(QFileDialog::Directory);
      picker.setOption(QFileDialog::ShowDirsOnly);
      break;
    case TView::TPick::kFile:
      picker.setFileMode(QFileDialog::ExistingFile);
      break;
    case TView::TPick::kFiles:
      picker.setFileMode(QFileDialog::ExistingFiles);
      break;
  }
  return picker.Chosen();
}

TOutcome RunJob(QWidget* parent, TModel& model) {
  TOutcome outcome;
  // (Poll finishes a job that has ended and gives its outcome once.)
  const TJobState state = model.Poll(&outcome);
  // A job that ended before this first poll shows no dialog.
  if (!state.running) return outcome;
  TProgressDialog dialog(parent, model);
  // Declared after the dialog and so destroyed before it; the timer's handler uses locals of this
  // function, which exec keeps alive.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
    const TJobState now = model.Poll(&outcome);
    if (now.running)
      dialog.Show(now);
    else
      dialog.done(QDialog::Accepted);
  });
  // Drawn once by hand, or the dialog would stand without title and progress until the first tick.
  dialog.Show(state);
  timer.start(50);
  dialog.exec();
  return outcome;
}

}  // namespace Browser
