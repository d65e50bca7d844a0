// The browse window's parts on Windows: its menus, toolbar, child windows and
// keys, made and laid out. The window itself (Browser-win32.cpp) handles
// their messages.
#pragma once

#include "Shell-win32.h"

namespace Browser {

inline constexpr wchar_t kWindowClass[] = L"KorvalisPodToolBrowser";
inline constexpr wchar_t kPictureClass[] = L"KorvalisPodToolPicture";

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

// Registers the window's class and its picture pane's, with their
// procedures.
void RegisterWindowClasses(WNDPROC window, WNDPROC picture);
// The window's menu bar.
HMENU MakeMenus();
// Shows the list's own menu at point (screen coordinates) over owner: the
// command chosen, 0 for none.
int TrackListMenu(HWND owner, POINT point);

// The child windows and keys of one browse window, made in it; the
// accelerator tables go with them (the children go with the window).
class TWindowParts {
 public:
  TWindowParts() = default;
  TWindowParts(const TWindowParts&) = delete;
  TWindowParts& operator=(const TWindowParts&) = delete;
  ~TWindowParts();

  // Makes every part in window, the status bar last.
  void Make(HWND window);
  // Places the parts in window's client area; with_play leaves room for a
  // sound's Play button below the preview's text.
  void Arrange(HWND window, bool with_play) const;

  HWND toolbar = nullptr;
  HWND filter_label = nullptr;
  HWND filter = nullptr;
  HWND path_label = nullptr;
  HWND path = nullptr;
  HWND tree = nullptr;
  HWND list = nullptr;
  HWND text = nullptr;
  HWND play = nullptr;
  HWND picture = nullptr;
  HWND status = nullptr;
  // The keys that work everywhere, and those of the entries (not while text
  // is typed).
  HACCEL global_keys = nullptr;
  HACCEL entry_keys = nullptr;
};

}  // namespace Browser
