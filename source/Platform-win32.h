// Text conversion at the Windows boundary, for the Win32 code of the program
// (the platform layer and the launcher's window).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace Platform {

// UTF-8 to UTF-16.
std::wstring Widen(const std::string& text);
// UTF-16 to a code page; characters it lacks become a best-fit character or
// "?".
std::string Narrow(const std::wstring& wide, UINT code_page = CP_UTF8);

}  // namespace Platform
