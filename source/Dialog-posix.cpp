// The launcher dialog on Linux, with Qt Widgets.
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

#include <tuple>

#include "BrowserImage.h"
#include "Dialog.h"
#include "Platform.h"
#include "QtApplication-posix.h"
#include "WindowModule.h"

// The background artwork, embedded by the build.
extern const unsigned char kDialogBackground[];
extern const std::size_t kDialogBackgroundSize;

namespace Dialog {

namespace {

using QtWindows::Text;

constexpr int kFontPixels = -kFontHeight;

QRect Rect(const TBounds& bounds) {
  return {bounds.left, bounds.top, bounds.width, bounds.height};
}

// The filter as Qt writes one: "name (pattern)" a line, the pattern after
// the name itself, so a name that already ends in it is taken as it is.
QStringList QtFilter(const std::string& filter) {
  QStringList result;
  for (const TFilterItem& item : ParseFilter(filter)) {
    const std::string shown = " (" + item.pattern + ")";
    result << Text(item.name.ends_with(shown) ? item.name : item.name + shown);
  }
  return result;
}

QFont FormFont(bool bold, bool italic = false, bool underline = false) {
  QFont font;
  font.setPixelSize(kFontPixels);
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

// lbl_Kesmo: a label that sizes itself to its text and acts as a link.
class TLinkLabel : public QLabel {
 public:
  TLinkLabel(QWidget* parent, const std::string& caption, TVisualOption& form)
      : QLabel(Text(caption), parent), form_(form) {
    const QColor link(kLinkColor & 0xFF, (kLinkColor >> 8) & 0xFF, (kLinkColor >> 16) & 0xFF);
    setStyleSheet(QStringLiteral("QLabel { background: black; color: %1; }").arg(link.name()));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    SetHover(false);
  }
  void SetHover(bool hover) {
    setFont(FormFont(true, hover, hover));
    adjustSize();
  }

 protected:
  void enterEvent(QEnterEvent*) override { form_.Dispatch(&TVisualOption::lbl_KesmoMouseMove); }
  void mouseMoveEvent(QMouseEvent*) override {
    form_.Dispatch(&TVisualOption::lbl_KesmoMouseMove);
  }
  void leaveEvent(QEvent*) override { form_.Dispatch(&TVisualOption::lbl_KesmoMouseLeave); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()))
      form_.Dispatch(&TVisualOption::lbl_KesmoClick);
  }

 private:
  TVisualOption& form_;
};

class TQtForm : public QDialog, public TFormHost {
 public:
  TQtForm(const TBanner& banner, TCommands& commands)
      : banner_(banner),
        caption_(banner.title),
        // Decoded as the previews are, by our JPEG decoder.
        pixels_(Browser::DecodeJpeg(
            {reinterpret_cast<const char*>(kDialogBackground), kDialogBackgroundSize})),
        form_(*this, banner, commands) {
    setWindowTitle(Text(caption_));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(FormFont(false));

    const QImage image(pixels_.rgba.data(), static_cast<int>(pixels_.pixel_width),
                       static_cast<int>(pixels_.pixel_height),
                       static_cast<qsizetype>(pixels_.pixel_width) * 4, QImage::Format_RGBA8888);
    image1_.setGeometry(Rect(kImage1));
    image1_.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image1_.setPixmap(QPixmap::fromImage(image));

    const std::string credit = CreditCaption(banner);
    label2_.setText(Text(credit));
    label2_.setGeometry(Rect(kLabel2));
    label2_.setStyleSheet(QStringLiteral("QLabel { background: black; color: white; }"));
    // The label keeps its designed size: a wider font than Tahoma is made
    // smaller until the text fits.
    QFont credit_font = FormFont(true);
    for (int size = kFontPixels; size > 6; --size) {
      credit_font.setPixelSize(size);
      if (QFontMetrics(credit_font).horizontalAdvance(Text(credit)) <= kLabel2.width) break;
    }
    label2_.setFont(credit_font);

    link_.move(kLinkLeft, kLinkTop);

    for (auto [button, bounds, caption, handler] :
         {std::tuple{&export_, kExportButton, kExportCaption, &TVisualOption::btn_ExportClick},
          std::tuple{&import_, kImportButton, kImportCaption, &TVisualOption::btn_ImportClick}}) {
      button->setText(QString::fromUtf8(caption));
      button->setGeometry(Rect(bounds));
      connect(button, &QPushButton::clicked, this,
              [this, handler = handler] { form_.Dispatch(handler); });
    }
  }

  bool Execute(TOpenDialog& picker) override {
    // The picker does not insist that a typed file name exists (the command
    // then reports it).
    QtWindows::TPicker chooser(this, Text(picker.Title), Text(StartFolder(picker.FileName)));
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setNameFilters(QtFilter(picker.Filter));
    if (!picker.FileName.empty())
      chooser.selectFile(Text(Platform::ExtractFileName(picker.FileName)));
    const std::vector<std::string> chosen = chooser.Chosen();
    if (chosen.empty()) return false;
    picker.FileName = chosen.front();
    last_folder_ = Platform::ExtractFileDir(picker.FileName);
    return true;
  }

  bool Execute(TSelectFolderDialog& picker) override {
    QtWindows::TPicker chooser(this, Text(picker.Title), Text(last_folder_));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    const std::vector<std::string> chosen = chooser.Chosen();
    if (chosen.empty()) return false;
    picker.Directory = chosen.front();
    return true;
  }

  void Hide() override {
    hide();
    QApplication::processEvents();
  }
  void Close() override { hide(); }
  bool Visible() const override { return isVisible(); }

  void ShellOpen(const std::string& target) override {
    // The desktop's opener needs a scheme where Windows guesses one.
    const std::string uri =
        target.find("://") == std::string::npos ? "http://" + target : target;
    QDesktopServices::openUrl(QUrl(Text(uri)));
  }

  void SetLinkStyle(TLinkStyle style) override {
    link_.SetHover(style == TLinkStyle::kBoldItalicUnderlined);
  }

  void ShowErrorBox(const std::string& text) override {
    QMessageBox box(QMessageBox::Critical, Text(caption_), Text(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);  // a name that looks like markup, as it is
    box.exec();
  }

 protected:
  // Escape does not close the form; the close box does.
  void reject() override {}
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    hide();
  }

 private:
  // The folder a picker opens in: the one of the file named, else the one
  // chosen last in this run, else the working folder.
  std::string StartFolder(const std::string& file) const {
    if (!file.empty()) return Platform::ExtractFileDir(file);
    return last_folder_;
  }

  TBanner banner_;
  std::string caption_;
  Browser::TImage pixels_;
  TVisualOption form_;
  std::string last_folder_;
  // The components, in creation order, which is also the tab order.
  QLabel image1_{this};
  QLabel label2_{this};
  TLinkLabel link_{this, LinkCaption(banner_), form_};
  QPushButton export_{this};
  QPushButton import_{this};
};

}  // namespace

void ShowLauncher(const TBanner& banner, TCommands& commands) {
  const auto application = QtWindows::OpenApplication(WindowModule::kNoDisplayForLauncher);
  TQtForm form(banner, commands);
  form.show();
  while (form.isVisible()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace Dialog
