/*
 * Wraps the Windows calls behind the program's windows: pickers, message boxes, fonts, scaling and
 * window classes. Captions and texts come in as narrow strings and are widened on the way, and
 * picked paths go back narrowed. A picker is created, set up and shown, then its result is read
 * through ItemPath. COM must be initialised on the calling thread first, as TLibraries does.
 */
#include "Shell-win32.h"

#include <commctrl.h>

namespace Shell {

using Platform::Widen;

void ThrowIfFailed(HRESULT result) {
  if (FAILED(result))
    throw Platform::EOSError(Platform::SysErrorMessage(static_cast<int>(result)));
}

bool Cancelled(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_CANCELLED); }

std::string ItemPath(IShellItem* item, bool display_name_fallback) {
  PWSTR path = nullptr;
  HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result) && display_name_fallback) {
    result = item->GetDisplayName(SIGDN_NORMALDISPLAY, &path);
  }
  ThrowIfFailed(result);
  std::string text = Platform::Narrow(path);
  // The shell allocated this text, and the caller has to free it with the COM allocator once it is
  // copied.
  CoTaskMemFree(path);
  return text;
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int background) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be a system colour's index plus one, which keeps colour 0 apart from a null
  // brush: COLOR_BTNFACE, 15, is passed as 16.
  window_class.hbrBackground =
      reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
  window_class.lpszClassName = name;
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  RegisterClassExW(&window_class);
}

int Px(int value) {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    const int found = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return found;
  }();
  // The screen's density is read once per run. At 144 pixels per inch, Px(10) is 10 * 144 / 96 =
  // 15; MulDiv rounds to the nearest.
  return MulDiv(value, dpi, 96);
}

HFONT MessageFont() {
  // Made at the first call and shared by all callers, so none of them may delete the handle.
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }();
  return font;
}

HFONT FixedFont() {
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW fixed = metrics.lfMessageFont;
    // Height and weight stay those of the message font. Pitch and family guide the system's choice
    // of another font where the named face is absent.
    fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpynW(fixed.lfFaceName, L"Consolas", LF_FACESIZE);
    return CreateFontIndirectW(&fixed);
  }();
  return font;
}

std::wstring ForEdit(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    // The text must come with bare line feeds: "a\nb" becomes "a\r\nb", but an existing "\r\n"
    // would gain a second "\r".
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Widen(crlf);
}

int Ask(HWND owner, const std::string& caption, const std::string& text,
        const std::vector<std::string>& answers) {
  // The buttons point into these strings, so the list is filled before any pointer is taken and
  // outlives the dialog.
  std::vector<std::wstring> labels;
  for (const std::string& answer : answers) labels.push_back(Widen(answer));
  std::vector<TASKDIALOG_BUTTON> buttons;
  // Ids start at 1000 to stay clear of the system's own, such as IDCANCEL (2); the third answer
  // gets 1002.
  for (size_t k = 0; k < labels.size(); ++k)
    buttons.push_back({static_cast<int>(1000 + k), labels[k].c_str()});
  const std::wstring title = Widen(caption);
  const std::wstring content = Widen(text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = 1000;
  int pressed = 0;
  // Without a task dialog, a message box asks with its own button labels. Of three answers, Yes
  // gives 0, No 1 and Cancel 2; of two, OK gives 0 and Cancel 1.
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    const int answer = MessageBoxW(owner, content.c_str(), title.c_str(),
                                   answers.size() > 2 ? MB_YESNOCANCEL : MB_OKCANCEL);
    return answer == IDYES || answer == IDOK ? 0
           : answer == IDNO                  ? 1
                                             : int(answers.size()) - 1;
  }
  // Escape or closing the dialog gives IDCANCEL, which lies below the answers' ids and counts as
  // the last answer.
  if (pressed < 1000) return static_cast<int>(answers.size()) - 1;
  return pressed - 1000;
}

void Alert(HWND owner, const std::string& caption, const std::string& text) {
  MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), MB_ICONSTOP | MB_OK);
}

void Inform(HWND owner, const std::string& caption, const std::string& text) {
  MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), MB_ICONINFORMATION | MB_OK);
}

void PodFilter(IFileDialog& dialog) {
  const COMDLG_FILTERSPEC specs[] = {{L"POD Files (*.pod)", L"*.pod"},
                                     {L"All Files", L"*.*"}};
  dialog.SetFileTypes(2, specs);
}

std::vector<std::string> PickFiles(HWND owner, const std::string& title) {
  TComRef<IFileOpenDialog> dialog;
  ThrowIfFailed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)));
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_NOCHANGEDIR);
  dialog->SetTitle(Widen(title).c_str());
  const HRESULT shown = dialog->Show(owner);
  // A cancel is itself a failed HRESULT, so it has to be tested before ThrowIfFailed.
  if (Cancelled(shown)) return {};
  ThrowIfFailed(shown);
  TComRef<IShellItemArray> items;
  ThrowIfFailed(dialog->GetResults(&items));
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD k = 0; k < count; ++k) {
    // A fresh reference for each item, because TComRef's operator& does not release what it
    // already holds. An item that cannot be fetched is left out, while one without a file-system
    // path raises.
    TComRef<IShellItem> item;
    if (SUCCEEDED(items->GetItemAt(k, &item)))
      paths.push_back(ItemPath(item.get(), false));
  }
  return paths;
}

std::string PickSavePath(HWND owner, const std::string& title) {
  TComRef<IFileSaveDialog> dialog;
  ThrowIfFailed(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog)));
  dialog->SetTitle(Widen(title).c_str());
  PodFilter(*dialog.get());
  // Given without its dot; the dialog adds it to a name typed without an extension, so "a" becomes
  // "a.pod".
  dialog->SetDefaultExtension(L"pod");
  const HRESULT shown = dialog->Show(owner);
  if (Cancelled(shown)) return "";
  ThrowIfFailed(shown);
  TComRef<IShellItem> item;
  ThrowIfFailed(dialog->GetResult(&item));
  return ItemPath(item.get(), false);
}

}  // namespace Shell
