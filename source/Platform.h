// The platform layer: errors, streams, console, command line and file system.
//
// Everything above this header is platform-neutral. Text is UTF-8 in
// std::string everywhere; a platform converts at its own boundary.
// Platform-posix.cpp and Platform-win32.cpp implement the parts that differ;
// Platform.cpp holds the parts that do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------------------
// Errors. Every failure is raised as an Exception or a class derived from it.
// The error classes keep the names they have without the T prefix that other
// types take: the names are part of the unhandled-error report ("Exception
// EFCreateError in module ...").

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, const char* class_name = "Exception");
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  const char* ClassName() const { return class_name_; }
  // Where the error was raised, for the unhandled-error report.
  const void* Address() const { return address_; }

 private:
  std::string message_;
  const char* class_name_;
  const void* address_;
};

// Declares an error class with a fixed message or a message argument.
#define PLATFORM_ERROR_CLASS(Name)                                               \
  class Name : public Exception {                                                \
   public:                                                                       \
    explicit Name(std::string message) : Exception(std::move(message), #Name) {} \
  }

PLATFORM_ERROR_CLASS(EReadError);
PLATFORM_ERROR_CLASS(EWriteError);
PLATFORM_ERROR_CLASS(EFOpenError);
PLATFORM_ERROR_CLASS(EFCreateError);
PLATFORM_ERROR_CLASS(EEncodingError);
PLATFORM_ERROR_CLASS(EOutOfMemory);
PLATFORM_ERROR_CLASS(EOSError);
PLATFORM_ERROR_CLASS(EPathTooLongException);
PLATFORM_ERROR_CLASS(ENotSupportedException);
PLATFORM_ERROR_CLASS(EArgumentException);
PLATFORM_ERROR_CLASS(EDirectoryNotFoundException);
#undef PLATFORM_ERROR_CLASS

// The fixed messages of the stream and encoding errors.
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kOutOfMemory = "Out of memory";
// The file errors' messages start so, followed by the full path in double
// quotes, ". " and the system's text.
inline constexpr const char* kCannotOpenFile = "Cannot open file";
inline constexpr const char* kCannotCreateFile = "Cannot create file";
// The path checks' messages.
inline constexpr const char* kInvalidPathCharacters = "Invalid characters in path";
inline constexpr const char* kPathFormatNotSupported = "The path format is not supported";
inline constexpr const char* kNoUnicodeMapping =
    "No mapping for the Unicode character exists in the target multi-byte "
    "code page";

// The system's text for an error code, without trailing blanks, line breaks
// and full stops.
std::string SysErrorMessage(int code);

// Text between double quotes, as messages name paths.
std::string Quoted(const std::string& text);

// Removes trailing blanks, line breaks and full stops.
std::string StripMessageTail(std::string text);

// Runs body; when it raises, runs on_error before the error goes on.
template <class Body, class Action>
void OnError(Body body, Action on_error) {
  try {
    body();
  } catch (...) {
    on_error();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Streams: seekable byte streams with 64-bit positions.

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes at the position; returns how many were read.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes exactly count bytes at the position, or raises EWriteError.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual uint64_t GetPosition() const = 0;
  virtual void SetPosition(uint64_t position) = 0;
  virtual uint64_t GetSize() const = 0;

  // Reads exactly count bytes, or raises EReadError.
  void ReadBuffer(void* buffer, size_t count);
  // Appends exactly count bytes read from source at its position, at this
  // stream's position, in large blocks. Raises EReadError, before writing
  // anything, when the source holds fewer bytes.
  virtual void CopyFrom(TStream& source, uint64_t count);
  // Appends the whole of source, from its first byte.
  void CopyAll(TStream& source);
};

// The size from which TMemoryStream makes a buffer's pages at once.
inline constexpr size_t kMadeAtOnce = size_t{256} << 10;
// Makes the pages of memory at once, in one call, rather than at the first
// write to each (a fault each); pages already there stay as they are. Only
// whole pages inside the range are made; where the system cannot, nothing
// happens.
void MakePages(void* memory, size_t size);

// A growable buffer in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(TMemoryStream&& other) noexcept { Swap(other); }
  TMemoryStream& operator=(TMemoryStream&& other) noexcept {
    Swap(other);
    return *this;
  }

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  uint64_t GetPosition() const override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() const override { return size_; }

  const uint8_t* Memory() const { return data_.get(); }
  uint8_t* Memory() { return data_.get(); }
  // Makes sure the buffer can hold at least capacity bytes.
  void Reserve(size_t capacity);
  // Sets the size; new bytes are left undefined. The position is kept.
  void SetSize(size_t size);
  // Empties the buffer and gives its memory back.
  void Clear();
  // Exchanges the contents and positions of two buffers.
  void Swap(TMemoryStream& other) noexcept;

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  uint64_t position_ = 0;
};

// What makes a file itself, whatever its names: its device and inode on
// Linux, its volume and file ID on Windows.
struct TFileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};

// What tells that a file changed: its size, the time it was last written
// (in the system's units) and its identity.
struct TFileState {
  uint64_t size = 0;
  int64_t modified = 0;
  TFileId id;
  friend bool operator==(const TFileState&, const TFileState&) = default;
};

// What is at a path, its last component not followed when it is a link.
enum class TPathKind {
  kNothing,
  kFolder,
  kLink,   // a symbolic link or, on Windows, any reparse point (a junction)
  kOther,  // a file, a device...
};

// A folder held open while files are made in it. Its files and the folders
// in it are made relative to the folder itself, never through the path that
// led to it, so that the folder being swapped for a link meanwhile cannot
// send them elsewhere (on Windows the folder is held without delete sharing,
// so that it cannot be swapped at all).
class TFolder {
 public:
  struct THandle;  // the system's handle, kept by each platform's own code
  TFolder(std::unique_ptr<THandle> handle, std::string path);
  ~TFolder();
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;

  // Checks the path, makes the folder with its parents when missing, and
  // opens it, following links on the way (the user named it). A folder that
  // cannot be opened raises nothing here: the files made in it then fail
  // with the system's error for their own paths.
  static std::unique_ptr<TFolder> Open(const std::string& path);
  // The folder called name in this one, made when missing and opened without
  // following a link. kind tells what was there: kLink gives nullptr; for a
  // file in the way the folder returned fails like an unopened one.
  std::unique_ptr<TFolder> Enter(const std::string& name, TPathKind& kind) const;
  // The folder's path, with a separator at the end.
  const std::string& Path() const { return path_; }
  const THandle& Handle() const { return *handle_; }

 private:
  std::unique_ptr<THandle> handle_;
  std::string path_;
};

// A file on disk. Reads and writes go straight to the system: callers use
// large blocks.
class TFileStream : public TStream {
 public:
  enum class Share {
    kExclusive,  // no other open of the file succeeds while it is open
    kDenyWrite,  // others may read it too
  };
  // Opens an existing regular file for reading; raises EFOpenError.
  static std::unique_ptr<TFileStream> Open(const std::string& path, Share share);
  // Creates a new, empty file for writing at path, not shared. Whatever is at
  // path and is no folder goes first: a symbolic link or a hard link is
  // removed, never written through. A file that this process holds open (the
  // archive being read, under any of its names) is refused with the sharing
  // violation before anything is removed. Raises EFCreateError.
  //
  // Until the stream is closed the file counts as being written: an
  // interruption of the process removes it (see CatchInterruptions).
  static std::unique_ptr<TFileStream> Create(const std::string& path);
  // Create for the file called name in folder, made relative to the folder
  // itself; errors name the folder's path and name.
  static std::unique_ptr<TFileStream> CreateIn(const TFolder& folder,
                                               const std::string& name);
  // Creates a new file under a name of its own in the folder of path, for
  // RenameOver(path) once it is complete; errors name path itself. Raises
  // EFCreateError, also when path is a folder. Where the system can, a large
  // file at path that is all on disk gives back the memory the system caches
  // of it, for the new one to be written into.
  static std::unique_ptr<TFileStream> CreateBeside(const std::string& path);
  // Creates a nameless scratch file, gone when closed, in the folder of
  // near_path; raises EFCreateError.
  static std::unique_ptr<TFileStream> CreateTemporary(const std::string& near_path);
  // Creates a file without a name in folder, for LinkIn to name once it is
  // complete: until then nobody can open it, and closed without a name it is
  // gone, whatever ends the process. Any thread. nullptr where the system
  // makes no such files (Windows, some file systems, or once LinkIn found
  // that it cannot name them).
  static std::unique_ptr<TFileStream> CreateUnnamedIn(const TFolder& folder);

  struct THandle;  // the system's handle, kept by each platform's own code
  TFileStream(std::unique_ptr<THandle> handle, uint64_t size);
  ~TFileStream() override;

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  uint64_t GetPosition() const override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position; }
  uint64_t GetSize() const override { return size_; }
  // Between two files the system copies the bytes itself where it can.
  void CopyFrom(TStream& source, uint64_t count) override;

  // Reads up to count bytes at offset without moving the position.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const;
  // The file's state as the system tells it now (GetSize is the size it had
  // when opened, and what was written since).
  TFileState State() const;
  // Copies count bytes at offset of source to the position, without moving
  // source's: any number of threads may copy from one source. Raises
  // EReadError when source does not hold them.
  void CopyRange(const TFileStream& source, uint64_t offset, uint64_t count);
  // Names a file made by CreateUnnamedIn name in folder, in one step,
  // removing first what is there as CreateIn does (a link, never followed).
  // False, with no name given, where it cannot: the folder on another file
  // system, a folder or a file held open here in the way, a name refused.
  // The caller then makes the file with CreateIn, which raises the error.
  bool LinkIn(const TFolder& folder, const std::string& name);
  // Gives an empty file size bytes, its room taken on the disk at once, and
  // hands fill those bytes in memory to write: the file keeps them, with no
  // copy through a buffer. True when fill returned true; false, the file
  // then empty, where the system cannot (no room, no such mappings, Windows)
  // or fill returned false.
  bool FillMapped(uint64_t size, const std::function<bool(uint8_t*)>& fill);
  // Gives the file the permission bits (read, write and execute for its
  // owner, group and others) of the file at like, but none that the file
  // at replaced has not, when one is there (a link there counts not): a new
  // file that takes another's place never lets more people read it.
  // Nothing on Windows, where a new file takes its folder's permissions.
  void LimitPermissions(const std::string& like, const std::string& replaced);
  // Cuts the file to nothing; the position goes back to 0.
  void Truncate();
  // Removes a file made by Create that is still being written, under the
  // name it was created at: after a failed write, no part of a file is left
  // under its name. The stream stays open; nothing is raised.
  void Discard();
  // Closes a file made by CreateBeside and puts it in the place of path in
  // one step, replacing what is there (a link is replaced, not followed):
  // path holds either its earlier content or the whole new file, never a
  // part. Raises EFCreateError naming path; the new file is then removed.
  void RenameOver(const std::string& path);

 private:
  // Copies count bytes at offset of source with the system's own copy;
  // false where it cannot (nothing was copied then).
  bool SystemCopy(const TFileStream& source, uint64_t offset, uint64_t count);

  std::unique_ptr<THandle> handle_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Text.

// Appends code point c to text in UTF-8.
void AppendUtf8(std::string& text, char32_t c);
// True when bytes are well-formed UTF-8 (see DecodeUtf8).
bool IsValidUtf8(const std::string& bytes);
// Checks that bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF) and returns them as text; raises EEncodingError.
std::string DecodeUtf8(std::string bytes);

// Text with its letters in upper case by Unicode's simple case mapping, one
// character for one, as Windows compares file names; the system's own tables
// on each platform. Bytes that are not UTF-8 stay as they are.
std::string UpperCase(const std::string& text);

// True when text holds a control character (codes 0 to 31), a double quote,
// a less-than or greater-than sign or a vertical bar: characters no path may
// hold.
bool HasInvalidPathCharacters(const std::string& text);

// Splits a command line by the tool's own rule, which the Windows program
// uses instead of the C runtime's (the Linux program gets its arguments
// split by the shell): arguments are
// separated by runs of characters of code 32 or below; a double quote turns a
// quoted run on or off and is dropped (so a"b c"d is ab cd); a quote never
// closed runs to the end; at the start of every argument any number of pairs
// of double quotes are skipped; there are no backslash escapes. The first
// argument is the program's name. The list ends before the first empty
// argument.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// ---------------------------------------------------------------------------
// Console.

// Writes one line and its line end to standard output, at once (also into a
// file or a pipe, so that what was printed is out when the process ends);
// what nobody reads is dropped, not an error.
void WriteLine(const std::string& text);
// Writes one line and its line end to standard error, at once, with the
// characters that a terminal would act on shown as "?".
void WriteErrorLine(const std::string& text);
// With on, WriteLine writes to standard error as WriteErrorLine does: for
// the commands whose standard output carries data alone.
void LinesToError(bool on);

// Standard output as a stream of bytes, written as they stand (binary on
// Windows too); a failed write raises EWriteError.
class TStandardOutput : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override;
  uint64_t GetPosition() const override { return written_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() const override { return written_; }

 private:
  uint64_t written_ = 0;
};
// Text with what a terminal would act on or show misleadingly shown as "?":
// control characters (C0, DEL and C1) and the bidirectional controls that
// reorder what follows (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F,
// U+061C). Each platform's EncodeForOutput applies it on a console.
std::string ConsoleSafe(const std::string& text);
// Reads one line from standard input (for the pause before exit).
std::string ReadLine();
// Sends what WriteLine writes, as UTF-8 with CR LF, to sink instead of
// standard output (for tests); nullptr goes back to standard output.
void RedirectOutput(std::string* sink);
std::string* OutputSink();

// What each platform supplies to the console code above.
enum class TOutput { kStandard, kError };
// Writes count bytes as they stand; false when not all could be written.
bool WriteRaw(TOutput output, const char* bytes, size_t count);
// True when standard output is a terminal or a console window.
bool OutputIsConsole();
// Text as the bytes for standard output, on a console or not, and for
// standard error.
std::string EncodeForOutput(const std::string& text, bool console);
std::string EncodeForError(const std::string& text);

// How the platform's text lines end on the console: LF on Linux, CR LF on
// Windows. Files the program writes as text (Readme.txt) keep CR LF.
extern const char* const kLineEnd;

// ---------------------------------------------------------------------------
// Paths and the file system.

// The directory separator, and the other character that entry names may use
// as one.
extern const char kPathDelim;
extern const char kAltPathDelim;
// The characters that end a directory or drive prefix: the last of them in a
// path starts its file-name part.
extern const char* const kPathDelimiters;
// Whether two file names that differ only in letter case name two files.
extern const bool kCaseSensitiveFileNames;

// The longest name one folder entry may have, and how a name's length is
// counted there: bytes on Linux, UTF-16 code units on Windows.
inline constexpr size_t kMaxFileNameLength = 255;
size_t FileNameLength(const std::string& name);

// A user-given path with the platform's alternative separator turned into its
// own where the system treats both alike.
std::string UnifySeparators(std::string path);
// The text after the last of kPathDelimiters (all of it when there is none).
std::string ExtractFileName(const std::string& path);
// The text up to and including the last of kPathDelimiters (empty when there
// is none): the directory part of a path, with its separator.
std::string ExtractFileDir(const std::string& path);
// The absolute path, with "." and ".." taken lexically.
std::string ExpandFileName(const std::string& path);
// The name of a temporary of the file at path, beside it while it is
// written: path's own, then "." and number (below a million) and ".tmp".
std::string TemporaryName(const std::string& path, uint32_t number);
// Whether name (a name in a folder, alone) is one that TemporaryName gives
// for a file named base.
bool IsTemporaryName(const std::string& name, const std::string& base);
// Writes lines as a new text file (created or replaced), each line ended by
// CR LF, in the system's text encoding.
void WriteTextFile(const std::string& path, const std::vector<std::string>& lines);
// True when path names an existing regular file (a directory does not count).
bool FileExists(const std::string& path);
// Renames the file at from to to, in one step; with replace, over a file at
// to, else failing when one is there. Raises EFCreateError naming to.
void RenameFile(const std::string& from, const std::string& to, bool replace);
// FileExists, also giving the file's length.
bool FileSize(const std::string& path, uint64_t& size);
// Checks the full path and creates the directory with its missing parents.
// Raises the errors of the path checks; a directory that still cannot be made
// is no error here (the file created in it then fails).
void ForceDirectories(const std::string& path);
// The path checks of ForceDirectories alone, creating nothing.
void CheckDirectoryPath(const std::string& path);

// Bytes as lower-case hex digits, two to a byte.
std::string HexText(const std::string& bytes);

TPathKind PathKind(const std::string& path);
// True when what is at path is surely no link itself (a regular file, a
// folder...), as the file system tells without following it; false for a
// link, for nothing, and where it cannot be told: on Windows, where Wine
// shows the links of the system below it as the files they lead to.
bool SurelyNoLink(const std::string& path);
// Calls each(path, link) for the regular files and the links below folder,
// their paths relative to it with the platform's separator, in no
// particular order, link true for a link. Folders that are links are
// listed, not entered. Raises EOSError when folder is no folder.
void ForFilesBelow(const std::string& folder,
                   const std::function<void(const std::string&, bool)>& each);
// The paths ForFilesBelow gives, as a list.
std::vector<std::string> FilesBelow(const std::string& folder);
// The identity of the file at path, links followed (with follow false, a
// link at path itself is taken); false when nothing is there.
bool IdentifyFile(const std::string& path, TFileId& id, bool follow = true);
// True when a and b, links followed, name one existing file.
bool IsSameFile(const std::string& a, const std::string& b);
// The absolute path of what is at path with every link on the way followed;
// empty when nothing is there.
std::string ResolvedPath(const std::string& path);
// Makes one folder whose parent exists; a failure is no error here (what
// cannot be made shows when a file is created in it).
void MakeFolder(const std::string& path);
// The SHA-256 of bytes given in pieces, from the platform's cryptography
// (OpenSSL's libcrypto on Linux, CNG on Windows).
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Update(const void* bytes, size_t count);
  // The digest of all the bytes given, 32 bytes; no Update may follow.
  std::string Digest();
  // Digest as 64 lower-case hex digits.
  std::string HexDigest() { return HexText(Digest()); }

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// A library of the system, loaded by its file name when a feature first
// needs it and never closed (its functions serve until the program ends).
// Linux's: the decoders, libcrypto, the sound output and the windows'
// module are loaded so, so that a command that needs none of them does not
// pay for loading them. failure begins the message of every EOSError
// raised ("No sound output", "A PNG picture is not shown").
class TSystemLibrary {
 public:
  TSystemLibrary(const std::string& file_name, std::string failure);
  // The library's function called name; nullptr when it has none.
  void* Find(const char* name) const;
  // function, the library's function called name; EOSError when it has none.
  template <class TFunction>
  void Get(TFunction& function, const char* name) const {
    void* found = Find(name);
    if (found == nullptr) throw EOSError(failure_ + ": " + file_name_ + " has no " + name);
    function = reinterpret_cast<TFunction>(found);
  }

 private:
  void* handle_;
  std::string file_name_;
  std::string failure_;
};

// Makes a new folder that only the user may enter, in the system's folder
// for temporary files, named for this process; returns its path with a
// separator at the end. An interruption of the process removes it, as it
// removes the files being written. Raises EOSError.
std::string MakePrivateFolder();
// This process's id, as the system numbers processes.
uint32_t ProcessId();
// Removes the private folders that processes now gone left behind (ended
// by force, or the system shut down under them).
void RemoveStalePrivateFolders();
// Removes the folder at path with everything in it, links not followed; what
// cannot be removed stays, and nothing is raised.
void RemoveTree(const std::string& path);
// When the file at path was last written, as the local date and time
// ("2026-12-16 21:45"); false when no file is there.
bool FileWritten(const std::string& path, std::string& when);
// Whether the system runs a file of this name's type when asked to open it
// (Windows: AssocIsDangerous on its extension). The Linux desktop's openers
// are not asked here: a window's own list of document types decides there.
bool IsDangerousType(const std::string& name);
// When the file at path was last written, in the system's units; false when
// there is no file.
bool FileStamp(const std::string& path, int64_t& stamp);
// The full path of the program's own executable file; its directory, with a
// separator at the end; and its file name without the directory.
std::string ProgramPath();
std::string ProgramDirectory();
std::string ProgramFileName();

// ---------------------------------------------------------------------------
// Interruption.

// From now on an interruption of the process (Ctrl+C, the terminal or console
// closed, a termination request) removes the files being written (see
// TFileStream::Create), with every line printed so far already out, and then
// ends the process with the status that interruption has by default (130 for
// Ctrl+C in a POSIX shell). Files that were closed stay. Called once, before
// any thread is started.
void CatchInterruptions();
// For tests: acts as if Ctrl+C came just before the count-th file write from
// now (0: never).
void InterruptAtWrite(uint64_t count);
// Called by each platform's file writes before they write: the seam above.
void CountWrite();
// For tests: the count-th read from now of the file at path (opened with
// TFileStream::Open) finds it changed, as another program would change it
// meanwhile: cut at the offset read (grow 0), or grown by grow bytes. False
// where a file held open so cannot be changed (Windows: it is opened denying
// writes to others).
bool ChangeFileAtRead(const std::string& path, uint64_t count, uint64_t grow);
// Each platform's: ends the process as Ctrl+C does once CatchInterruptions
// has run, removing the files being written.
[[noreturn]] void EndAsInterrupted();
// For each platform's code: the private folders made, kept to be removed
// when the process is interrupted (RemovePrivateFolders, by the platform's
// interruption) or when they are removed as they should be (RemoveTree).
void KeepPrivateFolder(const std::string& path);
void ForgetPrivateFolder(const std::string& path);
void RemovePrivateFolders();
// The name every private folder begins with, followed by the process's id
// and "-".
inline constexpr const char* kPrivateFolderPrefix = "korvalis-pod-tool-";

// ---------------------------------------------------------------------------
// The process.

// The program's main block, given the command-line arguments; returns the
// exit status of a normal end.
using MainBlock = int (*)(const std::vector<std::string>& arguments);

// Runs the main block with the arguments, their count cut at the first empty
// one. Returns the exit status: the main block's after a normal end; 1 after
// an error escaped, which is then reported on standard error.
int RunProgram(MainBlock main_block, std::vector<std::string> arguments);
// The report of an unhandled error, as written to standard error.
std::string FormatUnhandledError(const std::string& class_name, const std::string& module,
                                 const void* address, const std::string& message);
// Writes text as it stands to standard error.
void WriteErrorText(const std::string& text);

}  // namespace Platform
