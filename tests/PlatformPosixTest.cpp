#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Platform.h"
#include "PodWriter.h"
#include "TempDir.h"

using namespace Platform;

namespace {

TEST(ExpandFileName, TakesDotsLexicallyAndKeepsATrailingSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/a//b/", "/a/b/"}, {"/..", "/"},
      {"/", "/"},       {"/a/b/..", "/a"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(ExpandFileName(path), full) << path;
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ExpandFileName("x/y.pod"), cwd + "/x/y.pod");
}

TEST(FileStream, ErrorsCarryTheFullPathAndTheSystemText) {
  fixture::TempDir dir;
  try {
    TFileStream::Open(dir / "missing.pod", TFileStream::Share::kExclusive);
    ADD_FAILURE();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + dir / "missing.pod" +
                                   "\". No such file or directory");
  }
  try {
    TFileStream::Open(dir.path(), TFileStream::Share::kExclusive);
    ADD_FAILURE();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + dir.path() + "\". Is a directory");
  }
  try {
    TFileStream::Create(dir / "no/such/dir.bin");
    ADD_FAILURE();
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file \"" + dir / "no/such/dir.bin" +
                                   "\". No such file or directory");
  }
  for (const std::string name :
       {"tab\t.txt", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b"}) {
    try {
      TFileStream::Create(dir / name);
      ADD_FAILURE() << name;
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(),
                "Cannot create file \"" + dir / name + "\". Invalid argument");
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FileStream, AFileHeldExclusivelyCannotBeOpenedOrReplacedAgain) {
  fixture::TempDir dir;
  fixture::WriteFile(dir / "a.pod", "POD6 source");
  // Another name for the same file must not get around the share mode.
  ASSERT_EQ(link((dir / "a.pod").c_str(), (dir / "b.pod").c_str()), 0);
  {
    auto held = TFileStream::Open(dir / "a.pod", TFileStream::Share::kExclusive);
    EXPECT_THROW(TFileStream::Create(dir / "b.pod"), EFCreateError);
    EXPECT_THROW(TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite),
                 EFOpenError);
  }
  EXPECT_EQ(fixture::ReadFile(dir / "a.pod"), "POD6 source");
  {
    auto reader1 = TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite);
    auto reader2 = TFileStream::Open(dir / "a.pod", TFileStream::Share::kDenyWrite);
    EXPECT_THROW(TFileStream::Open(dir / "a.pod", TFileStream::Share::kExclusive),
                 EFOpenError);
  }
  TFileStream::Create(dir / "b.pod");
  EXPECT_EQ(fixture::ReadFile(dir / "a.pod"), "");
}

TEST(ForceDirectories, ChecksTheFullPathBeforeCreatingAnything) {
  fixture::TempDir dir;
  const std::pair<std::string, std::string> refused[] = {
      {"a:b", "The path format is not supported"},
      {"tab\there", "Invalid characters in path"},
      {"quote\"d", "Invalid characters in path"},
      {"less<", "Invalid characters in path"},
      {"more>", "Invalid characters in path"},
      {"pipe|", "Invalid characters in path"},
  };
  for (const auto& [name, message] : refused) {
    try {
      ForceDirectories(dir / name + "/sub");
      ADD_FAILURE() << name;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), message) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  ForceDirectories(dir / "x/y/z/");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  // A file in the way is no error here; the file created below it fails.
  fixture::WriteFile(dir / "file", "");
  EXPECT_NO_THROW(ForceDirectories(dir / "file/sub"));
}

}  // namespace
