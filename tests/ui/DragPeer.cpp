// The other end of the window's drags in the UI tests, as a file manager
// would be: a drop target that writes the paths dropped on it, one a line,
// into a file; or a drag source that offers files (text/uri-list) once the
// mouse is pressed on it.
//
//   drag-peer target OUT-FILE
//   drag-peer source FILE...
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class TPeer : public QWidget {
 public:
  TPeer(bool target, QStringList arguments) : target_(target), arguments_(std::move(arguments)) {
    setWindowTitle(target ? QStringLiteral("drop target") : QStringLiteral("drag source"));
    setAcceptDrops(target);
    setGeometry(1000, 100, 240, 240);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    QFile out(arguments_.front());
    if (!out.open(QIODevice::WriteOnly)) return;
    for (const QUrl& url : event->mimeData()->urls())
      out.write((url.toLocalFile() + QStringLiteral("\n")).toUtf8());
    event->acceptProposedAction();
    out.close();
    // Ends once the drop is answered.
    QTimer::singleShot(300, qApp, &QApplication::quit);
  }
  void mousePressEvent(QMouseEvent*) override {
    if (target_) return;
    QList<QUrl> urls;
    for (const QString& file : arguments_) urls.push_back(QUrl::fromLocalFile(file));
    auto* data = new QMimeData;  // the drag owns it
    data->setUrls(urls);
    auto* drag = new QDrag(this);  // Qt ends it once the drag is over
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
    QTimer::singleShot(300, qApp, &QApplication::quit);
  }

 private:
  bool target_;
  QStringList arguments_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList arguments = QApplication::arguments();
  if (arguments.size() < 3) return 2;
  const bool target = arguments[1] == QStringLiteral("target");
  arguments.erase(arguments.begin(), arguments.begin() + 2);
  TPeer peer(target, arguments);
  peer.show();
  return QApplication::exec();
}
