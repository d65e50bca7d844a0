// The launcher dialog on Linux, with FLTK on X11.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/filename.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <memory>

#include "BrowserImage.h"
#include "Dialog.h"
#include "Platform.h"
#include "WindowModule.h"
#include "XDisplay-posix.h"

// The background artwork, embedded by the build.
extern const unsigned char kDialogBackground[];
extern const std::size_t kDialogBackgroundSize;

namespace Dialog {

namespace {

constexpr Fl_Fontsize kFontSize = -kFontHeight;  // pixels

Fl_Color LinkColor() {
  return fl_rgb_color(kLinkColor & 0xFF, (kLinkColor >> 8) & 0xFF,
                      (kLinkColor >> 16) & 0xFF);
}

// The filter as FLTK writes one: "name\tpattern\n...". FLTK shows the
// pattern after the name itself, so a name that already ends in it loses it.
std::string FltkFilter(const std::string& filter) {
  std::string result;
  for (TFilterItem item : ParseFilter(filter)) {
    const std::string shown = " (" + item.pattern + ")";
    if (item.name.ends_with(shown)) item.name.erase(item.name.size() - shown.size());
    if (!result.empty()) result += '\n';
    result += item.name + '\t' + item.pattern;
  }
  return result;
}

// Image1: the picture at its own size in the top left corner.
class TPicture : public Fl_Box {
 public:
  TPicture(const TBounds& bounds, Fl_Image& image)
      : Fl_Box(bounds.left, bounds.top, bounds.width, bounds.height), image_(image) {}
  void draw() override { image_.draw(x(), y()); }

 private:
  Fl_Image& image_;
};

// lbl_Kesmo: a label that sizes itself to its text and acts as a link.
class TLinkLabel : public Fl_Box {
 public:
  TLinkLabel(int x, int y, const std::string& caption, TVisualOption& form)
      : Fl_Box(x, y, 1, 1), caption_(caption), form_(form) {
    fl_font(FL_HELVETICA_BOLD, kFontSize);
    int w = 0;
    int h = 0;
    fl_measure(caption_.c_str(), w, h, 0);
    size(w, h);
  }

  void SetHover(bool hover) {
    hover_ = hover;
    redraw();
  }

  int handle(int event) override {
    switch (event) {
      case FL_ENTER:
        window()->cursor(FL_CURSOR_HAND);
        form_.Dispatch(&TVisualOption::lbl_KesmoMouseMove);
        return 1;
      case FL_MOVE:
        form_.Dispatch(&TVisualOption::lbl_KesmoMouseMove);
        return 1;
      case FL_LEAVE:
        window()->cursor(FL_CURSOR_DEFAULT);
        form_.Dispatch(&TVisualOption::lbl_KesmoMouseLeave);
        return 1;
      case FL_PUSH:
        return 1;
      case FL_RELEASE:
        if (Fl::event_inside(this)) form_.Dispatch(&TVisualOption::lbl_KesmoClick);
        return 1;
      default:
        return Fl_Box::handle(event);
    }
  }

  void draw() override {
    fl_rectf(x(), y(), w(), h(), FL_BLACK);
    fl_font(hover_ ? FL_HELVETICA_BOLD_ITALIC : FL_HELVETICA_BOLD, kFontSize);
    fl_color(LinkColor());
    const int baseline = y() + h() - fl_descent();
    fl_draw(caption_.c_str(), x(), baseline);
    if (hover_) {
      const int text_width = static_cast<int>(fl_width(caption_.c_str()));
      fl_line(x(), baseline + 1, x() + text_width - 1, baseline + 1);
    }
  }

 private:
  std::string caption_;
  TVisualOption& form_;
  bool hover_ = false;
};

class TFltkForm : public TFormHost {
 public:
  TFltkForm(const TBanner& banner, TCommands& commands)
      : caption_(banner.title),
        window_(kClientWidth, kClientHeight),
        // Decoded as the previews are: FLTK's own JPEG loader is not used.
        pixels_(Browser::DecodeJpeg(
            {reinterpret_cast<const char*>(kDialogBackground), kDialogBackgroundSize})),
        background_(pixels_.rgba.data(), static_cast<int>(pixels_.pixel_width),
                    static_cast<int>(pixels_.pixel_height), 4),
        form_(*this, banner, commands) {
    window_.copy_label(caption_.c_str());
    window_.color(FL_BACKGROUND_COLOR);
    window_.size_range(kClientWidth, kClientHeight, kClientWidth, kClientHeight);
    window_.position((Fl::w() - kClientWidth) / 2, (Fl::h() - kClientHeight) / 2);
    window_.callback(&TFltkForm::OnClose, this);

    // The components in creation order, which is also the tab order.
    image1_ = std::make_unique<TPicture>(kImage1, background_);

    credit_ = CreditCaption(banner);
    label2_ = std::make_unique<Fl_Box>(kLabel2.left, kLabel2.top, kLabel2.width,
                                       kLabel2.height, credit_.c_str());
    label2_->box(FL_FLAT_BOX);
    label2_->color(FL_BLACK);
    label2_->labelcolor(FL_WHITE);
    label2_->labelfont(FL_HELVETICA_BOLD);
    // The label keeps its designed size: a wider font than Tahoma is made
    // smaller until the text fits.
    Fl_Fontsize credit_size = kFontSize;
    for (; credit_size > 6; --credit_size) {
      fl_font(FL_HELVETICA_BOLD, credit_size);
      if (fl_width(credit_.c_str()) <= kLabel2.width) break;
    }
    label2_->labelsize(credit_size);
    label2_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);

    link_ = std::make_unique<TLinkLabel>(kLinkLeft, kLinkTop, LinkCaption(banner), form_);

    export_ = MakeButton(kExportButton, kExportCaption, &TVisualOption::btn_ExportClick);
    import_ = MakeButton(kImportButton, kImportCaption, &TVisualOption::btn_ImportClick);
    window_.end();
    window_.set_modal();
  }

  // Shows the form and runs its loop until it is closed.
  void ShowModal() {
    window_.show();
    while (window_.shown()) Fl::wait();
  }

  bool Execute(TOpenDialog& picker) override {
    // The picker does not insist that a typed file name exists (the command
    // then reports it): FLTK's chooser does that in its "save" form, here
    // without any overwrite question.
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.options(Fl_Native_File_Chooser::NO_OPTIONS);
    chooser.title(picker.Title.c_str());
    const std::string filter = FltkFilter(picker.Filter);
    chooser.filter(filter.c_str());
    if (!picker.FileName.empty()) chooser.preset_file(picker.FileName.c_str());
    if (!Show(chooser)) return false;
    picker.FileName = Platform::ExpandFileName(chooser.filename());
    return true;
  }

  bool Execute(TSelectFolderDialog& picker) override {
    // The "save" form takes a typed folder that does not exist yet (export
    // makes it), and offers to make a new one.
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_DIRECTORY);
    chooser.options(Fl_Native_File_Chooser::NEW_FOLDER);
    chooser.title(picker.Title.c_str());
    if (!Show(chooser)) return false;
    // The folder's full path, with a separator at the end only for the root.
    std::string folder = Platform::ExpandFileName(chooser.filename());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    picker.Directory = folder;
    return true;
  }

  void Hide() override {
    window_.hide();
    Fl::flush();
  }
  void Close() override { window_.hide(); }
  bool Visible() const override { return window_.visible() != 0; }

  void ShellOpen(const std::string& target) override {
    // The desktop's opener needs a scheme where Windows guesses one.
    const std::string uri =
        target.find("://") == std::string::npos ? "http://" + target : target;
    fl_open_uri(uri.c_str(), nullptr, 0);
  }

  void SetLinkStyle(TLinkStyle style) override {
    link_->SetHover(style == TLinkStyle::kBoldItalicUnderlined);
  }

  void ShowErrorBox(const std::string& text) override {
    fl_message_title(caption_.c_str());
    fl_alert("%s", text.c_str());
  }

 private:
  using Handler = void (TVisualOption::*)();

  struct TButtonAction {
    TFltkForm* form;
    Handler handler;
  };

  std::unique_ptr<Fl_Button> MakeButton(const TBounds& bounds, const char* caption,
                                        Handler handler) {
    auto button = std::make_unique<Fl_Button>(bounds.left, bounds.top, bounds.width,
                                              bounds.height, caption);
    button->labelsize(kFontSize);
    actions_.push_back(std::make_unique<TButtonAction>(TButtonAction{this, handler}));
    button->callback(
        [](Fl_Widget*, void* data) {
          auto* action = static_cast<TButtonAction*>(data);
          action->form->form_.Dispatch(action->handler);
        },
        actions_.back().get());
    return button;
  }

  // Returns true for a choice, false for a cancel; raises for an error.
  static bool Show(Fl_Native_File_Chooser& chooser) {
    const int result = chooser.show();
    if (result < 0) throw Platform::EOSError(chooser.errmsg());
    return result == 0 && chooser.filename() != nullptr && *chooser.filename() != '\0';
  }

  // The close box; the Escape key does not close the form.
  static void OnClose(Fl_Widget* widget, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    widget->hide();
  }

  std::string caption_;
  std::string credit_;
  Fl_Double_Window window_;
  Browser::TImage pixels_;
  Fl_RGB_Image background_;  // over pixels_
  TVisualOption form_;
  std::unique_ptr<TPicture> image1_;
  std::unique_ptr<Fl_Box> label2_;
  std::unique_ptr<TLinkLabel> link_;
  std::unique_ptr<Fl_Button> export_;
  std::unique_ptr<Fl_Button> import_;
  std::vector<std::unique_ptr<TButtonAction>> actions_;
};

}  // namespace

void ShowLauncher(const TBanner& banner, TCommands& commands) {
  // FLTK ends the process when it cannot open the display: look first.
  Display* display = OpenXDisplay();
  if (display == nullptr) {
    throw Platform::EOSError(WindowModule::kNoDisplayForLauncher);
  }
  fl_open_display(display);
  // FLTK's own pickers, the same on every desktop, rather than whichever GTK
  // version happens to be installed.
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  auto form = std::make_unique<TFltkForm>(banner, commands);
  form->ShowModal();
}

}  // namespace Dialog
