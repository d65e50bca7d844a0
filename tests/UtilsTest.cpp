/*
 * Checks how an entry's name becomes a path on disk, and which names are refused on the way. The
 * pure checks on names run over tables of names and expected answers. BuildOutputPath and
 * TOutputFolder run against a real temporary folder, because the directories they create, or must
 * not create, are part of the result. The refusal tests therefore look at the disk afterwards as
 * well as at the exception.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quenzil.Utils.h"
#include "TempDir.h"

using namespace Quenzil;
namespace fs = std::filesystem;

namespace {

// A part made up of just dots and spaces is refused once it has two dots, so "a/. ./b" is outside
// but "a/. /b" is not; dots beside other characters, as in "..a", do no harm. Device names count
// in the last part, whatever their case, extension or spaces before it: "COM1 .x" is refused,
// "CON/a.txt" and "com10" are not. The bytes C2 B3 are a superscript three, which counts as a port
// digit.
TEST(IsOutsideName, RefusesRootsColonsParentComponentsAndDevices) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},          {"a.txt", false},      {"a/b/c.txt", false},
      {"a\\b.txt", false},  {"..a/b..", false},    {"a/. /b", false},
      {"./a", false},       {"/a.txt", true},      {"a/.../b", true},
      {"a/.. /b", true},    {"a/. ./b", true},     {" ..", true},
      {"con", true},        {"a/Aux.txt", true},   {"nul.tar.gz", true},
      {"COM1 .x", true},    {"lpt\xC2\xB3", true}, {"conout$", true},
      {"com10", false},     {"CON/a.txt", false},  {"icon.txt", false},
      {"a/com.txt", false}, {"LPT", false},        {"lpt\xC2\xB4", false},
      {"\\a.txt", true},    {"c:x.bin", true},     {"a/b:stream", true},
      {"..", true},         {"../x.bin", true},    {"..\\x.bin", true},
      {"a/../../x", true},  {"a\\..", true},       {"a/..\\b", true},
  };
  for (const auto& [name, outside] : cases)
    EXPECT_EQ(IsOutsideName(name), outside) << name;
}

struct PathCase {
  std::string folder;
  std::string name;
  std::string result;     // relative to the test folder
  std::string directory;  // that must exist afterwards
};

TEST(BuildOutputPath, JoinsFolderAndNameCreatingTheDirectoriesNeeded) {
  fixture::TempDir dir;
  const PathCase cases[] = {
      {"out", "sounds/voice/a.wav", "out/sounds/voice/a.wav", "out/sounds/voice"},
      {"out2/", "a.bin", "out2/a.bin", "out2"},
      {"out3", "", "out3/", "out3"},
      // A name without an extension is a file like any other.
      {"out4", "data/readme", "out4/data/readme", "out4/data"},
      {"out5", "maps.old/level", "out5/maps.old/level", "out5/maps.old"},
      {"out6", "win\\style\\b.txt", "out6/win/style/b.txt", "out6/win/style"},
      // A name that ends in a separator is a folder.
      {"out7", "textures\\", "out7/textures/", "out7/textures"},
      {"deep/er/out8", "x.y", "deep/er/out8/x.y", "deep/er/out8"},
  };
  const fs::path cwd = fs::current_path();
  // The folders in the table are relative, so they resolve inside the temporary folder from here
  // on.
  fs::current_path(dir.path());
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.name);
    EXPECT_EQ(BuildOutputPath(c.folder, c.name), NameToPath(c.result));
    EXPECT_TRUE(fs::is_directory(c.directory));
  }
  // Only the directories are made: the last part of a name without a trailing separator is left
  // for the caller to create as a file.
  EXPECT_FALSE(fs::exists("out4/data/readme"));
  // The working folder belongs to the whole process, and dir is removed when this test ends, so it
  // is restored first.
  fs::current_path(cwd);
}

TEST(BuildOutputPath, RefusesNamesOutsideTheFolderBeforeCreatingThem) {
  fixture::TempDir dir;
  for (const std::string name :
       {"../x.bin", "/x.bin", "\\x.bin", "c:x.bin", "a/../../b.bin"}) {
    // The failure after the call is reached when nothing is thrown; an exception of another type
    // leaves the test and fails it too.
    try {
      BuildOutputPath(dir / "out", name);
      ADD_FAILURE() << name;
    } catch (const EOutsideNameError& error) {
      EXPECT_EQ(error.Message(),
                "The entry name \"" + name + "\" leads outside the folder");
    }
  }
  // A single item may lie in the test folder after all five names. Anything made for a name such
  // as "a/../../b.bin", which resolves to a place beside "out", would be a second one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            1);
  // Names that either build would refuse are refused by both, in any part.
  for (const std::string name :
       {"bad\x01dir/name.txt", "a*b/c.txt", "sp /w.txt", "x.txt."}) {
    try {
      BuildOutputPath(dir / "out", name);
      ADD_FAILURE() << name;
    } catch (const ERefusedNameError& error) {
      // The name goes through ShownName here because "bad\x01dir" holds a control byte, and the
      // reason must be the very text that NameRefusal gives.
      EXPECT_EQ(error.Message(), "The entry name \"" + ShownName(name) +
                                     "\" cannot be written: " + NameRefusal(name));
    }
  }
  // "sp " is a leading part of "sp /w.txt", so it would be there if directories were made before
  // the whole name was checked.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "out" / "sp "));
}

// One run's folder remembers the folders its last name needed: names in other
// folders, deeper, shallower or beside them, are still made and checked.
TEST(TOutputFolder, ChecksEveryFolderANameNeedsOnce) {
  fixture::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out / "a" / "b");
  fs::create_directories(out / "g" / "bc");
  fs::create_directories(out / "h" / "sub");
  fs::create_directories(dir / "elsewhere");
  try {
    // Some links are named so that their path shares its opening text with a real folder: "a/b/c2"
    // with "a/b/c", and "g/b" with "g/bc". Remembered folders must be compared by whole parts, or
    // such a link would pass as already checked.
    for (const fs::path& link : {out / "a" / "link", out / "ab", out / "a" / "b" / "c2",
                                 out / "g" / "b", out / "h" / "sub" / "link"})
      fs::create_directory_symlink(dir / "elsewhere", link);
  } catch (const fs::filesystem_error& error) {
    // Making links can fail for want of support or rights, and without them the refusals below
    // cannot be brought about.
    GTEST_SKIP() << "no links to folders here: " << error.what();
  }
  struct Case {
    const char* name;
    const char* folder;  // must exist afterwards; empty: the name is refused
  };
  const Case cases[] = {
      {"a/b/c/1.txt", "a/b/c"}, {"a/b/c/2.txt", "a/b/c"},
      {"a/b/d/3.txt", "a/b/d"}, {"a/4.txt", "a"},
      {"a/link/5.txt", ""},     {"a/b/c/d/e/6.txt", "a/b/c/d/e"},
      {"a/b/c2/7.txt", ""},     {"a/b/c/8.txt", "a/b/c"},
      {"ab/9.txt", ""},         {"a/b/c/../../link/10.txt", ""},
      {"f/11.txt", "f"},        {"12.txt", "."},
      {"g/bc/13.txt", "g/bc"},  {"g/b/14.txt", ""},
      {"h/sub", "h/sub"},       {"h/sub/link/15.txt", ""},  // no extension: a folder
  };
  // One object serves all the cases, so their order matters: each name meets what the one before
  // left remembered. "g/b/14.txt" tests the shared opening text because it comes right after
  // "g/bc/13.txt".
  TOutputFolder folder(out.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.folder == '\0') {
      // Which exception comes is left open, since a name may be refused for a link or for its
      // parent components.
      EXPECT_ANY_THROW(folder.PathFor(c.name));
      continue;
    }
    EXPECT_EQ(folder.PathFor(c.name), (out / NameToPath(c.name)).string());
    EXPECT_TRUE(fs::is_directory(out / NameToPath(c.folder)));
  }
  // Every link points here, so a directory made through one of them would show up in this folder.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// The length limit applies to one part, not the whole name: 255 characters pass and 256 are
// refused. A part that is a single dot is accepted although it ends in a dot.
TEST(NameRefusal, SaysWhyExportWouldRefuseAName) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.txt", ""},
      {"", "the name is empty"},
      {"../x.txt", "the name leads outside the folder"},
      {"a/CON.txt", "the name leads outside the folder"},
      {"a?.txt", "the name holds characters no file name may hold"},
      {"tab\t.txt", "the name holds characters no file name may hold"},
      {"a*b/c.txt", "the name holds characters no file name may hold"},
      {"sp /w.txt", "a part of the name ends in a dot or a space"},
      {"x.txt.", "a part of the name ends in a dot or a space"},
      {"./x.txt", ""},
      {"textures/", ""},
      {std::string(255, 'n'), ""},
      {"a/" + std::string(256, 'n'),
       "a part of the name is longer than a file name may be"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(NameRefusal(name), reason) << name;
  // Bytes that are not valid UTF-8 are shown as hexadecimal escapes: FF, and the last C3, which
  // lacks its second byte. The complete pair C3 A9 stays as it is.
  EXPECT_EQ(ShownName("ok\xFFno\xC3\xA9\xC3"), "ok\\xFFno\xC3\xA9\\xC3");
}

// Which file an entry becomes, and which names Windows takes for one: a
// table of names, each with the file export writes it to on this build and
// its Windows key.
TEST(EntryFileKey, NamesExportWritesToOneFileHaveOneKey) {
  // On a build whose file names ignore case, the entry key is the path in upper case; elsewhere it
  // is the path itself.
  const bool folds = !Platform::kCaseSensitiveFileNames;
  struct TCase {
    std::string name, path, windows;
    bool folder;
  };
  const TCase cases[] = {
      {"a/b.txt", "a/b.txt", "A/B.TXT", false},
      {"a\\b.txt", "a/b.txt", "A/B.TXT", false},
      {"a/./b.txt", "a/b.txt", "A/B.TXT", false},
      {"c//d.txt", "c/d.txt", "C/D.TXT", false},
      {"./x.txt", "x.txt", "X.TXT", false},
      {"Été/x.txt", "Été/x.txt", "ÉTÉ/X.TXT", false},
      {"tex/", "tex", "TEX", true},
      {"tex/.", "tex", "TEX", true},
      {"a. /b.txt", "a. /b.txt", "A/B.TXT", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryPath(c.name), c.path);
    EXPECT_EQ(EntryFileKey(c.name), folds ? Platform::UpperCase(c.path) : c.path);
    // This key is the same on every build. It also drops dots and spaces at the end of a part, so
    // "a. /b.txt" and "a/b.txt" share "A/B.TXT" although their paths differ.
    EXPECT_EQ(WindowsNameKey(c.name), c.windows);
    EXPECT_EQ(IsFolderName(c.name), c.folder);
  }
}

}  // namespace
