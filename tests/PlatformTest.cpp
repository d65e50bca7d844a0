#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Platform.h"
#include "PodWriter.h"
#include "TempDir.h"

using namespace Platform;

namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
};

TEST(DecodeUtf8, AcceptsWellFormedAndRefusesEverythingElse) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain/ascii.txt", true},
      {"\xC3\xA9t\xC3\xA9", true},  // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xFF", false},              // never in UTF-8
      {"a\x80", false},             // lone continuation byte
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},          // cut short
      {"\xC3\x41", false},          // bad continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    if (c.valid) {
      EXPECT_EQ(DecodeUtf8(c.bytes), c.bytes);
    } else {
      try {
        DecodeUtf8(c.bytes);
        ADD_FAILURE() << "accepted";
      } catch (const EEncodingError& error) {
        EXPECT_EQ(error.Message(),
                  "No mapping for the Unicode character exists in the target "
                  "multi-byte code page");
      }
    }
  }
}

TEST(ExpandFileName, TakesDotsLexicallyAndKeepsATrailingSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/a//b/", "/a/b/"}, {"/..", "/"},
      {"/", "/"},       {"/a/b/..", "/a"},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(ExpandFileName(path), full) << path;
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ExpandFileName("x/y.pod"), cwd + "/x/y.pod");
}

TEST(ExtractFileName, IsTheTextAfterTheLastSeparator) {
  EXPECT_EQ(ExtractFileName("dir/sub/data.pod"), "data.pod");
  EXPECT_EQ(ExtractFileName("data.pod"), "data.pod");
  EXPECT_EQ(ExtractFileName("out/"), "");
}

TEST(UnhandledError, ReportNamesClassModuleAddressAndMessage) {
  const void* address = reinterpret_cast<const void*>(uintptr_t{0x4a1b2c});
  EXPECT_EQ(
      FormatUnhandledError("EFCreateError", "tool", address, "Cannot create"),
      "Exception EFCreateError in module tool at 004A1B2C.\r\nCannot create.\r\n\r\n");
  EXPECT_EQ(FormatUnhandledError("E", "tool", address, "Ends in a stop."),
            "Exception E in module tool at 004A1B2C.\r\nEnds in a stop.\r\n\r\n");
}

std::vector<std::string> seen_arguments;

TEST(RunProgram, CutsArgumentsAtTheFirstEmptyOneAndReportsEscapingErrors) {
  auto record = [](const std::vector<std::string>& arguments) {
    seen_arguments = arguments;
  };
  EXPECT_EQ(RunProgram(record, {"-e", "a.pod", "", "out"}), 0);
  EXPECT_EQ(seen_arguments, (std::vector<std::string>{"-e", "a.pod"}));

  testing::internal::CaptureStderr();
  const int status = RunProgram(
      [](const std::vector<std::string>&) { throw EWriteError("Stream write error"); },
      {});
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(report.starts_with("Exception EWriteError in module unit_tests at "))
      << report;
  EXPECT_TRUE(report.ends_with(".\r\nStream write error.\r\n\r\n")) << report;
}

TEST(MemoryStream, WritesPastTheEndLeaveZerosAndReadsStopAtTheEnd) {
  TMemoryStream stream;
  stream.SetPosition(3);
  stream.Write("ab", 2);
  ASSERT_EQ(stream.GetSize(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5),
            std::string("\0\0\0ab", 5));
  char buffer[8];
  stream.SetPosition(4);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 1u);
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

TEST(MemoryStream, CopyFromAShortSourceWritesNothing) {
  TMemoryStream source;
  source.Write("12345", 5);
  source.SetPosition(2);
  TMemoryStream dest;
  dest.Write("x", 1);
  EXPECT_THROW(dest.CopyFrom(source, 4), EReadError);
  EXPECT_EQ(dest.GetSize(), 1u);
  dest.CopyFrom(source, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()), 4), "x345");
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
