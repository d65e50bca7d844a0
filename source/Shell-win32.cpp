#include "Shell-win32.h"

namespace Shell {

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
  CoTaskMemFree(path);
  return text;
}

}  // namespace Shell
