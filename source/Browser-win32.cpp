// The browse window on Windows, with the common controls (tree view, virtual
// list view, status bar, menus and accelerators) and GDI+ for pictures: a
// thin view of TModel. Its parts are made and laid out in
// BrowserParts-win32.cpp; here their messages and keys are handled.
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
#include "BrowserParts-win32.h"
#include "Platform.h"

namespace Browser {

namespace {

using namespace Shell;
using Platform::Narrow;
using Platform::Widen;

// These messages are posted by the window to itself, so their work runs on a later turn of the
// loop, after the control or call that asked for it has returned. Numbers from WM_APP up do not
// clash with the system's messages or the common controls'.
constexpr UINT kSelectionChanged = WM_APP + 1;
constexpr UINT kShowAgain = WM_APP + 2;
constexpr UINT kPreviewReady = WM_APP + 3;

// TWindow has members called Ask and Alert that hide these two, so inside the class they are
// reached as Browser::Ask and Browser::Alert.
int Ask(HWND owner, const std::string& text, const std::vector<std::string>& answers) {
  return Shell::Ask(owner, kProgramName, text, answers);
}

void Alert(HWND owner, const std::string& text) {
  Shell::Alert(owner, kProgramName, text);
}

// Messages come in through WindowProc and OnMessage, and most actions pass on to the controller
// inside its Dispatch. The controller answers through the TView overrides, which redraw from the
// model. The list control stores no row texts: it asks for them by row number, so each change of
// the model's rows must be followed by Reload.
class TWindow : public TView {
 public:
  explicit TWindow(unsigned workers) : model_(workers) {
    INITCOMMONCONTROLSEX controls{
        sizeof controls, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                             ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    RegisterWindowClasses(&TWindow::WindowProc, &TWindow::PictureProc);
    // Passing this as the last argument lets WindowProc tie the handle to the object at
    // WM_NCCREATE. Messages sent during creation find parts_.status still null and go to the
    // system, so OnMessage does not run before parts_.Make.
    hwnd_ = CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, Widen(kProgramName).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                            CW_USEDEFAULT, Px(980), Px(640), nullptr, MakeMenus(),
                            GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) ThrowIfFailed(HRESULT_FROM_WIN32(GetLastError()));
    parts_.Make(hwnd_);
    // PictureProc finds this object through the picture's own user data; until it is set, the
    // picture is painted by the system's default procedure.
    SetWindowLongPtrW(parts_.picture, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetTimer(hwnd_, 1, 1000, nullptr);
    Layout();
    Show();
  }

  ~TWindow() {
    // No preview may wake the window once it is gone.
    model_.StopPreview();
    // Destroyed here in the body, while the members still live, because DestroyWindow sends
    // messages that come back through WindowProc to this object.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }

  void Start(const std::string& path) {
    controller_.Dispatch([&] { controller_.Start(path); });
  }

  // Shows the window and runs its loop until it is closed.
  void Run(const std::string& path) {
    ::ShowWindow(hwnd_, SW_SHOW);
    // UpdateWindow paints at once, so the window's contents are on screen before Start begins its
    // work.
    UpdateWindow(hwnd_);
    Start(path);
    SetFocus(parts_.list);
    // The loop normally ends through closed_, which CloseWindow sets. The test for more than 0
    // also ends it on WM_QUIT (0) and on an error (-1).
    MSG message;
    while (!closed_ && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
  }

 private:
  // Looks at each message before its window does. A return without DispatchMessageW swallows the
  // key: no character message is made from it and the focused control does not see it. The tests
  // run from the most particular key to the general accelerators.
  void Dispatch(MSG& message) {
    // Enter in the filter moves to the list; the entries' keys work where no
    // text is being typed, the others everywhere.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        message.hwnd == parts_.filter) {
      FocusList();
      return;
    }
    // Escape in the filter empties it; Enter in the path bar goes there.
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
        message.hwnd == parts_.filter) {
      // Changing the text makes the edit control send EN_CHANGE, so OnFilterChanged brings the
      // folder's rows back; nothing more is needed here.
      SetWindowTextW(parts_.filter, L"");
      return;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        message.hwnd == parts_.path) {
      // Takes up to 4095 characters and the closing null; a longer text is cut there.
      wchar_t text[4096];
      GetWindowTextW(parts_.path, text, 4096);
      const std::string path = Narrow(text);
      controller_.Dispatch([&] { controller_.OnGoTo(path); });
      return;
    }
    // While a name is edited in place, the focus is on an edit control that is a child of the
    // list, hence the test of the parent. Without it, keys meant for the name would act on the
    // entries.
    const HWND focus = GetFocus();
    const bool typing = focus == parts_.filter || focus == parts_.path ||
                        (focus != nullptr && GetParent(focus) == parts_.list);
    // Tab: the tree, the filter, the list, the preview, the path bar (Shift:
    // the other way); not while a name is edited in the list.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
        (GetKeyState(VK_CONTROL) & 0x8000) == 0 &&
        !(focus != nullptr && GetParent(focus) == parts_.list)) {
      const HWND order[] = {parts_.tree, parts_.filter, parts_.list, parts_.text,
                            parts_.path};
      const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      // A focus outside the five windows counts as the tree, at 0.
      int at = 0;
      for (int k = 0; k < 5; ++k)
        if (order[k] == focus) at = k;
      // Adding 5 - step goes backwards without a negative remainder: from the tree (0), Shift+Tab
      // gives (0 + 4) % 5 = 4, the path bar. Hidden windows are passed over: from the list (2)
      // with the text preview hidden behind a picture, step 1 gives 3, which is skipped, and step
      // 2 gives the path bar. Step 5 comes back to the start.
      for (int step = 1; step <= 5; ++step) {
        const HWND next = order[(at + (back ? 5 - step : step)) % 5];
        if (IsWindowVisible(next)) {
          SetFocus(next);
          break;
        }
      }
      return;
    }
    // A key found in a table is sent to the window as WM_COMMAND with a zero lparam, and the
    // nonzero result ends its handling here.
    if (!typing && TranslateAcceleratorW(hwnd_, parts_.entry_keys, &message)) return;
    if (TranslateAcceleratorW(hwnd_, parts_.global_keys, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  void Layout() { parts_.Arrange(hwnd_, sound_shown_); }

  // Everything shown, from the model.
  void Show() {
    SetWindowTextW(hwnd_, Widen(model_.Title()).c_str());
    // An archive opened goes to the system's recent documents.
    if (model_.IsOpen() && model_.Path() != recent_) {
      // Show also runs after renames and other changes, so the path is remembered and the archive
      // is added again only when the path differs.
      recent_ = model_.Path();
      AddToRecentDocuments(Platform::ExpandFileName(recent_));
    }
    // Emptying the tree and selecting in it send TVN_SELCHANGED. With filling_ set, OnNotify
    // ignores it; otherwise the model's shown folder could change while the tree is being rebuilt
    // from it.
    filling_ = true;
    TreeView_DeleteAllItems(parts_.tree);
    // The root, then each folder after its parent and the siblings before
    // it: the model's order, so that each is put at its parent's end.
    const std::vector<int> order =
        model_.IsOpen() ? model_.FoldersInOrder() : std::vector<int>{0};
    std::vector<HTREEITEM>& items = tree_items_;
    // Handles are stored by folder number, not by place in the order, so each number must be below
    // order.size(). With no archive the order is just 0, and items[0] is still valid for the
    // expansion below.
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
      // The folder number travels with the item and comes back in TVN_SELCHANGED, where it is
      // given to model_.ShowFolder.
      insert.item.lParam = static_cast<LPARAM>(f);
      items[f] = TreeView_InsertItem(parts_.tree, &insert);
    }
    TreeView_Expand(parts_.tree, items[0], TVE_EXPAND);
    if (model_.IsOpen()) TreeView_SelectItem(parts_.tree, items[model_.ShownFolder()]);
    SetWindowTextW(parts_.path,
                   model_.IsOpen() ? Widen(model_.FolderPathText()).c_str() : L"");
    filling_ = false;
    Reload();
  }

  // The list, after the model's rows changed.
  void Reload() {
    // Index -1 means every row. The control keeps its selection by row number, so without this the
    // old numbers would stay selected on rows that now hold something else.
    ListView_SetItemState(parts_.list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(parts_.list, static_cast<int>(model_.RowCount()), 0);
    InvalidateRect(parts_.list, nullptr, TRUE);
    // The control's own change of state reaches the model only later, through the posted
    // kSelectionChanged, so the model's selection is emptied here before the status is made from
    // it.
    model_.ClearSelection();
    ShowStatus();
    controller_.ShowPreview({});
  }

  // Also renews the title, so a caller that changed the model needs no separate call for it. The
  // hint is left out when the damaged entries are already the filter; the click itself arrives in
  // OnNotify as NM_CLICK.
  void ShowStatus() {
    std::string text = model_.StatusText();
    // After a test that found damage, a click shows the damaged entries.
    if (model_.DamagedEntries() != 0 && model_.Filter() != TModel::kDamagedFilter)
      text += " (click here to show them)";
    SetWindowTextW(parts_.status, Widen(text).c_str());
    SetWindowTextW(hwnd_, Widen(model_.Title()).c_str());
  }

  // Replaces the model's selection with the list's. The search starts after the given row, so -1
  // begins at row 0 and passing the last hit moves on. The row is checked because the model may
  // already have fewer rows than the control was last told.
  void SyncSelection() {
    model_.ClearSelection();
    for (int row = ListView_GetNextItem(parts_.list, -1, LVNI_SELECTED); row != -1;
         row = ListView_GetNextItem(parts_.list, row, LVNI_SELECTED)) {
      if (row < static_cast<int>(model_.RowCount())) model_.Select(row, true);
    }
  }

  // Shows either the picture or the text window, never both. Text is the starting state and the
  // fallback, and the image branch returns early only once the bitmap is usable.
  void ShowPreview(const TPreview& preview) override {
    const bool sound = preview.kind == TPreview::TKind::kSound;
    if (sound != sound_shown_) {
      sound_shown_ = sound;
      ::ShowWindow(parts_.play, sound ? SW_SHOW : SW_HIDE);
      Layout();
    }
    // The bitmap goes before its pixels are cleared, since it reads straight from that buffer.
    bitmap_.reset();
    pixels_.clear();
    picture_text_.clear();
    ::ShowWindow(parts_.picture, SW_HIDE);
    ::ShowWindow(parts_.text, SW_SHOW);
    if (preview.kind == TPreview::TKind::kImage) {
      // GDI+ paints the decoded pixels, in its own order (B, G, R, A).
      const TImage& image = preview.image;
      // A copy, because the channels are swapped in place: bytes 10, 20, 30, 255 become 30, 20,
      // 10, 255. Testing at + 3 against the size leaves an incomplete last pixel alone and handles
      // an empty buffer.
      pixels_ = image.rgba;
      for (size_t at = 0; at + 3 < pixels_.size(); at += 4)
        std::swap(pixels_[at], pixels_[at + 2]);
      // This constructor does not copy the pixels. The rows follow each other without gaps, so the
      // stride is the width times 4: 400 bytes for 100 pixels.
      bitmap_ = std::make_unique<Gdiplus::Bitmap>(
          static_cast<INT>(image.pixel_width), static_cast<INT>(image.pixel_height),
          static_cast<INT>(image.pixel_width * 4), PixelFormat32bppARGB, pixels_.data());
      // GDI+ reports a failed construction through the status and not by an exception, so it has
      // to be asked before the text window is hidden.
      if (bitmap_->GetLastStatus() == Gdiplus::Ok) {
        picture_text_ = Widen(preview.text);
        ::ShowWindow(parts_.text, SW_HIDE);
        ::ShowWindow(parts_.picture, SW_SHOW);
        InvalidateRect(parts_.picture, nullptr, TRUE);
        return;
      }
      // PaintPicture takes a non-null bitmap_ as drawable, so a failed one is dropped and the text
      // is shown instead.
      bitmap_.reset();
    }
    SetWindowTextW(parts_.text,
                   ForEdit(preview.title.empty() ? preview.text
                                                 : preview.title + "\n\n" + preview.text)
                       .c_str());
  }
  // Posting returns at once and works from any thread; OnPreviewReady then runs on the window's
  // own thread.
  void WakeForPreview() override { PostMessageW(hwnd_, kPreviewReady, 0, 0); }
  void ShowPlaying(bool playing) override {
    SetWindowTextW(parts_.play, playing ? L"Stop" : L"Play");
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
      // Shrinks to fit but never enlarges, keeping the proportions, with 8 pixels spared across
      // and 40 down for margins and caption. An 800 by 300 picture in an area of 408 by 340 gets
      // min(1, 400/800, 300/300) = 0.5, so 400 by 150 at x = 4, with the caption from y = 158.
      const double scale = std::min({1.0, double(area.right - 8) / bitmap_->GetWidth(),
                                     double(area.bottom - 40) / bitmap_->GetHeight()});
      // A pane smaller than the margins gives a zero or negative scale; one pixel is then the
      // least drawn.
      const int w = std::max(1, int(bitmap_->GetWidth() * scale));
      const int h = std::max(1, int(bitmap_->GetHeight() * scale));
      Gdiplus::Graphics graphics(dc);
      graphics.DrawImage(bitmap_.get(), (area.right - w) / 2, 4, w, h);
      RECT below = {4, h + 8, area.right - 4, area.bottom};
      HGDIOBJ old = SelectObject(dc, MessageFont());
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, picture_text_.c_str(), -1, &below,
                DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      // The font found in the device context is put back before EndPaint releases it.
      SelectObject(dc, old);
    }
    EndPaint(window, &paint);
  }

  // The list's own menu, at the mouse or (from the keyboard) at the list.
  void OnContextMenu(LPARAM at) {
    // The casts to short keep the sign: on a monitor left of the main one x may be -10, which
    // LOWORD alone would turn into 65526.
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == static_cast<LPARAM>(-1)) {
      point = {8, 8};
      // The mouse position is already in screen coordinates, so the keyboard's point is converted
      // to match.
      ClientToScreen(parts_.list, &point);
    }
    const int id = TrackListMenu(hwnd_, point);
    if (id != 0) OnCommand(id);
  }

  // Puts text on the clipboard, as Unicode text.
  void CopyText(const std::wstring& text) {
    // If another program holds the clipboard, nothing is copied and its old contents stay. Past
    // this point each path must reach CloseClipboard, or other programs stay locked out.
    if (!OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    // Counts the closing null, which CF_UNICODETEXT needs: "abc" takes 4 characters, 8 bytes. The
    // clipboard requires movable memory, hence the lock around the copy.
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

  // Menus, accelerators, the toolbar, the Play button and the list's own menu meet here, so each
  // command runs inside the controller's Dispatch.
  void OnCommand(int id) {
    controller_.Dispatch([&] { Command(id); });
  }

  // The commands that work on the model's selection call SyncSelection first: the model otherwise
  // learns of a change only when the posted kSelectionChanged is handled, and could still hold the
  // rows selected before.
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
        // Takes the same way as the window's close button, so the check for a running job applies
        // here too.
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
        return;
      case kUndo:
        controller_.OnUndo();
        return;
      case kSelectAll:
        ListView_SetItemState(parts_.list, -1, LVIS_SELECTED, LVIS_SELECTED);
        PreviewSelected();
        return;
      // Acts only on exactly one selected row: a second search, from the first hit, must find
      // nothing.
      case kOpenEntry: {
        const int row = ListView_GetNextItem(parts_.list, -1, LVNI_SELECTED);
        if (row >= 0 && ListView_GetNextItem(parts_.list, row, LVNI_SELECTED) == -1)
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
      // Only begins the editing, on the first selected row; the new name arrives in
      // LVN_ENDLABELEDITW. The list must have the focus before it accepts the request.
      case kRename: {
        const int row = ListView_GetNextItem(parts_.list, -1, LVNI_SELECTED);
        if (row >= 0) {
          SetFocus(parts_.list);
          ListView_EditLabel(parts_.list, row);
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
        // The row with the focus comes first, as it may differ from the selected ones; without it,
        // the first selected row is used.
        int row = ListView_GetNextItem(parts_.list, -1, LVNI_FOCUSED);
        if (row < 0) row = ListView_GetNextItem(parts_.list, -1, LVNI_SELECTED);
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
        SetFocus(parts_.filter);
        // Selects the whole text, so that typing replaces the old filter.
        SendMessageW(parts_.filter, EM_SETSEL, 0, -1);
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
      // With no buffer the call gives the length without the null. A path of 12 characters gets a
      // buffer of 13, and resizing to the 12 copied drops the null again.
      std::wstring wide(DragQueryFileW(drop, k, nullptr, 0) + 1, L'\0');
      wide.resize(DragQueryFileW(drop, k, wide.data(), static_cast<UINT>(wide.size())));
      paths.push_back(Narrow(wide));
    }
    // The names are copied by now, so the drop's memory is released before the controller starts
    // its work.
    DragFinish(drop);
    controller_.Dispatch([&] { controller_.OnDrop(paths); });
  }

  // The view that the controller draws through.
  void ShowAll() override { Show(); }
  // Repaints the rows without Reload, which keeps the selection and the preview. It suits changes
  // within the rows; a change in their number needs Reload, which gives the list its new count.
  void ShowChanges() override {
    InvalidateRect(parts_.list, nullptr, TRUE);
    ShowStatus();
  }
  // Brings filter, tree and path bar in line with the folder the model already shows. filling_
  // keeps the filter's and the tree's notifications from changing the model again.
  void ShowFolder() override {
    filling_ = true;
    SetWindowTextW(parts_.filter, Widen(model_.Filter()).c_str());
    // The tree is rebuilt only by Show, so the model may know a folder that has no item yet.
    if (static_cast<size_t>(model_.ShownFolder()) < tree_items_.size())
      TreeView_SelectItem(parts_.tree, tree_items_[model_.ShownFolder()]);
    SetWindowTextW(parts_.path, Widen(model_.FolderPathText()).c_str());
    filling_ = false;
    Reload();
    FocusList();
  }
  // The list takes the focus, on its first row.
  void FocusList() {
    SetFocus(parts_.list);
    if (model_.RowCount() != 0) {
      // Clears all rows before selecting the first, so just one stays selected. The changes post
      // kSelectionChanged, and the preview follows from that.
      ListView_SetItemState(parts_.list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
      ListView_SetItemState(parts_.list, 0, LVIS_FOCUSED | LVIS_SELECTED,
                            LVIS_FOCUSED | LVIS_SELECTED);
    }
  }
  // Stays only until the next ShowStatus, which writes to the same status bar.
  void ShowMessage(const std::string& text) override {
    SetWindowTextW(parts_.status, Widen(text).c_str());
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
  // Only kFiles can return several paths. The other kinds give one, or an empty list when no path
  // was chosen, so callers test for empty.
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
            hwnd_, title, false, [](IFileOpenDialog& dialog) { PodFilter(dialog); },
            path);
        break;
      case TPick::kFolder:
        ShowPicker(
            hwnd_, title, true, [](IFileOpenDialog&) {}, path);
        break;
      case TPick::kFile:
        ShowPicker(
            hwnd_, title, false, [](IFileOpenDialog&) {}, path);
        break;
    }
    if (path.empty()) return {};
    return {path};
  }
  TOutcome RunJob() override { return progress_.Run(hwnd_); }
  void OpenWithSystem(const std::string& path) override {
    ShellExecuteW(hwnd_, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  // Only hides the window and ends the loop; the handle is destroyed by the destructor after Run
  // returns, so calls still on the stack come back to a live object. The empty message wakes
  // GetMessageW, which would otherwise wait for the next input before closed_ is tested.
  void CloseWindow() override {
    closed_ = true;
    ::ShowWindow(hwnd_, SW_HIDE);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }

  // What the result means depends on the notification: for most it is ignored, but the search and
  // label editing below use it as their answer.
  LRESULT OnNotify(NMHDR* header) {
    if (header->hwndFrom == parts_.list) {
      switch (header->code) {
        case LVN_GETDISPINFOW: {
          // The text goes into the control's own buffer, cut to cchTextMax with its null. A row
          // beyond the model's count is left unanswered, which can happen between a change of the
          // model and the next Reload.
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
          if (tip->iItem >= 0 && tip->iItem < int(model_.RowCount()) &&
              tip->cchTextMax > 0)
            lstrcpynW(tip->pszText, Widen(model_.RowTip(tip->iItem)).c_str(),
                      tip->cchTextMax);
          return 0;
        }
        case LVN_ODFINDITEMW: {
          // Typing a name's first letters goes to it.
          const auto* find = reinterpret_cast<NMLVFINDITEMW*>(header);
          // -1 tells the list that nothing was found; searches other than by text are refused this
          // way.
          if ((find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 ||
              find->lvfi.psz == nullptr)
            return -1;
          return model_.FindRow(Narrow(find->lvfi.psz),
                                static_cast<size_t>(std::max(find->iStart, 0)));
        }
        // Sorting moves entries to other row numbers, so Reload also drops the selection, which
        // would otherwise point at different entries.
        case LVN_COLUMNCLICK:
          model_.SortBy(
              static_cast<TColumn>(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem));
          ShowSortArrow();
          Reload();
          return 0;
        // A virtual list reports ranges by LVN_ODSTATECHANGED and single rows by LVN_ITEMCHANGED.
        // Posting lets the control finish its change before the selection is read.
        case LVN_ITEMCHANGED:
        case LVN_ODSTATECHANGED:
          PostMessageW(hwnd_, kSelectionChanged, 0, 0);
          return 0;
        case LVN_BEGINDRAG: {
          // A drag out: the selection extracted, then offered as files.
          SyncSelection();
          // Stays empty if the controller extracts nothing, and then no drag begins.
          std::vector<std::string> paths;
          controller_.Dispatch([&] { paths = controller_.OnDragOut(); });
          if (!paths.empty()) DragFiles(hwnd_, paths);
          return 0;
        }
        case NM_DBLCLK: {
          // The row is -1 when the double click falls on empty space.
          const int row = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
          if (row >= 0 && row < int(model_.RowCount()))
            controller_.Dispatch(
                [&] { controller_.OnOpenRow(static_cast<size_t>(row)); });
          return 0;
        }
        case LVN_BEGINLABELEDITW: {
          // Entries are renamed in place; folders are not.
          const int row = reinterpret_cast<NMLVDISPINFOW*>(header)->item.iItem;
          // The answer is reversed from what one might expect: FALSE lets the editing begin, TRUE
          // prevents it.
          return model_.IsOpen() && row >= 0 && row < int(model_.RowCount()) &&
                         !model_.RowIsFolder(static_cast<size_t>(row))
                     ? FALSE
                     : TRUE;
        }
        case LVN_ENDLABELEDITW: {
          const LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
          // The text is null when the editing was cancelled, for example with Escape.
          if (item.pszText == nullptr || item.iItem >= int(model_.RowCount()))
            return FALSE;
          const uint32_t entry = model_.RowItem(item.iItem);
          // Drawn again once the edit has ended.
          controller_.Dispatch([&] {
            // If Rename throws, the post below is skipped, and so is the redrawing.
            model_.Rename(entry, model_.NameFromShown(entry, Narrow(item.pszText)));
            PostMessageW(hwnd_, kShowAgain, 0, 0);
          });
          // FALSE keeps the control from taking the typed text itself; the new name appears when
          // kShowAgain redraws from the model.
          return FALSE;
        }
        default:
          return 0;
      }
    }
    if (header->hwndFrom == parts_.status && header->code == NM_CLICK) {
      controller_.Dispatch([&] { controller_.OnShowDamaged(); });
      return 0;
    }
    // Only a folder chosen by the user gets past filling_. The override ShowFolder is not used
    // here because it would move the focus to the list, away from someone walking the tree with
    // the keys.
    if (header->hwndFrom == parts_.tree && header->code == TVN_SELCHANGEDW && !filling_) {
      const auto* change = reinterpret_cast<NMTREEVIEWW*>(header);
      // Emptying the filter would otherwise run OnFilterChanged, which would load the old folder's
      // rows just before the new one is shown.
      filling_ = true;
      SetWindowTextW(parts_.filter, L"");
      filling_ = false;
      model_.ShowFolder(static_cast<int>(change->itemNew.lParam));
      SetWindowTextW(parts_.path, Widen(model_.FolderPathText()).c_str());
      Reload();
    }
    return 0;
  }

  void ShowSortArrow() {
    HWND header = ListView_GetHeader(parts_.list);
    for (int c = 0; c < kColumns; ++c) {
      HDITEMW item{};
      item.mask = HDI_FORMAT;
      // The format is read first and only its arrow bits are changed, so the column keeps its
      // alignment. Every column is visited, which removes the arrow from the one sorted before.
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
    GetWindowTextW(parts_.filter, text, 1024);
    const std::string filter = Narrow(text);
    // EN_CHANGE can come without a real difference; returning here spares a Reload, which would
    // lose the selection.
    if (filter == model_.Filter()) return;
    // An empty filter means the plain folder view, so the shown folder is loaded again instead of
    // searching for an empty text.
    if (filter.empty())
      model_.ShowFolder(model_.ShownFolder());
    else
      model_.SetFilter(filter);
    Reload();
  }

  // A case that returns has handled its message; one that breaks leaves it to DefWindowProcW.
  // Platform exceptions are reported here, others in WindowProc.
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    try {
      switch (message) {
        case WM_SIZE:
          Layout();
          return 0;
        case WM_COMMAND:
          // Menus and accelerators send a zero lparam, controls their own handle. The last test
          // lets the toolbar's buttons through as commands, while other notices from the edit
          // fields, such as gaining the focus, are ignored.
          if (LOWORD(wparam) == kFilterId && HIWORD(wparam) == EN_CHANGE)
            OnFilterChanged();
          else if (LOWORD(wparam) == kPlayId && HIWORD(wparam) == BN_CLICKED)
            OnCommand(kPlay);
          else if (lparam == 0 || reinterpret_cast<HWND>(lparam) == parts_.toolbar)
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
          if (reinterpret_cast<HWND>(wparam) == parts_.list) {
            OnContextMenu(lparam);
            return 0;
          }
          break;
        case WM_DROPFILES:
          OnDrop(reinterpret_cast<HDROP>(wparam));
          return 0;
        case WM_CLOSE:
          // While a job runs, closing only asks for its cancellation, and the window stays open.
          if (progress_.Showing()) {
            progress_.AskCancel();
            return 0;
          }
          // Returning 0 keeps the system from destroying the window; it closes only if the
          // controller calls CloseWindow.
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
      // Set here because CreateWindowExW has not returned yet, while handlers may already need the
      // handle.
      static_cast<TWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* window = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before the window's parts are made go to the system.
    if (window == nullptr || window->parts_.status == nullptr)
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
  // The order of these members matters: the controller and the progress window refer to the model,
  // so it is made before them and destroyed after them.
  TModel model_;
  TController controller_{model_, *this};
  TProgressWindow progress_{model_};
  HWND hwnd_ = nullptr;
  std::string recent_;  // the archive last given to the recent documents
  TWindowParts parts_;
  // Filled by Show and read by ShowFolder to find a folder's item without searching the tree.
  std::vector<HTREEITEM> tree_items_;  // by folder
  bool sound_shown_ = false;           // the pane shows a sound, with its button
  // Set while the program itself changes the tree or the filter, so that their handlers do not
  // take it for the user's doing.
  bool filling_ = false;
  bool closed_ = false;
  std::vector<uint8_t> pixels_;  // the bitmap paints them for as long as it lives
  // Declared after pixels_ so that it is destroyed first, while its buffer still exists.
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
  std::wstring picture_text_;
};

}  // namespace

bool CanShowWindow() { return true; }

// Has the name of the system's own function and hides it within this namespace, hence the leading
// :: on those calls.
void ShowWindow(const std::string& path, unsigned workers) {
  // A console made for this process alone (started from Explorer) is hidden
  // while the window is open.
  const HWND console = GetConsoleWindow();
  // Two places are enough, since only the count matters: 1 means this process is alone, while a
  // console shared with a command prompt gives 2 or more and stays visible.
  DWORD processes[2];
  const bool own_console = console != nullptr && GetConsoleProcessList(processes, 2) == 1;
  if (own_console) ::ShowWindow(console, SW_HIDE);
  {
    // The inner block destroys the window before the console is shown again.
    auto window = std::make_unique<TWindow>(workers);
    window->Run(path);
  }
  if (own_console) ::ShowWindow(console, SW_SHOW);
}

}  // namespace Browser
