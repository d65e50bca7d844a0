// Checks the built program's exact console output, exit status and the files
// it leaves, for the shell, Export, Import and the modder's round trip.
#include <pty.h>

#include <sstream>

#include "ToolRun.h"

using namespace e2e;
using fixture::Entry;

namespace {
// ---------------------------------------------------------------------------
// The shell: banner, Readme.txt, arguments.

TEST_F(Tool, ReadmeIsWrittenOnceBesideTheProgram) {
  EXPECT_EQ(Run({"-h", "a", "b"}).out, kUsage);
  const std::string readme = dir / "bin/Readme.txt";
  EXPECT_EQ(ReadFile(readme),
            FileLines({"Korvalis POD Tool", "by Korvalis", "www.korvalis.example", "",
                       "Usage: [option] <File.pod> <OutputFolder>",
                       "Options: -e = Export Files", "         -i = Import Files",
                       "         -h = This Help"}));
  WriteFile(readme, "edited by the user");
  EXPECT_EQ(Run({"-h", "a", "b"}).status, 0);
  EXPECT_EQ(ReadFile(readme), "edited by the user");
}

TEST_F(Tool, AReadmeThatCannotBeWrittenEndsTheProcessBeforeAnyCommand) {
  fs::create_directory(dir / "bin/Readme.txt");
  WriteFile(dir / "a.pod", fixture::MakeArchive({{"x.txt", "x"}}));
  const Result result = Run({"-e", "a.pod", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(IsReport(result.err, "EFCreateError",
                       "Cannot create file \"" + Shown(dir / "bin/Readme.txt") + "\". " +
                           Sys(SysText::kIsDirectory) + "."))
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Tool, ArgumentsAreCheckedBeforeTheOptionIsLookedUp) {
  const std::string missing = Lines({"Error: Missing command-line argument!"}) + kUsage;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h"}, missing},
      {{"-E"}, missing},
      {{"-e", "a.pod"}, missing},
      {{"-e", "a.pod", ""}, missing},  // the count stops at an empty argument
      {{"-h", "a", "b"}, kUsage},
      {{"-h", "a", "b", "extra", "more"}, kUsage},
      {{"-E", "a", "b"}, Lines({"Error: Wrong command-line argument (-E)"}) + kUsage},
      {{"--export", "a", "b"},
       Lines({"Error: Wrong command-line argument (--export)"}) + kUsage},
  };
  for (const auto& [arguments, expected] : cases) {
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 0) << testing::PrintToString(arguments);
    EXPECT_EQ(result.out, expected) << testing::PrintToString(arguments);
    EXPECT_EQ(result.err, "");
  }
}

// -e, -i and -h take no flags: an ignored argument that looks like one is
// said to be on standard error, the command's output and status as always.
TEST_F(Tool, AFlagGivenToTheOriginalCommandsIsSaidToBeIgnored) {
  WriteFile(dir / "data.pod", fixture::MakeArchive({{"a.txt", "alpha"}}));
  const Result imported = Run({"-i", "data.pod", "mods", "--dry-run", "extra", "-o"});
  EXPECT_EQ(imported.status, 0);
  EXPECT_TRUE(imported.out.ends_with(kDone)) << imported.out;
  EXPECT_TRUE(imported.err.starts_with(
      Lines({"Warning: -i takes no flags: \"--dry-run\" was ignored.",
             "Warning: for a dry run of -i, use -n.",
             "Warning: -i takes no flags: \"-o\" was ignored."})))
      << imported.err;
  EXPECT_TRUE(fs::exists(dir / "data.pod.NEW"));
  const Result help = Run({"-h", "a", "b", "--quiet"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, Lines({"Warning: -h takes no flags: \"--quiet\" was ignored."}));
}

TEST_F(Tool, WithoutArgumentsOrDisplayTheLauncherFailsClearlyInsteadOfHanging) {
  const Result result = Run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  if (OnWindows()) {
    // Wine without a display cannot make the window; real Windows always can.
    EXPECT_TRUE(result.err.starts_with("Exception EOSError in module ")) << result.err;
  } else {
    EXPECT_TRUE(
        IsReport(result.err, "EOSError",
                 "The launcher dialog needs a graphical display and none could be "
                 "opened; start the program with -e or -i, or -h for its usage."))
        << result.err;
  }

  // An empty first argument ends the list on POSIX. On Windows it stands as
  // "" on the command line, which vanishes, and the others move up.
  const Result empty_first = Run({"", "-h", "a", "b"});
  EXPECT_EQ(empty_first.status, OnWindows() ? 0 : 1);
  EXPECT_EQ(empty_first.out, OnWindows() ? kUsage : "");
}

// The browse window (-b, or an archive as the only argument) where no window
// can be shown: -b reports it as the launcher does; a lone argument is then
// what it always was, a missing one.
TEST_F(Tool, WithoutADisplayTheBrowseWindowSaysSoAndALoneArchiveIsAnArgument) {
  WriteFile(dir / "data.pod", fixture::MakeArchive({{"a.txt", "x"}}));
  const Result browse = Run({"-b", "data.pod"});
  EXPECT_EQ(browse.status, 1);
  EXPECT_EQ(browse.out, "");
  if (OnWindows()) {
    EXPECT_TRUE(browse.err.starts_with("Exception EOSError in module ")) << browse.err;
  } else {
    EXPECT_TRUE(IsReport(browse.err, "EOSError",
                         "The browse window needs a graphical display and none could be "
                         "opened; use the console's commands (--help lists them)."))
        << browse.err;
    const Result lone = Run({"data.pod"});
    EXPECT_EQ(lone.status, 0);
    EXPECT_EQ(lone.out, Lines({"Error: Missing command-line argument!"}) + kUsage);
  }
}

// ---------------------------------------------------------------------------
// Export

std::string Text(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line + std::to_string(i) + "\n";
  return text;
}

TEST_F(Tool, ExportWritesEveryEntryInflatingTheCompressedOnes) {
  const std::vector<Entry> entries = {
      {"a.dds", "stored bytes"},
      {"b/c.txt", Text("compressed ", 300), true},
      {"deep\\win\\style.txt", "backslashes separate levels too"},
      {"empty.bin", ""},
      {"zip/empty.txt", "", true},
      {"a.dds", "the later entry of one name wins"},
      {"\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "utf-8 names"},
  };
  std::string archive = fixture::MakeArchive(entries);
  // A compressed entry with no stored bytes at all is an empty file.
  fixture::PutUInt32(archive, fixture::TocRecordAt(archive, 4) + 4, 0);
  WriteFile(dir / "data.pod", archive);
  fs::create_directory(dir / "out");
  WriteFile(dir / "out/empty.bin", "old content is replaced");

  const Result result = Run({"-e", "data.pod", "out"});
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(result.out,
            ExportHead("data.pod", "out", 7) + Progress("Exporting", names, 7) + kDone);
  EXPECT_EQ(ReadFile(dir / "out/a.dds"), "the later entry of one name wins");
  EXPECT_EQ(ReadFile(dir / "out/b/c.txt"), Text("compressed ", 300));
  EXPECT_EQ(ReadFile(dir / "out/deep/win/style.txt"), "backslashes separate levels too");
  EXPECT_EQ(ReadFile(dir / "out/empty.bin"), "");
  EXPECT_EQ(ReadFile(dir / "out/zip/empty.txt"), "");
  EXPECT_EQ(ReadFile(dir / "out/\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt"), "utf-8 names");
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
}

// A name without an extension is a file; one that ends in a separator is a
// folder, made with nothing in it. -t calls both intact, as export takes them.
TEST_F(Tool, ExportWritesNamesWithoutAnExtensionAsFilesAndFolderNamesAsFolders) {
  const std::vector<std::string> names = {"Makefile", "data/readme", "maps\\", "a/b/"};
  WriteFile(dir / "data.pod", fixture::MakeArchive({{names[0], "all:"},
                                                    {names[1], "text", true},
                                                    {names[2], ""},
                                                    {names[3], "ignored", true}}));
  const Result result = Run({"-e", "data.pod", "out"});
  EXPECT_EQ(result.out,
            ExportHead("data.pod", "out", 4) + Progress("Exporting", names, 4) + kDone);
  EXPECT_EQ(ReadFile(dir / "out/Makefile"), "all:");
  // The longest name a folder entry takes is written on both builds: the
  // file's temporary name while it is made is a short one of its own.
  const std::string longest(255, 'n');
  WriteFile(dir / "long.pod", fixture::MakeArchive({{longest, "long"}}));
  EXPECT_EQ(
      Run({"-e", "long.pod", "out"}).out,
      ExportHead("long.pod", "out", 1) + Progress("Exporting", {longest}, 1) + kDone);
  EXPECT_EQ(ReadFile(dir / ("out/" + longest)), "long");
  EXPECT_EQ(ReadFile(dir / "out/data/readme"), "text");
  EXPECT_TRUE(fs::is_directory(dir / "out/maps"));
  EXPECT_TRUE(fs::is_empty(dir / "out/a/b"));
  const Result test = Run({"-t", "data.pod"});
  EXPECT_EQ(test.status, 0);
  EXPECT_TRUE(test.out.ends_with(Lines({"All 4 entries are intact."}))) << test.out;
}

TEST_F(Tool, ExportNamesTheFoldersByTheirLastPathComponent) {
  WriteFile(dir / "data.pod", fixture::MakeArchive({}));
  const Result result =
      Run({"-e", Shown(Path() + "/./data.pod"), Shown(Path() + "/x/y/")});
  EXPECT_EQ(result.out, ExportHead("data.pod", "", 0) + kDone);
}

// One archive that goes wrong, what the run prints after the banner, and what
// it must leave on disk.
struct ExportFailure {
  const char* what;
  std::function<std::string()> archive;
  std::function<std::string(const std::string& dir)> expected;
  std::vector<std::string> written;      // files that must exist afterwards (below dir)
  std::vector<std::string> not_written;  // paths that must not
};

TEST_F(Tool, ExportFailuresEndWithOneErrorLineAndKeepWhatWasWritten) {
  using fixture::MakeArchive;
  using fixture::PutUInt32;
  using fixture::TocRecordAt;
  auto head = [](uint32_t count) { return ExportHead("data.pod", "out", count); };
  auto one = [](const std::string& name) { return Progress("Exporting", {name}, 1); };
  const ExportFailure cases[] = {
      {"wrong magic",
       [] { return std::string("POD5") + std::string(200, '\0'); },
       [](const std::string&) {
         return Lines({"Exporting files from data.pod to out...", "",
                       "This is not a valid POD file. Aborting..."}) +
                kUsage;
       },
       {},
       {"out"}},
      {"empty file",
       [] { return std::string(); },
       [](const std::string&) {
         return Lines({"Exporting files from data.pod to out...", "",
                       "This is not a valid POD file. Aborting..."}) +
                kUsage;
       },
       {},
       {"out"}},
      {"no entries",
       [] { return std::string("POD6"); },
       [&](const std::string&) { return head(0) + kDone; },
       {},
       {"out"}},
      {"TOC runs past the end of the file",
       [] {
         // A third entry is claimed; where it would be, the file holds the
         // names, 12 bytes. The names table then starts 24 bytes later,
         // so the name offsets wrap back by 24 to reach the names.
         std::string a = MakeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
         PutUInt32(a, 4, 3);
         for (size_t i = 0; i < 2; ++i) {
           const size_t at = TocRecordAt(a, i);
           PutUInt32(a, at, fixture::GetUInt32(a, at) - 24);
         }
         return a;
       },
       [&](const std::string&) {
         return head(3) + Progress("Exporting", {"a.txt", "b.txt"}, 3) +
                Lines({"ERROR: Stream read error"});
       },
       {"out/a.txt", "out/b.txt"},
       {}},
      {"an entry's bytes lie past the end of the file",
       [] {
         std::string a = MakeArchive({{"a.txt", "abc"}});
         PutUInt32(a, TocRecordAt(a, 0) + 8, 0xFFFFFF00);  // DataOffset
         return a;
       },
       [&](const std::string&) {
         return head(1) + one("a.txt") + Lines({"ERROR: Stream read error"});
       },
       {},
       {"out"}},
      {"a stored size of 2^31 is a size, not an empty file",
       [] {
         std::string a = MakeArchive({{"a.txt", "abc"}});
         PutUInt32(a, TocRecordAt(a, 0) + 4, 0x80000000);
         return a;
       },
       [&](const std::string&) {
         return head(1) + one("a.txt") + Lines({"ERROR: Stream read error"});
       },
       {},
       {"out"}},
      {"offset and size that wrap at 32 bits",
       [] {
         std::string a = MakeArchive({{"a.txt", "abc"}});
         PutUInt32(a, TocRecordAt(a, 0) + 4, 0x200);
         PutUInt32(a, TocRecordAt(a, 0) + 8, 0xFFFFFF00);
         return a;
       },
       [&](const std::string&) {
         return head(1) + one("a.txt") + Lines({"ERROR: Stream read error"});
       },
       {},
       {"out"}},
      {"FileCount far beyond what the file holds",
       [] {
         // FileCount * 24 wraps: the names table starts 24 bytes before the TOC.
         std::string a(128, '\0');
         a.replace(0, 4, "POD6");
         PutUInt32(a, 4, 0xFFFFFFFF);
         PutUInt32(a, 12, 152);
         a += std::string("a.txt\0", 6) + std::string(18, '\0');
         std::string toc(24, '\0');
         PutUInt32(toc, 4, 3);
         PutUInt32(toc, 8, 176);
         return a + toc + "abc";
       },
       [](const std::string&) {
         return ExportHead("data.pod", "out", 0xFFFFFFFF) +
                Lines({"Exporting 1|4294967295 - a.txt", "ERROR: Stream read error"});
       },
       {"out/a.txt"},
       {}},
      {"a name that is not UTF-8",
       [] {
         return MakeArchive({{"ok.txt", "1"}, {"bad\xFF.txt", "2"}});
       },
       [&](const std::string&) {
         return head(2) + Progress("Exporting", {"ok.txt"}, 2) +
                Lines({"ERROR: No mapping for the Unicode character exists in the target "
                       "multi-byte code page"});
       },
       {"out/ok.txt"},
       {}},
      {"a corrupt zlib stream leaves its file empty",
       [] {
         std::string a = MakeArchive({{"z/a.txt", Text("line ", 100), true}});
         a[128] = 'X';
         return a;
       },
       [&](const std::string&) {
         return head(1) + one("z/a.txt") + Lines({"ERROR: data error"});
       },
       {"out/z/a.txt"},
       {}},
      {"a name that leads outside the folder",
       [] {
         return MakeArchive({{"../evil.txt", "evil"}});
       },
       [&](const std::string&) {
         return head(1) + one("../evil.txt") +
                Lines({"ERROR: The entry name \"../evil.txt\" leads outside the folder"});
       },
       {},
       {"evil.txt"}},
      {"an empty name is the folder itself",
       [] {
         return MakeArchive({{"", "text"}});
       },
       [&](const std::string& d) {
         return head(1) + one("") +
                Lines({"ERROR: Cannot create file \"" + Shown(d + "/out/") + "\". " +
                       Sys(SysText::kIsDirectory)});
       },
       {},
       {}},
      {"a control character in a folder name",
       [] {
         return MakeArchive({{"a\x1b[2J/x.txt", "text"}});
       },
       [&](const std::string&) {
         return head(1) + one("a\x1b[2J/x.txt") +
                Lines({"ERROR: The entry name \"a\x1b[2J/x.txt\" cannot be written: the "
                       "name holds characters no file name may hold"});
       },
       {},
       {}},
      {"a control character in a file name",
       [] {
         return MakeArchive({{"x\x07.txt", "text"}});
       },
       [&](const std::string&) {
         return head(1) + one("x\x07.txt") +
                Lines({"ERROR: The entry name \"x\x07.txt\" cannot be written: the name "
                       "holds characters no file name may hold"});
       },
       {},
       {}},
      // Both builds refuse what Windows could not write as named, in any part.
      {"a wildcard in a folder name",
       [] {
         return MakeArchive({{"a*b/c.txt", "text"}});
       },
       [&](const std::string&) {
         return head(1) + one("a*b/c.txt") +
                Lines({"ERROR: The entry name \"a*b/c.txt\" cannot be written: the name "
                       "holds characters no file name may hold"});
       },
       {},
       {"out/a*b"}},
      {"a folder name that ends in a space",
       [] {
         return MakeArchive({{"sp /w.txt", "text"}});
       },
       [&](const std::string&) {
         return head(1) + one("sp /w.txt") +
                Lines({"ERROR: The entry name \"sp /w.txt\" cannot be written: a part of "
                       "the name ends in a dot or a space"});
       },
       {},
       {"out/sp "}},
  };
  for (const ExportFailure& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = c.archive();
    WriteFile(dir / "data.pod", archive);
    const Result result = Run({"-e", "data.pod", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.expected(Path()));
    for (const auto& path : c.written)
      EXPECT_TRUE(fs::is_regular_file(dir / path)) << path;
    for (const auto& path : c.not_written) EXPECT_FALSE(fs::exists(dir / path)) << path;
    EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
    fs::remove_all(dir / "out");
  }
}

TEST_F(Tool, ExportNeverWritesOverItsOwnArchive) {
  const std::string archive = fixture::MakeArchive({{"data.pod", "not an archive"}});
  WriteFile(dir / "data.pod", archive);
  const Result result = Run({"-e", "data.pod", "."});
  EXPECT_EQ(result.out,
            ExportHead("data.pod", ".", 1) + Progress("Exporting", {"data.pod"}, 1) +
                Lines({"ERROR: Cannot create file \"" + Shown(dir / "data.pod") + "\". " +
                       Sys(SysText::kBusy)}));
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
}

// Ctrl+C in the middle of a large entry: that entry's file goes, the files
// before it stay, every line printed is out, and the process ends as
// interrupted (130 in a shell).
TEST_F(Tool, AnInterruptedExportLeavesNoFileCutShort) {
  std::string archive = fixture::MakeArchive(
      {{"first.txt", "whole"},
       {"big.bin", fixture::Deflate(std::string(size_t{512} << 20, '\0'), 1)}});
  fixture::PutUInt64(archive, fixture::TocRecordAt(archive, 1) + 16, 8);  // zlib
  WriteFile(dir / "data.pod", archive);
  // Every signal that ends a process by default ends the run as Ctrl+C does,
  // each with its own status; Windows knows Ctrl+C alone.
  std::vector<int> signals = {SIGINT};
  if (!OnWindows()) signals.insert(signals.end(), {SIGTERM, SIGHUP, SIGUSR1, SIGALRM});
  for (const int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    fs::remove_all(dir / "out");
    const pid_t pid = Start({"-e", "data.pod", "out"});
    auto being_written = [&] {
      std::error_code missing;
      const auto size = fs::file_size(dir / "out/big.bin", missing);
      return !missing && size > 0;
    };
    for (int i = 0; i < 100000 && !being_written(); ++i) usleep(100);
    ASSERT_TRUE(being_written());
    kill(pid, signal_number);
    const Result result = Finish(pid);
    // Windows ends it with STATUS_CONTROL_C_EXIT, of which Wine keeps the low
    // byte.
    EXPECT_EQ(result.status, OnWindows() ? 0xC000013A & 0xFF : 128 + signal_number);
    EXPECT_EQ(result.out, kBanner + ExportHead("data.pod", "out", 2) +
                              Progress("Exporting", {"first.txt", "big.bin"}, 2));
    EXPECT_EQ(ReadFile(dir / "out/first.txt"), "whole");
    // Windows removes a file marked for deletion as its last handle closes,
    // which under Wine its server does a moment after the process has ended.
    for (int i = 0; i < 100 && fs::exists(dir / "out/big.bin"); ++i) usleep(100000);
    EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
  }
}

// The new archive has no name until it is complete: a kill that no program
// can catch (SIGKILL; TerminateProcess on Windows) leaves no part of it. The
// complete one takes the place of an earlier .NEW, also for a user without
// privileges.
TEST_F(Tool, AKilledImportLeavesNoPartOfTheNewArchive) {
  const std::string archive = fixture::MakeArchive({{"big.bin", "old", true}});
  WriteFile(dir / "data.pod", archive);
  fs::create_directory(dir / "mods");
  WriteFile(dir / "mods/big.bin", fixture::Noise(size_t{96} << 20));
  auto new_files = [&] {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("data.pod.NEW")) names.push_back(name);
    }
    return names;
  };
  const pid_t pid = Start({"-i", "data.pod", "mods"});
  if (OnWindows()) {
    // Windows gives the new archive a temporary name while it is written;
    // the kill comes once it is there, long before the replacement is
    // deflated, however quickly Wine starts the program. Not at once: the
    // file is made and then marked for deletion, two calls that no program
    // can make one (Wine cannot take back a mark made with the file), and a
    // kill between them would leave the empty file.
    auto being_written = [&] {
      for (const std::string& name : new_files())
        if (name.ends_with(".tmp")) return true;
      return false;
    };
    for (int i = 0; i < 300000 && !being_written(); ++i) usleep(100);
    ASSERT_TRUE(being_written());
    usleep(200000);
  } else {
    usleep(300000);  // Linux gives it no name at all until it is complete
  }
  kill(pid, SIGKILL);
  Finish(pid);
  for (int i = 0; i < 100 && !new_files().empty(); ++i) usleep(100000);
  EXPECT_EQ(new_files(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);

  WriteFile(dir / "mods/big.bin", "new");
  RunLimits user;
  user.obey_permissions = true;
  for (int run = 0; run < 2; ++run) {  // the second over the first's .NEW
    const Result result = Run({"-i", "data.pod", "mods"}, user);
    EXPECT_TRUE(result.out.ends_with(kDone)) << result.out;
    EXPECT_EQ(new_files(), std::vector<std::string>{"data.pod.NEW"});
  }
  EXPECT_EQ(fixture::ParseArchive(ReadFile(dir / "data.pod.NEW")).toc.at(0).size, 3u);
}

// A folder the user may not write is named with the system's reason, also
// when the folders below it must be made first, and for the new archive.
TEST_F(Tool, AFolderTheUserMayNotWriteSaysSo) {
  WriteFile(dir / "data.pod", fixture::MakeArchive({{"a.txt", "x"}}));
  fs::create_directory(dir / "ro");
  fs::permissions(
      dir / "ro",
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  const std::string denied = OnWindows() ? "Access denied" : "Permission denied";
  RunLimits user;
  user.obey_permissions = true;
  // Under Wine the server opens the program's files: one left running from
  // before, started with root's override, is ended so that the program's
  // own starts without it; and that one is ended after the test.
  auto end_wine_server = [] {
    if (OnWindows()) {
      EXPECT_EQ(std::system("wineserver -k >/dev/null 2>&1; sleep 1"), 0);
    }
  };
  end_wine_server();
  for (const std::string folder : {"ro", "ro/out", "ro/out/deeper"}) {
    SCOPED_TRACE(folder);
    const Result result = Run({"-e", "data.pod", folder}, user);
    EXPECT_TRUE(
        result.out.ends_with(Lines({"ERROR: Cannot create file \"" +
                                    Shown(dir / folder + "/a.txt") + "\". " + denied})))
        << result.out;
  }
  fs::copy_file(dir / "data.pod", dir / "ro/data.pod");
  const Result imported = Run({"-i", "ro/data.pod", "mods"}, user);
  EXPECT_TRUE(
      imported.out.ends_with(Lines({"ERROR: Cannot create file \"" +
                                    Shown(dir / "ro/data.pod.NEW") + "\". " + denied})))
      << imported.out;
  fs::permissions(dir / "ro", fs::perms::owner_all);
  end_wine_server();
}

// A hang-up that the parent has the program ignore (nohup) stays ignored: the
// run goes on to its end.
TEST_F(Tool, AnIgnoredHangUpStaysIgnored) {
  if (OnWindows()) GTEST_SKIP() << "POSIX signals only";
  const std::string big(size_t{256} << 20, 'x');
  WriteFile(dir / "data.pod", fixture::MakeArchive({{"big.bin", big, true}}));
  RunLimits nohup;
  nohup.ignore_hangup = true;
  const pid_t pid = Start({"-e", "data.pod", "out"}, nohup);
  for (int i = 0; i < 100000 && !fs::exists(dir / "out/big.bin"); ++i) usleep(100);
  kill(pid, SIGHUP);
  const Result result = Finish(pid);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "out/big.bin"), big);
}

// A terminal (a console under Wine) would act on escape sequences in entry
// names, and the bidirectional overrides make "e<U+202E>gnp.exe" show as
// "eexe.png": each is shown "?" there, on both builds.
TEST_F(Tool, ATerminalIsShownNoControlCharactersFromNames) {
  WriteFile(dir / "data.pod",
            fixture::MakeArchive({{"a\x1b]0;title\x07\xC2\x9B.txt", "x"},
                                  {"e\xE2\x80\xAEgnp.exe", "y"},
                                  {"b\x1b[2J.txt", "z"}}));
  std::vector<std::string> words = Words(program_, {"-l", "data.pod"});
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, n);
  close(terminal);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(shown.find(" a?]0;title??.txt"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" e?gnp.exe"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" b?[2J.txt"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
}

TEST_F(Tool, ExportOfAMissingArchiveNamesItsFullPath) {
  const Result result = Run({"-e", "missing.pod", "out"});
  EXPECT_EQ(result.out, Lines({"ERROR: Cannot open file \"" + Shown(dir / "missing.pod") +
                               "\". " + Sys(SysText::kNotFound)}));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// ---------------------------------------------------------------------------
// Import

TEST_F(Tool, ImportWithoutReplacementsRebuildsTheSameArchive) {
  const std::vector<Entry> entries = {
      {"a.txt", "0123456789abcdef"},  // exactly 16 bytes: no padding
      {"b/c.bin", Text("z", 100), true},
      {"odd.bin", "seventeen bytes!!"},
  };
  const std::string archive = fixture::MakeArchive(entries);
  WriteFile(dir / "data.pod", archive);
  const Result result = Run({"-i", "data.pod", "no-such-folder"});
  EXPECT_EQ(result.out, ImportHead("no-such-folder", "data.pod", 3) +
                            Progress("Importing", {"a.txt", "b/c.bin", "odd.bin"}, 3) +
                            kDone);
  EXPECT_EQ(ReadFile(dir / "data.pod.NEW"), archive);
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
}

TEST_F(Tool, ImportLaysOutAnyArchiveAnew) {
  // Entries out of order, unaligned, sharing bytes, with unused bytes between.
  std::string archive(128, '\0');
  archive.replace(0, 4, "POD6");
  for (size_t i = 20; i < 128; ++i) archive[i] = static_cast<char>(i);
  archive += "gap" + std::string("SHARED") + "gap2" + std::string("tail-entry");
  const std::string names = std::string("one.bin\0two.bin\0three.bin\0", 26);
  std::string toc(72, '\0');
  auto record = [&](size_t i, uint32_t name, uint32_t size, uint32_t offset) {
    fixture::PutUInt32(toc, i * 24, name);
    fixture::PutUInt32(toc, i * 24 + 4, size);
    fixture::PutUInt32(toc, i * 24 + 8, offset);
    fixture::PutUInt32(toc, i * 24 + 12, size + 1000);  // Size is carried, not checked
    fixture::PutUInt64(toc, i * 24 + 16, i == 2 ? 0x0000000100000008 : 7);
  };
  record(0, 16, 10, 128 + 13);  // "tail-entry"
  record(1, 0, 6, 128 + 3);     // "SHARED"
  record(2, 8, 6, 128 + 3);     // "SHARED" again
  fixture::PutUInt32(archive, 4, 3);
  fixture::PutUInt32(archive, 8, 0xABCDEF01);
  fixture::PutUInt32(archive, 12, static_cast<uint32_t>(archive.size()));
  fixture::PutUInt32(archive, 16, static_cast<uint32_t>(names.size()));
  archive += toc + names + "bytes after the names table";
  WriteFile(dir / "data.pod", archive);

  const Result result = Run({"-i", "data.pod", "out"});
  EXPECT_EQ(result.out,
            ImportHead("out", "data.pod", 3) +
                Progress("Importing", {"three.bin", "one.bin", "two.bin"}, 3) + kDone);
  const std::string rebuilt = ReadFile(dir / "data.pod.NEW");
  const fixture::Archive a = fixture::ParseArchive(rebuilt);
  EXPECT_EQ(rebuilt.substr(0, 12), archive.substr(0, 12));
  EXPECT_EQ(rebuilt.substr(16, 112), archive.substr(16, 112));
  EXPECT_EQ(a.toc_offset, 128u + 16 + 16 + 16);
  EXPECT_EQ(a.names, names);
  EXPECT_EQ(rebuilt.size(), a.toc_offset + 72 + names.size());
  const std::pair<uint32_t, std::string> expected[] = {
      {128, "tail-entry"}, {144, "SHARED"}, {160, "SHARED"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.toc[i].data_offset, expected[i].first);
    EXPECT_EQ(rebuilt.substr(a.toc[i].data_offset, 16),
              expected[i].second + std::string(16 - expected[i].second.size(), '\0'));
    EXPECT_EQ(a.toc[i].stored_size, expected[i].second.size());
    EXPECT_EQ(a.toc[i].size, expected[i].second.size() + 1000);
    EXPECT_EQ(a.toc[i].name_offset, fixture::GetUInt32(toc, i * 24));
    EXPECT_EQ(a.toc[i].compression, i == 2 ? 0x0000000100000008u : 7u);
  }
}

TEST_F(Tool, ImportReplacesEntriesThatHaveAFileOfTheSameName) {
  const std::vector<Entry> entries = {
      {"keep.txt", "kept as it was"},
      {"stored.bin", "old"},
      {"zipped.txt", Text("old ", 50), true},
      {"emptied.txt", Text("old ", 50), true},
      {"nothing.bin", "old"},
      {"sounds\\a.wav", "old wave"},
      {"folder.bin", "a directory of this name does not replace it"},
      {"../outside.txt", "never looked up outside the folder"},
  };
  WriteFile(dir / "data.pod", fixture::MakeArchive(entries));
  fs::create_directories(dir / "mods/sounds");
  fs::create_directories(dir / "mods/folder.bin");
  const std::string hundred(100, 'h');
  WriteFile(dir / "mods/stored.bin", hundred);
  WriteFile(dir / "mods/zipped.txt", Text("new ", 400));
  WriteFile(dir / "mods/emptied.txt", "");
  WriteFile(dir / "mods/nothing.bin", "");
  WriteFile(dir / "mods/sounds/a.wav", "new wave");
  WriteFile(dir / "outside.txt", "must not be taken");

  const Result result = Run({"-i", "data.pod", OnWindows() ? "mods\\" : "mods/"});
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(result.out,
            ImportHead("", "data.pod", 8) + Progress("Importing", names, 8) + kDone);

  const std::string rebuilt = ReadFile(dir / "data.pod.NEW");
  const fixture::Archive a = fixture::ParseArchive(rebuilt);
  auto stored = [&](size_t i) {
    return rebuilt.substr(a.toc[i].data_offset, a.toc[i].stored_size);
  };
  auto padding = [&](size_t i) {
    const size_t end = a.toc[i].data_offset + a.toc[i].stored_size;
    return rebuilt.substr(end, (16 - end % 16) % 16);
  };
  EXPECT_EQ(stored(0), "kept as it was");
  EXPECT_EQ(stored(1), hundred);
  EXPECT_EQ(a.toc[1].size, 100u);
  EXPECT_EQ(padding(1), std::string(12, '\0'));
  EXPECT_EQ(stored(2), fixture::Deflate(Text("new ", 400)));
  EXPECT_EQ(a.toc[2].size, Text("new ", 400).size());
  EXPECT_EQ(a.toc[3].stored_size, 8u);  // the zlib stream of nothing
  EXPECT_EQ(a.toc[3].size, 0u);
  EXPECT_EQ(padding(3), std::string(8, '\0'));
  EXPECT_EQ(a.toc[4].stored_size, 0u);
  EXPECT_EQ(a.toc[4].size, 0u);
  EXPECT_EQ(a.toc[5].data_offset, a.toc[4].data_offset);  // no padding after nothing
  EXPECT_EQ(stored(5), "new wave");
  EXPECT_EQ(stored(6), entries[6].content);
  EXPECT_EQ(stored(7), entries[7].content);
  for (const auto& entry : a.toc) EXPECT_EQ(entry.data_offset % 16, 0u);
}

struct ImportFailure {
  const char* what;
  std::function<std::string()> archive;
  std::string expected;  // after the banner, with %D for the test folder
};

std::string WithDir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("%D")) != std::string::npos;) text.replace(at, 2, dir);
  return text;
}

TEST_F(Tool, ImportFailuresEndWithOneErrorLineAndNeverTouchTheSource) {
  using fixture::MakeArchive;
  using fixture::PutUInt32;
  const std::string head = ImportHead("mods", "data.pod", 1);
  const std::string one = Progress("Importing", {"a.txt"}, 1);
  const ImportFailure cases[] = {
      {"wrong magic", [] { return std::string("pod6") + std::string(200, '\0'); },
       Lines({"Importing files from mods to data.pod...", "",
              "This is not a valid POD file. Aborting..."}) +
           kUsage},
      {"shorter than its header", [] { return std::string("POD6\1\0\0\0"); },
       ImportHead("mods", "data.pod", 1) + Lines({"ERROR: Stream read error"})},
      {"entry bytes past the end",
       [] {
         std::string a = MakeArchive({{"a.txt", "abc"}});
         PutUInt32(a, fixture::TocRecordAt(a, 0) + 4, 0x80000000);
         return a;
       },
       head + one + Lines({"ERROR: Stream read error"})},
      {"names table past the end",
       [] {
         std::string a = MakeArchive({{"a.txt", "abc"}});
         PutUInt32(a, 16, 1000);
         return a;
       },
       head + one + Lines({"ERROR: Stream read error"})},
  };
  // The .NEW is all or nothing: after a failure it is what it was before,
  // absent or an earlier result, and no file of the failed run is left.
  for (const bool earlier : {false, true}) {
    for (const ImportFailure& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", over an earlier .NEW" : ""));
      const std::string archive = c.archive();
      WriteFile(dir / "data.pod", archive);
      fs::remove(dir / "data.pod.NEW");
      if (earlier) WriteFile(dir / "data.pod.NEW", "an earlier result");
      const Result result = Run({"-i", "data.pod", "mods"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, WithDir(c.expected, Path()));
      if (earlier) {
        EXPECT_EQ(ReadFile(dir / "data.pod.NEW"), "an earlier result");
      } else {
        EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
      }
      EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
      EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()),
                2 + earlier);  // bin, data.pod and the earlier .NEW
    }
  }
}

TEST_F(Tool, ImportOfNoEntriesWritesTheHeaderAndTheNamesTable) {
  std::string archive = std::string("POD6") + std::string(124, '\x11') + "names!";
  fixture::PutUInt32(archive, 4, 0);
  fixture::PutUInt32(archive, 12, 128);
  fixture::PutUInt32(archive, 16, 6);
  WriteFile(dir / "data.pod", archive);
  WriteFile(dir / "data.pod.NEW", "an earlier result is replaced");
  Run({"-i", "data.pod", "mods"});
  EXPECT_EQ(ReadFile(dir / "data.pod.NEW"), archive);
}

TEST_F(Tool, ImportRefusesAReplacementTheFormatCannotRecord) {
  const std::string archive = fixture::MakeArchive({{"big.bin", "small"}});
  WriteFile(dir / "data.pod", archive);
  fs::create_directory(dir / "mods");
  // A sparse file one byte past 4 GiB: its length does not fit 32 bits.
  {
    const int fd = open((dir / "mods/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1), 0);
    close(fd);
  }
  const Result result = Run({"-i", "data.pod", "mods"});
  EXPECT_EQ(
      result.out,
      ImportHead("mods", "data.pod", 1) + Progress("Importing", {"big.bin"}, 1) +
          Lines(
              {"ERROR: The new archive would exceed the 4 GiB limit of the POD format"}));
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
}

// A link at <archive>.NEW is replaced by the new archive, never followed:
// neither the source nor a replacement file it points at is written.
TEST_F(Tool, ImportReplacesALinkAtTheNewArchiveAndWritesNothingThroughIt) {
  const std::string archive = fixture::MakeArchive({{"a.txt", "abc"}});
  WriteFile(dir / "data.pod", archive);
  fs::create_directory(dir / "mods");
  WriteFile(dir / "mods/a.txt", "replaced");
  for (const char* target : {"data.pod", "mods/a.txt"}) {
    SCOPED_TRACE(target);
    fs::remove(dir / "data.pod.NEW");
    fs::create_symlink(target, dir / "data.pod.NEW");
    const Result result = Run({"-i", "data.pod", "mods"});
    if (OnWindows() && target == std::string("data.pod")) {
      // Wine shows a Windows program the file a link leads to, not the link:
      // there the .NEW is the archive itself, and refused as such.
      EXPECT_EQ(result.out,
                ImportHead("mods", "data.pod", 1) +
                    Lines({"ERROR: Cannot create file \"" + Shown(dir / "data.pod.NEW") +
                           "\". It is the archive being read: nothing was written"}));
      EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
      continue;
    }
    EXPECT_EQ(result.out, ImportHead("mods", "data.pod", 1) +
                              Progress("Importing", {"a.txt"}, 1) + kDone);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "data.pod.NEW")));
    EXPECT_EQ(fixture::ParseArchive(ReadFile(dir / "data.pod.NEW")).toc.size(), 1u);
    EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
    EXPECT_EQ(ReadFile(dir / "mods/a.txt"), "replaced");
  }
}

// An earlier result "installed" as the archive (data.pod a link to
// data.pod.NEW): the new archive would take the place of the very file being
// read. Refused before anything is written, and the source stays.
TEST_F(Tool, ImportRefusesToReplaceTheArchiveItReads) {
  const std::string archive = fixture::MakeArchive({{"a.txt", "abc"}});
  WriteFile(dir / "data.pod.NEW", archive);
  fs::create_directory(dir / "mods");
  WriteFile(dir / "mods/a.txt", "replaced");
  fs::create_symlink("data.pod.NEW", dir / "data.pod");
  const std::string refused =
      Lines({"ERROR: Cannot create file \"" + Shown(dir / "data.pod.NEW") +
             "\". It is the archive being read: nothing was written"});
  for (const char* option : {"-i", "-a"}) {
    SCOPED_TRACE(option);
    const Result result = Run({option, "data.pod", "mods"});
    EXPECT_EQ(result.status, option == std::string("-i") ? 0 : 1);
    EXPECT_EQ(result.out, ImportHead("mods", "data.pod", 1) + refused);
    EXPECT_EQ(ReadFile(dir / "data.pod.NEW"), archive);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              4);  // bin, data.pod, data.pod.NEW, mods
  }
}

// ---------------------------------------------------------------------------
// The modder's round trip: export, edit a few files, import, export again.

TEST_F(Tool, RoundTripCarriesTheEditsAndNothingElse) {
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "dir" + std::to_string(i % 5) + "/file" + std::to_string(i) +
                             (i % 2 ? ".txt" : ".bin");
    entries.push_back(
        {name, Text("entry " + std::to_string(i) + " ", i * 7), i % 3 == 0});
  }
  const std::string archive = fixture::MakeArchive(entries);
  WriteFile(dir / "data.pod", archive);
  ASSERT_EQ(Run({"-e", "data.pod", "mods"}).status, 0);
  WriteFile(dir / "mods/dir0/file0.bin", "edited compressed entry");
  WriteFile(dir / "mods/dir1/file1.txt", "edited stored entry");
  entries[0].content = "edited compressed entry";
  entries[1].content = "edited stored entry";
  ASSERT_EQ(Run({"-i", "data.pod", "mods"}).out.ends_with(kDone), true);

  const std::string rebuilt = ReadFile(dir / "data.pod.NEW");
  const fixture::Archive before = fixture::ParseArchive(archive);
  const fixture::Archive after = fixture::ParseArchive(rebuilt);
  ASSERT_EQ(after.toc.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const std::string stored =
        rebuilt.substr(after.toc[i].data_offset, after.toc[i].stored_size);
    EXPECT_EQ(entries[i].compressed ? fixture::Inflate(stored) : stored,
              entries[i].content);
    if (i > 1) {
      EXPECT_EQ(stored,
                archive.substr(before.toc[i].data_offset, before.toc[i].stored_size));
    }
  }
  fs::rename(dir / "data.pod.NEW", dir / "again.pod");
  ASSERT_EQ(Run({"-e", "again.pod", "again"}).out.ends_with(kDone), true);
  for (const auto& entry : entries)
    EXPECT_EQ(ReadFile(dir / "again/" + entry.name), entry.content);
}

// The bundled sample is what our fixture writer makes, so it can be remade.
TEST_F(Tool, TheBundledSampleIsReproducible) {
  ASSERT_EQ(std::system((std::string(POD_MAKE_SAMPLE) + " " + dir / "demo.pod").c_str()),
            0);
  EXPECT_EQ(ReadFile(dir / "demo.pod"), ReadFile(std::string(POD_SAMPLES) + "/demo.pod"));
  const Result result = Run({"-e", "demo.pod", "demo-out"});
  EXPECT_TRUE(result.out.ends_with(kDone)) << result.out;
}

}  // namespace
