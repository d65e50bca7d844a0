// The Windows shell and COM helpers of the program's windows (the launcher
// and the browse window): COM references, the libraries a window needs, the
// shell's item pickers, the system's message font and task dialogs.
#pragma once

#include "Platform-win32.h"

// GDI+'s headers want min and max of their own.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus

#include <gdiplus.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "Platform.h"

namespace Shell {

// Owns one reference to a COM object.
template <class T>
class TComRef {
 public:
  TComRef() = default;
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;
  ~TComRef() {
    if (p_ != nullptr) p_->Release();
  }
  T** operator&() { return &p_; }
  // Takes over a reference the caller holds.
  void Attach(T* p) {
    if (p_ != nullptr) p_->Release();
    p_ = p;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM and OLE for the pickers and drags, GDI+ for pictures, for as long as
// a window lives.
class TLibraries {
 public:
  TLibraries() {
    com_ = SUCCEEDED(OleInitialize(nullptr));
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
  }
  ~TLibraries() {
    Gdiplus::GdiplusShutdown(gdiplus_);
    if (com_) OleUninitialize();
  }

 private:
  bool com_ = false;
  ULONG_PTR gdiplus_ = 0;
};

// Raises EOSError with the system's text for a failed result.
void ThrowIfFailed(HRESULT result);
// Whether a picker's result is the user's cancel.
bool Cancelled(HRESULT result);
// The item's file-system path; a folder without one gives its display name.
std::string ItemPath(IShellItem* item, bool display_name_fallback);

// Shows the shell's item picker, prepared by prepare, over owner; the chosen
// item's path, or false when the user cancels.
template <class Prepare>
bool ShowPicker(HWND owner, const std::string& title, bool folders, Prepare prepare,
                std::string& chosen) {
  TComRef<IFileOpenDialog> dialog;
  ThrowIfFailed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)));
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // A typed name of a file that does not exist is accepted.
  options = folders ? options | FOS_PICKFOLDERS : options & ~FOS_FILEMUSTEXIST;
  dialog->SetOptions(options | FOS_NOCHANGEDIR);
  dialog->SetTitle(Platform::Widen(title).c_str());
  prepare(*dialog.get());
  const HRESULT shown = dialog->Show(owner);
  if (Cancelled(shown)) return false;
  ThrowIfFailed(shown);
  TComRef<IShellItem> item;
  ThrowIfFailed(dialog->GetResult(&item));
  chosen = ItemPath(item.get(), folders);
  return true;
}

// The files chosen in the shell's picker, several at once; none when the
// user cancels.
std::vector<std::string> PickFiles(HWND owner, const std::string& title);
// Sets the picker's file types to POD archives, then all files.
void PodFilter(IFileDialog& dialog);
// The path chosen in the shell's save picker for a POD archive, or empty.
std::string PickSavePath(HWND owner, const std::string& title);

// Registers a window class of the program's: its name, procedure and
// background (a system colour, as COLOR_BTNFACE), with the arrow cursor and
// the application's icon.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int background);
// Sizes at 96 pixels per inch, scaled to the screen's.
int Px(int value);
// The system's font for dialogs and messages.
HFONT MessageFont();
// A fixed-width font of the message font's size (Consolas where there is
// one), for text and hex.
HFONT FixedFont();
// Text with its line ends as an edit control shows them.
std::wstring ForEdit(const std::string& text);
// A question with its answers as buttons, in a task dialog titled caption:
// Enter takes the first, Escape the last. Returns the index of the answer.
int Ask(HWND owner, const std::string& caption, const std::string& text,
        const std::vector<std::string>& answers);
// Tells of an error, with the stop icon and OK.
void Alert(HWND owner, const std::string& caption, const std::string& text);
// Tells what was asked for, with the information icon and OK.
void Inform(HWND owner, const std::string& caption, const std::string& text);

}  // namespace Shell
