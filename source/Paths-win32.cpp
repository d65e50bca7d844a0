// The platform layer on Windows: paths, the file system's queries and
// folders, and the case table. The files themselves are Platform-win32.cpp's.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Platform-win32.h"
// After windows.h, which it needs.
#include <shlwapi.h>
#include "Platform.h"

namespace Platform {

// ---------------------------------------------------------------------------
// Paths and the file system.

size_t FileNameLength(const std::string& name) { return Widen(name).size(); }

std::string UpperCase(const std::string& text) {
  if (!IsValidUtf8(text)) {
    // Not UTF-8 (an entry name may not be): its ASCII letters alone.
    std::string upper = text;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
  }
  std::wstring wide = Widen(text);
  if (wide.empty()) return text;
  // LCMAP_UPPERCASE without a linguistic flag maps each character alone, as
  // the file system's own table does.
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                    static_cast<int>(wide.size()), upper.data(),
                    static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0)
    return text;
  return Narrow(upper, CP_UTF8);
}

std::string UnifySeparators(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

namespace {

// The system's full path of path; 0, or the error code with full empty.
DWORD FullPath(const std::wstring& path, std::wstring& full) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0) {
      full.clear();
      return GetLastError();
    }
    // A buffer too small is answered with the size it needs.
    const bool fits = length < buffer.size();
    buffer.resize(length);
    if (fits) {
      full = std::move(buffer);
      return 0;
    }
  }
}

}  // namespace

std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return path;
  std::wstring full;
  return FullPath(Widen(path), full) == 0 ? Narrow(full, CP_UTF8) : path;
}

void WriteTextFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  const UINT code_page = GetACP();
  // A system whose ANSI code page is UTF-8 gets the UTF-8 byte-order mark.
  const std::string bytes =
      code_page == CP_UTF8 ? "\xEF\xBB\xBF" + text : Narrow(Widen(text), code_page);
  TFileStream::Create(path)->Write(bytes.data(), bytes.size());
}

bool FileExists(const std::string& path) {
  uint64_t size = 0;
  return FileSize(path, size);
}

bool FileSize(const std::string& path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return true;
}

TPathKind PathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::kNothing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TPathKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TPathKind::kFolder
                                                      : TPathKind::kOther;
}

// Wine shows a link of the system below it as the file it leads to: its
// attributes cannot tell that a path is no link.
bool SurelyNoLink(const std::string&) { return false; }

namespace {

// A handle to what is at path, links followed, that asks for no access and
// so conflicts with no other open; INVALID_HANDLE_VALUE when nothing is there.
// With follow false, a link at path itself is opened, not what it leads to.
HANDLE OpenForIdentity(const std::string& path, bool follow = true) {
  return CreateFileW(
      Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

bool IdentifyFile(const std::string& path, TFileId& id, bool follow) {
  const HANDLE handle = OpenForIdentity(path, follow);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!known) return false;
  id = {info.dwVolumeSerialNumber,
        uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return true;
}

std::string ResolvedPath(const std::string& path) {
  const HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), 0);
    if (length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  CloseHandle(handle);
  buffer.resize(length);
  // "\\?\C:\..." and "\\?\UNC\server\..." as ordinary paths.
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer = buffer.substr(4);
  }
  return Narrow(buffer, CP_UTF8);
}

void MakeFolder(const std::string& path) {
  CreateDirectoryW(Widen(path).c_str(), nullptr);
}

namespace {

void CollectFiles(const std::wstring& folder, const std::wstring& prefix,
                  const std::function<void(const std::string&, bool)>& each) {
  WIN32_FIND_DATAW item;
  const HANDLE find = FindFirstFileW((folder + prefix + L"*").c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = item.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!link) {
        CollectFiles(folder, prefix + name + L"\\", each);
      } else {
        each(Narrow(prefix + name), true);  // a link: listed, not entered
      }
    } else if ((item.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
      each(Narrow(prefix + name), link);
    }
  } while (FindNextFileW(find, &item));
  FindClose(find);
}

}  // namespace

void ForFilesBelow(const std::string& folder,
                   const std::function<void(const std::string&, bool)>& each) {
  const DWORD attributes = GetFileAttributesW(Widen(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw EOSError("The folder \"" + ExpandFileName(folder) + "\" does not exist");
  }
  std::wstring base = Widen(UnifySeparators(folder));
  if (base.back() != L'\\') base += L'\\';
  CollectFiles(base, L"", each);
}

namespace {

// Creates the directory and its missing parents, ignoring failures: what
// cannot be made shows when a file is created in it.
void MakeDirectories(const std::wstring& path) {
  if (path.empty() || CreateDirectoryW(path.c_str(), nullptr) ||
      GetLastError() != ERROR_PATH_NOT_FOUND) {
    return;
  }
  size_t end = path.size();
  while (end > 0 && path[end - 1] == L'\\') --end;
  const size_t parent = path.rfind(L'\\', end - 1);
  if (parent == std::wstring::npos || parent == 0) return;
  MakeDirectories(path.substr(0, parent));
  CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

namespace {

// The full path, checked; raises the errors of the path checks.
std::wstring CheckedFullPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  std::wstring full;
  if (const DWORD code = FullPath(wide, full); code != 0) {
    if (code != ERROR_FILE_NOT_FOUND)
      throw EOSError(SysErrorMessage(static_cast<int>(code)));
    full = wide;
  }
  const std::string text = Narrow(full, CP_UTF8);

  const std::string long_prefix = "\\\\?\\";
  const bool is_long = text.starts_with(long_prefix);
  if (!is_long && full.size() >= 248) {
    throw EPathTooLongException("The specified path is too long");
  }
  const std::string rest = is_long ? text.substr(long_prefix.size()) : text;
  const bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                         std::isalpha(static_cast<unsigned char>(rest[0]));
  if (rest.find(':', has_drive ? 2 : 0) != std::string::npos) {
    throw ENotSupportedException(kPathFormatNotSupported);
  }
  if (text.find_first_not_of(' ') == std::string::npos ||
      HasInvalidPathCharacters(text)) {
    throw EArgumentException(kInvalidPathCharacters);
  }
  if (has_drive) {
    const int drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A';
    if ((GetLogicalDrives() & (DWORD{1} << drive)) == 0) {
      throw EDirectoryNotFoundException("The drive cannot be found");
    }
  }
  return full;
}

}  // namespace

void CheckDirectoryPath(const std::string& path) { CheckedFullPath(path); }

void ForceDirectories(const std::string& path) { MakeDirectories(CheckedFullPath(path)); }

namespace {

// The user's own temporary folder, which other users may not enter.
std::wstring TemporaryFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) throw EOSError(SysErrorMessage(GetLastError()));
  return base;
}

}  // namespace

uint32_t ProcessId() { return GetCurrentProcessId(); }

std::string MakePrivateFolder() {
  const std::wstring base = TemporaryFolder() + Widen(kPrivateFolderPrefix) +
                            std::to_wstring(ProcessId()) + L"-";
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::wstring folder = base + std::to_wstring(random() % 1000000);
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      const std::string path = Narrow(folder) + "\\";
      KeepPrivateFolder(path);
      return path;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 100)
      throw EOSError(SysErrorMessage(code));
  }
}

void RemoveStalePrivateFolders() {
  const std::wstring base = TemporaryFolder();
  const std::wstring prefix = Widen(kPrivateFolderPrefix);
  WIN32_FIND_DATAW item;
  const HANDLE find = FindFirstFileW((base + prefix + L"*").c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      continue;
    const std::wstring name = item.cFileName;
    wchar_t* end = nullptr;
    const unsigned long pid = std::wcstoul(name.c_str() + prefix.size(), &end, 10);
    if (pid == 0 || end == nullptr || *end != L'-') continue;
    // A process that is gone, or never was: none of that id runs.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    DWORD code = STILL_ACTIVE;
    const bool gone = process == nullptr ? GetLastError() == ERROR_INVALID_PARAMETER
                                         : GetExitCodeProcess(process, &code) &&
                                               code != STILL_ACTIVE;
    if (process != nullptr) CloseHandle(process);
    if (gone) RemoveTree(Narrow(base + name));
  } while (FindNextFileW(find, &item));
  FindClose(find);
}

bool FileWritten(const std::string& path, std::string& when) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return false;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute);
  when = text;
  return true;
}

bool IsDangerousType(const std::string& name) {
  const std::string leaf = ExtractFileName(name);
  const size_t dot = leaf.rfind('.');
  // A file without an extension has no type the system opens it by.
  return dot != std::string::npos && AssocIsDangerous(Widen(leaf.substr(dot)).c_str());
}

void RemoveTree(const std::string& path) {
  ForgetPrivateFolder(path);
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Widen(path)), ignored);
}

bool FileStamp(const std::string& path, int64_t& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  stamp = static_cast<int64_t>(uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                               data.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace Platform
