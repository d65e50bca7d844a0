#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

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
  // Once released, b.pod is replaced by a new file; a.pod keeps its bytes.
  TFileStream::Create(dir / "b.pod");
  EXPECT_EQ(fixture::ReadFile(dir / "a.pod"), "POD6 source");
  EXPECT_EQ(fixture::ReadFile(dir / "b.pod"), "");
}

TEST(FileStream, CreateReplacesLinksAndNeverWritesThroughThem) {
  fixture::TempDir dir;
  namespace fs = std::filesystem;
  fixture::WriteFile(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", dir / "symlink.txt");
  fs::create_symlink(dir / "created-through.txt", dir / "dangling.txt");
  fs::create_hard_link(dir / "outside.txt", dir / "hardlink.txt");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  for (const char* name :
       {"symlink.txt", "dangling.txt", "hardlink.txt", "folder-link"}) {
    SCOPED_TRACE(name);
    TFileStream::Create(dir / name)->Write("new", 3);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
    EXPECT_EQ(fixture::ReadFile(dir / name), "new");
  }
  EXPECT_EQ(fixture::ReadFile(dir / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "created-through.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A file made without a name is not in its folder until named; naming it
// replaces a link as Create does, and refuses a folder in the way or a name
// that is no file name, leaving those to Create.
TEST(FileStream, AnUnnamedFileAppearsOnlyWhenNamed) {
  fixture::TempDir dir;
  namespace fs = std::filesystem;
  fixture::WriteFile(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", dir / "symlink.txt");
  fs::create_directory(dir / "folder");
  fixture::WriteFile(dir / "source.bin", "0123456789");
  const auto source =
      TFileStream::Open(dir / "source.bin", TFileStream::Share::kDenyWrite);
  const auto folder = TFolder::Open(dir.path());
  const std::pair<const char*, bool> cases[] = {
      {"new.txt", true}, {"symlink.txt", true}, {"folder", false}, {"a/b", false}};
  for (const auto& [name, named] : cases) {
    SCOPED_TRACE(name);
    const auto before = dir.Names();
    const auto file = TFileStream::CreateUnnamedIn(*folder);
    ASSERT_NE(file, nullptr);  // every file system the tests run on has them
    file->CopyRange(*source, 3, 4);
    EXPECT_EQ(source->GetPosition(), 0u);
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(file->LinkIn(*folder, name), named);
    if (named) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
      EXPECT_EQ(fixture::ReadFile(dir / name), "3456");
    }
    EXPECT_THROW(file->CopyRange(*source, 8, 3), EReadError);
  }
  EXPECT_EQ(fixture::ReadFile(dir / "outside.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A file filled through its bytes in memory keeps what fill wrote; a fill
// that fails, or one past the size limit, leaves it empty.
TEST(FileStream, AFileFilledInMemoryKeepsItsBytesOrNothing) {
  fixture::TempDir dir;
  const auto folder = TFolder::Open(dir.path());
  const std::string text = "inflated straight into the file";
  const auto file = TFileStream::CreateUnnamedIn(*folder);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->FillMapped(text.size(), [](uint8_t* out) {
    out[0] = 'x';
    return false;
  }));
  EXPECT_EQ(file->GetSize(), 0u);
  ASSERT_TRUE(file->FillMapped(text.size(), [&](uint8_t* out) {
    std::memcpy(out, text.data(), text.size());
    return true;
  }));
  EXPECT_EQ(file->GetSize(), text.size());
  // Only an empty file is filled.
  EXPECT_FALSE(file->FillMapped(4, [](uint8_t*) { return true; }));
  ASSERT_TRUE(file->LinkIn(*folder, "filled.txt"));
  EXPECT_EQ(fixture::ReadFile(dir / "filled.txt"), text);

  // No room to be had: told, not a crash at the first byte.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto big = TFileStream::CreateUnnamedIn(*folder);
    const bool filled = big->FillMapped(1 << 20, [](uint8_t* out) {
      std::memset(out, 1, 1 << 20);
      return true;
    });
    _exit(!filled && big->GetSize() == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileStream, AFileMadeBesideTakesItsPlaceWhole) {
  fixture::TempDir dir;
  namespace fs = std::filesystem;
  // Given up: nothing of it stays, and the earlier file is untouched.
  fixture::WriteFile(dir / "a.NEW", "earlier");
  TFileStream::CreateBeside(dir / "a.NEW")->Write("part", 4);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.NEW"});
  EXPECT_EQ(fixture::ReadFile(dir / "a.NEW"), "earlier");
  // Complete: it replaces the file, and a link is replaced, not followed.
  fixture::WriteFile(dir / "target", "keep");
  fs::remove(dir / "a.NEW");
  fs::create_symlink(dir / "target", dir / "a.NEW");
  {
    auto file = TFileStream::CreateBeside(dir / "a.NEW");
    file->Write("whole", 5);
    file->RenameOver(dir / "a.NEW");
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.NEW", "target"}));
  EXPECT_EQ(fixture::ReadFile(dir / "a.NEW"), "whole");
  EXPECT_EQ(fixture::ReadFile(dir / "target"), "keep");
  // A folder in its place is refused before anything is written.
  fs::create_directory(dir / "d.NEW");
  try {
    TFileStream::CreateBeside(dir / "d.NEW");
    ADD_FAILURE();
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot create file \"" + dir / "d.NEW" + "\". Is a directory");
  }
}

// The pages the system caches of a file, and of those the ones not yet on
// disk (cachestat(2)); nullopt where the system cannot tell.
struct TCached {
  uint64_t pages = 0;
  uint64_t unwritten = 0;
};
std::optional<TCached> Cached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t range[2] = {0, 0};
  uint64_t stat[5] = {};
  const bool told = fd >= 0 && syscall(451, fd, range, stat, 0) == 0;
  if (fd >= 0) close(fd);
  if (!told) return std::nullopt;
  return TCached{stat[0], stat[1] + stat[2]};
}

TEST(FileStream, AFileAboutToBeReplacedLetsGoOfItsPagesOnDisk) {
  fixture::TempDir dir;
  const std::string content(2 << 20, 'x');
  const std::string on_disk = dir / "on-disk.NEW";
  const std::string unwritten = dir / "unwritten.NEW";
  const std::string read = dir / "read.NEW";
  for (const auto& path : {on_disk, read}) {
    fixture::WriteFile(path, content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
  }
  const auto before = Cached(on_disk);
  if (!before || before->pages == 0 || before->unwritten != 0)
    GTEST_SKIP() << "the system does not tell, or keeps its files in memory";
  fixture::WriteFile(unwritten, content);
  // The archive being read is held open: it keeps its pages.
  const auto held = TFileStream::Open(read, TFileStream::Share::kDenyWrite);
  for (const auto& path : {on_disk, unwritten, read}) TFileStream::CreateBeside(path);
  EXPECT_EQ(Cached(on_disk)->pages, 0u);
  // Pages not yet written stay: letting them go would write them for nothing.
  EXPECT_GT(Cached(unwritten)->pages, 0u);
  EXPECT_GT(Cached(read)->pages, 0u);
  // Nothing of the files changed.
  for (const auto& path : {on_disk, unwritten, read})
    EXPECT_EQ(fixture::ReadFile(path), content);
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
