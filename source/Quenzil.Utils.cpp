#include "Quenzil.Utils.h"

#include "Quenzil.StreamHelper.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace Quenzil {

using Platform::kAltPathDelim;
using Platform::kPathDelim;

EOutsideNameError::EOutsideNameError(const std::string& name)
    : Exception("The entry name \"" + name + "\" leads outside the folder",
                "EOutsideNameError") {}

ERefusedNameError::ERefusedNameError(const std::string& name, const std::string& refusal)
    : Exception(
          "The entry name \"" + ShownName(name) + "\" cannot be written: " + refusal,
          "ERefusedNameError") {}

ELinkedFolderError::ELinkedFolderError(const std::string& path)
    : Exception("The folder \"" + Platform::ExpandFileName(path) +
                    "\" is a link: nothing is written through it",
                "ELinkedFolderError") {}

std::string NameToPath(std::string name) {
  std::replace(name.begin(), name.end(), kAltPathDelim, kPathDelim);
  return name;
}

namespace {

// "..", and what Windows could make of it by dropping trailing dots and
// spaces (".. ", ". .", "...").
bool IsParentLike(std::string_view component) {
  return std::count(component.begin(), component.end(), '.') >= 2 &&
         component.find_first_not_of(". ") == std::string_view::npos;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these names, whatever the folder before them and
// the extension after them: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM and
// LPT followed by a digit or a superscript one, two or three.
bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), Upper);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool IsOutsideName(const std::string& name) {
  const std::string path = NameToPath(name);
  if (!path.empty() && path.front() == kPathDelim) return true;
  if (path.find(':') != std::string::npos) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find(kPathDelim, start), path.size());
    const std::string_view component = std::string_view(path).substr(start, end - start);
    if (IsParentLike(component)) return true;
    if (end == path.size()) return IsDeviceName(component);
    start = end + 1;
  }
}

namespace {

// Calls each(part) for the parts of name between its separators ("/" and
// "\\" alike), but for the empty and "." parts, which name the folder they
// are in.
template <class Each>
void ForEachPart(const std::string& name, Each each) {
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = std::string_view(name).substr(start, end - start);
    if (!part.empty() && part != ".") each(part);
    start = end + 1;
  }
}

}  // namespace

std::string EntryPath(const std::string& name) {
  std::string path;
  ForEachPart(name, [&](std::string_view part) {
    if (!path.empty()) path += '/';
    path += part;
  });
  return path;
}

std::string EntryFileKey(const std::string& name) {
  return Platform::kCaseSensitiveFileNames ? EntryPath(name)
                                           : Platform::UpperCase(EntryPath(name));
}

std::string EntryPathBelow(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() &&
      std::string_view(Platform::kPathDelimiters).find(path.back()) == std::string::npos)
    path += kPathDelim;
  return path + NameToPath(EntryPath(name));
}

std::string WindowsNameKey(const std::string& name) {
  std::string key;
  ForEachPart(name, [&](std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
      part.remove_suffix(1);
    if (part.empty()) return;
    if (!key.empty()) key += '/';
    key += part;
  });
  return Platform::UpperCase(key);
}

std::string NewNameRefusal(const std::string& name) {
  if (name.size() > kMaxNameLength)
    return "the name is longer than " + std::to_string(kMaxNameLength) + " bytes";
  if (!Platform::IsValidUtf8(name)) return "the name is not valid UTF-8";
  if (IsFolderName(name)) return "the name is a folder's";
  if (std::string refusal = NameRefusal(name); !refusal.empty()) return refusal;
  size_t parts = 0;
  size_t separators = 0;
  ForEachPart(name, [&](std::string_view) { ++parts; });
  for (char c : name) separators += c == '/' || c == '\\';
  if (parts != separators + 1) return "the name has an empty or \".\" part";
  return "";
}

bool IsFolderName(const std::string& name) {
  if (name.empty()) return false;
  const size_t last = name.find_last_of("/\\");
  const std::string_view leaf =
      std::string_view(name).substr(last == std::string::npos ? 0 : last + 1);
  return leaf.empty() || leaf == ".";
}

std::string BuildOutputPath(const std::string& folder, const std::string& name) {
  return TOutputFolder(folder).PathFor(name);
}

const Platform::TFolder& TOutputFolder::FolderFor(const std::string& name,
                                                  std::string& leaf) {
  // The folder itself may be a link: the user named it.
  if (base_ == nullptr)
    base_ = Platform::TFolder::Open(Platform::UnifySeparators(folder_));
  leaf.clear();
  if (name.empty()) return *base_;

  if (IsOutsideName(name)) throw EOutsideNameError(name);
  // Both builds refuse the same names, whatever their file systems would take.
  if (std::string refusal = NameRefusal(name); !refusal.empty())
    throw ERefusedNameError(name, refusal);
  const std::string path = NameToPath(EntryPath(name));
  // The folders above the name; all of it when it names a folder.
  std::string folders = IsFolderName(name) ? path : Platform::ExtractFileDir(path);
  if (!IsFolderName(name)) leaf = Platform::ExtractFileName(path);
  if (!folders.empty() && folders.back() == kPathDelim) folders.pop_back();
  if (open_.size() >= kMostOpen) open_.clear();
  if (!open_.contains(folders)) Platform::CheckDirectoryPath(base_->Path() + folders);
  return Enter(folders);
}

const Platform::TFolder& TOutputFolder::Enter(const std::string& relative) {
  if (relative.empty()) return *base_;
  if (auto known = open_.find(relative); known != open_.end()) return *known->second;
  const size_t last = relative.rfind(kPathDelim);
  const std::string part =
      last == std::string::npos ? relative : relative.substr(last + 1);
  const Platform::TFolder& parent =
      Enter(last == std::string::npos ? std::string() : relative.substr(0, last));
  Platform::TPathKind kind;
  std::unique_ptr<Platform::TFolder> folder = parent.Enter(part, kind);
  if (kind == Platform::TPathKind::kLink) throw ELinkedFolderError(parent.Path() + part);
  // A folder that could not be opened (a file in the way) is not kept: its
  // files fail by their paths.
  if (kind != Platform::TPathKind::kFolder) {
    fallback_ = std::move(folder);
    return *fallback_;
  }
  return *(open_[relative] = std::move(folder));
}

std::string TOutputFolder::PathFor(const std::string& name) {
  std::string leaf;
  const Platform::TFolder& folder = FolderFor(name, leaf);
  return folder.Path() + leaf;
}

std::string NameRefusal(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (IsOutsideName(name)) return "the name leads outside the folder";
  const bool invalid = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 ||
           std::string_view("\"<>|?*").find(c) != std::string_view::npos;
  });
  if (invalid) return "the name holds characters no file name may hold";
  // Windows drops a part's trailing dots and spaces: "a./b.txt" would be
  // written as "a/b.txt", or not at all.
  const std::string path = NameToPath(name);
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find(kPathDelim, start), path.size());
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' '))
      return "a part of the name ends in a dot or a space";
    if (Platform::FileNameLength(std::string(part)) > Platform::kMaxFileNameLength)
      return "a part of the name is longer than a file name may be";
    start = end + 1;
  }
  return "";
}

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0.
size_t CharacterLength(const std::string& text, size_t at) {
  for (size_t length = 1; length <= 4 && at + length <= text.size(); ++length) {
    if (Platform::IsValidUtf8(text.substr(at, length))) return length;
  }
  return 0;
}

// The characters of a name or pattern, one string each, with "/" for both
// separators and ASCII letters in lower case.
}  // namespace

TNameHash::TNameHash() {
  std::random_device random;
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = random();
    secret_.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
}

std::array<uint32_t, 3> TNameHash::Wide(const std::string& key) const {
  Platform::TSha256 hash;
  hash.Update(secret_.data(), secret_.size());
  hash.Update(key.data(), key.size());
  const std::string digest = hash.Digest();
  std::array<uint32_t, 3> words;
  std::memcpy(words.data(), digest.data(), sizeof words);
  return words;
}

uint64_t TNameHash::operator()(const std::string& key) const {
  const std::array<uint32_t, 3> words = Wide(key);
  return uint64_t{words[0]} << 32 | words[1];
}

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F (the five it leaves
// undefined stand for the C1 controls, as Windows reads them); from 0xA0 on
// it is Latin-1.
constexpr char32_t kCodePageHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t CodePageCharacter(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCodePageHigh[byte - 0x80] : byte;
}

// The code page's byte for c; false when it has none.
bool CodePageByte(char32_t c, uint8_t& byte) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    byte = static_cast<uint8_t>(c);
    return true;
  }
  for (uint8_t k = 0; k < 32; ++k)
    if (kCodePageHigh[k] == c) {
      byte = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  return false;
}

std::string ShownName(const std::string& bytes) {
  std::string shown;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = CharacterLength(bytes, at);
    if (length == 0) {
      static const char kDigits[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(bytes[at]);
      shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
    } else {
      shown += bytes.substr(at, length);
    }
    at += std::max<size_t>(length, 1);
  }
  return shown;
}

}  // namespace Quenzil
