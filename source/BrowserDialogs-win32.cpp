#include "BrowserDialogs-win32.h"

#include <commctrl.h>

namespace Browser {

namespace {

constexpr wchar_t kProgressClass[] = L"KorvalisPodToolProgress";
constexpr int kCancelId = 1;

}  // namespace

TOutcome TProgressWindow::Run(HWND owner) {
  using Platform::Widen;
  using Shell::Px;
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &TProgressWindow::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kProgressClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  TJobState state = model_.Poll();
  RECT frame = {0, 0, Px(420), Px(110)};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT around;
  GetWindowRect(owner, &around);
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Widen(state.title).c_str(),
                          style, (around.left + around.right - w) / 2,
                          (around.top + around.bottom - h) / 2, w, h, owner, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  auto control = [&](const wchar_t* cls, const wchar_t* text, DWORD style_bits, int x,
                     int y, int cw, int ch, int id) {
    HWND made = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style_bits, Px(x),
                                Px(y), Px(cw), Px(ch), hwnd_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(Shell::MessageFont()), TRUE);
    return made;
  };
  HWND current = control(L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, 10, 10, 400, 20, 0);
  HWND bar = control(PROGRESS_CLASSW, L"", 0, 10, 38, 400, 20, 0);
  SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
  control(L"BUTTON", L"Cancel", WS_TABSTOP | BS_DEFPUSHBUTTON, 310, 72, 100, 28,
          kCancelId);
  EnableWindow(owner, FALSE);
  ::ShowWindow(hwnd_, SW_SHOW);
  TOutcome outcome;
  for (;;) {
    state = model_.Poll(&outcome);
    if (!state.running) break;
    SetWindowTextW(current, Widen(state.current).c_str());
    SendMessageW(
        bar, PBM_SETPOS,
        state.total == 0 ? 0 : static_cast<WPARAM>(state.done * 1000 / state.total), 0);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(hwnd_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  EnableWindow(owner, TRUE);
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  SetForegroundWindow(owner);
  return outcome;
}

void TProgressWindow::AskCancel() {
  if (Shell::Ask(hwnd_, kProgramName, "Cancel the work under way?",
                 {"&Cancel it", "&Go on"}) == 0)
    model_.Cancel();
}

LRESULT CALLBACK TProgressWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* window =
      reinterpret_cast<TProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window != nullptr) {
    if (message == WM_COMMAND && LOWORD(wparam) == kCancelId) {
      window->model_.Cancel();
      return 0;
    }
    if (message == WM_CLOSE) {
      window->AskCancel();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace Browser
