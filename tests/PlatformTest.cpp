/*
 * Checks text conversion, path and command-line splitting, error reports, and streams in memory
 * and on disk. The pure functions are mostly driven by tables of input and expected output, and a
 * trace or message names the row that failed. The stream tests make a series of calls on the same
 * objects, so a step starts from the position and size the step before it left. The RunProgram
 * test gets its arguments back through a variable at namespace scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
    // Valid input has to come back byte for byte, so decoding is a check here and not a
    // conversion.
    if (c.valid) {
      EXPECT_EQ(DecodeUtf8(c.bytes), c.bytes);
    } else {
      // Caught by hand because the message is compared too. ADD_FAILURE does not throw, so a call
      // that returns normally is reported and the loop goes on to the next row.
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

// One character for one, as Windows compares file names; bytes that are not
// UTF-8 stay.
TEST(UpperCase, MapsEachLetterAsFileNamesCompare) {
  // Some literals are cut in two because a hex escape takes in every hex digit that follows:
  // "\x9Fe" would be read as one escape, while "\x9F" "e" is the byte and then the letter.
  const std::pair<std::string, std::string> cases[] = {
      {"readme.txt", "README.TXT"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                // été
      {"\xCF\x83\xCE\xBF\xCF\x86", "\xCE\xA3\xCE\x9F\xCE\xA6"},  // σοφ
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"},                  // да
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},  // ß has no single capital
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},
      {"", ""},
  };
  for (const auto& [text, upper] : cases)
    EXPECT_EQ(Platform::UpperCase(text), upper) << text;
}

TEST(ExtractFileName, IsTheTextAfterTheLastSeparator) {
  // Built from kPathDelim so that the same expectations hold whichever separator the platform
  // uses.
  const std::string sep(1, kPathDelim);
  EXPECT_EQ(ExtractFileName("dir" + sep + "sub" + sep + "data.pod"), "data.pod");
  EXPECT_EQ(ExtractFileName("data.pod"), "data.pod");
  EXPECT_EQ(ExtractFileName("out" + sep), "");
}

TEST(SplitCommandLine, FollowsTheToolsOwnRule) {
  using Args = std::vector<std::string>;
  // Outside quotes, blanks, tabs and control characters such as \x01 part the arguments, and a run
  // of them counts as one. A quote only switches quoting on or off and is dropped, so a"b c"d
  // gives "ab cd". An argument left with no characters vanishes: "" "" """"y yields just y, while
  // a quoted blank is kept.
  const std::pair<std::string, Args> cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog  -e\tdata.pod\x01out", {"prog", "-e", "data.pod", "out"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"\"C:\\Program Files\\tool.exe\" -h a b",
       {"C:\\Program Files\\tool.exe", "-h", "a", "b"}},
      {"prog \"unclosed arg", {"prog", "unclosed arg"}},
      {"prog a\\\"b c", {"prog", "a\\b c"}},  // no backslash escapes
      {"prog \"\" -e x y", {"prog", "-e", "x", "y"}},
      {"prog \"\" \"\" \"\"\"\"y", {"prog", "y"}},
      {"prog -h \"\" b", {"prog", "-h", "b"}},
      {"prog -e x \"\"", {"prog", "-e", "x"}},
      {"prog \"a b\"c \"d", {"prog", "a bc", "d"}},
      {"prog \" \" x", {"prog", " ", "x"}},
      {"prog x\"\"y", {"prog", "xy"}},
      {"prog \"\xC3\xA9t\xC3\xA9\"", {"prog", "\xC3\xA9t\xC3\xA9"}},
  };
  for (const auto& [line, arguments] : cases)
    EXPECT_EQ(SplitCommandLine(line), arguments) << line;
}

TEST(UnhandledError, ReportNamesClassModuleAddressAndMessage) {
  // A value of six hex digits, so the expected 004A1B2C shows both the padding to eight and the
  // capitals.
  const void* address = reinterpret_cast<const void*>(uintptr_t{0x4a1b2c});
  const std::string eol = kLineEnd;
  EXPECT_EQ(FormatUnhandledError("EFCreateError", "tool", address, "Cannot create"),
            "Exception EFCreateError in module tool at 004A1B2C." + eol +
                "Cannot create." + eol + eol);
  // The message already ends in a stop, so none is added. The first case ends without one and
  // gains it.
  EXPECT_EQ(
      FormatUnhandledError("E", "tool", address, "Ends in a stop."),
      "Exception E in module tool at 004A1B2C." + eol + "Ends in a stop." + eol + eol);
}

// Lives outside the test because the lambda that fills it captures nothing.
std::vector<std::string> seen_arguments;

TEST(RunProgram, CutsArgumentsAtTheFirstEmptyOneAndReportsEscapingErrors) {
  auto record = [](const std::vector<std::string>& arguments) {
    seen_arguments = arguments;
    return 3;
  };
  // The empty string at index 2 ends the list, so "out" never reaches the function. The 3 it
  // returns comes back as the status.
  EXPECT_EQ(RunProgram(record, {"-e", "a.pod", "", "out"}), 3);
  EXPECT_EQ(seen_arguments, (std::vector<std::string>{"-e", "a.pod"}));

  // Capture has to start before the call that prints. GetCapturedStderr both ends it and hands
  // over the text.
  testing::internal::CaptureStderr();
  const int status = RunProgram(
      [](const std::vector<std::string>&) -> int {
        throw EWriteError("Stream write error");
      },
      {});
  // Captured through a text-mode file on Windows: line ends may come back
  // as LF alone. The exact form is checked above and end to end.
  std::string report = testing::internal::GetCapturedStderr();
  std::erase(report, '\r');
  EXPECT_EQ(status, 1);
  // Only the start and the end are compared, since the address between them differs from build to
  // build and run to run.
  EXPECT_TRUE(
      report.starts_with("Exception EWriteError in module " + ProgramFileName() + " at "))
      << report;
  EXPECT_TRUE(report.ends_with(".\nStream write error.\n\n")) << report;
}

TEST(MemoryStream, WritesPastTheEndLeaveZerosAndReadsStopAtTheEnd) {
  TMemoryStream stream;
  // The position may lie past the end. Two bytes written at 3 make the size 5, and the gap from 0
  // to 2 reads as zeros.
  stream.SetPosition(3);
  stream.Write("ab", 2);
  ASSERT_EQ(stream.GetSize(), 5u);
  // The length is given on both sides because the leading zeros would otherwise end the strings at
  // once.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5),
            std::string("\0\0\0ab", 5));
  char buffer[8];
  // One byte is left at position 4, so Read returns 1 of the 8 asked for. That leaves the stream
  // at its end, where ReadBuffer, which accepts no short count, throws.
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
  // From position 2 of 5 only three bytes remain, so asking for four fails.
  EXPECT_THROW(dest.CopyFrom(source, 4), EReadError);
  EXPECT_EQ(dest.GetSize(), 1u);
  // This works only if the failed copy left the source at position 2 and dest at 1: the three
  // bytes are "345", placed straight after the "x".
  dest.CopyFrom(source, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()), 4), "x345");
}

// A run ended by force may leave a temporary of the new file behind; the
// next one made beside the same path removes it, but never one a run is
// still writing, a folder, or a file of another name.
TEST(FileStream, TemporariesLeftBehindGoWithTheNextFileMadeBeside) {
  fixture::TempDir dir;
  namespace fs = std::filesystem;
  const std::string path = dir / "a.NEW";
  auto writing = TFileStream::CreateBeside(path);
  writing->Write("still", 5);
  const std::vector<std::string> before = dir.Names();  // the one being written, if named
  // Names with one and with six digits are both to be removed. The seven-digit name below is to
  // stay.
  for (const char* name : {"a.NEW.123456.tmp", "a.NEW.7.tmp"})
    fixture::WriteFile(dir / name, "");
  for (const char* name : {"a.NEW.1234567.tmp", "a.NEW.x1.tmp", "b.NEW.1.tmp"})
    fixture::WriteFile(dir / name, "kept");
  // Its name fits the pattern of a leftover, so only its being a folder keeps it.
  fs::create_directory(dir / "a.NEW.42.tmp");
  // The result is dropped at once, so this stream's own temporary must be gone as well when the
  // names are compared.
  TFileStream::CreateBeside(path);
  std::vector<std::string> expected = before;
  for (const char* name :
       {"a.NEW.1234567.tmp", "a.NEW.x1.tmp", "b.NEW.1.tmp", "a.NEW.42.tmp"})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
  // The stream opened first must still be usable after the clean-up. It is closed before the file
  // is read back.
  writing->RenameOver(path);
  writing.reset();
  EXPECT_EQ(fixture::ReadFile(path), "still");
}

}  // namespace
