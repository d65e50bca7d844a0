// Output paths for entries: the folder and an entry name make the path of the
// file to write, with the directories it needs created on the way.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Platform.h"

namespace Quenzil {

// An entry name that would lead outside the folder it is joined to.
class EOutsideNameError : public Platform::Exception {
 public:
  explicit EOutsideNameError(const std::string& name);
};

// An entry name that export refuses to write (NameRefusal).
class ERefusedNameError : public Platform::Exception {
 public:
  ERefusedNameError(const std::string& name, const std::string& refusal);
};

// A folder below the export folder that is a symbolic link or a junction.
class ELinkedFolderError : public Platform::Exception {
 public:
  explicit ELinkedFolderError(const std::string& path);
};

// The entry name with both "/" and "\" turned into the platform's separator.
std::string NameToPath(std::string name);

// True when the name, its separators unified, begins with a separator, holds
// a colon (a drive or stream prefix), has a ".." component or one of dots and
// spaces that Windows could make "..", or ends in a name that Windows takes
// for a device (CON, NUL, COM1.txt...). Such names are refused on every
// platform, so that an archive behaves the same everywhere.
bool IsOutsideName(const std::string& name);

// Why export would refuse the entry name ("the name leads outside the
// folder"...), or an empty text when it takes it. Both builds refuse the
// same names: those Windows cannot give a file (wildcards, control
// characters, a part that ends in a dot or a space) and parts longer than a
// file name may be on this build.
std::string NameRefusal(const std::string& name);

// Why a name given to an entry (a rename, a file added in a window) is
// refused, or an empty text: what export refuses (NameRefusal), a name that
// is not UTF-8, one longer than the reader takes, a folder's name, and one
// not in the form the tool writes (an empty or "." part: "a//b", "./a").
std::string NewNameRefusal(const std::string& name);

// True when the name ends in a separator (or in a "." part): it names a
// folder, not a file.
bool IsFolderName(const std::string& name);

// The path below the export folder that export writes the entry name to,
// with "/" between its parts: "/" and "\\" alike, empty and "." parts dropped
// (they name the folder they are in). Empty for a name of the folder itself.
std::string EntryPath(const std::string& name);

// Which file export writes the entry name to, as a key: EntryPath, with
// letters folded by Unicode's simple case mapping where the file system
// does not tell case apart (Windows). Names that export writes to one file
// have one key on this build.
std::string EntryFileKey(const std::string& name);

// The path of the entry name's file below folder, as export makes it (the
// platform's separators); nothing is made or checked.
std::string EntryPathBelow(const std::string& folder, const std::string& name);

// The name as Windows compares file names, where the game runs: the parts
// of EntryPath, each without its trailing dots and spaces, letters in upper
// case. Two names with one key are one file there.
std::string WindowsNameKey(const std::string& name);

// A 64-bit hash of a name's key, for the tables that find names again by
// their keys without holding them: a secret of its own, drawn when it is
// made, goes into every hash, so that no archive or folder can be made
// whose names meet in it more than by chance. The tables still compare the
// keys themselves where hashes meet.
class TNameHash {
 public:
  TNameHash();
  uint64_t operator()(const std::string& key) const;
  // 96 bits of the hash, for tables that never compare the keys again: two
  // keys meet in them about once in 2^48 tables of 2^24 keys.
  std::array<uint32_t, 3> Wide(const std::string& key) const;

 private:
  std::string secret_;
};

// The Windows Latin code page (1252), as older games' text files are
// written: the character of a byte (the five bytes it leaves undefined
// stand for the C1 controls, as Windows reads them), and the byte of a
// character, false when the code page has none.
char32_t CodePageCharacter(uint8_t byte);
bool CodePageByte(char32_t c, uint8_t& byte);

// Name bytes as text to show: every byte that is not part of well-formed
// UTF-8 becomes "\xNN", its value in hex.
std::string ShownName(const std::string& bytes);

// The path at which the entry name is written below folder, creating the
// folder and the directories the name needs. An empty name gives the folder
// with a separator at the end; a name that ends in a separator is a folder,
// made with the folders above it. Raises the directory checks' errors,
// EOutsideNameError for a name that IsOutsideName refuses, ERefusedNameError
// for one that NameRefusal refuses, and ELinkedFolderError when a folder
// below folder is a link (folder itself may be one).
std::string BuildOutputPath(const std::string& folder, const std::string& name);

// The folders of one export: each name's folder is made and opened once,
// each folder from its parent's handle without following a link, and the
// file is then made relative to the open folder. Whatever the folder holds
// when the export starts (a mod unpacked from an archive may carry links),
// and whatever another process changes meanwhile, nothing is written outside
// it. A bounded number of folders is kept open, so that wide trees stay
// within the open-file limit.
class TOutputFolder {
 public:
  explicit TOutputFolder(std::string folder) : folder_(std::move(folder)) {}
  // The open folder that the entry name's file goes in, made with every
  // folder above it, and in leaf the file's name in it (empty for a name that
  // ends in a separator, which is a folder; and for an empty name, which is
  // the folder itself). The folder stays valid until the next call. Raises
  // what BuildOutputPath raises.
  const Platform::TFolder& FolderFor(const std::string& name, std::string& leaf);
  // The path of the entry name's file, its folders made as FolderFor makes them.
  std::string PathFor(const std::string& name);

 private:
  static constexpr size_t kMostOpen = 64;
  // The open folder at relative below the folder ("" for itself).
  const Platform::TFolder& Enter(const std::string& relative);

  std::string folder_;
  std::unique_ptr<Platform::TFolder> base_;
  std::map<std::string, std::unique_ptr<Platform::TFolder>> open_;
  std::unique_ptr<Platform::TFolder> fallback_;  // the last folder not kept open
};

}  // namespace Quenzil
