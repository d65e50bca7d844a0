/*
 * Checks the parts of Platform whose results depend on Windows: full paths, sharing between open
 * files, system error texts and the making of folders. Expected messages are put together from the
 * native form of the test path and the system's own text, so they hold in any folder and language.
 * Within a test the order matters, as later steps rely on files still held open, already closed or
 * never made.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "Platform.h"
#include "PodWriter.h"
#include "TempDir.h"

using namespace Platform;
namespace fs = std::filesystem;

namespace {

// The test folder as Windows writes it.
std::string Native(const std::string& path) {
  // Separators are unified first, since the test folder's paths are joined with forward slashes.
  return ExpandFileName(UnifySeparators(path));
}

TEST(ExpandFileName, TakesDotsAndKeepsATrailingSeparator) {
  EXPECT_EQ(ExpandFileName("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
  EXPECT_EQ(ExpandFileName("C:/a/b/"), "C:\\a\\b\\");
}

TEST(FileStream, ErrorsCarryTheFullPathAndTheSystemText) {
  fixture::TempDir dir;
  try {
    TFileStream::Open(dir / "missing.pod", TFileStream::Share::kExclusive);
    ADD_FAILURE();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + Native(dir / "missing.pod") +
                                   "\". " + SysErrorMessage(ERROR_FILE_NOT_FOUND));
  }
  fixture::WriteFile(dir / "a.pod", "POD6 source");
  {
    // Held until the block ends, so both attempts below meet an open file. The next block needs it
    // closed again.
    auto held = TFileStream::Open(dir / "a.pod", TFileStream::Share::kExclusive);
    try {
      TFileStream::Create(dir / "a.pod");
      ADD_FAILURE();
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), "Cannot create file \"" + Native(dir / "a.pod") +
                                     "\". " + SysErrorMessage(ERROR_SHARING_VIOLATION));
    }
    EXPECT_THROW(TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite),
                 EFOpenError);
  }
  {
    // Two readers that deny only writing can share the file, but a third opening that wants it
    // alone is refused.
    auto reader1 = TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite);
    auto reader2 = TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite);
    EXPECT_THROW(TFileStream::Open(dir / "a.pod", TFileStream::Share::kExclusive),
                 EFOpenError);
  }
  // The refused Create must not have emptied the file.
  EXPECT_EQ(fixture::ReadFile(dir / "a.pod"), "POD6 source");
}

TEST(ForceDirectories, ChecksTheFullPathInItsOrder) {
  fixture::TempDir dir;
  const std::string base = Native(dir.path()) + "\\";
  char missing_drive = 0;
  // Bit 0 of the mask is drive A, so D is bit 3. The loop runs downwards and keeps the last match,
  // which is the lowest free letter from D on.
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if ((GetLogicalDrives() & (DWORD{1} << (letter - 'A'))) == 0) missing_drive = letter;
  }
  // Pads the path to exactly 260 characters, the shortest length expected to be refused. The base
  // must be shorter than that, as the subtraction is unsigned.
  const std::string too_long = base + std::string(260 - base.size(), 'x');
  // Rows with two faults fix the order of the checks: length before format, and format before
  // invalid characters, as "a:b<" shows.
  const std::pair<std::string, std::string> refused[] = {
      {too_long, "The specified path is too long"},
      {too_long + ":<", "The specified path is too long"},  // length comes first
      {base + "a:b", "The path format is not supported"},
      {base + "a:b<", "The path format is not supported"},
      {base + "tab\there", "Invalid characters in path"},
      {base + "quote\"d", "Invalid characters in path"},
      {base + "less<", "Invalid characters in path"},
      {base + "more>", "Invalid characters in path"},
      {base + "pipe|", "Invalid characters in path"},
      {std::string(1, missing_drive) + ":\\x", "The drive cannot be found"},
  };
  for (const auto& [path, message] : refused) {
    try {
      ForceDirectories(path);
      ADD_FAILURE() << path;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), message) << path;
    }
  }
  // Has to come before the successful call below: it proves that no refused path left a folder
  // behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ForceDirectories(base + "x\\y\\z\\");
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  fixture::WriteFile(dir / "file", "");
  // A plain file stands where a parent folder would be needed, and the call still raises nothing.
  EXPECT_NO_THROW(ForceDirectories(base + "file\\sub"));
}

}  // namespace
