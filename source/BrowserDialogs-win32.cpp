/*
 * Runs a job behind a progress window, and asks for a line of text in a dialog built in memory.
 * Run disables the owner, then polls the model and handles messages in turn on the calling thread
 * until the job ends. Its window procedure reaches the object through the window's user data, and
 * cancelling only tells the model, so the loop still ends by a poll. AskText shares one structure
 * with its dialog procedure, which fills the controls from it and writes the text back on OK.
 */
#include "BrowserDialogs-win32.h"

#include <commctrl.h>

#include <vector>

namespace Browser {

namespace {

constexpr wchar_t kProgressClass[] = L"KorvalisPodToolProgress";
constexpr int kCancelId = 1;

}  // namespace

TOutcome TProgressWindow::Run(HWND owner) {
  using Platform::Widen;
  using Shell::Px;
  // A static's initializer runs once, so later jobs reuse the class; registering the same name
  // twice would fail.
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
  // This is the inside size; AdjustWindowRectEx grows it by the frame and may make left and top
  // negative, so width and height are taken as differences.
  RECT frame = {0, 0, Px(420), Px(110)};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT around;
  GetWindowRect(owner, &around);
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  // Centred over the owner: one from 100 to 1100 and a width of 440 give (1200 - 440) / 2 = 380,
  // which leaves 280 on both sides.
  hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Widen(state.title).c_str(),
                          style, (around.left + around.right - w) / 2,
                          (around.top + around.bottom - h) / 2, w, h, owner, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // Messages sent during creation come before this, and WindowProc leaves those to the default
  // handling.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // For a child window the menu argument carries its id, which comes back in WM_COMMAND.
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
  // With the owner disabled the window is modal: no mouse or keyboard input reaches the owner
  // while the job runs.
  EnableWindow(owner, FALSE);
  ::ShowWindow(hwnd_, SW_SHOW);
  TOutcome outcome;
  for (;;) {
    // The poll that finds the job ended also fills the outcome, so the loop leaves before drawing
    // that state.
    state = model_.Poll(&outcome);
    if (!state.running) break;
    SetWindowTextW(current, Widen(state.current).c_str());
    SendMessageW(
        bar, PBM_SETPOS,
        state.total == 0 ? 0 : static_cast<WPARAM>(state.done * 1000 / state.total), 0);
    MSG message;
    // Takes what is queued without blocking, so a quiet queue does not hold up the next poll.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Gives this plain window the keys of a dialog, such as Tab; what it handles must not be
      // dispatched again.
      if (!IsDialogMessageW(hwnd_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    // Sleeps until input comes or 50 ms pass, so progress is drawn without a busy loop.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  // Enabled before the window goes: with its owner still disabled, Windows would activate some
  // other window.
  EnableWindow(owner, TRUE);
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  SetForegroundWindow(owner);
  return outcome;
}

// Called from within Run's message handling, so the bar is not updated until the question is
// answered.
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
    // Handled here because the default for WM_CLOSE destroys the window, which Run still uses.
    if (message == WM_CLOSE) {
      window->AskCancel();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

namespace {

// The text dialog's parts, and what it gives back.
constexpr int kPromptId = 100;
constexpr int kTextId = 101;
// Lives on AskText's stack while the dialog is open; text holds the starting text, and the typed
// one after OK.
struct TTextDialog {
  std::wstring prompt;
  std::wstring text;
};

INT_PTR CALLBACK TextDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_INITDIALOG stores it, as some messages arrive earlier.
  auto* asked = reinterpret_cast<TTextDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      asked = reinterpret_cast<TTextDialog*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetDlgItemTextW(dialog, kPromptId, asked->prompt.c_str());
      SetDlgItemTextW(dialog, kTextId, asked->text.c_str());
      // Selects the whole text, so typing replaces it.
      SendDlgItemMessageW(dialog, kTextId, EM_SETSEL, 0, -1);
      SetFocus(GetDlgItem(dialog, kTextId));
      return FALSE;  // (the focus is set)
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        const int length = GetWindowTextLengthW(GetDlgItem(dialog, kTextId));
        // Room for the ending zero, which the call writes and the resize drops: "abc" has length
        // 3, gets 4 characters and ends with 3.
        asked->text.assign(static_cast<size_t>(length) + 1, L'\0');
        GetDlgItemTextW(dialog, kTextId, asked->text.data(), length + 1);
        asked->text.resize(static_cast<size_t>(length));
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Escape and the close box arrive here too, sent by the dialog manager as IDCANCEL.
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

// An empty result means a cancel or an empty text confirmed with OK; callers cannot tell them
// apart.
std::string AskText(HWND owner, const std::string& title, const std::string& prompt,
                    const std::string& text) {
  // The dialog's template, made in memory: a prompt, an edit box, OK and
  // Cancel, in the message font (dialog units).
  std::vector<WORD> t;
  auto words = [&](const std::wstring& s) {
    for (const wchar_t c : s) t.push_back(static_cast<WORD>(c));
    t.push_back(0);
  };
  // The low word goes first, as a DWORD lies in memory on Windows.
  auto dword = [&](DWORD value) {
    t.push_back(LOWORD(value));
    t.push_back(HIWORD(value));
  };
  // Each item must start on a DWORD boundary: after 27 words one more is added, after 28 none.
  auto align = [&] {
    if (t.size() % 2 != 0) t.push_back(0);
  };
  dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  dword(0);
  // Must equal the number of item calls below, since the dialog manager reads that many.
  t.push_back(4);  // items
  t.push_back(0), t.push_back(0), t.push_back(240), t.push_back(70);
  t.push_back(0);  // no menu
  t.push_back(0);  // the standard class
  words(Platform::Widen(title));
  // The point size and font name are present because of DS_SETFONT; without that flag they would
  // be read as the first item.
  t.push_back(9);
  words(L"Segoe UI");
  auto item = [&](DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind,
                  const std::wstring& caption) {
    align();
    dword(WS_CHILD | WS_VISIBLE | style);
    dword(0);
    t.push_back(static_cast<WORD>(x)), t.push_back(static_cast<WORD>(y));
    t.push_back(static_cast<WORD>(cx)), t.push_back(static_cast<WORD>(cy));
    t.push_back(id);
    // 0xFFFF says that a predefined class follows by number: 0x0080 a button, 0x0081 an edit box,
    // 0x0082 a static text.
    t.push_back(0xFFFF), t.push_back(kind);
    words(caption);
    t.push_back(0);  // no creation data
  };
  item(SS_LEFT, 7, 7, 226, 10, kPromptId, 0x0082, L"");
  item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 20, 226, 13, kTextId, 0x0081, L"");
  item(WS_TABSTOP | BS_DEFPUSHBUTTON, 129, 45, 50, 14, IDOK, 0x0080, L"OK");
  item(WS_TABSTOP | BS_PUSHBUTTON, 183, 45, 50, 14, IDCANCEL, 0x0080, L"Cancel");
  TTextDialog asked{Platform::Widen(prompt), Platform::Widen(text)};
  // Returns only once the dialog has ended, so the template and asked outlive it. A dialog that
  // could not be made does not give IDOK, and so counts as cancelled.
  const INT_PTR answer = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(t.data()), owner,
      TextDialogProc, reinterpret_cast<LPARAM>(&asked));
  return answer == IDOK ? Platform::Narrow(asked.text) : std::string();
}

}  // namespace Browser
