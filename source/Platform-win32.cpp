// The platform layer on Windows: wide-character (UTF-16) APIs throughout,
// with UTF-8 text on our side of it.
#include "Platform-win32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "Platform.h"

namespace Platform {

const char kPathDelim = '\\';
const char* const kLineEnd = "\r\n";
const char kAltPathDelim = '/';
const bool kCaseSensitiveFileNames = false;
const char* const kPathDelimiters = "\\:";

// ---------------------------------------------------------------------------
// Text conversion at the system's boundary.

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      length);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

std::string SysErrorMessage(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0,
                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr)
    text = Narrow(std::wstring(buffer, length), CP_UTF8);
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "System Error.  Code: " + std::to_string(code);
  return StripMessageTail(text);
}

// ---------------------------------------------------------------------------
// File streams.

namespace {

// The files being written, by their handle. The lock is held while a file is
// created, renamed or closed, and by an interruption from its start to the
// end of the process: a file is either not made yet, or listed here until it
// is complete.
std::mutex& WritingLock() {
  static std::mutex lock;
  return lock;
}

std::map<const void*, HANDLE>& Writing() {
  static std::map<const void*, HANDLE> files;
  return files;
}

// Marks the files being written for deletion (the system removes them as
// their handles close with the process) and ends the process as Ctrl+C does
// by default. The caller holds WritingLock.
[[noreturn]] void EndInterrupted() {
  // Every line printed is out already: lines are written as they come.
  for (const auto& [stream, handle] : Writing()) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
  }
  RemovePrivateFolders();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

struct TFileStream::THandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool writing = false;    // listed in Writing()
  bool temporary = false;  // made by CreateBeside: removed unless renamed
  ~THandle() {
    if (writing) {
      std::lock_guard<std::mutex> hold(WritingLock());
      if (temporary) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
      }
      Writing().erase(this);
      CloseHandle(handle);
    } else if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};

TFileStream::TFileStream(std::unique_ptr<THandle> handle, uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

TFileStream::~TFileStream() = default;

namespace {

std::string FileErrorText(const char* what, const std::string& path, DWORD code) {
  return std::string(what) + " \"" + ExpandFileName(path) + "\". " +
         SysErrorMessage(static_cast<int>(code));
}

OVERLAPPED At(uint64_t position) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(position);
  overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
  return overlapped;
}

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, Share share) {
  auto handle = std::make_unique<THandle>();
  handle->handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               share == Share::kExclusive ? 0 : FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->handle == INVALID_HANDLE_VALUE) {
    throw EFOpenError(FileErrorText(kCannotOpenFile, path, GetLastError()));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle->handle, &size)) {
    throw EFOpenError(FileErrorText(kCannotOpenFile, path, GetLastError()));
  }
  return std::make_unique<TFileStream>(std::move(handle),
                                       static_cast<uint64_t>(size.QuadPart));
}

namespace {

// Whether what is at path may be replaced: 0 when nothing is there or a file
// that nobody holds open against deletion; the sharing violation for a file
// held so (the archive being read); "access denied" for a folder.
DWORD CheckReplaceable(const std::wstring& path) {
  // A folder, held open or not, is no file to replace.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return ERROR_ACCESS_DENIED;
  const HANDLE existing = CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = GetFileInformationByHandle(existing, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  CloseHandle(existing);
  return folder ? ERROR_ACCESS_DENIED : 0;
}

// Marks an open file for deletion as its last handle closes, or takes the
// mark back.
void SetDeletePending(HANDLE handle, bool pending) {
  FILE_DISPOSITION_INFO remove{static_cast<BOOLEAN>(pending)};
  SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

// Makes a new file under a name of its own beside path and lists it as being
// written, to be renamed to path; the caller holds WritingLock. The name is
// path's own with a number and ".tmp" after it, or, short, a short one of its
// own in the same folder, which fits wherever path's name does. Returns the
// error code, or 0.
DWORD CreateBesidePath(const std::wstring& path, TFileStream::THandle& handle,
                       bool short_name) {
  std::random_device random;
  const std::wstring folder = Widen(ExtractFileDir(Narrow(path)));
  for (int attempt = 0;; ++attempt) {
    const uint32_t number = random();
    const std::wstring name =
        short_name ? folder + L"~kpt" + std::to_wstring(number % 1000000) + L".tmp"
                   : Widen(TemporaryName(Narrow(path), number));
    handle.handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle.handle != INVALID_HANDLE_VALUE) {
      Writing().emplace(&handle, handle.handle);
      handle.writing = true;
      handle.temporary = true;
      return 0;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS || attempt == 100) return code;
  }
}

// Gives the open file the name path, replacing what is there in one step: a
// link is replaced, never followed (the system renames the directory entry).
// Returns the error code, or 0.
DWORD RenameOpenFile(TFileStream::THandle& handle, const std::wstring& path) {
  const std::wstring full = Widen(ExpandFileName(Narrow(path)));
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, full.data(), full.size() * sizeof(wchar_t));
  if (!SetFileInformationByHandle(handle.handle, FileRenameInfo, rename,
                                  static_cast<DWORD>(buffer.size()))) {
    return GetLastError();
  }
  return 0;
}

// Removes the temporaries of path that a run ended by force left behind
// (killed after making one and before marking it for deletion): named as
// TemporaryName names them, regular files, and held by nobody. A run
// still writing holds its own open, and a file held open by anyone cannot
// be opened without sharing.
void RemoveStaleTemporaries(const std::string& given) {
  const std::string path = UnifySeparators(given);
  const std::string folder = ExtractFileDir(path);
  const std::string base = ExtractFileName(path);
  WIN32_FIND_DATAW item;
  const HANDLE find = FindFirstFileW(Widen(path + ".*.tmp").c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern may also match a name's short form: the name itself is
    // checked.
    const std::string name = Narrow(item.cFileName);
    if (!IsTemporaryName(name, base) ||
        (item.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    const HANDLE stale =
        CreateFileW(Widen(folder + name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (stale == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(stale, &info) &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
      SetDeletePending(stale, true);
    CloseHandle(stale);
  } while (FindNextFileW(find, &item));
  FindClose(find);
}

}  // namespace

// A new file is made beside path and renamed over it, rather than path being
// deleted first: deleting through a name can follow a link where Wine runs
// the program, a rename never does.
std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path) {
  auto handle = std::make_unique<THandle>();
  const std::wstring wide = Widen(path);
  DWORD code = 0;
  {
    std::lock_guard<std::mutex> hold(WritingLock());
    code = CheckReplaceable(wide);
    if (code == 0) code = CreateBesidePath(wide, *handle, true);
    if (code == 0) code = RenameOpenFile(*handle, wide);
    if (code == 0) handle->temporary = false;
  }
  if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

struct TFolder::THandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;  // why it is not open, when known
  ~THandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

TFolder::TFolder(std::unique_ptr<THandle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

TFolder::~TFolder() = default;

namespace {

// Opens a folder for as long as files are made in it, without delete
// sharing: nobody can rename or remove it meanwhile. follow false opens a
// link itself, not what it leads to.
HANDLE HoldFolder(const std::string& path, bool follow) {
  return CreateFileW(
      Widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

namespace {

bool NotFound(DWORD code) {
  return code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND;
}

// Why the folder at path is missing after it was made with its parents: the
// error of making the first of them that is missing (a parent the user may
// not write, say), not the "Path not found" that follows from it.
DWORD WhyNoFolder(std::string path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  while (path.size() > 1 && separator(path.back())) path.pop_back();
  for (;;) {
    const size_t at = path.find_last_of("\\/");
    if (at == std::string::npos || at == 0) break;
    const std::string parent = path.substr(0, at);
    if (parent.back() == ':' ||
        GetFileAttributesW(Widen(parent).c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
    path = parent;
  }
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return ERROR_PATH_NOT_FOUND;
  return GetLastError();
}

}  // namespace

std::unique_ptr<TFolder> TFolder::Open(const std::string& path) {
  ForceDirectories(path);
  auto handle = std::make_unique<THandle>();
  handle->handle = HoldFolder(path.empty() ? "." : path, true);
  if (handle->handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    handle->error = NotFound(code) ? WhyNoFolder(path) : code;
  }
  const bool ends = !path.empty() && (path.back() == '\\' || path.back() == '/');
  return std::make_unique<TFolder>(std::move(handle), ends ? path : path + "\\");
}

std::unique_ptr<TFolder> TFolder::Enter(const std::string& name, TPathKind& kind) const {
  auto handle = std::make_unique<THandle>();
  const std::string path = path_ + name;
  kind = TPathKind::kNothing;
  if (handle_->handle == INVALID_HANDLE_VALUE) {
    handle->error = handle_->error;
    return std::make_unique<TFolder>(std::move(handle), path + "\\");
  }
  const DWORD made = CreateDirectoryW(Widen(path).c_str(), nullptr) ? 0 : GetLastError();
  // What the path shows (Wine shows a POSIX link only so), then what the
  // handle holds: a link swapped in between is caught by one or the other.
  const TPathKind shown = PathKind(path);
  if (shown == TPathKind::kLink) {
    kind = TPathKind::kLink;
    return nullptr;
  }
  handle->handle = HoldFolder(path, false);
  if (handle->handle == INVALID_HANDLE_VALUE && made != ERROR_ALREADY_EXISTS)
    handle->error = made;
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle->handle != INVALID_HANDLE_VALUE &&
      GetFileInformationByHandle(handle->handle, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      kind = TPathKind::kLink;
      return nullptr;
    }
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TPathKind::kFolder
                                                                   : TPathKind::kOther;
  }
  return std::make_unique<TFolder>(std::move(handle), path + "\\");
}

// The folders on the way are held open: the file is made by its path.
std::unique_ptr<TFileStream> TFileStream::CreateIn(const TFolder& folder,
                                                   const std::string& name) {
  // A folder that could not be made: its reason is the file's.
  const DWORD why = folder.Handle().error;
  if (folder.Handle().handle == INVALID_HANDLE_VALUE && why != 0 && !NotFound(why))
    throw EFCreateError(FileErrorText(kCannotCreateFile, folder.Path() + name, why));
  return Create(folder.Path() + name);
}

std::unique_ptr<TFileStream> TFileStream::CreateBeside(const std::string& path) {
  auto handle = std::make_unique<THandle>();
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  DWORD code = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? ERROR_ACCESS_DENIED
                   : 0;
  if (code == 0) {
    RemoveStaleTemporaries(path);
    std::lock_guard<std::mutex> hold(WritingLock());
    code = CreateBesidePath(wide, *handle, false);
    // Marked for deletion until it is renamed: however the process ends,
    // TerminateProcess included, the system removes it as the handle closes.
    // A file cannot be made already marked and have the mark taken back on
    // every system (nor under Wine): an end by force between the two calls
    // leaves it empty, for the next run to remove.
    if (code == 0) SetDeletePending(handle->handle, true);
  }
  if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

void RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0))
    throw EFCreateError(FileErrorText(kCannotCreateFile, to, GetLastError()));
}

void TFileStream::RenameOver(const std::string& path) {
  std::lock_guard<std::mutex> hold(WritingLock());
  // On failure the file stays listed, marked again: closing the stream
  // removes it.
  SetDeletePending(handle_->handle, false);
  const DWORD code = RenameOpenFile(*handle_, Widen(path));
  if (code != 0) {
    SetDeletePending(handle_->handle, true);
    throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
  }
  Writing().erase(handle_.get());
  handle_->writing = false;
  handle_->temporary = false;
}

std::unique_ptr<TFileStream> TFileStream::CreateTemporary(const std::string& near_path) {
  const std::string directory = ExtractFileDir(UnifySeparators(near_path));
  const std::string folder = directory.empty() ? "." : directory;
  wchar_t name[MAX_PATH + 16];
  auto handle = std::make_unique<THandle>();
  if (GetTempFileNameW(Widen(folder).c_str(), L"kpt", 0, name) != 0) {
    handle->handle =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (handle->handle == INVALID_HANDLE_VALUE) {
    throw EFCreateError(FileErrorText(kCannotCreateFile, folder, GetLastError()));
  }
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

void TFileStream::LimitPermissions(const std::string&, const std::string&) {}

// A file opened for reading denies writes to others: nothing changes it.
bool ChangeFileAtRead(const std::string&, uint64_t, uint64_t) { return false; }

TFileState TFileStream::State() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_->handle, &info))
    throw EReadError(kStreamReadError);
  return {uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
          static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                               info.ftLastWriteTime.dwLowDateTime),
          {info.dwVolumeSerialNumber,
           uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow}};
}

size_t TFileStream::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    if (!ReadFile(handle_->handle, out + done, chunk, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw EReadError(kStreamReadError);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFileStream::Discard() {
  std::lock_guard<std::mutex> hold(WritingLock());
  if (!handle_->writing) return;
  // Removed as the handle closes; the name is free from then on.
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(handle_->handle, FileDispositionInfo, &remove,
                             sizeof remove);
  Writing().erase(handle_.get());
  handle_->writing = false;
}

void TFileStream::Truncate() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle_->handle, zero, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle_->handle)) {
    throw EWriteError(kStreamWriteError);
  }
  size_ = position_ = 0;
}

bool TFileStream::FillMapped(uint64_t, const std::function<bool(uint8_t*)>&) {
  return false;
}

// Windows makes a committed page at its first write only.
void MakePages(void*, size_t) {}

bool TFileStream::SystemCopy(const TFileStream&, uint64_t, uint64_t) { return false; }

// Windows names no file after it is made: every file is made with its name.
std::unique_ptr<TFileStream> TFileStream::CreateUnnamedIn(const TFolder&) {
  return nullptr;
}

bool TFileStream::LinkIn(const TFolder&, const std::string&) { return false; }

void TFileStream::Write(const void* buffer, size_t count) {
  CountWrite();
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(count - done, size_t{1} << 30));
    OVERLAPPED at = At(position_ + done);
    DWORD n = 0;
    if (!WriteFile(handle_->handle, in + done, chunk, &n, &at) || n == 0) {
      throw EWriteError(kStreamWriteError);
    }
    done += n;
  }
  position_ += done;
  size_ = std::max(size_, position_);
}

// ---------------------------------------------------------------------------
// Interruption: the system calls the handler on a thread of its own.

namespace {

BOOL WINAPI OnConsoleEvent(DWORD) { EndAsInterrupted(); }

}  // namespace

void EndAsInterrupted() {
  WritingLock().lock();
  EndInterrupted();
}

void CatchInterruptions() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

std::string ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw EOSError(SysErrorMessage(static_cast<int>(GetLastError())));
    if (length < buffer.size()) return Narrow(buffer.substr(0, length), CP_UTF8);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace Platform
