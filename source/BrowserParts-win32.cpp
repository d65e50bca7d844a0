// The browse window's parts on Windows, made with the common controls and
// laid out in the window.
#include "BrowserParts-win32.h"

#include <commctrl.h>

#include <iterator>
#include <utility>
#include <vector>

#include "Browser.h"
#include "Platform.h"

namespace Browser {

using Platform::Widen;
using Shell::FixedFont;
using Shell::MessageFont;
using Shell::Px;

// Sets up the Win32 side of the browse window: it registers the window classes, builds the menus,
// creates the child controls and accelerator tables, and places the controls. The classes must be
// registered before Make runs, because Make creates a child of kPictureClass. Make leaves its
// handles in TWindowParts, where Arrange reads them, so Arrange comes after it. Menu items,
// toolbar buttons and accelerators carry the same command ids, so one command has one id however
// it is given.
void RegisterWindowClasses(WNDPROC window, WNDPROC picture) {
  Shell::RegisterWindowClass(kWindowClass, window, COLOR_BTNFACE);
  Shell::RegisterWindowClass(kPictureClass, picture, COLOR_WINDOW);
}

HMENU MakeMenus() {
  HMENU bar = CreateMenu();
  // Adds one popup to the bar. An id of 0 stands for a separator, so no command may have that id.
  auto menu = [&](const wchar_t* title,
                  std::initializer_list<std::pair<int, const wchar_t*>> items) {
    HMENU popup = CreatePopupMenu();
    for (const auto& [id, text] : items) {
      if (id == 0)
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      else
        AppendMenuW(popup, MF_STRING, id, text);
    }
    // Once appended, the popup belongs to the bar and is destroyed with it, so it is not destroyed
    // here.
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title);
  };
  // The text after each tab is only shown. The keys themselves work through the accelerator tables
  // in TWindowParts::Make, so a key changed here must be changed there too.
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

int TrackListMenu(HWND owner, POINT point) {
  HMENU menu = CreatePopupMenu();
  for (const auto& [id, text] :
       {std::pair{kOpenEntry, L"&Open Entry"}, std::pair{kExtract, L"&Extract..."},
        std::pair{kReplace, L"&Replace..."}, std::pair{kRename, L"Re&name"},
        std::pair{kRemove, L"&Remove"}, std::pair{kCopyName, L"&Copy Name"},
        std::pair{kProperties, L"&Properties"}})
    AppendMenuW(menu, MF_STRING, id, text);
  // With TPM_RETURNCMD the choice comes back as the result instead of as a WM_COMMAND message, so
  // the caller has to carry it out.
  const int id = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y,
                                0, owner, nullptr);
  // This menu is attached to no window, so nothing else would free it.
  DestroyMenu(menu);
  return id;
}

TWindowParts::~TWindowParts() {
  // The handles stay null until Make has run, and copying is deleted, so each table is destroyed
  // at most once.
  if (global_keys != nullptr) DestroyAcceleratorTable(global_keys);
  if (entry_keys != nullptr) DestroyAcceleratorTable(entry_keys);
}

// Call this once for each object: a second call would overwrite the handles and leak the first
// accelerator tables.
void TWindowParts::Make(HWND window) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The 10 by 10 size is a placeholder until Arrange runs. For a child window the menu argument
  // carries its control id.
  auto child = [&](DWORD ex, const wchar_t* cls, DWORD style, int id) {
    HWND made = CreateWindowExW(ex, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                                window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), TRUE);
    return made;
  };
  // The toolbar: the commands used most, as text buttons.
  toolbar = child(0, TOOLBARCLASSNAMEW,
                  TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_TOP, kToolbarId);
  // The toolbar must know the structure's size before buttons are added.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // With TBSTYLE_LIST this style shows text only on buttons that have BTNS_SHOWTEXT, which is why
  // each button below sets it.
  SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, 0);
  std::vector<TBBUTTON> buttons;
  for (const auto& [id, text] :
       {std::pair{kOpen, L"Open"}, std::pair{kSave, L"Save"},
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
  SendMessageW(toolbar, TB_ADDBUTTONSW, buttons.size(),
               reinterpret_cast<LPARAM>(buttons.data()));
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
  filter_label = child(0, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0);
  SetWindowTextW(filter_label, L"Filter:");
  filter = child(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId);
  // The path bar: where the list is; Enter on a path typed goes there.
  path_label = child(0, L"STATIC", SS_LEFT | SS_CENTERIMAGE, 0);
  SetWindowTextW(path_label, L"Folder:");
  path = child(WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, kPathId);
  tree = child(
      WS_EX_CLIENTEDGE, WC_TREEVIEWW,
      WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
      kTreeId);
  // With LVS_OWNERDATA the control stores no rows: it is given a count and asks its parent for
  // each cell's text as it draws.
  list =
      child(WS_EX_CLIENTEDGE, WC_LISTVIEWW,
            WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS,
            kListId);
  ListView_SetExtendedListViewStyle(
      list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
  // One width for each column, in TColumn order. A column added without a width here would get 0
  // and not be seen.
  const int widths[kColumns] = {196, 64, 64, 56, 72};
  for (int c = 0; c < kColumns; ++c) {
    const std::wstring title = Widen(ColumnTitle(static_cast<TColumn>(c)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = c == 1 || c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = Px(widths[c]);
    // The control only reads this text while inserting and keeps its own copy, so title may end
    // with each pass.
    column.pszText = const_cast<wchar_t*>(title.c_str());
    ListView_InsertColumn(list, c, &column);
  }
  // Text and hex in a fixed-width font, lines never wrapped.
  text = child(WS_EX_CLIENTEDGE, L"EDIT",
               ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | ES_AUTOVSCROLL |
                   ES_AUTOHSCROLL,
               kTextId);
  // Replaces the message font that child has just set, so that the hex columns line up.
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(FixedFont()), TRUE);
  // A sound's Play and Stop, below its line.
  play = child(0, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kPlayId);
  SetWindowTextW(play, L"Play");
  ::ShowWindow(play, SW_HIDE);
  picture = child(WS_EX_CLIENTEDGE, kPictureClass, 0, 0);
  ::ShowWindow(picture, SW_HIDE);
  // Modifiers must match exactly, so Ctrl+S and Ctrl+Shift+S stay apart. With FVIRTKEY the letters
  // are key codes and must be capitals.
  ACCEL global[] = {
      {FCONTROL | FVIRTKEY, 'O', kOpen},    {FCONTROL | FVIRTKEY, 'W', kCloseArchive},
      {FCONTROL | FVIRTKEY, 'S', kSave},    {FCONTROL | FSHIFT | FVIRTKEY, 'S', kSaveAs},
      {FCONTROL | FVIRTKEY, 'T', kTest},    {FCONTROL | FVIRTKEY, 'F', kFilterFocus},
      {FCONTROL | FVIRTKEY, 'R', kReplace}, {FALT | FVIRTKEY, VK_UP, kUp},
      {FCONTROL | FVIRTKEY, 'P', kPlay},    {FCONTROL | FSHIFT | FVIRTKEY, 'F', kFind},
  };
  // Ctrl+A, Ctrl+C, Ctrl+Z, Delete and Backspace also edit text. In the global table they would be
  // taken before the filter or path box saw them.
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
  global_keys = CreateAcceleratorTableW(global, static_cast<int>(std::size(global)));
  entry_keys = CreateAcceleratorTableW(entries, static_cast<int>(std::size(entries)));
  // Last: the window handles its messages once the status bar is there.
  status = child(0, STATUSCLASSNAMEW, SBARS_SIZEGRIP, kStatusId);
}

void TWindowParts::Arrange(HWND window, bool with_play) const {
  RECT client;
  GetClientRect(window, &client);
  // The status bar places itself on WM_SIZE whatever sizes are passed, so this must come before
  // its height is measured.
  SendMessageW(status, WM_SIZE, 0, 0);
  RECT bar;
  GetWindowRect(status, &bar);
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
  RECT tools;
  GetWindowRect(toolbar, &tools);
  // The rectangles are in screen coordinates, so only their differences are used.
  const int below = tools.bottom - tools.top;
  const int width = client.right;
  const int bottom = client.bottom - (bar.bottom - bar.top);
  // The strip for path and filter is 32 high: its boxes start 5 down and are 22 high, which leaves
  // 5 below them.
  const int top = below + Px(32);
  MoveWindow(path_label, Px(6), below + Px(5), Px(46), Px(22), TRUE);
  MoveWindow(path, Px(54), below + Px(5), Px(260), Px(22), TRUE);
  MoveWindow(filter_label, Px(324), below + Px(5), Px(40), Px(22), TRUE);
  MoveWindow(filter, Px(366), below + Px(5), Px(300), Px(22), TRUE);
  const int tree_width = Px(220);
  // The preview takes at most a third of the width. If Px changed nothing, a width of 600 would
  // give it 200, the tree 220 and the list the remaining 180.
  const int preview = std::min(Px(280), width / 3);
  MoveWindow(tree, 0, top, tree_width, bottom - top, TRUE);
  MoveWindow(list, tree_width, top, width - tree_width - preview, bottom - top, TRUE);
  // The 34 kept free hold the 26 high button with 4 above and 4 below it.
  const int button = with_play ? Px(34) : 0;
  MoveWindow(text, width - preview, top, preview, bottom - top - button, TRUE);
  MoveWindow(play, width - preview + Px(4), bottom - Px(30), Px(80), Px(26), TRUE);
  // The picture covers the same area as the text and the button, so it and they are not meant to
  // be visible together.
  MoveWindow(picture, width - preview, top, preview, bottom - top, TRUE);
}

}  // namespace Browser
