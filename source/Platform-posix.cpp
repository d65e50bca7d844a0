// The platform layer on POSIX systems (Linux).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "Platform.h"

namespace Platform {

const char kPathDelim = '/';
const char* const kLineEnd = "\n";
const char kAltPathDelim = '\\';
const bool kCaseSensitiveFileNames = true;
const char* const kPathDelimiters = "/";

std::string SysErrorMessage(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return StripMessageTail(text);
}

// ---------------------------------------------------------------------------
// Sharing. POSIX has no share modes, so the process keeps its own table of
// the files it holds open and refuses what Windows would refuse: any second
// open of a file held exclusively, and an exclusive open of a file held at
// all. This keeps, for example, an export from overwriting its own archive
// and an import from writing its output over its source.

namespace {

using TFileKey = std::pair<dev_t, ino_t>;

struct TShareState {
  int holders = 0;
  bool exclusive = false;
};

std::map<TFileKey, TShareState>& OpenFiles() {
  static std::map<TFileKey, TShareState> files;
  return files;
}

// Files are opened on worker threads too.
std::mutex& OpenFilesLock() {
  static std::mutex lock;
  return lock;
}

// Returns false when the file is held in a way that excludes this open.
bool Acquire(const TFileKey& key, bool exclusive) {
  std::lock_guard<std::mutex> hold(OpenFilesLock());
  TShareState& state = OpenFiles()[key];
  if (state.holders > 0 && (state.exclusive || exclusive)) return false;
  ++state.holders;
  state.exclusive = exclusive;
  return true;
}

void Release(const TFileKey& key) {
  std::lock_guard<std::mutex> hold(OpenFilesLock());
  auto it = OpenFiles().find(key);
  if (it != OpenFiles().end() && --it->second.holders == 0) OpenFiles().erase(it);
}

bool IsHeld(const TFileKey& key) {
  std::lock_guard<std::mutex> hold(OpenFilesLock());
  return OpenFiles().contains(key);
}

// The files being written, by the path they were created at. The lock is
// held while a file is created, renamed or closed, and by an interruption
// from its start to the end of the process: a file is either not made yet,
// or listed here until it is complete.
std::mutex& WritingLock() {
  static std::mutex lock;
  return lock;
}

// Where a file being written is: its name in a folder held open (AT_FDCWD:
// a path), so that it is removed from where it was made even if the folder
// was moved meanwhile.
struct TWritingName {
  int folder = AT_FDCWD;
  std::string name;
  void Remove() const { unlinkat(folder, name.c_str(), 0); }
};

std::map<const void*, TWritingName>& Writing() {
  static std::map<const void*, TWritingName> files;
  return files;
}

// Ends the process as the signal does by default, after removing the files
// being written. The caller holds WritingLock.
[[noreturn]] void EndInterrupted(int signal_number) {
  // Every line printed is out already: lines are written as they come.
  for (const auto& [stream, where] : Writing()) where.Remove();
  RemovePrivateFolders();
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

std::string FileErrorText(const char* what, const std::string& path, int code) {
  return std::string(what) + " \"" + ExpandFileName(path) + "\". " +
         SysErrorMessage(code);
}

}  // namespace

struct TFileStream::THandle {
  int fd = -1;
  TFileKey key{};
  bool registered = false;
  bool writing = false;    // listed in Writing()
  bool temporary = false;  // made by CreateBeside: removed unless renamed
  bool unnamed = false;    // made by CreateBeside without a name: none to remove
  int folder = -1;         // made by CreateIn: a handle of its folder of its own
  ~THandle() {
    if (registered) Release(key);
    if (writing) {
      std::lock_guard<std::mutex> hold(WritingLock());
      if (temporary) Writing()[this].Remove();
      Writing().erase(this);
    }
    if (fd >= 0) close(fd);
    if (folder >= 0) close(folder);
  }
};

TFileStream::TFileStream(std::unique_ptr<THandle> handle, uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

TFileStream::~TFileStream() = default;

namespace {

// Opens path with flags and checks that it is a regular file that may be
// held as asked; returns the error code, or 0 with the handle filled.
int OpenRegular(const std::string& path, int flags, bool exclusive, int& fd_out,
                struct stat& st, TFileKey& key) {
  // O_NONBLOCK keeps a FIFO at that path from blocking the open.
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  int code = 0;
  if (fstat(fd, &st) != 0) {
    code = errno;
  } else if (S_ISDIR(st.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  } else if (!Acquire({st.st_dev, st.st_ino}, exclusive)) {
    code = EBUSY;
  }
  if (code != 0) {
    close(fd);
    return code;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_out = fd;
  key = {st.st_dev, st.st_ino};
  return 0;
}

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, Share share) {
  auto handle = std::make_unique<THandle>();
  struct stat st;
  const int code = OpenRegular(path, O_RDONLY, share == Share::kExclusive, handle->fd, st,
                               handle->key);
  if (code != 0) throw EFOpenError(FileErrorText(kCannotOpenFile, path, code));
  handle->registered = true;
  return std::make_unique<TFileStream>(std::move(handle),
                                       static_cast<uint64_t>(st.st_size));
}

namespace {

// File names that Windows refuses are refused here too, so that both builds
// accept and refuse the same archives (and no control character reaches a
// file name).
bool IsPortableFileName(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"|?*", c) != nullptr;
  });
}

}  // namespace

namespace {

// Makes a new file called name in the folder (AT_FDCWD: name is a path),
// where nothing may be, and lists it as being written; the caller holds
// WritingLock. Returns the error code, or 0.
int CreateNew(int folder, const std::string& name, TFileStream::THandle& handle) {
  handle.fd = openat(folder, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (handle.fd < 0) return errno;
  struct stat st;
  if (fstat(handle.fd, &st) != 0) return errno;
  handle.key = {st.st_dev, st.st_ino};
  handle.registered = Acquire(handle.key, true);
  Writing().emplace(&handle, TWritingName{folder, name});
  handle.writing = true;
  return 0;
}

// Removes what is called name in the folder (AT_FDCWD: a path) so that a
// new file may take the name, unless it is a folder or a file held open
// here (a link is removed, never followed). Returns the error code, or 0.
// The caller holds WritingLock.
int RemoveForReplacing(int folder, const std::string& name) {
  if (!IsPortableFileName(name)) return EINVAL;
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode) && IsHeld({st.st_dev, st.st_ino})) return EBUSY;
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Makes the file called name in the folder, first removing what is there
// as RemoveForReplacing does. Returns the error code, or 0.
int CreateReplacing(int folder, const std::string& name, TFileStream::THandle& handle) {
  std::lock_guard<std::mutex> hold(WritingLock());
  const int code = RemoveForReplacing(folder, name);
  return code != 0 ? code : CreateNew(folder, name, handle);
}

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path) {
  auto handle = std::make_unique<THandle>();
  const int code = CreateReplacing(AT_FDCWD, path, *handle);
  if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

struct TFolder::THandle {
  int fd = -1;    // -1: not open; files are then made by path, and fail
  int error = 0;  // why it is not open, when known
  ~THandle() {
    if (fd >= 0) close(fd);
  }
};

TFolder::TFolder(std::unique_ptr<THandle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

TFolder::~TFolder() = default;

namespace {

// Why the folder at path is missing after it was made with its parents: the
// error of making the first of them that is missing (a parent the user may
// not write, say), not the "No such file" that follows from it.
int WhyNoFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (;;) {
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat st;
    if (parent == "." || parent == "/" || stat(parent.c_str(), &st) == 0) break;
    path = parent;
  }
  return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? ENOENT : errno;
}

}  // namespace

std::unique_ptr<TFolder> TFolder::Open(const std::string& path) {
  ForceDirectories(path);
  auto handle = std::make_unique<THandle>();
  handle->fd =
      open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle->fd < 0) handle->error = errno == ENOENT ? WhyNoFolder(path) : errno;
  return std::make_unique<TFolder>(
      std::move(handle), path.empty() || path.back() == '/' ? path : path + "/");
}

std::unique_ptr<TFolder> TFolder::Enter(const std::string& name, TPathKind& kind) const {
  auto handle = std::make_unique<THandle>();
  const std::string path = path_ + name + "/";
  kind = TPathKind::kNothing;
  if (handle_->fd < 0) {
    handle->error = handle_->error;
    return std::make_unique<TFolder>(std::move(handle), path);
  }
  const int made = mkdirat(handle_->fd, name.c_str(), 0777) == 0 ? 0 : errno;
  struct stat st;
  if (fstatat(handle_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    handle->error = made != 0 && made != EEXIST ? made : errno;
    return std::make_unique<TFolder>(std::move(handle), path);
  }
  if (S_ISLNK(st.st_mode)) {
    kind = TPathKind::kLink;
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    kind = TPathKind::kOther;
    return std::make_unique<TFolder>(std::move(handle), path);
  }
  kind = TPathKind::kFolder;
  handle->fd =
      openat(handle_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle->fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    kind = TPathKind::kLink;  // swapped for a link since the look
    return nullptr;
  }
  return std::make_unique<TFolder>(std::move(handle), path);
}

std::unique_ptr<TFileStream> TFileStream::CreateIn(const TFolder& folder,
                                                   const std::string& name) {
  const int folder_fd = folder.Handle().fd;
  if (folder_fd < 0) {
    // The folder could not be made: its reason is the file's.
    const int why = folder.Handle().error;
    if (why != 0 && why != ENOENT)
      throw EFCreateError(FileErrorText(kCannotCreateFile, folder.Path() + name, why));
    return Create(folder.Path() + name);
  }
  auto handle = std::make_unique<THandle>();
  int code = name.empty() ? EISDIR : 0;
  if (code == 0) {
    // The file keeps a handle of its folder of its own: an interruption
    // removes it from there, whatever became of the TFolder.
    handle->folder = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    code = handle->folder < 0 ? errno : CreateReplacing(handle->folder, name, *handle);
  }
  if (code != 0)
    throw EFCreateError(FileErrorText(kCannotCreateFile, folder.Path() + name, code));
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

namespace {

// Removes the temporaries of path that a run ended by force left behind:
// those that no process holds locked, as a run holds its own while it writes.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = ExtractFileDir(path);
  const std::string base = ExtractFileName(path);
  struct TDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, TDirCloser> dir(
      opendir(directory.empty() ? "." : directory.c_str()));
  if (dir == nullptr) return;
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (!IsTemporaryName(name, base)) continue;
    const std::string stale = directory + name;
    const int fd = open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    struct stat named;
    // Removed only while locked here, and only the very file that was locked.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(stale.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      unlink(stale.c_str());
    }
    close(fd);
  }
}

// What the system caches of a file (cachestat(2), Linux 6.5): its pages in
// memory, and of those the ones still to be written and being written. The
// call's number is the same on every architecture.
struct TCacheRange {
  uint64_t offset = 0;
  uint64_t length = 0;  // to the end
};
struct TCacheStat {
  uint64_t cached = 0;
  uint64_t dirty = 0;
  uint64_t writeback = 0;
  uint64_t evicted = 0;
  uint64_t recently_evicted = 0;
};
const long kCacheStatCall = 451;

// Files smaller than this keep their pages: the calls would cost more than
// finding the pages elsewhere.
const off_t kLetGoFrom = 1 << 20;

// A file about to be replaced gives back the pages the system caches of it
// before the new one is written, so that the new one is written into them:
// otherwise the system finds as many pages elsewhere, pushing other files
// out of its cache (and on a virtual machine, pages it has handed back to
// the host cost a fault each to take again, which made writing the new file
// twice as slow). Only pages already on disk are let go: pages still to be
// written would be written for nothing, as the file is removed once the new
// one is in place. The file itself is not changed, and a file this process
// holds open (the archive being read) keeps its pages.
void LetGoOfCachedPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  TCacheRange range;
  TCacheStat cache;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLetGoFrom &&
      !IsHeld({st.st_dev, st.st_ino}) &&
      syscall(kCacheStatCall, fd, &range, &cache, 0) == 0 && cache.dirty == 0 &&
      cache.writeback == 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  close(fd);
}

}  // namespace

// The new file has no name until it is complete (O_TMPFILE), so that no end
// of the process, not even SIGKILL, leaves a part of it behind. Where the file
// system has no nameless files it has a temporary name, removed by an
// interruption and, after a kill, by the next run. Either way the file is
// locked while it is written, which tells a running run's temporary from one
// left behind.
std::unique_ptr<TFileStream> TFileStream::CreateBeside(const std::string& path) {
  auto handle = std::make_unique<THandle>();
  int code = 0;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) code = EISDIR;
  if (code == 0) {
    RemoveStaleTemporaries(path);
    LetGoOfCachedPages(path);
    const std::string directory = ExtractFileDir(path);
    handle->fd = open(directory.empty() ? "." : directory.c_str(),
                      O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (handle->fd >= 0 && fstat(handle->fd, &st) == 0) {
      handle->unnamed = true;
      handle->key = {st.st_dev, st.st_ino};
      handle->registered = Acquire(handle->key, true);
    } else if (handle->fd >= 0) {
      code = errno;
    }
  }
  std::random_device random;
  for (int attempt = 0; code == 0 && !handle->unnamed; ++attempt) {
    std::lock_guard<std::mutex> hold(WritingLock());
    code = CreateNew(AT_FDCWD, TemporaryName(path, random()), *handle);
    if (code == 0) handle->temporary = true;
    if (code != EEXIST || attempt == 100) break;
    code = 0;
  }
  if (code == 0) flock(handle->fd, LOCK_EX);
  if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

void RenameFile(const std::string& from, const std::string& to, bool replace) {
  int code = 0;
  if (replace) {
    code = rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  } else {
    code = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
    if (code == EINVAL) {
      // A file system that cannot refuse to replace: a link, then the
      // old name removed.
      code = link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      if (code == 0) unlink(from.c_str());
    }
  }
  if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, to, code));
}

void TFileStream::RenameOver(const std::string& path) {
  std::lock_guard<std::mutex> hold(WritingLock());
  if (handle_->unnamed) {
    // linkat through /proc takes no privilege (AT_EMPTY_PATH would). It
    // makes a name that does not exist yet: over an existing file the
    // complete one is linked under a temporary name, still locked, and
    // renamed over it.
    const std::string self = "/proc/self/fd/" + std::to_string(handle_->fd);
    auto link_as = [&](const std::string& name) {
      return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                     0
                 ? 0
                 : errno;
    };
    int code = link_as(path);
    if (code == EEXIST) {
      std::random_device random;
      std::string name;
      for (int attempt = 0; code == EEXIST && attempt <= 100; ++attempt)
        code = link_as(name = TemporaryName(path, random()));
      if (code == 0) {
        // Exchanged, the earlier file is left at the temporary name and
        // removed; where the file system cannot exchange, renamed over.
        if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) ==
            0)
          unlink(name.c_str());
        else if (rename(name.c_str(), path.c_str()) != 0) {
          code = errno;
          unlink(name.c_str());
        }
      }
    }
    if (code != 0) throw EFCreateError(FileErrorText(kCannotCreateFile, path, code));
    handle_->unnamed = false;
    return;
  }
  // On failure the file stays listed: closing the stream removes it.
  if (rename(Writing().at(handle_.get()).name.c_str(), path.c_str()) != 0) {
    throw EFCreateError(FileErrorText(kCannotCreateFile, path, errno));
  }
  Writing().erase(handle_.get());
  handle_->writing = false;
}

std::unique_ptr<TFileStream> TFileStream::CreateTemporary(const std::string& near_path) {
  const std::string directory = ExtractFileDir(near_path);
  const std::string folder = directory.empty() ? "." : directory;
  auto handle = std::make_unique<THandle>();
  handle->fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (handle->fd < 0) {
    // File systems without nameless files: a named one, unlinked at once.
    std::string name = folder + "/.korvalis-XXXXXX";
    handle->fd = mkostemp(name.data(), O_CLOEXEC);
    if (handle->fd >= 0) unlink(name.c_str());
  }
  if (handle->fd < 0) {
    throw EFCreateError(FileErrorText(kCannotCreateFile, folder, errno));
  }
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

namespace {

// Whether files made without a name can be named: false once linking one
// through /proc failed for want of it (a chroot or a container without it).
std::atomic<bool> gUnnamedFiles{true};

}  // namespace

std::unique_ptr<TFileStream> TFileStream::CreateUnnamedIn(const TFolder& folder) {
  const int folder_fd = folder.Handle().fd;
  if (folder_fd < 0 || !gUnnamedFiles) return nullptr;
  auto handle = std::make_unique<THandle>();
  handle->fd = openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (handle->fd < 0) return nullptr;
  return std::make_unique<TFileStream>(std::move(handle), 0);
}

bool TFileStream::LinkIn(const TFolder& folder, const std::string& name) {
  const int folder_fd = folder.Handle().fd;
  if (folder_fd < 0) return false;
  std::lock_guard<std::mutex> hold(WritingLock());
  if (RemoveForReplacing(folder_fd, name) != 0) return false;
  // An ordinary user may link a nameless file through its /proc entry (the
  // kernel's AT_EMPTY_PATH needs a privilege).
  const std::string self = "/proc/self/fd/" + std::to_string(handle_->fd);
  if (linkat(AT_FDCWD, self.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  // No /proc, or a system that refuses such links: no more nameless files.
  // A name that cannot be made (a folder of it missing) says nothing of them.
  struct stat entry;
  if (errno == EPERM || (errno == ENOENT && lstat(self.c_str(), &entry) != 0))
    gUnnamedFiles = false;
  return false;
}

namespace {

// The test seam of ChangeFileAtRead: the file, and the reads left before it
// changes (0: none).
struct TReadChange {
  std::mutex lock;
  TFileKey key{};
  uint64_t left = 0;
  uint64_t grow = 0;
  std::atomic<bool> armed{false};
};

TReadChange& ReadChange() {
  static TReadChange change;
  return change;
}

// Counts a read of the file key at offset, and changes the file at the
// read that ChangeFileAtRead asked for.
void CountRead(const TFileKey& key, int fd, uint64_t offset) {
  TReadChange& change = ReadChange();
  if (!change.armed.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> hold(change.lock);
  if (change.left == 0 || change.key != key || --change.left != 0) return;
  change.armed = false;
  struct stat st;
  const int writer = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                          O_WRONLY | O_CLOEXEC);
  if (writer < 0) return;
  if (fstat(writer, &st) == 0)
    (void)!ftruncate(writer, change.grow == 0 ? static_cast<off_t>(offset)
                                              : st.st_size + static_cast<off_t>(change.grow));
  close(writer);
}

}  // namespace

bool ChangeFileAtRead(const std::string& path, uint64_t count, uint64_t grow) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  TReadChange& change = ReadChange();
  std::lock_guard<std::mutex> hold(change.lock);
  change.key = {st.st_dev, st.st_ino};
  change.left = count;
  change.grow = grow;
  change.armed = count != 0;
  return true;
}

TFileState TFileStream::State() const {
  struct stat st;
  if (fstat(handle_->fd, &st) != 0) throw EReadError(kStreamReadError);
  return {static_cast<uint64_t>(st.st_size),
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

size_t TFileStream::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  if (handle_->registered) CountRead(handle_->key, handle_->fd, offset);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min<size_t>(count - done, size_t{1} << 30);
    const ssize_t n =
        pread(handle_->fd, out + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(kStreamReadError);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void TFileStream::Discard() {
  std::lock_guard<std::mutex> hold(WritingLock());
  if (!handle_->writing) return;
  Writing()[handle_.get()].Remove();
  Writing().erase(handle_.get());
  handle_->writing = false;
}

void TFileStream::LimitPermissions(const std::string& like, const std::string& replaced) {
  struct stat st;
  if (stat(like.c_str(), &st) != 0) return;
  mode_t bits = st.st_mode & 0777;
  if (lstat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bits &= st.st_mode;
  fchmod(handle_->fd, bits);
}

void TFileStream::Truncate() {
  if (ftruncate(handle_->fd, 0) != 0) throw EWriteError(kStreamWriteError);
  size_ = position_ = 0;
}

bool TFileStream::FillMapped(uint64_t size, const std::function<bool(uint8_t*)>& fill) {
  if (size == 0 || size_ != 0 || size > SIZE_MAX || size > uint64_t{INT64_MAX})
    return false;
  CountWrite();
  // The blocks are taken now: a write into a mapping that finds the disk
  // full would end the process.
  if (fallocate(handle_->fd, 0, 0, static_cast<off_t>(size)) != 0) {
    Truncate();
    return false;
  }
  bool filled = false;
  Platform::OnError(
      [&] {
        struct TMapping {
          void* memory;
          size_t size;
          ~TMapping() {
            if (memory != MAP_FAILED) munmap(memory, size);
          }
        } mapping{mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, handle_->fd, 0),
                  static_cast<size_t>(size)};
        if (mapping.memory == MAP_FAILED) return;
        MakePages(mapping.memory, mapping.size);
        filled = fill(static_cast<uint8_t*>(mapping.memory));
      },
      [&] { Truncate(); });
  if (!filled) {
    Truncate();
    return false;
  }
  size_ = position_ = size;
  return true;
}

void MakePages(void* memory, size_t size) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + size) & ~(page - 1);
  // Older systems refuse it: the faults then make the pages.
  if (end > start)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

bool TFileStream::SystemCopy(const TFileStream& source, uint64_t offset, uint64_t count) {
  CountWrite();
  if (source.handle_->registered) CountRead(source.handle_->key, source.handle_->fd, offset);
  // The kernel copies between the files (on some file systems by sharing
  // blocks) without the bytes passing through this process.
  off_t in = static_cast<off_t>(offset);
  off_t out = static_cast<off_t>(position_);
  uint64_t left = count;
  while (left > 0) {
    const ssize_t n = copy_file_range(source.handle_->fd, &in, handle_->fd, &out,
                                      std::min<uint64_t>(left, size_t{1} << 30), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (left == count && (n == 0 || errno == EXDEV || errno == EINVAL ||
                            errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
        return false;  // not here: the caller copies through memory
      }
      // The source ended before its size: it was cut meanwhile.
      if (n == 0) throw EReadError(kStreamReadError);
      throw EWriteError(kStreamWriteError);
    }
    left -= static_cast<uint64_t>(n);
  }
  position_ += count;
  size_ = std::max(size_, position_);
  return true;
}

void TFileStream::Write(const void* buffer, size_t count) {
  CountWrite();
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min<size_t>(count - done, size_t{1} << 30);
    const ssize_t n =
        pwrite(handle_->fd, in + done, chunk, static_cast<off_t>(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError(kStreamWriteError);
    done += static_cast<size_t>(n);
  }
  position_ += done;
  size_ = std::max(size_, position_);
}

// ---------------------------------------------------------------------------
// Interruption. The signals are blocked in every thread and taken by one
// watcher thread, which may then lock and clean up as ordinary code does.

void EndAsInterrupted() {
  WritingLock().lock();
  EndInterrupted(SIGINT);
}

void CatchInterruptions() {
  // A write past the file-size limit fails (EFBIG) and ends the run with its
  // error and clean-up, instead of killing the process mid-file.
  signal(SIGXFSZ, SIG_IGN);
  // Every signal that ends a process by default and can be caught, but for
  // SIGPIPE (a closed pipe is a failed write) and those the parent has us
  // ignore (nohup): those stay ignored.
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&set, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal_number = SIGINT;
    while (sigwait(&set, &signal_number) != 0) {
    }
    WritingLock().lock();
    EndInterrupted(signal_number);
  }).detach();
}

std::string ProgramPath() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw EOSError(SysErrorMessage(errno));
    if (static_cast<size_t>(n) < buffer.size()) return buffer.substr(0, n);
    buffer.resize(buffer.size() * 2);
  }
}

TSystemLibrary::TSystemLibrary(const std::string& file_name, std::string failure)
    : handle_(dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL)),
      file_name_(file_name),
      failure_(std::move(failure)) {
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw EOSError(failure_ + ": " + (why != nullptr ? why : file_name_));
  }
}

void* TSystemLibrary::Find(const char* name) const { return dlsym(handle_, name); }

}  // namespace Platform
