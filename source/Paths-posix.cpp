// The platform layer on POSIX systems (Linux): paths, the file system's
// queries and folders, and the case tables. The files themselves are
// Platform-posix.cpp's.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform.h"

namespace Platform {

// ---------------------------------------------------------------------------
// Paths and the file system.

size_t FileNameLength(const std::string& name) { return name.size(); }

namespace {

// The C library's case tables for Unicode, whatever the user's locale.
locale_t UnicodeLocale() {
  // Made once, at the first call, and kept until the program ends. It is null where the system has
  // no C.UTF-8 locale, and UpperCase then leaves the characters unchanged.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

// Decodes one character at a time, maps it and encodes it again, so the result may differ in
// length from the text. Bytes that are not valid UTF-8 are copied one by one, and the decoding
// starts afresh at the next byte.
std::string UpperCase(const std::string& text) {
  std::string upper;
  upper.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size() || !IsValidUtf8(text.substr(at, length))) {
      upper += text[at++];  // not UTF-8: as it is
      continue;
    }
    // The mask keeps the lead byte's payload bits and each further byte adds six. For C3 A9 the
    // length is 2, the mask 1F leaves 3, and 3 << 6 | 29 gives E9, whose upper case C9 is written
    // as C3 89.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (text[at + i] & 0x3F);
    const locale_t locale = UnicodeLocale();
    if (locale != nullptr)
      c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
    AppendUtf8(upper, c);
    at += length;
  }
  return upper;
}

std::string UnifySeparators(std::string path) {
  // A backslash is an ordinary character in a POSIX path.
  return path;
}

// Nothing is looked up on disk except the current folder, so the path need not exist and links are
// not followed. An empty path stays empty.
std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return path;
  std::string full;
  if (path.front() != '/') {
    std::string cwd(4096, '\0');
    // ERANGE means the buffer is too small, so it is doubled and the call repeated; another error
    // ends in an exception.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) throw EOSError(SysErrorMessage(errno));
      cwd.resize(cwd.size() * 2);
    }
    full = cwd.c_str();
    full += '/';
  }
  full += path;

  // Take "." and ".." and repeated separators lexically, as the path reads.
  std::vector<std::string> parts;
  // "/a/./b//../c/" leaves the parts a and c: empty parts and "." are dropped, and ".." takes b
  // away. A ".." at the root has nothing to take and is ignored.
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  // A slash at the end of the given path is kept, and a path that came down to nothing becomes
  // "/".
  if (result.empty() || path.back() == '/') result += '/';
  return result;
}

void WriteTextFile(const std::string& path, const std::vector<std::string>& lines) {
  // UTF-8 without a byte-order mark, the POSIX convention.
  std::string text;
  // Lines end with a carriage return and a line feed on this platform as well.
  for (const auto& line : lines) text += line + "\r\n";
  TFileStream::Create(path)->Write(text.data(), text.size());
}

// True for a regular file, also through a link; a folder does not count.
bool FileExists(const std::string& path) {
  uint64_t size = 0;
  return FileSize(path, size);
}

bool FileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// lstat looks at the link itself, so a link to a folder is kLink and not kFolder. A path that
// cannot be examined is reported as kNothing.
TPathKind PathKind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return TPathKind::kNothing;
  if (S_ISLNK(st.st_mode)) return TPathKind::kLink;
  return S_ISDIR(st.st_mode) ? TPathKind::kFolder : TPathKind::kOther;
}

// Unlike PathKind, a failed query is kept apart here: it gives false, since nothing is then known
// about the path.
bool SurelyNoLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

// The result is not reported and parents are not made; a caller who needs the folder has to check
// for it.
void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }

// Device and inode together name a file on the running system, so two hard links give the same id.
// With follow a link is identified by its target, without it by itself.
bool IdentifyFile(const std::string& path, TFileId& id, bool follow) {
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

std::string ResolvedPath(const std::string& path) {
  struct TFree {
    void operator()(char* p) const { free(p); }
  };
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free. A path that does not exist gives an empty string.
  const std::unique_ptr<char, TFree> resolved(realpath(path.c_str(), nullptr));
  return resolved != nullptr ? std::string(resolved.get()) : std::string();
}

namespace {

// folder must end with a slash, and prefix is empty or ends with one; the callback gets the path
// relative to folder. The order is that of readdir, which is not sorted.
void CollectFiles(const std::string& folder, const std::string& prefix,
                  const std::function<void(const std::string&, bool)>& each) {
  struct TDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, TDirCloser> dir(opendir((folder + prefix).c_str()));
  // A folder that cannot be opened is passed over without an error, and the walk goes on beside
  // it.
  if (dir == nullptr) return;
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Because of lstat a link to a folder is reported as a link and not entered, so a link
    // pointing upwards cannot make the walk endless. Sockets, pipes and devices are left out.
    if (lstat((folder + prefix + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFiles(folder, prefix + name + "/", each);
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      each(prefix + name, S_ISLNK(st.st_mode));
    }
  }
}

}  // namespace

void ForFilesBelow(const std::string& folder,
                   const std::function<void(const std::string&, bool)>& each) {
  struct stat st;
  // stat follows links, so the starting folder itself may be a link. An empty name fails here too,
  // which lets the code below use back().
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw EOSError("The folder \"" + ExpandFileName(folder) + "\" does not exist");
  }
  CollectFiles(folder.back() == '/' ? folder : folder + "/", "", each);
}

namespace {

// mkdir -p without errors: what cannot be made shows when a file is created.
void MakeDirectories(const std::string& path) {
  // Only ENOENT, a missing parent, is worth another try; an existing folder or a refused one ends
  // the work here.
  if (path.empty() || mkdir(path.c_str(), 0777) == 0 || errno != ENOENT) return;
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b/c/" the parent is "a/b", which is made first, and then the folder itself. A name
  // without a parent, or one directly below the root, stops the recursion.
  const size_t parent = path.rfind('/', end - 1);
  if (parent == std::string::npos || parent == 0) return;
  MakeDirectories(path.substr(0, parent));
  mkdir(path.c_str(), 0777);
}

}  // namespace

// The expanded path is checked, so for a relative path the current folder's name counts too. An
// empty path stays empty and ends in the second exception.
void CheckDirectoryPath(const std::string& path) {
  const std::string full = ExpandFileName(path);
  if (full.find(':') != std::string::npos) {
    throw ENotSupportedException(kPathFormatNotSupported);
  }
  if (full.find_first_not_of(' ') == std::string::npos ||
      HasInvalidPathCharacters(full)) {
    throw EArgumentException(kInvalidPathCharacters);
  }
}

void ForceDirectories(const std::string& path) {
  CheckDirectoryPath(path);
  MakeDirectories(path);
}

namespace {

std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as not set.
  return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/";
}

}  // namespace

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

std::string MakePrivateFolder() {
  // mkdtemp replaces the six X in place and needs them at the end, so the slash follows only
  // afterwards. The process id in the name is what RemoveStalePrivateFolders reads.
  std::string folder = TemporaryFolder() + kPrivateFolderPrefix +
                       std::to_string(ProcessId()) + "-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) throw EOSError(SysErrorMessage(errno));
  folder += "/";
  KeepPrivateFolder(folder);
  return folder;
}

void RemoveStalePrivateFolders() {
  const std::string base = TemporaryFolder();
  struct TDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, TDirCloser> dir(opendir(base.c_str()));
  if (dir == nullptr) return;
  const std::string prefix = kPrivateFolderPrefix;
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (!name.starts_with(prefix)) continue;
    // The process's id, then "-": an older folder's name has none.
    char* end = nullptr;
    // After the prefix, "123-abcdef" gives 123 with end at the "-". A name without a number, or
    // without the "-" after it, is left alone.
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    struct stat st;
    // Only a real folder owned by this user is considered, not a link of that name.
    if (lstat((base + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid())
      continue;
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
    // gone; a refusal for lack of rights means it still runs, and the folder stays.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) RemoveTree(base + name);
  }
}

// remove_all deletes links themselves and not what they point to. Its errors are dropped, so part
// of the tree may remain.
void RemoveTree(const std::string& path) {
  ForgetPrivateFolder(path);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Gives the time of the last change in local time, to the minute; when is left untouched if the
// path is no regular file.
bool FileWritten(const std::string& path, std::string& when) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct tm local {};
  localtime_r(&st.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  when = text;
  return true;
}

// The window decides by its own list of document types on Linux.
bool IsDangerousType(const std::string&) { return false; }

bool FileStamp(const std::string& path, int64_t& stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020. The seconds are widened before the
  // multiplication, which would overflow 32 bits.
  stamp = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace Platform
