// The launcher dialog on Windows: a native window, the background drawn with
// GDI+ from the program's resources, the shell's item pickers.
#include "Shell-win32.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "Dialog.h"
#include "Platform.h"

namespace Dialog {

namespace {

using namespace Shell;
using Platform::Narrow;
using Platform::Widen;

constexpr int kBackgroundResource = 101;  // RCDATA, in Resources-win32.rc
// The ids travel as each button's menu handle and come back in the low word of WM_COMMAND's
// wparam, where OnMessage tells the buttons apart.
constexpr int kExportId = 1;
constexpr int kImportId = 2;
constexpr wchar_t kWindowClass[] = L"KorvalisPodToolLauncher";

// A font, deleted with its owner.
struct TFontDeleter {
  // Called only for a non-null handle, as unique_ptr skips its deleter for null.
  void operator()(HFONT font) const { DeleteObject(font); }
};
using TFont = std::unique_ptr<std::remove_pointer_t<HFONT>, TFontDeleter>;

// Sizes at 96 pixels per inch, scaled to the screen's.
class TScale {
 public:
  // The vertical density serves both axes, so shapes keep their proportions.
  TScale() {
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  // MulDiv rounds to the nearest whole pixel: at 120 pixels per inch a width of 75 gives 94, and a
  // font height of -11 gives -14.
  int operator()(int value) const { return MulDiv(value, dpi_, 96); }
  // The edges are scaled, not the width and height, so parts that touch in the design still touch
  // on the screen. The credit's bottom, 186 + 14 = 200, lands on the same pixel as kLinkTop at any
  // density.
  RECT operator()(const TBounds& b) const {
    return {(*this)(b.left), (*this)(b.top), (*this)(b.left + b.width),
            (*this)(b.top + b.height)};
  }
  // A negative height asks for the size of the characters themselves, without the internal leading
  // that a positive one would include. The caller owns the font and must keep it while a window or
  // device context uses it.
  TFont Font(int height, int weight, bool italic = false, bool underline = false) const {
    return TFont(CreateFontW((*this)(height), 0, 0, 0, weight, italic, underline, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             Widen(kFontName).c_str()));
  }

 private:
  int dpi_ = 96;
};

// The size of text in font, as the screen draws it.
SIZE TextSize(const std::wstring& text, HFONT font) {
  // Text is measured in the font selected into the device context. The old font goes back before
  // the context is released, so that the caller's font is not left selected and can be deleted
  // later.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

// A label's text on black, left and top aligned.
void DrawLabel(HDC dc, const RECT& bounds, const std::wstring& text, HFONT font,
               COLORREF color) {
  FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  RECT area = bounds;
  // Without DT_NOPREFIX an ampersand in the banner's text would vanish and underline the letter
  // after it.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

// Label2: the credit, at its designed size. Where the system's font is wider
// than Tahoma, the text is set smaller until it fits.
class TCreditLabel {
 public:
  TCreditLabel(const TScale& scale, const std::string& text)
      : text_(Widen(text)), bounds_(scale(kLabel2)) {
    // Heights are negative, so counting up makes the text smaller: -11, -10 and on to -6. The
    // first that fits is kept, and -6 is taken whether it fits or not, which ends the loop. Each
    // new font deletes the one before it.
    for (int height = kFontHeight;; ++height) {
      font_ = scale.Font(height, FW_BOLD);
      if (TextSize(text_, font_.get()).cx <= scale(kLabel2.width) || height >= -6) break;
    }
  }
  void Paint(HDC dc) const {
    DrawLabel(dc, bounds_, text_, font_.get(), RGB(255, 255, 255));
  }

 private:
  std::wstring text_;
  RECT bounds_;
  TFont font_;
};

// lbl_Kesmo: a label that sizes itself to its text in the font of the moment
// (bold, or bold italic underlined under the mouse) and acts as a link. It
// keeps its hover and press state and says which handler a mouse message
// calls for.
class TLinkLabel {
 public:
  using THandler = void (TVisualOption::*)();

  TLinkLabel(const TScale& scale, HWND window, const std::string& text)
      : text_(Widen(text)),
        window_(window),
        left_(scale(kLinkLeft)),
        top_(scale(kLinkTop)),
        bold_(scale.Font(kFontHeight, FW_BOLD)),
        hover_font_(scale.Font(kFontHeight, FW_BOLD, true, true)) {}

  // The size follows the current font, so the area that reacts to the mouse changes with the hover
  // state too.
  RECT Bounds() const {
    const SIZE size = TextSize(text_, Font());
    return RECT{left_, top_, left_ + size.cx, top_ + size.cy};
  }
  bool HitTest(POINT point) const {
    const RECT bounds = Bounds();
    return PtInRect(&bounds, point) != 0;
  }
  bool Hover() const { return hover_; }
  // Redraws the label in the hover style or the one at rest.
  void SetHover(bool hover) {
    if (hover == hover_) return;
    // The two styles can differ in width, so the old area is measured before hover_ changes and
    // the new one after it. Redrawing only the new area could leave the tail of a wider text on
    // the screen.
    const RECT before = Bounds();
    hover_ = hover;
    const RECT after = Bounds();
    InvalidateRect(window_, &before, FALSE);
    InvalidateRect(window_, &after, FALSE);
  }
  void Paint(HDC dc) const {
    DrawLabel(dc, Bounds(), text_, Font(), static_cast<COLORREF>(kLinkColor));
  }

  // The handler a mouse message at point calls for; nullptr for none.
  THandler OnMouse(UINT message, POINT point) {
    const bool over = HitTest(point);
    switch (message) {
      case WM_MOUSEMOVE:
        if (over) {
          // Windows sends WM_MOUSELEAVE once for each request, and only when asked. The flag
          // avoids asking again at every move; a request that fails leaves it false, so the next
          // move tries again.
          if (!tracking_) {
            TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window_, 0};
            tracking_ = TrackMouseEvent(&track) != 0;
          }
          return &TVisualOption::lbl_KesmoMouseMove;
        }
        // The pointer has left the label but is still in the window, so no WM_MOUSELEAVE comes.
        // Testing hover_ reports the departure without repeating it at every later move.
        return hover_ ? &TVisualOption::lbl_KesmoMouseLeave : nullptr;
      case WM_MOUSELEAVE:
        // The request is used up, so the next move over the label must make a new one. The message
        // carries no position, hence the answer does not depend on point.
        tracking_ = false;
        return hover_ ? &TVisualOption::lbl_KesmoMouseLeave : nullptr;
      case WM_LBUTTONDOWN:
        pressed_ = over;
        return nullptr;
      case WM_LBUTTONUP: {
        // A click needs both press and release on the label. Pressing elsewhere and releasing here
        // does nothing, nor does pressing here and dragging away.
        const bool click = pressed_ && over;
        pressed_ = false;
        return click ? &TVisualOption::lbl_KesmoClick : nullptr;
      }
      default:
        return nullptr;
    }
  }

 private:
  HFONT Font() const { return hover_ ? hover_font_.get() : bold_.get(); }

  std::wstring text_;
  HWND window_;
  int left_;
  int top_;
  TFont bold_;
  TFont hover_font_;
  bool hover_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
};

// Image1: the background picture from the program's resources.
class TPicture {
 public:
  // A step that fails leaves bitmap_ null and raises no error; Paint then draws nothing and the
  // form still works.
  TPicture() {
    HRSRC resource =
        FindResourceW(nullptr, MAKEINTRESOURCEW(kBackgroundResource), RT_RCDATA);
    HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return;
    stream_.Attach(SHCreateMemStream(static_cast<const BYTE*>(bytes),
                                     SizeofResource(nullptr, resource)));
    if (stream_.get() != nullptr)
      bitmap_.reset(Gdiplus::Bitmap::FromStream(stream_.get()));
  }
  // At its own size, scaled only with the screen's pixels per inch.
  void Paint(HDC dc, const TScale& scale) const {
    if (bitmap_ == nullptr) return;
    Gdiplus::Graphics graphics(dc);
    // The target size is given in full because GDI+ would otherwise scale the picture by the
    // resolution stored in the image.
    graphics.DrawImage(bitmap_.get(), scale(kImage1.left), scale(kImage1.top),
                       scale(kImage1.width), scale(kImage1.height));
  }

 private:
  TComRef<IStream> stream_;  // the bitmap reads from it for as long as it lives
  // Declared after stream_, so it is destroyed first, while its stream still exists.
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// OpenD_Input: the archive, with the picker's filter and last choice.
bool PickFile(HWND owner, TOpenDialog& picker) {
  return ShowPicker(
      owner, picker.Title, false,
      [&](IFileOpenDialog& dialog) {
        const std::vector<TFilterItem> items = ParseFilter(picker.Filter);
        // All texts are stored before any pointer to them is taken, since a growing vector moves
        // its strings and would leave earlier pointers dangling. They sit as name, pattern, name,
        // pattern, which is why the next loop steps by two.
        std::vector<std::wstring> texts;
        for (const TFilterItem& item : items) {
          texts.push_back(Widen(item.name));
          texts.push_back(Widen(item.pattern));
        }
        std::vector<COMDLG_FILTERSPEC> specs;
        for (size_t i = 0; i < texts.size(); i += 2)
          specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        if (!specs.empty())
          dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        if (!picker.FileName.empty()) dialog.SetFileName(Widen(picker.FileName).c_str());
      },
      picker.FileName);
}

// SelectFolderD: the folder.
bool PickFolder(HWND owner, TSelectFolderDialog& picker) {
  return ShowPicker(
      owner, picker.Title, true, [](IFileOpenDialog&) {}, picker.Directory);
}

// The native window and the host of the shared handlers in one object. A message goes from
// WindowProc to OnMessage, which paints or passes a handler to form_.Dispatch; the handler then
// calls back into this class through TFormHost. Closing only sets a flag and hides the window,
// which lives until the destructor.
class TWin32Form : public TFormHost {
 public:
  TWin32Form(const TBanner& banner, TCommands& commands)
      : caption_(banner.title),
        form_(*this, banner, commands),
        regular_(scale_.Font(kFontHeight, FW_NORMAL)) {
    Shell::RegisterWindowClass(kWindowClass, &TWin32Form::WindowProc, COLOR_BTNFACE);
    // A fixed dialog frame with the close box only, centred on the desktop.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT frame = {0, 0, scale_(kClientWidth), scale_(kClientHeight)};
    // The rectangle grows from the wanted client area to the whole window, and its left and top
    // turn negative, so the size is taken as a difference of edges.
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT desktop;
    // The work area leaves out the taskbar, so the form is centred in the space that can be seen.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
    hwnd_ =
        CreateWindowExW(ex_style, kWindowClass, Widen(caption_).c_str(), style,
                        desktop.left + (desktop.right - desktop.left - width) / 2,
                        desktop.top + (desktop.bottom - desktop.top - height) / 2, width,
                        height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) ThrowIfFailed(HRESULT_FROM_WIN32(GetLastError()));
    // The label needs the window's handle, so it can only be made now. Its existence is also the
    // sign for WindowProc to start using OnMessage.
    link_ = std::make_unique<TLinkLabel>(scale_, hwnd_, LinkCaption(form_.Banner()));
    MakeButton(kExportButton, kExportCaption, kExportId);
    MakeButton(kImportButton, kImportCaption, kImportId);
  }

  ~TWin32Form() override {
    // The window goes first, while the members that its last messages may use are still alive. The
    // class can be unregistered only once no window of it is left.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
  }

  // Shows the form and runs its loop until it is closed.
  void ShowModal() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(GetDlgItem(hwnd_, kExportId));
    MSG message;
    // closed_ is tested before each wait, so a handler that closes the form ends the loop.
    // Comparing with 0 stops it on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (!closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Handles Tab and the other dialog keys; a message it has dealt with must not be dispatched
      // again.
      if (!IsDialogMessageW(hwnd_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  bool Execute(TOpenDialog& picker) override { return PickFile(hwnd_, picker); }
  bool Execute(TSelectFolderDialog& picker) override { return PickFolder(hwnd_, picker); }

  // Leaves closed_ alone, so the modal loop goes on until Close is called.
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }

  void Close() override {
    closed_ = true;
    ShowWindow(hwnd_, SW_HIDE);
    // An empty message wakes GetMessageW, which could otherwise wait on and never let the loop see
    // closed_.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }

  bool Visible() const override { return IsWindowVisible(hwnd_) != 0; }

  void ShellOpen(const std::string& target) override {
    ShellExecuteW(hwnd_, L"open", Widen(target).c_str(), nullptr, nullptr, 0);
  }

  void SetLinkStyle(TLinkStyle style) override {
    link_->SetHover(style == TLinkStyle::kBoldItalicUnderlined);
  }

  void ShowErrorBox(const std::string& text) override {
    // A hidden form is not made the owner, so the box then stands on its own.
    MessageBoxW(Visible() ? hwnd_ : nullptr, Widen(text).c_str(), Widen(caption_).c_str(),
                MB_ICONSTOP | MB_OK);
  }

 private:
  void MakeButton(const TBounds& bounds, const char* caption, int id) {
    HWND button = CreateWindowExW(0, L"BUTTON", Widen(caption).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  scale_(bounds.left), scale_(bounds.top),
                                  scale_(bounds.width), scale_(bounds.height), hwnd_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
    // The button uses the font without owning it. regular_ outlasts the buttons because the
    // destructor destroys the window before the members go.
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(regular_.get()), TRUE);
  }

  static POINT PointOf(LPARAM position) {
    // The casts to short keep the sign, as a point left of or above the client area is negative: a
    // low word of 0xFFFF means -1, not 65535.
    return {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
  }

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd_, &paint);
        // The picture covers the whole client area, so it must come first and the labels over it.
        picture_.Paint(dc, scale_);
        credit_.Paint(dc);
        link_->Paint(dc);
        EndPaint(hwnd_, &paint);
        return 0;
      }
      case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kExportId) {
          form_.Dispatch(&TVisualOption::btn_ExportClick);
        } else if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kImportId) {
          form_.Dispatch(&TVisualOption::btn_ImportClick);
        }
        return 0;
      case WM_MOUSEMOVE:
      case WM_MOUSELEAVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
        if (auto handler = link_->OnMouse(message, PointOf(lparam)))
          form_.Dispatch(handler);
        return 0;
      case WM_SETCURSOR: {
        POINT point;
        // WM_SETCURSOR carries no position, so the pointer is asked for and converted to the
        // client coordinates that HitTest expects.
        GetCursorPos(&point);
        ScreenToClient(hwnd_, &point);
        if (LOWORD(lparam) == HTCLIENT && link_->HitTest(point)) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          // TRUE ends the handling here; the default procedure would put the class's cursor back.
          return TRUE;
        }
        break;
      }
      case WM_CLOSE:
        // The message stops here because the default procedure would destroy the window while the
        // form still holds its handle.
        Close();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
    // This message brings the pointer given to CreateWindowExW. hwnd_ is set here too, as messages
    // arrive before that call returns. Any message that comes earlier finds a null pointer and
    // goes to the system.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      static_cast<TWin32Form*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* form = reinterpret_cast<TWin32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before the form's parts are made go to the system.
    if (form == nullptr || form->link_ == nullptr)
      return DefWindowProcW(hwnd, message, wparam, lparam);
    // No error may unwind through the system's frames: the toolkit's box
    // shows any that escapes a handler.
    try {
      return form->OnMessage(message, wparam, lparam);
    } catch (const std::exception& error) {
      // Dispatch already shows the standard exceptions of the handlers, so this catches those
      // raised outside it, such as while painting.
      form->ShowErrorBox(ErrorBoxText(error.what()));
    } catch (...) {
      form->ShowErrorBox("An unknown error ended the action.");
    }
    return 0;
  }

  TLibraries libraries_;  // first made, last gone
  std::string caption_;
  TVisualOption form_;
  // Members are made in the order declared: regular_ and credit_ both use scale_, and credit_ also
  // reads the banner from form_, so these must stay above them.
  TScale scale_;
  TFont regular_;
  TPicture picture_;
  TCreditLabel credit_{scale_, CreditCaption(form_.Banner())};
  HWND hwnd_ = nullptr;
  std::unique_ptr<TLinkLabel> link_;
  bool closed_ = false;
};

}  // namespace

// The commands run inside ShowModal, within the click's handler, so commands must stay valid until
// this function returns.
void ShowLauncher(const TBanner& banner, TCommands& commands) {
  auto form = std::make_unique<TWin32Form>(banner, commands);
  form->ShowModal();
}

}  // namespace Dialog
