// The shell's desktop services, apart from the shell's pickers (shlobj.h
// declares a Shell of its own): the recent documents and drags of files.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform-win32.h"

namespace Browser {

void AddToRecentDocuments(const std::string& path) {
  SHAddToRecentDocs(SHARD_PATHW, Platform::Widen(path).c_str());
}

void DragFiles(HWND owner, const std::vector<std::string>& paths) {
  // The drop list: a DROPFILES header, then the paths, each ended by a
  // zero, and one zero more.
  std::wstring list;
  for (const std::string& path : paths) {
    list += Platform::Widen(path);
    list += L'\0';
  }
  list += L'\0';
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  if (memory == nullptr) return;
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  if (drop == nullptr) {
    GlobalFree(memory);
    return;
  }
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  IDataObject* data = nullptr;
  if (FAILED(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject,
                                reinterpret_cast<void**>(&data)))) {
    GlobalFree(memory);
    return;
  }
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = memory;
  // The data object owns the memory once it takes it.
  if (SUCCEEDED(data->SetData(&format, &medium, TRUE))) {
    DWORD effect = DROPEFFECT_NONE;
    SHDoDragDrop(owner, data, nullptr, DROPEFFECT_COPY, &effect);
  } else {
    GlobalFree(memory);
  }
  data->Release();
}

}  // namespace Browser
