// The platform-neutral part of the platform layer: errors, streams in memory,
// block copies, UTF-8 checking and the process's outer frame.
#include "Platform.h"

#include <mutex>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace Platform {

// Streams share one contract: a read may come up short, a write is whole or raises, and copies
// check the source's range before they move bytes, then take the cheapest route the two stream
// types allow. Lines for the user go to a sink, to standard output or to standard error, chosen by
// two process-wide settings that WriteLine looks at on each call. RunProgram is the outer frame:
// an Exception that reaches it is turned into a report with its class name and the address its
// constructor returned to. The write countdown and the list of private folders are shared between
// threads, the first as an atomic, the second under a mutex.
Exception::Exception(std::string message, const char* class_name)
    : message_(std::move(message)),
      class_name_(class_name),
      address_(__builtin_return_address(0)) {}

// The tail may mix these characters in any order, so "Access denied. \r\n" becomes "Access
// denied"; text made of nothing else becomes empty.
std::string StripMessageTail(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
          text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// ---------------------------------------------------------------------------
// TStream

namespace {

// The block size of copies between streams.
constexpr size_t kCopyBlock = size_t{1} << 20;

}  // namespace

void TStream::ReadBuffer(void* buffer, size_t count) {
  // One Read must deliver everything: a short read is an error even though the position may have
  // moved by then. With count 0 nothing is called, so buffer may be null.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(kStreamReadError);
}

void TStream::CopyFrom(TStream& source, uint64_t count) {
  if (count == 0) return;
  const uint64_t from = source.GetPosition();
  const uint64_t size = source.GetSize();
  // Testing from > size first keeps size - from from wrapping below zero, and subtracting avoids
  // the overflow that from + count could have.
  if (from > size || size - from < count) throw EReadError(kStreamReadError);

  // The bytes are already in memory, so they are written in one call without a buffer. The
  // source's position moves only once Write has succeeded.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
    Write(memory->Memory() + from, count);
    source.SetPosition(from + count);
    return;
  }
  // The source reads straight into the target's buffer. SetSize may move that buffer, so Memory()
  // must be taken after it; a position past the old end has its gap zeroed there.
  if (auto* target = dynamic_cast<TMemoryStream*>(this)) {
    const uint64_t at = target->GetPosition();
    if (at + count > target->GetSize()) target->SetSize(at + count);
    source.ReadBuffer(target->Memory() + at, count);
    target->SetPosition(at + count);
    return;
  }
  // A copy smaller than a block gets a buffer of just its own size. 2.5 MiB goes as 1, 1 and 0.5
  // MiB.
  const size_t block = static_cast<size_t>(std::min<uint64_t>(count, kCopyBlock));
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(block);
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, block));
    source.ReadBuffer(buffer.get(), n);
    Write(buffer.get(), n);
    count -= n;
  }
}

// The source is left positioned at its end, not where it was before the call.
void TStream::CopyAll(TStream& source) {
  source.SetPosition(0);
  CopyFrom(source, source.GetSize());
}

// ReadAt leaves the position alone, so it is moved here, by the bytes really read.
size_t TFileStream::Read(void* buffer, size_t count) {
  const size_t done = ReadAt(position_, buffer, count);
  position_ += done;
  return done;
}

// Tries the system's copy when both ends are files and falls back to the general copy otherwise.
// The range is checked here too, because SystemCopy runs before the base class could check it.
void TFileStream::CopyFrom(TStream& source, uint64_t count) {
  auto* file = dynamic_cast<TFileStream*>(&source);
  if (file != nullptr && count != 0) {
    const uint64_t from = file->GetPosition();
    if (from > file->GetSize() || file->GetSize() - from < count) {
      throw EReadError(kStreamReadError);
    }
    // False means that nothing was copied, so the fallback below can start from the same
    // positions. SystemCopy takes the source as const, hence the separate SetPosition.
    if (SystemCopy(*file, from, count)) {
      file->SetPosition(from + count);
      return;
    }
  }
  TStream::CopyFrom(source, count);
}

// Works from an explicit offset through ReadAt and never touches the source's position, which is
// what lets several threads share one source.
void TFileStream::CopyRange(const TFileStream& source, uint64_t offset, uint64_t count) {
  if (offset > source.GetSize() || source.GetSize() - offset < count)
    throw EReadError(kStreamReadError);
  if (count == 0 || SystemCopy(source, offset, count)) return;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(count, 1 << 20)));
  while (count > 0) {
    const size_t n =
        source.ReadAt(offset, block.data(),
                      static_cast<size_t>(std::min<uint64_t>(count, block.size())));
    // The range was checked above, so no bytes here means the source gave less than its recorded
    // size, as when it was cut meanwhile. Without this the loop would never end. Blocks already
    // written stay written.
    if (n == 0) throw EReadError(kStreamReadError);
    Write(block.data(), n);
    offset += n;
    count -= n;
  }
}

// ---------------------------------------------------------------------------
// TMemoryStream

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // SetPosition accepts positions past the end; without this test size_ - position_ would wrap to
  // a huge count.
  if (position_ >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - position_));
  std::memcpy(buffer, data_.get() + position_, n);
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  // An empty write does not extend the stream, even with the position past the end, and keeps null
  // pointers away from memcpy.
  if (count == 0) return;
  const uint64_t end = position_ + count;
  if (end > size_) SetSize(end);
  std::memcpy(data_.get() + position_, buffer, count);
  position_ = end;
}

void TMemoryStream::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  try {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    // A large buffer is mostly written whole at once (an entry inflated
    // into it): making its pages in one call costs less than a fault each.
    if (capacity >= kMadeAtOnce) MakePages(grown.get(), capacity);
    // Only the bytes below size_ are carried over. data_ is replaced after the copy, so a failed
    // allocation leaves the old contents and capacity in place.
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(kOutOfMemory);
  }
}

void TMemoryStream::SetSize(size_t size) {
  if (size > capacity_) {
    // Grow geometrically so that appends in small pieces stay linear.
    const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    // From capacity 4096, a size of 5000 reserves 8192; an empty stream asked for 10 bytes
    // reserves 4096.
    Reserve(std::max({size, doubled, size_t{4096}}));
  }
  // A gap left by a write past the end reads as zeros.
  if (size > size_ && position_ > size_) {
    // Writing 4 bytes at position 100 of a 10-byte stream calls SetSize(104): bytes 10 to 99 are
    // zeroed here and Write fills 100 to 103. New bytes from the position on stay undefined.
    std::memset(data_.get() + size_, 0, std::min<uint64_t>(position_, size) - size_);
  }
  size_ = size;
}

void TMemoryStream::Clear() {
  data_.reset();
  size_ = capacity_ = 0;
  position_ = 0;
}

// The move operations rest on this: a stream moved into a new one is left empty, while one moved
// by assignment is left holding the target's former contents.
void TMemoryStream::Swap(TMemoryStream& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(position_, other.position_);
}

// ---------------------------------------------------------------------------
// Text

bool IsValidUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 80 80 would spell U+0000 in three bytes; its second byte is below A0, so it is refused.
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      // Reached by a continuation byte without a lead (80 to BF), by C0 and C1, which could only
      // begin overlong forms, and by F5 and above.
      return false;
    }
    // Must come before the bytes after the lead are looked at: text ending in E2 82 has two bytes
    // left where three are needed.
    if (static_cast<size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

// U+20AC takes the three-byte branch and gives E2 82 AC. The value is not checked, so the caller
// must pass a valid code point: a surrogate would be written as bytes that IsValidUtf8 refuses.
void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DecodeUtf8(std::string bytes) {
  if (!IsValidUtf8(bytes)) throw EEncodingError(kNoUnicodeMapping);
  return bytes;
}

bool HasInvalidPathCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes of 80 hex and above are negative; without the cast every
    // non-ASCII path would count as holding control characters.
    return static_cast<unsigned char>(c) < 32 || c == '"' || c == '<' || c == '>' ||
           c == '|';
  });
}

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> arguments;
  const char* p = command_line.c_str();
  auto is_blank = [](char c) {
    // The terminating NUL is no blank, so the loops that skip blanks stop at the end of the text.
    return c != '\0' && static_cast<unsigned char>(c) <= ' ';
  };
  for (;;) {
    // Blanks, and pairs of double quotes, before the argument.
    for (;;) {
      while (is_blank(*p)) ++p;
      // Reading p[1] stays inside the text, since p[0] is not the terminator. In """a b" the first
      // two quotes are skipped and the third opens the run, giving a b.
      if (p[0] == '"' && p[1] == '"') {
        p += 2;
      } else {
        break;
      }
    }
    std::string argument;
    bool quoted = false;
    while (*p != '\0' && (quoted || !is_blank(*p))) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        argument += *p;
      }
      ++p;
    }
    // Happens at the end of the text or when a lone quote is its last character. An empty pair
    // between arguments never gets here, as it was skipped above.
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

// ---------------------------------------------------------------------------
// Paths

std::string ExtractFileName(const std::string& path) {
  const size_t last = path.find_last_of(kPathDelimiters);
  return last == std::string::npos ? path : path.substr(last + 1);
}

// Keeping the separator makes this the complement of ExtractFileName: the two results joined give
// the path back.
std::string ExtractFileDir(const std::string& path) {
  const size_t last = path.find_last_of(kPathDelimiters);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// The remainder keeps the number to six digits, the most IsTemporaryName accepts: 1234567 becomes
// 234567.
std::string TemporaryName(const std::string& path, uint32_t number) {
  return path + "." + std::to_string(number % 1000000) + ".tmp";
}

bool IsTemporaryName(const std::string& name, const std::string& base) {
  if (!name.starts_with(base + ".") || !name.ends_with(".tmp")) return false;
  // The 5 counts the dot before the number and ".tmp": for "a.12.tmp" and base "a", 8 - 1 - 5
  // leaves the 2 characters "12". For "a.tmp" the length wraps and substr gives "tmp", which the
  // digit test refuses.
  const std::string number = name.substr(base.size() + 1, name.size() - base.size() - 5);
  return !number.empty() && number.size() <= 6 &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

std::string ProgramDirectory() { return ExtractFileDir(ProgramPath()); }

std::string ProgramFileName() { return ExtractFileName(ProgramPath()); }

// ---------------------------------------------------------------------------
// Console

namespace {
std::string* output_sink = nullptr;
}  // namespace

// The sink is not owned: it must outlive its use here, until another call replaces it.
void RedirectOutput(std::string* sink) { output_sink = sink; }

std::string* OutputSink() { return output_sink; }

namespace {
bool lines_to_error = false;
}  // namespace

void LinesToError(bool on) { lines_to_error = on; }

void TStandardOutput::Write(const void* buffer, size_t count) {
  if (!WriteRaw(TOutput::kStandard, static_cast<const char*>(buffer), count))
    throw EWriteError(kStreamWriteError);
  // Counted only after the whole write succeeded. This stream bypasses the sink, which takes only
  // what WriteLine prints.
  written_ += count;
}

void WriteLine(const std::string& text) {
  // A sink wins over LinesToError: with both set, the line goes to the sink.
  if (lines_to_error && output_sink == nullptr) {
    WriteErrorLine(text);
    return;
  }
  if (output_sink != nullptr) {
    *output_sink += text + kLineEnd;
    return;
  }
  // Asked once, at the first line that really goes to standard output, and kept for the rest of
  // the process.
  static const bool console = OutputIsConsole();
  // One write per line: what was printed is out whenever the process ends.
  const std::string bytes = EncodeForOutput(text, console) + kLineEnd;
  // Nobody reading: the output is lost, not the work.
  WriteRaw(TOutput::kStandard, bytes.data(), bytes.size());
}

// Scans bytes rather than decoded characters, so text that is not valid UTF-8 passes through too.
// Tabs and line breaks count as control characters: "a", E2 80 AE, "b" becomes "a?b".
std::string ConsoleSafe(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  auto byte = [&](size_t i) {
    // Past the end this gives 0, which matches no continuation byte, so a sequence cut short is
    // never taken for a complete one.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned c = byte(i);
    size_t skip = 0;  // continuation bytes of a character shown as "?"
    if (c < 0x20 || c == 0x7F) {
      shown += '?';
    } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) < 0xA0) {
      skip = 1;  // C1 control, U+0080 to U+009F
    } else if (c == 0xD8 && byte(i + 1) == 0x9C) {
      skip = 1;  // U+061C, the Arabic letter mark
    } else if (c == 0xE2 && byte(i + 1) == 0x80 &&
               (byte(i + 2) == 0x8E || byte(i + 2) == 0x8F ||
                (byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE))) {
      skip = 2;  // U+200E, U+200F, U+202A to U+202E
    } else if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 &&
               byte(i + 2) <= 0xA9) {
      skip = 2;  // U+2066 to U+2069
    } else {
      shown += static_cast<char>(c);
    }
    if (skip != 0) {
      shown += '?';
      i += skip;
    }
  }
  return shown;
}

void WriteErrorLine(const std::string& text) {
  // The line end is added after ConsoleSafe, which would otherwise turn it into "?".
  const std::string bytes = EncodeForError(ConsoleSafe(text)) + kLineEnd;
  WriteRaw(TOutput::kError, bytes.data(), bytes.size());
}

// Does not go through ConsoleSafe, so line breaks inside text survive; RunProgram's report of
// several lines needs that.
void WriteErrorText(const std::string& text) {
  const std::string bytes = EncodeForError(text);
  WriteRaw(TOutput::kError, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Interruption

namespace {
std::atomic<uint64_t> interrupt_countdown{0};
}  // namespace

void InterruptAtWrite(uint64_t count) { interrupt_countdown = count; }

void CountWrite() {
  uint64_t left = interrupt_countdown.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so each write takes one distinct count even when threads
  // compete; at 0 the countdown stays off.
  while (left != 0 && !interrupt_countdown.compare_exchange_weak(left, left - 1)) {
  }
  // left is the value before this call's decrement, so just one thread sees 1. After
  // InterruptAtWrite(3) two writes go on and the third ends the process.
  if (left == 1) EndAsInterrupted();
}

// ---------------------------------------------------------------------------
// The process

std::string FormatUnhandledError(const std::string& class_name, const std::string& module,
                                 const void* address, const std::string& message) {
  char hex[16];
  // The cast keeps the low 32 bits, so 0x7F1234567890 prints as 34567890 and a null address as
  // 00000000.
  std::snprintf(hex, sizeof hex, "%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  std::string text = "Exception " + class_name + " in module " + module + " at " + hex +
                     "." + kLineEnd + message;
  // A message that already ends in a full stop does not get a second one.
  if (text.empty() || text.back() != '.') text += '.';
  return text + kLineEnd + kLineEnd;
}

int RunProgram(MainBlock main_block, std::vector<std::string> arguments) {
  // Drops the first empty argument and everything after it: "a", "", "b" leaves only "a".
  arguments.erase(std::find(arguments.begin(), arguments.end(), std::string()),
                  arguments.end());
  std::string report;
  try {
    return main_block(arguments);
  } catch (const Exception& error) {
    report = FormatUnhandledError(error.ClassName(), ProgramFileName(), error.Address(),
                                  error.Message());
  } catch (const std::bad_alloc&) {
    // This error comes from the standard library and carries no class name or address of ours, so
    // it is reported under the name EOutOfMemory with a null address.
    report =
        FormatUnhandledError("EOutOfMemory", ProgramFileName(), nullptr, kOutOfMemory);
  }
  WriteErrorText(report);
  return 1;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A negative char would index before the start of the digit table; as unsigned, byte AF gives
    // 10 and 15, hence "af".
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Quotes inside text are not escaped, so the result is for messages, not for parsing back.
std::string Quoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

namespace {

// Made at first use, as the list below is, so both exist whenever the first caller comes, even
// during static initialization. The list may be touched only with this lock held.
std::mutex& PrivateFoldersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& PrivateFolders() {
  static std::vector<std::string> folders;
  return folders;
}

}  // namespace

void KeepPrivateFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(PrivateFoldersLock());
  PrivateFolders().push_back(path);
}

void ForgetPrivateFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(PrivateFoldersLock());
  // Compares the text exactly, so the path must be spelled as it was given to KeepPrivateFolder;
  // an unknown path changes nothing.
  std::erase(PrivateFolders(), path);
}

void RemovePrivateFolders() {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> hold(PrivateFoldersLock());
    // Taking the whole list lets RemoveTree run without the lock, which is not recursive and would
    // block this thread if ForgetPrivateFolder were called on the way. A second call finds the
    // list empty.
    folders.swap(PrivateFolders());
  }
  for (const std::string& folder : folders) RemoveTree(folder);
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  // The link flag is dropped, so links appear in the list just like files.
  ForFilesBelow(folder, [&](const std::string& path, bool) { files.push_back(path); });
  return files;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  TFileId ia, ib;
  // A path that cannot be identified makes the answer false, so two missing files are never the
  // same one.
  return IdentifyFile(a, ia) && IdentifyFile(b, ib) && ia == ib;
}

}  // namespace Platform
