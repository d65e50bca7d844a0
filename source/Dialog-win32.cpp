// The launcher dialog on Windows: a native window, the background drawn with
// GDI+ from the program's resources, the shell's item pickers.
#include "Platform-win32.h"

// GDI+'s headers want min and max of their own.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus

#include <gdiplus.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <memory>
#include <vector>

#include "Dialog.h"
#include "Platform.h"

namespace Dialog {

namespace {

using Platform::Narrow;
using Platform::Widen;

constexpr int kBackgroundResource = 101;  // RCDATA, in Resources-win32.rc
constexpr int kExportId = 1;
constexpr int kImportId = 2;
constexpr wchar_t kWindowClass[] = L"KorvalisPodToolLauncher";

// Owns one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for the pickers, GDI+ for the picture, for as long as the form lives.
class Libraries {
 public:
  Libraries() {
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
  }
  ~Libraries() {
    Gdiplus::GdiplusShutdown(gdiplus_);
    if (com_) CoUninitialize();
  }

 private:
  bool com_ = false;
  ULONG_PTR gdiplus_ = 0;
};

void ThrowIfFailed(HRESULT result) {
  if (FAILED(result))
    throw Platform::EOSError(Platform::SysErrorMessage(static_cast<int>(result)));
}

bool Cancelled(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_CANCELLED); }

class Win32Form : public TFormHost {
 public:
  explicit Win32Form(const std::string& caption) : caption_(caption), form_(*this) {
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LoadBackground();

    regular_ = MakeFont(kFontHeight, FW_NORMAL, false, false);
    bold_ = MakeFont(kFontHeight, FW_BOLD, false, false);
    hover_font_ = MakeFont(kFontHeight, FW_BOLD, true, true);
    credit_font_ = FitCreditFont();

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Form::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    RegisterClassExW(&window_class);

    // A fixed dialog frame with the close box only, centred on the desktop.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT frame = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT desktop;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
    hwnd_ =
        CreateWindowExW(ex_style, kWindowClass, Widen(caption_).c_str(), style,
                        desktop.left + (desktop.right - desktop.left - width) / 2,
                        desktop.top + (desktop.bottom - desktop.top - height) / 2, width,
                        height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) ThrowIfFailed(HRESULT_FROM_WIN32(GetLastError()));
    MakeButton(kExportButton, kExportCaption, kExportId);
    MakeButton(kImportButton, kImportCaption, kImportId);
  }

  ~Win32Form() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    for (HFONT font : {regular_, bold_, hover_font_, credit_font_}) DeleteObject(font);
    background_.reset();
    if (stream_ != nullptr) stream_->Release();
  }

  // Shows the form and runs its loop until it is closed.
  void ShowModal() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(GetDlgItem(hwnd_, kExportId));
    MSG message;
    while (!closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (!IsDialogMessageW(hwnd_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  bool Execute(TOpenDialog& picker) override {
    ComRef<IFileOpenDialog> dialog;
    ThrowIfFailed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)));
    // "name|pattern|name|pattern" as pairs of the shell's filter.
    std::vector<std::wstring> parts;
    const std::wstring filter = Widen(picker.Filter);
    for (size_t start = 0; start <= filter.size();) {
      const size_t bar = std::min(filter.find(L'|', start), filter.size());
      parts.push_back(filter.substr(start, bar - start));
      start = bar + 1;
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      specs.push_back({parts[i].c_str(), parts[i + 1].c_str()});
    }
    if (!specs.empty())
      dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    dialog->SetTitle(Widen(picker.Title).c_str());
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // A typed name of a file that does not exist is accepted.
    dialog->SetOptions((options & ~FOS_FILEMUSTEXIST) | FOS_NOCHANGEDIR);
    if (!picker.FileName.empty()) dialog->SetFileName(Widen(picker.FileName).c_str());
    const HRESULT shown = dialog->Show(hwnd_);
    if (Cancelled(shown)) return false;
    ThrowIfFailed(shown);
    ComRef<IShellItem> item;
    ThrowIfFailed(dialog->GetResult(&item));
    picker.FileName = ItemPath(item.get(), false);
    return true;
  }

  bool Execute(TSelectFolderDialog& picker) override {
    ComRef<IFileOpenDialog> dialog;
    ThrowIfFailed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_NOCHANGEDIR);
    dialog->SetTitle(Widen(picker.Title).c_str());
    const HRESULT shown = dialog->Show(hwnd_);
    if (Cancelled(shown)) return false;
    ThrowIfFailed(shown);
    ComRef<IShellItem> item;
    ThrowIfFailed(dialog->GetResult(&item));
    picker.Directory = ItemPath(item.get(), true);
    return true;
  }

  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }

  void Close() override {
    closed_ = true;
    ShowWindow(hwnd_, SW_HIDE);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }

  bool Visible() const override { return IsWindowVisible(hwnd_) != 0; }

  void ShellOpen(const std::string& target) override {
    ShellExecuteW(hwnd_, L"open", Widen(target).c_str(), nullptr, nullptr, 0);
  }

  void SetLinkStyle(TLinkStyle style) override {
    const bool hover = style == TLinkStyle::kBoldItalicUnderlined;
    if (hover == hover_) return;
    RECT before = LinkBounds();
    hover_ = hover;
    RECT after = LinkBounds();
    InvalidateRect(hwnd_, &before, FALSE);
    InvalidateRect(hwnd_, &after, FALSE);
  }

  void ShowErrorBox(const std::string& text) override {
    MessageBoxW(Visible() ? hwnd_ : nullptr, Widen(text).c_str(), Widen(caption_).c_str(),
                MB_ICONSTOP | MB_OK);
  }

 private:
  int Scale(int value) const { return MulDiv(value, dpi_, 96); }

  HFONT MakeFont(int height, int weight, bool italic, bool underline) const {
    return CreateFontW(Scale(height), 0, 0, 0, weight, italic, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       Widen(kFontName).c_str());
  }

  // Label2 keeps its designed size: where the system's font is wider than
  // Tahoma, the text is set smaller until it fits.
  HFONT FitCreditFont() const {
    const std::wstring text = Widen(CreditCaption());
    HDC dc = GetDC(nullptr);
    HFONT font = nullptr;
    for (int height = kFontHeight;; ++height) {
      font = MakeFont(height, FW_BOLD, false, false);
      HGDIOBJ old = SelectObject(dc, font);
      SIZE size{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      SelectObject(dc, old);
      if (size.cx <= Scale(kLabel2.width) || height >= -6) break;
      DeleteObject(font);
    }
    ReleaseDC(nullptr, dc);
    return font;
  }

  void MakeButton(const TBounds& bounds, const char* caption, int id) {
    HWND button = CreateWindowExW(0, L"BUTTON", Widen(caption).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  Scale(bounds.left), Scale(bounds.top),
                                  Scale(bounds.width), Scale(bounds.height), hwnd_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(regular_), TRUE);
  }

  void LoadBackground() {
    HRSRC resource =
        FindResourceW(nullptr, MAKEINTRESOURCEW(kBackgroundResource), RT_RCDATA);
    HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return;
    stream_ = SHCreateMemStream(static_cast<const BYTE*>(bytes),
                                SizeofResource(nullptr, resource));
    if (stream_ != nullptr) background_.reset(Gdiplus::Bitmap::FromStream(stream_));
  }

  // lbl_Kesmo sizes itself to its text in the font of the moment.
  RECT LinkBounds() const {
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, hover_ ? hover_font_ : bold_);
    const std::wstring text = Widen(LinkCaption());
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return RECT{Scale(kLinkLeft), Scale(kLinkTop), Scale(kLinkLeft) + size.cx,
                Scale(kLinkTop) + size.cy};
  }

  bool OverLink(LPARAM position) const {
    const POINT point = {static_cast<short>(LOWORD(position)),
                         static_cast<short>(HIWORD(position))};
    const RECT link = LinkBounds();
    return PtInRect(&link, point) != 0;
  }

  void DrawLabel(HDC dc, const RECT& bounds, const std::string& text, HFONT font,
                 COLORREF color) const {
    FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    RECT area = bounds;
    const std::wstring wide = Widen(text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }

  void Paint(HDC dc) {
    if (background_ != nullptr) {
      // Image1: the picture at its own size (scaled only with the screen's
      // pixels per inch).
      Gdiplus::Graphics graphics(dc);
      graphics.DrawImage(background_.get(), Scale(kImage1.left), Scale(kImage1.top),
                         Scale(kImage1.width), Scale(kImage1.height));
    }
    const RECT credit = {Scale(kLabel2.left), Scale(kLabel2.top),
                         Scale(kLabel2.left + kLabel2.width),
                         Scale(kLabel2.top + kLabel2.height)};
    DrawLabel(dc, credit, CreditCaption(), credit_font_, RGB(255, 255, 255));
    DrawLabel(dc, LinkBounds(), LinkCaption(), hover_ ? hover_font_ : bold_,
              static_cast<COLORREF>(kLinkColor));
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd_, &paint);
        Paint(dc);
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
        if (OverLink(lparam)) {
          if (!tracking_) {
            TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd_, 0};
            tracking_ = TrackMouseEvent(&track) != 0;
          }
          form_.Dispatch(&TVisualOption::lbl_KesmoMouseMove);
        } else if (hover_) {
          form_.Dispatch(&TVisualOption::lbl_KesmoMouseLeave);
        }
        return 0;
      case WM_MOUSELEAVE:
        tracking_ = false;
        if (hover_) form_.Dispatch(&TVisualOption::lbl_KesmoMouseLeave);
        return 0;
      case WM_SETCURSOR: {
        POINT point;
        GetCursorPos(&point);
        ScreenToClient(hwnd_, &point);
        const RECT link = LinkBounds();
        if (LOWORD(lparam) == HTCLIENT && PtInRect(&link, point)) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
        break;
      }
      case WM_LBUTTONDOWN:
        if (OverLink(lparam)) link_pressed_ = true;
        return 0;
      case WM_LBUTTONUP:
        if (link_pressed_ && OverLink(lparam)) {
          link_pressed_ = false;
          form_.Dispatch(&TVisualOption::lbl_KesmoClick);
        }
        link_pressed_ = false;
        return 0;
      case WM_CLOSE:
        Close();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      static_cast<Win32Form*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return form->Handle(message, wparam, lparam);
  }

  // The item's file-system path; a folder without one gives its display name.
  static std::string ItemPath(IShellItem* item, bool display_name_fallback) {
    PWSTR path = nullptr;
    HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(result) && display_name_fallback) {
      result = item->GetDisplayName(SIGDN_NORMALDISPLAY, &path);
    }
    ThrowIfFailed(result);
    std::string text = Narrow(path);
    CoTaskMemFree(path);
    return text;
  }

  Libraries libraries_;
  std::string caption_;
  TVisualOption form_;
  int dpi_ = 96;
  HWND hwnd_ = nullptr;
  HFONT regular_ = nullptr;
  HFONT bold_ = nullptr;
  HFONT hover_font_ = nullptr;
  HFONT credit_font_ = nullptr;
  IStream* stream_ = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> background_;
  bool hover_ = false;
  bool tracking_ = false;
  bool link_pressed_ = false;
  bool closed_ = false;
};

}  // namespace

void ShowLauncher(const std::string& caption) {
  auto form = std::make_unique<Win32Form>(caption);
  form->ShowModal();
}

}  // namespace Dialog
