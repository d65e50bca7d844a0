// The browse window on Windows, with the common controls (tree view, virtual
// list view, status bar, menus and accelerators) and GDI+ for pictures: a
// thin view of TModel.
#include "Shell-win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Browser.h"
#include "BrowserController.h"
#include "BrowserDialogs-win32.h"
#include "Platform.h"

namespace Browser {

namespace {

using namespace Shell;
using Platform::Narrow;
using Platform::Widen;

constexpr wchar_t kWindowClass[] = L"KorvalisPodToolBrowser";
constexpr wchar_t kPictureClass[] = L"KorvalisPodToolPicture";

// Menu commands and child windows.
enum : int {
  kOpen = 100,
  kCloseArchive,
  kSave,
  kSaveAs,
  kExtract,
  kTest,
  kExit,
  kUndo,
  kSelectAll,
  kOpenEntry,
  kRemove,
  kRename,
  kReplace,
  kAdd,
  kFilterFocus,
  kAbout,
  kCopyName,
  kUp,
  kProperties,
  kFind,
  kShowDamaged,
  kPlay,
  kFilterId = 200,
  kToolbarId,
  kPathId,
  kTreeId,
  kListId,
  kStatusId,
  kTextId,
  kPlayId,
};
constexpr UINT kSelectionChanged = WM_APP + 1;
constexpr UINT kShowAgain = WM_APP + 2;
constexpr UINT kPreviewReady = WM_APP + 3;

int Ask(HWND owner, const std::string& text, const std::vector<std::string>& answers) {
  return Shell::Ask(owner, kProgramName, text, answers);
}

void Alert(HWND owner, const std::string& text) {
  Shell::Alert(owner, kProgramName, text);
}

class TWindow : public TView {
 public:
  explicit TWindow(unsigned workers) : model_(workers) {
    INITCOMMONCONTROLSEX controls{
        sizeof controls, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                             ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    RegisterClasses();
    hwnd_ = CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, Widen(kProgramName).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                            CW_USEDEFAULT, Px(980), Px(640), nullptr, MakeMenus(),
                            GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) ThrowIfFailed(HRESULT_FROM_WIN32(GetLastError()));
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    auto child = [&](DWORD ex, const wchar_t* cls, DWORD style, int id) {
      HWND made = CreateWindowExW(
          ex, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd_,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
      SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), TRUE);
      return made;
    };
    // The toolbar: the commands used most, as text buttons.
    toolbar_ = child(0, TOOLBARCLASSNAMEW,
                     TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_TOP, kToolbarId);
    SendMessageW(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    SendMessageW(toolbar_, TB_SETIMAGELIST, 0, 0);
    std::vector<TBBUTTON> buttons;
    for (const auto& [id, text] : {std::pair{kOpen, L"Open"}, std::pair{kSave, L"Save"},
                                   std::pair{kExtract, L"Extract"}, std::pair{kAdd, L"Add"},
                                   std::pair{kRemove, L"Remove"}, std::pair{kTest, L"Test"}}) {
      TBBUTTON button{};
      button.iBitmap = I_IMAGENONE;
      button.idCommand = id;
      button.fsState = TBSTATE_ENABLED;
      button.fsStyle = BTNS_AUTOSIZE | BTNS_SHOWTEXT | BTNS_BUTTON;
      button.iString = reinterpret_cast<INT_PTR>(text);
      buttons.push_back(button);
    }
    SendMessageW(toolbar_, TB_ADDBUTTONSW, buttons.size(),
                 reinterpret_cast<LPARAM>(buttons.data()));
    SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
    filter_label_ = child(0, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0);
    SetWindowTextW(filter_label_, L"Filter:");
    filter_ = child(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId);
    // The path bar: where the list is; Enter on a path typed goes there.
    path_label_ = child(0, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0);
    SetWindowTextW(path_label_, L"Folder:");
    path_ = child(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, kPathId);
    tree_ = child(
        WS_EX_CLIENTEDGE, WC_TREEVIEWW,
        WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
        kTreeId);
    list_ = child(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW,
        WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS,
        kListId);
    ListView_SetExtendedListViewStyle(list_,
                                      LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
    const int widths[kColumns] = {196, 64, 64, 56, 72};
    for (int c = 0; c < kColumns; ++c) {
      const std::wstring title = Widen(ColumnTitle(static_cast<TColumn>(c)));
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      column.fmt = c == 1 || c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      column.cx = Px(widths[c]);
      column.pszText = const_cast<wchar_t*>(title.c_str());
      ListView_InsertColumn(list_, c, &column);
    }
    // Text and hex in a fixed-width font, lines never wrapped.
    text_ = child(WS_EX_CLIENTEDGE, L"EDIT",
                  ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | ES_AUTOVSCROLL |
                      ES_AUTOHSCROLL,
                  kTextId);
    SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(FixedFont()), TRUE);
    // A sound's Play and Stop, below its line.
    play_ = child(0, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kPlayId);
    SetWindowTextW(play_, L"Play");
    ::ShowWindow(play_, SW_HIDE);
    picture_ = child(WS_EX_CLIENTEDGE, kPictureClass, 0, 0);
    SetWindowLongPtrW(picture_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::ShowWindow(picture_, SW_HIDE);
    status_ = child(0, STATUSCLASSNAMEW, SBARS_SIZEGRIP, kStatusId);
    ACCEL global[] = {
        {FCONTROL | FVIRTKEY, 'O', kOpen},
        {FCONTROL | FVIRTKEY, 'W', kCloseArchive},
        {FCONTROL | FVIRTKEY, 'S', kSave},
        {FCONTROL | FSHIFT | FVIRTKEY, 'S', kSaveAs},
        {FCONTROL | FVIRTKEY, 'T', kTest},
        {FCONTROL | FVIRTKEY, 'F', kFilterFocus},
        {FCONTROL | FVIRTKEY, 'R', kReplace},
        {FALT | FVIRTKEY, VK_UP, kUp},
        {FCONTROL | FVIRTKEY, 'P', kPlay},
        {FCONTROL | FSHIFT | FVIRTKEY, 'F', kFind},
    };
    ACCEL entries[] = {
        {FCONTROL | FVIRTKEY, 'A', kSelectAll},
        {FCONTROL | FVIRTKEY, 'E', kExtract},
        {FCONTROL | FVIRTKEY, 'Z', kUndo},
        {FVIRTKEY, VK_DELETE, kRemove},
        {FVIRTKEY, VK_F2, kRename},
        {FVIRTKEY, VK_INSERT, kAdd},
        {FVIRTKEY, VK_RETURN, kOpenEntry},
        {FVIRTKEY, VK_BACK, kUp},
        {FCONTROL | FVIRTKEY, 'C', kCopyName},
        {FALT | FVIRTKEY, VK_RETURN, kProperties},
    };
    global_keys_ = CreateAcceleratorTableW(global, static_cast<int>(std::size(global)));
    entry_keys_ = CreateAcceleratorTableW(entries, static_cast<int>(std::size(entries)));
    SetTimer(hwnd_, 1, 1000, nullptr);
    Layout();
    Show();
  }

  ~TWindow() {
    // No preview may wake the window once it is gone.
    model_.StopPreview();
    DestroyAcceleratorTable(global_keys_);
    DestroyAcceleratorTable(entry_keys_);
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }

  void Start(const std::string& path) {
    controller_.Dispatch([&] { controller_.Start(path); });
  }

  // Shows the window and runs its loop until it is closed.
  void Run(const std::string& path) {
    ::ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    Start(path);
    SetFocus(list_);
    MSG message;
    while (!closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
  }

 private:
  void Dispatch(MSG& message) {
    // Enter in the filter moves to the list; the entries' keys work where no
    // text is being typed, the others everywhere.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        message.hwnd == filter_) {
      FocusList();
      return;
    }
    // Escape in the filter empties it; Enter in the path bar goes there.
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
        message.hwnd == filter_) {
      SetWindowTextW(filter_, L"");
      return;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && message.hwnd == path_) {
      wchar_t text[4096];
      GetWindowTextW(path_, text, 4096);
      const std::string path = Narrow(text);
      controller_.Dispatch([&] { controller_.OnGoTo(path); });
      return;
    }
    const HWND focus = GetFocus();
    const bool typing = focus == filter_ || focus == path_ ||
                        (focus != nullptr && GetParent(focus) == list_);
    // Tab: the tree, the filter, the list, the preview, the path bar (Shift:
    // the other way); not while a name is edited in the list.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
        (GetKeyState(VK_CONTROL) & 0x8000) == 0 &&
        !(focus != nullptr && GetParent(focus) == list_)) {
      const HWND order[] = {tree_, filter_, list_, text_, path_};
      const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      int at = 0;
      for (int k = 0; k < 5; ++k)
        if (order[k] == focus) at = k;
      for (int step = 1; step <= 5; ++step) {
        const HWND next = order[(at + (back ? 5 - step : step)) % 5];
        if (IsWindowVisible(next)) {
          SetFocus(next);
          break;
        }
      }
      return;
    }
    if (!typing && TranslateAcceleratorW(hwnd_, entry_keys_, &message)) return;
    if (TranslateAcceleratorW(hwnd_, global_keys_, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  static HMENU MakeMenus() {
    HMENU bar = CreateMenu();
    auto menu = [&](const wchar_t* title,
                    std::initializer_list<std::pair<int, const wchar_t*>> items) {
      HMENU popup = CreatePopupMenu();
      for (const auto& [id, text] : items) {
        if (id == 0)
          AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        else
          AppendMenuW(popup, MF_STRING, id, text);
      }
      AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title);
    };
    menu(L"&File", {{kOpen, L"&Open...\tCtrl+O"},
                    {kCloseArchive, L"&Close\tCtrl+W"},
                    {0, nullptr},
                    {kSave, L"&Save\tCtrl+S"},
                    {kSaveAs, L"Save &As...\tCtrl+Shift+S"},
                    {0, nullptr},
                    {kExtract, L"&Extract...\tCtrl+E"},
                    {kTest, L"&Test\tCtrl+T"},
                    {0, nullptr},
                    {kExit, L"E&xit"}});
    menu(L"&Edit", {{kUndo, L"&Undo\tCtrl+Z"},
                    {kFind, L"&Find in Entries...\tCtrl+Shift+F"},
                    {kSelectAll, L"Select &All\tCtrl+A"},
                    {0, nullptr},
                    {kOpenEntry, L"&Open Entry\tEnter"},
                    {kCopyName, L"&Copy Name\tCtrl+C"},
                    {kRemove, L"&Remove\tDel"},
                    {kRename, L"Re&name\tF2"},
                    {kReplace, L"&Replace...\tCtrl+R"},
                    {kAdd, L"A&dd Files...\tIns"},
                    {kProperties, L"&Properties\tAlt+Enter"}});
    menu(L"&View", {{kUp, L"&Up\tAlt+Up"},
                    {kFilterFocus, L"&Filter\tCtrl+F"},
                    {kShowDamaged, L"&Damaged Entries"},
                    {kPlay, L"&Play or Stop\tCtrl+P"}});
    menu(L"&Help", {{kAbout, L"&About"}});
    return bar;
  }

  static void RegisterClasses() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &TWindow::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    RegisterClassExW(&window_class);
    window_class.lpfnWndProc = &TWindow::PictureProc;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kPictureClass;
    RegisterClassExW(&window_class);
  }

  void Layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    SendMessageW(status_, WM_SIZE, 0, 0);
    RECT status;
    GetWindowRect(status_, &status);
    SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
    RECT tools;
    GetWindowRect(toolbar_, &tools);
    const int below = tools.bottom - tools.top;
    const int width = client.right;
    const int bottom = client.bottom - (status.bottom - status.top);
    const int top = below + Px(32);
    MoveWindow(path_label_, Px(6), below + Px(5), Px(46), Px(22), TRUE);
    MoveWindow(path_, Px(54), below + Px(5), Px(260), Px(22), TRUE);
    MoveWindow(filter_label_, Px(324), below + Px(5), Px(40), Px(22), TRUE);
    MoveWindow(filter_, Px(366), below + Px(5), Px(300), Px(22), TRUE);
    const int tree = Px(220);
    const int preview = std::min(Px(280), width / 3);
    MoveWindow(tree_, 0, top, tree, bottom - top, TRUE);
    MoveWindow(list_, tree, top, width - tree - preview, bottom - top, TRUE);
    const int button = sound_shown_ ? Px(34) : 0;
    MoveWindow(text_, width - preview, top, preview, bottom - top - button, TRUE);
    MoveWindow(play_, width - preview + Px(4), bottom - Px(30), Px(80), Px(26), TRUE);
    MoveWindow(picture_, width - preview, top, preview, bottom - top, TRUE);
  }

  // Everything shown, from the model.
  void Show() {
    SetWindowTextW(hwnd_, Widen(model_.Title()).c_str());
    // An archive opened goes to the system's recent documents.
    if (model_.IsOpen() && model_.Path() != recent_) {
      recent_ = model_.Path();
      AddToRecentDocuments(Platform::ExpandFileName(recent_));
    }
    filling_ = true;
    TreeView_DeleteAllItems(tree_);
    // The root, then each folder after its parent and the siblings before
    // it: the model's order, so that each is put at its parent's end.
    const std::vector<int> order =
        model_.IsOpen() ? model_.FoldersInOrder() : std::vector<int>{0};
    std::vector<HTREEITEM>& items = tree_items_;
    items.assign(order.size(), nullptr);
    for (const int f : order) {
      std::wstring label = f != 0 ? Widen(model_.FolderLabel(f))
                           : model_.IsOpen()
                               ? Widen(Platform::ConsoleSafe(model_.FileName()))
                                             : std::wstring(L"(no archive: File > Open)");
      TVINSERTSTRUCTW insert{};
      insert.hParent = f == 0 ? TVI_ROOT : items[model_.Folders()[f].parent];
      insert.hInsertAfter = TVI_LAST;
      insert.item.mask = TVIF_TEXT | TVIF_PARAM;
      insert.item.pszText = label.data();
      insert.item.lParam = static_cast<LPARAM>(f);
      items[f] = TreeView_InsertItem(tree_, &insert);
    }
    TreeView_Expand(tree_, items[0], TVE_EXPAND);
    if (model_.IsOpen()) TreeView_SelectItem(tree_, items[model_.ShownFolder()]);
    SetWindowTextW(path_, model_.IsOpen() ? Widen(model_.FolderPathText()).c_str() : L"");
    filling_ = false;
    Reload();
  }

  // The list, after the model's rows changed.
  void Reload() {
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(list_, static_cast<int>(model_.RowCount()), 0);
    InvalidateRect(list_, nullptr, TRUE);
    model_.ClearSelection();
    ShowStatus();
    controller_.ShowPreview({});
  }

  void ShowStatus() {
    std::string text = model_.StatusText();
    // After a test that found damage, a click shows the damaged entries.
    if (model_.DamagedEntries() != 0 && model_.Filter() != TModel::kDamagedFilter)
      text += " (click here to show them)";
    SetWindowTextW(status_, Widen(text).c_str());
    SetWindowTextW(hwnd_, Widen(model_.Title()).c_str());
  }

  void SyncSelection() {
    model_.ClearSelection();
    for (int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED); row != -1;
         row = ListView_GetNextItem(list_, row, LVNI_SELECTED)) {
      if (row < static_cast<int>(model_.RowCount())) model_.Select(row, true);
    }
  }

  void ShowPreview(const TPreview& preview) override {
    const bool sound = preview.kind == TPreview::TKind::kSound;
    if (sound != sound_shown_) {
      sound_shown_ = sound;
      ::ShowWindow(play_, sound ? SW_SHOW : SW_HIDE);
      Layout();
    }
    bitmap_.reset();
    pixels_.clear();
    picture_text_.clear();
    ::ShowWindow(picture_, SW_HIDE);
    ::ShowWindow(text_, SW_SHOW);
    if (preview.kind == TPreview::TKind::kImage) {
      // GDI+ paints the decoded pixels, in its own order (B, G, R, A).
      const TImage& image = preview.image;
      pixels_ = image.rgba;
      for (size_t at = 0; at + 3 < pixels_.size(); at += 4) std::swap(pixels_[at], pixels_[at + 2]);
      bitmap_ = std::make_unique<Gdiplus::Bitmap>(
          static_cast<INT>(image.pixel_width), static_cast<INT>(image.pixel_height),
          static_cast<INT>(image.pixel_width * 4), PixelFormat32bppARGB, pixels_.data());
      if (bitmap_->GetLastStatus() == Gdiplus::Ok) {
        picture_text_ = Widen(preview.text);
        ::ShowWindow(text_, SW_HIDE);
        ::ShowWindow(picture_, SW_SHOW);
        InvalidateRect(picture_, nullptr, TRUE);
        return;
      }
      bitmap_.reset();
    }
    SetWindowTextW(
        text_,
        ForEdit(preview.title.empty() ? preview.text : preview.title + "\n\n" + preview.text)
            .c_str());
  }
  void WakeForPreview() override { PostMessageW(hwnd_, kPreviewReady, 0, 0); }
  void ShowPlaying(bool playing) override {
    SetWindowTextW(play_, playing ? L"Stop" : L"Play");
  }

  void PreviewSelected() {
    SyncSelection();
    ShowStatus();
    controller_.ShowPreview(model_.SelectedItems());
  }

  void PaintPicture(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    if (bitmap_ != nullptr) {
      const double scale = std::min({1.0, double(area.right - 8) / bitmap_->GetWidth(),
                                     double(area.bottom - 40) / bitmap_->GetHeight()});
      const int w = std::max(1, int(bitmap_->GetWidth() * scale));
      const int h = std::max(1, int(bitmap_->GetHeight() * scale));
      Gdiplus::Graphics graphics(dc);
      graphics.DrawImage(bitmap_.get(), (area.right - w) / 2, 4, w, h);
      RECT below = {4, h + 8, area.right - 4, area.bottom};
      HGDIOBJ old = SelectObject(dc, MessageFont());
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, picture_text_.c_str(), -1, &below,
                DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
    }
    EndPaint(window, &paint);
  }

  // The list's own menu, at the mouse or (from the keyboard) at the list.
  void OnContextMenu(LPARAM at) {
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == static_cast<LPARAM>(-1)) {
      point = {8, 8};
      ClientToScreen(list_, &point);
    }
    HMENU menu = CreatePopupMenu();
    for (const auto& [id, text] : {std::pair{kOpenEntry, L"&Open Entry"},
                                   std::pair{kExtract, L"&Extract..."},
                                   std::pair{kReplace, L"&Replace..."},
                                   std::pair{kRename, L"Re&name"},
                                   std::pair{kRemove, L"&Remove"},
                                   std::pair{kCopyName, L"&Copy Name"},
                                   std::pair{kProperties, L"&Properties"}})
      AppendMenuW(menu, MF_STRING, id, text);
    const int id = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0,
                                  hwnd_, nullptr);
    DestroyMenu(menu);
    if (id != 0) OnCommand(id);
  }

  // Puts text on the clipboard, as Unicode text.
  void CopyText(const std::wstring& text) {
    if (!OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes); memory != nullptr) {
      if (void* at = GlobalLock(memory); at != nullptr) {
        std::memcpy(at, text.c_str(), bytes);
        GlobalUnlock(memory);
        // The clipboard owns the memory once it takes it.
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
      } else {
        GlobalFree(memory);
      }
    }
    CloseClipboard();
  }

  void OnCommand(int id) {
    controller_.Dispatch([&] { Command(id); });
  }

  void Command(int id) {
    switch (id) {
      case kOpen:
        controller_.OnOpen();
        return;
      case kCloseArchive:
        controller_.OnCloseArchive();
        return;
      case kSave:
        controller_.OnSave();
        return;
      case kSaveAs:
        controller_.OnSaveAs();
        return;
      case kExtract:
        SyncSelection();
        controller_.OnExtract();
        return;
      case kFind:
        controller_.OnFind();
        return;
      case kTest:
        controller_.OnTest();
        return;
      case kExit:
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
        return;
      case kUndo:
        controller_.OnUndo();
        return;
      case kSelectAll:
        ListView_SetItemState(list_, -1, LVIS_SELECTED, LVIS_SELECTED);
        PreviewSelected();
        return;
      case kOpenEntry: {
        const int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
        if (row >= 0 && ListView_GetNextItem(list_, row, LVNI_SELECTED) == -1)
          controller_.OnOpenRow(static_cast<size_t>(row));
        return;
      }
      case kUp:
        controller_.OnUp();
        return;
      case kRemove:
        SyncSelection();
        controller_.OnRemove();
        return;
      case kCopyName:
        SyncSelection();
        CopyText(Widen(controller_.NamesOf(model_.SelectedItems())));
        return;
      case kRename: {
        const int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
        if (row >= 0) {
          SetFocus(list_);
          ListView_EditLabel(list_, row);
        }
        return;
      }
      case kReplace: {
        SyncSelection();
        if (const uint32_t item = model_.SelectedItem(); item != TItem::kAdded)
          controller_.OnReplace(item);
        return;
      }
      case kAdd:
        controller_.OnAdd();
        return;
      case kProperties: {
        int row = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
        if (row < 0) row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
        if (row >= 0) controller_.OnProperties(static_cast<size_t>(row));
        return;
      }
      case kShowDamaged:
        controller_.OnShowDamaged();
        return;
      case kPlay:
        controller_.OnPlay();
        return;
      case kFilterFocus:
        SetFocus(filter_);
        SendMessageW(filter_, EM_SETSEL, 0, -1);
        return;
      case kAbout:
        MessageBoxW(
            hwnd_,
            L"Korvalis POD Tool\n\nLook inside POD archives, take out what you need "
            L"and save your changes as a new archive beside the original.",
            Widen(kProgramName).c_str(), MB_OK | MB_ICONINFORMATION);
        return;
      default:
        return;
    }
  }

  void OnDrop(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT k = 0; k < count; ++k) {
      std::wstring wide(DragQueryFileW(drop, k, nullptr, 0) + 1, L'\0');
      wide.resize(DragQueryFileW(drop, k, wide.data(), static_cast<UINT>(wide.size())));
      paths.push_back(Narrow(wide));
    }
    DragFinish(drop);
    controller_.Dispatch([&] { controller_.OnDrop(paths); });
  }

  // The view that the controller draws through.
  void ShowAll() override { Show(); }
  void ShowChanges() override {
    InvalidateRect(list_, nullptr, TRUE);
    ShowStatus();
  }
  void ShowFolder() override {
    filling_ = true;
    SetWindowTextW(filter_, Widen(model_.Filter()).c_str());
    if (static_cast<size_t>(model_.ShownFolder()) < tree_items_.size())
      TreeView_SelectItem(tree_, tree_items_[model_.ShownFolder()]);
    SetWindowTextW(path_, Widen(model_.FolderPathText()).c_str());
    filling_ = false;
    Reload();
    FocusList();
  }
  // The list takes the focus, on its first row.
  void FocusList() {
    SetFocus(list_);
    if (model_.RowCount() != 0) {
      ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
      ListView_SetItemState(list_, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    }
  }
  void ShowMessage(const std::string& text) override {
    SetWindowTextW(status_, Widen(text).c_str());
  }
  void Alert(const std::string& text) override { Browser::Alert(hwnd_, text); }
  void Inform(const std::string& text) override {
    Shell::Inform(hwnd_, kProgramName, text);
  }
  std::string AskText(const std::string& title, const std::string& prompt,
                      const std::string& text) override {
    return Browser::AskText(hwnd_, title, prompt, text);
  }
  int Ask(const std::string& text, const std::vector<std::string>& choices) override {
    return Browser::Ask(hwnd_, text, choices);
  }
  std::vector<std::string> Pick(TPick pick, const std::string& title) override {
    std::string path;
    switch (pick) {
      case TPick::kFiles:
        return PickFiles(hwnd_, title);
      case TPick::kSaveArchive:
        path = PickSavePath(hwnd_, title);
        break;
      case TPick::kArchive:
        ShowPicker(
            hwnd_, title, false, [](IFileOpenDialog& dialog) { PodFilter(dialog); }, path);
        break;
      case TPick::kFolder:
        ShowPicker(hwnd_, title, true, [](IFileOpenDialog&) {}, path);
        break;
      case TPick::kFile:
        ShowPicker(hwnd_, title, false, [](IFileOpenDialog&) {}, path);
        break;
    }
    if (path.empty()) return {};
    return {path};
  }
  TOutcome RunJob() override { return progress_.Run(hwnd_); }
  void OpenWithSystem(const std::string& path) override {
    ShellExecuteW(hwnd_, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  void CloseWindow() override {
    closed_ = true;
    ::ShowWindow(hwnd_, SW_HIDE);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }

  LRESULT OnNotify(NMHDR* header) {
    if (header->hwndFrom == list_) {
      switch (header->code) {
        case LVN_GETDISPINFOW: {
          LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
          if ((item.mask & LVIF_TEXT) != 0 && item.iItem < int(model_.RowCount())) {
            const std::wstring text =
                Widen(model_.Cell(item.iItem, static_cast<TColumn>(item.iSubItem)));
            lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
          }
          return 0;
        }
        case LVN_GETINFOTIPW: {
          // The whole name and the exact sizes.
          auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(header);
          if (tip->iItem >= 0 && tip->iItem < int(model_.RowCount()) && tip->cchTextMax > 0)
            lstrcpynW(tip->pszText, Widen(model_.RowTip(tip->iItem)).c_str(), tip->cchTextMax);
          return 0;
        }
        case LVN_ODFINDITEMW: {
          // Typing a name's first letters goes to it.
          const auto* find = reinterpret_cast<NMLVFINDITEMW*>(header);
          if ((find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 ||
              find->lvfi.psz == nullptr)
            return -1;
          return model_.FindRow(Narrow(find->lvfi.psz),
                                static_cast<size_t>(std::max(find->iStart, 0)));
        }
                case LVN_COLUMNCLICK:
          model_.SortBy(
              static_cast<TColumn>(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem));
          ShowSortArrow();
          Reload();
          return 0;
        case LVN_ITEMCHANGED:
        case LVN_ODSTATECHANGED:
          PostMessageW(hwnd_, kSelectionChanged, 0, 0);
          return 0;
        case LVN_BEGINDRAG: {
          // A drag out: the selection extracted, then offered as files.
          SyncSelection();
          std::vector<std::string> paths;
          controller_.Dispatch([&] { paths = controller_.OnDragOut(); });
          if (!paths.empty()) DragFiles(hwnd_, paths);
          return 0;
        }
        case NM_DBLCLK: {
          const int row = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
          if (row >= 0 && row < int(model_.RowCount()))
            controller_.Dispatch([&] { controller_.OnOpenRow(static_cast<size_t>(row)); });
          return 0;
        }
        case LVN_BEGINLABELEDITW: {
          // Entries are renamed in place; folders are not.
          const int row = reinterpret_cast<NMLVDISPINFOW*>(header)->item.iItem;
          return model_.IsOpen() && row >= 0 && row < int(model_.RowCount()) &&
                         !model_.RowIsFolder(static_cast<size_t>(row))
                     ? FALSE
                     : TRUE;
        }
        case LVN_ENDLABELEDITW: {
          const LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
          if (item.pszText == nullptr || item.iItem >= int(model_.RowCount()))
            return FALSE;
          const uint32_t entry = model_.RowItem(item.iItem);
          // Drawn again once the edit has ended.
          controller_.Dispatch([&] {
            model_.Rename(entry, model_.NameFromShown(entry, Narrow(item.pszText)));
            PostMessageW(hwnd_, kShowAgain, 0, 0);
          });
          return FALSE;
        }
        default:
          return 0;
      }
    }
    if (header->hwndFrom == status_ && header->code == NM_CLICK) {
      controller_.Dispatch([&] { controller_.OnShowDamaged(); });
      return 0;
    }
    if (header->hwndFrom == tree_ && header->code == TVN_SELCHANGEDW && !filling_) {
      const auto* change = reinterpret_cast<NMTREEVIEWW*>(header);
      filling_ = true;
      SetWindowTextW(filter_, L"");
      filling_ = false;
      model_.ShowFolder(static_cast<int>(change->itemNew.lParam));
      SetWindowTextW(path_, Widen(model_.FolderPathText()).c_str());
      Reload();
    }
    return 0;
  }

  void ShowSortArrow() {
    HWND header = ListView_GetHeader(list_);
    for (int c = 0; c < kColumns; ++c) {
      HDITEMW item{};
      item.mask = HDI_FORMAT;
      Header_GetItem(header, c, &item);
      item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
      if (c == static_cast<int>(model_.SortColumn()))
        item.fmt |= model_.SortReversed() ? HDF_SORTDOWN : HDF_SORTUP;
      Header_SetItem(header, c, &item);
    }
  }

  void OnFilterChanged() {
    if (filling_) return;
    wchar_t text[1024];
    GetWindowTextW(filter_, text, 1024);
    const std::string filter = Narrow(text);
    if (filter == model_.Filter()) return;
    if (filter.empty())
      model_.ShowFolder(model_.ShownFolder());
    else
      model_.SetFilter(filter);
    Reload();
  }

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    try {
      switch (message) {
        case WM_SIZE:
          Layout();
          return 0;
        case WM_COMMAND:
          if (LOWORD(wparam) == kFilterId && HIWORD(wparam) == EN_CHANGE)
            OnFilterChanged();
          else if (LOWORD(wparam) == kPlayId && HIWORD(wparam) == BN_CLICKED)
            OnCommand(kPlay);
          else if (lparam == 0 || reinterpret_cast<HWND>(lparam) == toolbar_)
            OnCommand(LOWORD(wparam));
          return 0;
        case WM_NOTIFY:
          return OnNotify(reinterpret_cast<NMHDR*>(lparam));
        case kSelectionChanged:
          PreviewSelected();
          return 0;
        case kShowAgain:
          Show();
          return 0;
        case kPreviewReady:
          controller_.OnPreviewReady();
          return 0;
        case WM_TIMER:
          if (!progress_.Showing()) controller_.OnTimer();
          return 0;
        case WM_CONTEXTMENU:
          if (reinterpret_cast<HWND>(wparam) == list_) {
            OnContextMenu(lparam);
            return 0;
          }
          break;
        case WM_DROPFILES:
          OnDrop(reinterpret_cast<HDROP>(wparam));
          return 0;
        case WM_CLOSE:
          if (progress_.Showing()) {
            progress_.AskCancel();
            return 0;
          }
          controller_.Dispatch([&] { controller_.OnQuit(); });
          return 0;
        default:
          break;
      }
    } catch (const Platform::Exception& error) {
      Browser::Alert(hwnd_, error.Message());
      return 0;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      static_cast<TWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* window = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before the window's parts are made go to the system.
    if (window == nullptr || window->status_ == nullptr)
      return DefWindowProcW(hwnd, message, wparam, lparam);
    // No error may unwind through the system's frames: any is reported.
    try {
      return window->OnMessage(message, wparam, lparam);
    } catch (const std::exception& error) {
      Browser::Alert(hwnd, error.what());
    } catch (...) {
      Browser::Alert(hwnd, "An unknown error ended the action.");
    }
    return 0;
  }

  static LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
    auto* window = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_PAINT && window != nullptr) {
      window->PaintPicture(hwnd);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  TLibraries libraries_;  // first made, last gone
  TModel model_;
  TController controller_{model_, *this};
  TProgressWindow progress_{model_};
  HWND hwnd_ = nullptr;
  std::string recent_;  // the archive last given to the recent documents
  HWND toolbar_ = nullptr;
  HWND filter_label_ = nullptr;
  HWND filter_ = nullptr;
  HWND path_label_ = nullptr;
  HWND path_ = nullptr;
  std::vector<HTREEITEM> tree_items_;  // by folder
  HWND tree_ = nullptr;
  HWND list_ = nullptr;
  HWND text_ = nullptr;
  HWND picture_ = nullptr;
  HWND play_ = nullptr;
  bool sound_shown_ = false;  // the pane shows a sound, with its button
  HWND status_ = nullptr;
  HACCEL global_keys_ = nullptr;
  HACCEL entry_keys_ = nullptr;
  bool filling_ = false;
  bool closed_ = false;
  std::vector<uint8_t> pixels_;  // the bitmap paints them for as long as it lives
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
  std::wstring picture_text_;
};

}  // namespace

bool CanShowWindow() { return true; }

void ShowWindow(const std::string& path, unsigned workers) {
  // A console made for this process alone (started from Explorer) is hidden
  // while the window is open.
  const HWND console = GetConsoleWindow();
  DWORD processes[2];
  const bool own_console = console != nullptr && GetConsoleProcessList(processes, 2) == 1;
  if (own_console) ::ShowWindow(console, SW_HIDE);
  {
    auto window = std::make_unique<TWindow>(workers);
    window->Run(path);
  }
  if (own_console) ::ShowWindow(console, SW_SHOW);
}

}  // namespace Browser
