// The commands added beside -e, -i and -h: their exact lines, exit statuses
// and files.
#include <sys/file.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "DataPodFixture.h"

using namespace e2e;
using fixture::Entry;

namespace {

// Adds to DataPod two helpers for building expected output. The tests below run the tool, compare
// its exit status, standard output and standard error with text put together by hand, and then
// look at the files left in dir, so a change of wording in the tool has to be made here too.
class Commands : public DataPod {
 protected:
  // The default count of 4 fits data.pod. For -l and -t with patterns the count is that of the
  // matches, so those tests pass 1 or 2 while the lines after it still say "|4".
  static std::string Head(const std::string& first, uint32_t count = 4) {
    return Lines({first, "", "File Count: " + std::to_string(count), ""});
  }
  // The tool's own form of a path below a folder.
  static std::string Native(std::string path) {
    // Applies to files on disk, such as "extra/new.bin", which the tool shows with backslashes on
    // Windows. Names of archive entries are shown as the archive holds them on both systems and
    // must not go through here.
    if (OnWindows()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

// Holds the first line of the help alone, so it is compared with starts_with and not for equality.
std::string LongHelp() {
  return Lines(
      {"Usage: korvalis-pod-tool <option> <File.pod> [<Folder>] [<pattern>...]"});
}

// The help printed here is kept and used further down: a missing argument must print its error, a
// blank line and then this same text.
TEST_F(Commands, ArgumentsHelpAndVersion) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Lines({"Korvalis POD Tool 0.1.0"}));
  // Strings in a version resource are UTF-16, so the program file is searched for the widened
  // form. Putting a zero byte after each character is right for ASCII text, which is all that is
  // passed here.
  if (OnWindows()) {
    // The version resource that Explorer shows says the same.
    auto utf16 = [](const std::string& text) {
      std::string wide;
      for (char c : text) wide += {c, '\0'};
      return wide;
    };
    const std::string exe = ReadFile(TheTarget().program);
    for (const char* key : {"FileVersion", "ProductVersion"}) {
      // The two zero bytes end the UTF-16 key, so a longer word that starts the same way does not
      // match.
      const size_t at = exe.find(utf16(key) + std::string(2, '\0'));
      ASSERT_NE(at, std::string::npos) << key;
      EXPECT_NE(exe.substr(at, 64).find(utf16("0.1.0") + std::string(2, '\0')),
                std::string::npos)
          << key;
    }
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(LongHelp())) << help.out;
  EXPECT_NE(help.out.find("  -x <File.pod> <Folder> <pattern>..."), std::string::npos);
  // Three commands, each short of its last required argument: the archive for -l, the pattern for
  // -x and the folder for -a. Wrong usage gives status 2, apart from the 1 of a command that ran
  // and failed.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-l"}, {"-x", "data.pod", "out"}, {"-a", "data.pod"}}) {
    const Result missing = Run(arguments);
    EXPECT_EQ(missing.status, 2) << arguments[0];
    EXPECT_EQ(missing.out,
              Lines({"Error: Missing command-line argument!", ""}) + help.out);
  }
  // -h and an unknown option keep their texts and exit status 0.
  EXPECT_EQ(Run({"-h"}).status, 0);
  // Letter case counts in options: -E is not -e, and stands here for an unknown option.
  EXPECT_EQ(Run({"-E", "a", "b"}).status, 0);
  WriteFile(dir / "bad.pod", "not an archive");
  // The heading is printed before the file is checked, and no "File Count" line follows because
  // there is no table to count from.
  const Result bad = Run({"-l", "bad.pod"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, Lines({"Listing files of bad.pod...", "",
                            "This is not a valid POD file. Aborting..."}) +
                         kUsage);
}

TEST_F(Commands, ListShowsSizesMethodAndNames) {
  // The expected stored size is computed, not written down, so it follows the zlib library in use.
  // It agrees with the archive as long as Deflate's default settings are those data.pod was packed
  // with.
  const std::string stored = std::to_string(fixture::Deflate(kText).size());
  const Result result = Run({"-l", "data.pod"});
  EXPECT_EQ(result.status, 0);
  char line[200];
  std::string expected = Head("Listing files of data.pod...");
  // The sizes come as text so that the heading row can go through the same format as the entries.
  // The columns before the name take 12+1+12+1+6+1 = 33 characters, leaving 166 of the 200 for a
  // name; snprintf would cut a longer one, not overrun the buffer.
  auto row = [&](const std::string& size, const std::string& stored_size,
                 const char* method, const std::string& name) {
    std::snprintf(line, sizeof line, "%12s %12s %-6s %s", size.c_str(),
                  stored_size.c_str(), method, name.c_str());
    expected += Lines({line});
  };
  row("Size", "Stored", "Method", "Name");
  row("5", "5", "stored", "readme.txt");
  row(std::to_string(kText.size()), stored, "zlib", "data\\config.ini");
  row("3000", "3000", "stored", "Textures\\stone.dds");
  row("3", "3", "stored", "sounds\\ui\\click.wav");
  // The totals are sums over the rows above: the three stored entries count the same on both
  // sides, 5 + 3000 + 3 = 3008, and config.ini adds its full size to one and its stream's size to
  // the other.
  expected += Lines(
      {"", "4 files, " + std::to_string(5 + kText.size() + 3000 + 3) + " bytes, " +
               std::to_string(5 + std::stoul(stored) + 3000 + 3) + " stored bytes."});
  EXPECT_EQ(result.out, expected);
  // Counts what lies directly in the test folder, to show that listing left no file behind. The
  // test of damaged archives below expects 3, since it adds damaged.pod itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()), 2);
}

// -l and -t take patterns as -x does: the counts are of the matches, each
// entry keeps its place in the whole archive.
TEST_F(Commands, ListAndTestTakePatterns) {
  const std::string stored = std::to_string(fixture::Deflate(kText).size());
  char line[200];
  std::snprintf(line, sizeof line, "%12s %12s %-6s %s",
                std::to_string(kText.size()).c_str(), stored.c_str(), "zlib",
                "data\\config.ini");
  char head[200];
  std::snprintf(head, sizeof head, "%12s %12s %-6s %s", "Size", "Stored", "Method",
                "Name");
  // One pattern matches and the other does not: the listing is still complete, the unmatched
  // pattern gets its line between the rows and the totals, and the exit status turns to 1.
  const Result listed = Run({"-l", "data.pod", "*.ini", "none"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, Head("Listing files of data.pod...", 1) +
                            Lines({head, line, "Not found in the archive: none", "",
                                   "1 files, " + std::to_string(kText.size()) +
                                       " bytes, " + stored + " stored bytes."}));
  // The patterns are given in the opposite order to the entries, yet the lines come in archive
  // order. READ* finds readme.txt, so letter case does not matter, and the bare folder name takes
  // the entry below it.
  const Result tested = Run({"-t", "data.pod", "sounds", "READ*"});
  EXPECT_EQ(tested.status, 0);
  EXPECT_EQ(tested.out,
            Head("Testing files of data.pod...", 2) +
                Lines({"Testing 1|4 - readme.txt", "Testing 4|4 - sounds\\ui\\click.wav",
                       "All 2 entries are intact."}));
}

TEST_F(Commands, TestNamesEveryDamagedEntryAndWritesNothing) {
  const Result intact = Run({"-t", "data.pod"});
  EXPECT_EQ(intact.status, 0);
  EXPECT_EQ(intact.out, Head("Testing files of data.pod...") +
                            Progress("Testing",
                                     {"readme.txt", "data\\config.ini",
                                      "Textures\\stone.dds", "sounds\\ui\\click.wav"},
                                     4) +
                            Lines({"All 4 entries are intact."}));

  // The same stream that MakeArchive stores for the kText entries. Its length is needed to hit the
  // middle of one and to halve the size of another.
  const std::string stream = fixture::Deflate(kText);
  // One entry is intact and six are damaged, each in a different way; the last two are damaged by
  // their names alone. In "bad\xFFname.txt" the escape ends before the n, which is no hexadecimal
  // digit, so the name holds a single byte FF.
  std::string archive = fixture::MakeArchive({{"ok.txt", "fine"},
                                              {"past.bin", "0123456789"},
                                              {"corrupt.txt", kText, true},
                                              {"short.txt", kText, true},
                                              {"size.txt", kText, true},
                                              {"../out.txt", "x"},
                                              {"bad\xFFname.txt", "x"}});
  using fixture::PutUInt32;
  using fixture::TocRecordAt;
  // The table now claims 2147483647 bytes for an entry of 10, so its data would run past the end
  // of the file. This has to be found from the sizes, before anything is read.
  PutUInt32(archive, TocRecordAt(archive, 1) + 4, 0x7FFFFFFF);  // stored size
  // The data's offset is read from the record. Changing a byte in the middle leaves the zlib
  // header whole, so inflating starts and fails later; XOR with a value that is not zero is sure
  // to change the byte.
  const size_t corrupt_at = fixture::GetUInt32(archive, TocRecordAt(archive, 2) + 8);
  archive[corrupt_at + stream.size() / 2] ^= 0x55;
  // The bytes themselves are left as they are and the table alone says that the stream ends
  // half-way. That must be told apart from bad data, hence the separate message "cut short".
  PutUInt32(archive, TocRecordAt(archive, 3) + 4,
            static_cast<uint32_t>(stream.size() / 2));
  // Here the stream is whole and inflates without error, but to another length than the 7 bytes
  // the table gives. Only a comparison after inflating can show it.
  PutUInt32(archive, TocRecordAt(archive, 4) + 12, 7);  // Size
  WriteFile(dir / "damaged.pod", archive);
  const Result damaged = Run({"-t", "damaged.pod"});
  EXPECT_EQ(damaged.status, 1);
  // Testing goes on after a damaged entry, so one run names all six. The byte that is not UTF-8 is
  // printed as the four characters \xFF, which keeps the output readable.
  EXPECT_EQ(damaged.out,
            Head("Testing files of damaged.pod...", 7) +
                Lines({"Testing 1|7 - ok.txt",
                       "Damaged 2|7 - past.bin: data past the end of the file",
                       "Damaged 3|7 - corrupt.txt: data error",
                       "Damaged 4|7 - short.txt: the stream is cut short",
                       "Damaged 5|7 - size.txt: inflates to " +
                           std::to_string(kText.size()) + " bytes, not 7",
                       "Damaged 6|7 - ../out.txt: the name leads outside the folder",
                       "Damaged 7|7 - bad\\xFFname.txt: the name is not valid UTF-8",
                       "6 of 7 entries are damaged."}));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()), 3);
}

// From one list of expected entries each case derives three things: the lines printed, the set of
// files on disk, and the exit status. Comparing the whole set catches files that were written
// without being asked for.
TEST_F(Commands, ExtractWritesTheMatchingEntriesOnly) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::pair<uint32_t, std::string>> exported;  // index, name
    std::vector<std::string> not_found;
  };
  const Case cases[] = {
      {{"readme.txt"}, {{1, "readme.txt"}}, {}},
      {{"TEXTURES"}, {{3, "Textures\\stone.dds"}}, {}},
      {{"sounds/*/*.wav", "/*.ini"}, {{4, "sounds\\ui\\click.wav"}}, {"/*.ini"}},
      {{"*.INI", "[!r]*.txt"}, {{2, "data\\config.ini"}}, {"[!r]*.txt"}},
      {{"**.ini", "none.bin", "**"},
       {{1, "readme.txt"},
        {2, "data\\config.ini"},
        {3, "Textures\\stone.dds"},
        {4, "sounds\\ui\\click.wav"}},
       {"none.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    // Without this the files of the case before would be counted as written by this one.
    fs::remove_all(dir / "out");
    std::vector<std::string> arguments = {"-x", "data.pod", "out"};
    arguments.insert(arguments.end(), c.patterns.begin(), c.patterns.end());
    const Result result = Run(arguments);
    // The heading gives the count of the whole archive, 4, even when one entry matches, unlike the
    // headings of -l and -t with patterns.
    std::string expected = ExportHead("data.pod", "out", 4);
    std::set<std::string> files;
    for (const auto& [index, name] : c.exported) {
      expected += Lines({"Exporting " + std::to_string(index) + "|4 - " + name});
      std::string path = name;
      // Entry names separate folders with backslashes, but the tool makes real folders of them.
      // The form with "/" opens on both systems and is what generic_string returns below, so the
      // two sets can be compared.
      std::replace(path.begin(), path.end(), '\\', '/');
      files.insert(path);
      // The printed index counts from 1 and kEntries from 0: stone.dds is printed as 3|4 and is
      // kEntries[2].
      EXPECT_EQ(ReadFile(dir / "out/" + path), kEntries[index - 1].content) << path;
    }
    for (const auto& pattern : c.not_found)
      expected += Lines({"Not found in the archive: " + pattern});
    EXPECT_EQ(result.out, expected + kDone);
    // A pattern without a match sets the status to 1 but stops nothing: the other entries are
    // written and the run still ends with kDone.
    EXPECT_EQ(result.status, c.not_found.empty() ? 0 : 1);
    std::set<std::string> written;
    for (const auto& item : fs::recursive_directory_iterator(dir / "out"))
      if (item.is_regular_file())
        written.insert(fs::relative(item.path(), dir / "out").generic_string());
    EXPECT_EQ(written, files);
  }
}

// -p writes the matching entries' content, in archive order, and nothing
// else on standard output; damage as the damage rule says.
TEST_F(Commands, PrintWritesOnlyTheContentToStandardOutput) {
  // Only the end of standard error is compared, because the banner and heading go there too and
  // come first.
  struct TCase {
    std::vector<std::string> patterns;
    std::string out;
    int status;
    std::string err_ends;
  };
  // In the second case "hello" from readme.txt and "wav" from click.wav follow each other with no
  // separator, in archive order although "sounds" was given first. The unmatched pattern is named
  // on standard error, so the content stays clean.
  const TCase cases[] = {
      {{"*.INI"}, kText, 0, Lines({"File Count: 1", ""})},
      {{"sounds", "none", "READ*"},
       "hellowav",
       1,
       Lines({"Not found in the archive: none"})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    std::vector<std::string> arguments = {"-p", "data.pod"};
    arguments.insert(arguments.end(), c.patterns.begin(), c.patterns.end());
    const Result result = Run(arguments);
    // Compared inside EXPECT_TRUE so that a failure reports a byte count and does not print the
    // whole content.
    EXPECT_TRUE(result.out == c.out) << result.out.size() << " bytes";
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.err.ends_with(c.err_ends)) << result.err;
  }

  // A stream cut short goes out as it is, with a warning; damaged data ends
  // the run after what came before.
  const std::string text = fixture::Noise(3000);
  std::string archive = fixture::MakeArchive(
      {{"a.txt", "first"}, {"cut.txt", text, true}, {"bad.txt", text, true}});
  fixture::Archive parsed = fixture::ParseArchive(archive);
  // Halves the stored size in the table and leaves the data alone, so the reader gets a valid
  // stream that stops early.
  fixture::PutUInt32(archive, fixture::TocRecordAt(archive, 1) + 4,
                     parsed.toc[1].stored_size / 2);
  // The first two bytes of a zlib stream, taken as one big-endian number, must divide by 31. With
  // the usual first byte 0x78 a zero second byte makes 30720, which leaves 30, so the stream is
  // refused before it gives any output.
  archive[parsed.toc[2].data_offset + 1] = 0;  // a zlib header that fails its check
  WriteFile(dir / "damaged.pod", archive);
  const Result cut = Run({"-p", "damaged.pod", "a.txt", "cut.txt"});
  EXPECT_EQ(cut.status, 1);
  // How much a halved stream yields depends on zlib's blocks, so no exact length is asked for: at
  // least the first 10 bytes of the text after "first", and less than all of it.
  EXPECT_TRUE(cut.out.starts_with("first" + text.substr(0, 10))) << cut.out;
  EXPECT_LT(cut.out.size(), 5 + text.size());
  EXPECT_TRUE(
      cut.err.ends_with(Lines({"Warning: 2|3 - cut.txt: the stream is cut short"})))
      << cut.err;
  // bad.txt gives no byte of its own, but what a.txt wrote has already gone out and cannot be
  // taken back. The error goes to standard error, where it does not mix with the content.
  const Result bad = Run({"-p", "damaged.pod", "a.txt", "bad.txt"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "first");
  EXPECT_TRUE(bad.err.ends_with(Lines({"ERROR: data error"}))) << bad.err;
}

// --json: one document on standard output and nothing else there, read back
// here; the banner and the messages on standard error, the exit statuses
// those of the command without it. A name that is not UTF-8 comes with
// U+FFFD and its bytes.
TEST_F(Commands, JsonDocumentsHoldWhatTheLinesSay) {
  using nlohmann::json;
  // The fields of -l for the entry of that index, as the archive holds it.
  auto listed = [](const std::string& archive, uint32_t index, const std::string& name) {
    // The index counts from 0 here, as in the parsed table, and from 1 in the document. The
    // expected values are read back from the archive's own table, so they stay right whatever the
    // fixture's layout.
    const fixture::TocEntry entry = fixture::ParseArchive(archive).toc.at(index);
    return json{{"index", index + 1},
                {"name", name},
                {"size", entry.size},
                {"stored", entry.stored_size},
                {"method", entry.compression == 0 ? "stored" : "zlib"},
                {"offset", entry.data_offset}};
  };
  const std::string source = ReadFile(dir / "data.pod");
  const Result list = Run({"-l", "--json", "data.pod", "*.ini", "none"});
  EXPECT_EQ(list.status, 1);
  // The comparison of parsed documents below ignores the order of keys. This look at the raw text
  // is what holds the archive's name in front of the entries.
  EXPECT_TRUE(list.out.starts_with("{\"archive\": \"data.pod\", \"entries\": ["))
      << list.out;
  EXPECT_EQ(json::parse(list.out),
            (json{{"archive", "data.pod"},
                  {"entries", {listed(source, 1, "data\\config.ini")}}}));
  EXPECT_TRUE(list.err.ends_with(
      Lines({"Not found in the archive: none", "",
             "1 files, " + std::to_string(kText.size()) + " bytes, " +
                 std::to_string(fixture::ParseArchive(source).toc[1].stored_size) +
                 " stored bytes."})))
      << list.err;

  std::string damaged = fixture::MakeArchive(
      {{"ok.txt", "fine"}, {"bad\xFF.txt", "x"}, {"z.txt", kText, true}});
  damaged[fixture::ParseArchive(damaged).toc[2].data_offset + 1] = 0;
  WriteFile(dir / "damaged.pod", damaged);
  const Result test = Run({"-t", "damaged.pod", "--json"});
  EXPECT_EQ(test.status, 1);
  // The byte FF is shown as U+FFFD, which is EF BF BD in UTF-8, because JSON text must be valid
  // Unicode. The true name would be lost that way, so name_bytes gives it in hexadecimal: 62 61 64
  // is "bad", then ff, then 2e 74 78 74 for ".txt".
  json bad = listed(damaged, 1, "bad\xEF\xBF\xBD.txt");
  bad["name_bytes"] = "626164ff2e747874";
  json expected = {
      {"archive", "damaged.pod"},
      {"entries", {listed(damaged, 0, "ok.txt"), bad, listed(damaged, 2, "z.txt")}}};
  // An intact entry carries "damage" as null and does not leave the key out, so a reader of the
  // document finds the same keys on each tested entry.
  expected["entries"][0].update({{"intact", true}, {"damage", nullptr}});
  expected["entries"][1].update(
      {{"intact", false}, {"damage", "the name is not valid UTF-8"}});
  expected["entries"][2].update({{"intact", false}, {"damage", "data error"}});
  EXPECT_EQ(json::parse(test.out), expected);
  EXPECT_TRUE(test.err.ends_with(Lines({"2 of 3 entries are damaged."}))) << test.err;

  Put("mods/readme.txt", "new readme");
  Put("mods/sounds/ui/click.wav", "wav");  // as the entry holds: kept
  Put("mods/extra/new.bin", "new");
  const Result plan = Run({"-n", "data.pod", "mods", "--json"});
  EXPECT_EQ(plan.status, 0);
  expected = {{"archive", "data.pod"}, {"entries", json::array()}};
  // In the order of the table: readme.txt has a new file, config.ini and stone.dds have none in
  // mods, and click.wav has one equal to the entry.
  const char* actions[] = {"replace", "copy", "copy", "keep"};
  for (uint32_t i = 0; i < 4; ++i) {
    expected["entries"].push_back(listed(source, i, kEntries[i].name));
    expected["entries"][i]["action"] = actions[i];
  }
  // A path on disk, so in the tool's own form, unlike the entry names above. The list of links
  // below is empty but must be there as an array, which is why it is made with json::array() and
  // not left as null.
  expected["unused"] = {Native("extra/new.bin")};
  expected["outside_links"] = json::array();
  EXPECT_EQ(json::parse(plan.out), expected);
  EXPECT_TRUE(plan.err.ends_with(
      Lines({"1 of 4 entries would be replaced; 1 files match no entry.",
             "1 files equal their entries and keep their bytes."})))
      << plan.err;

  // Whatever ends a command, its document is whole: an error (a table cut
  // short after the first entry, an archive that is not there) ends it with
  // the error, a file that is no archive says so.
  std::string cut = source;
  // The cut falls 4 bytes into the second record, so the first can be read whole and the second
  // cannot.
  cut.resize(fixture::TocRecordAt(source, 1) + 4);
  WriteFile(dir / "cut.pod", cut);
  WriteFile(dir / "bad.pod", "not an archive");
  // What a command that fails must still deliver: the keys that name its archives, a list no
  // longer than what could be read, and the text of the error.
  struct TCase {
    std::vector<std::string> command;
    json head;
    size_t entries;  // at most, as far as the table could be read
    std::string error;
  };
  const json data = {{"archive", "data.pod"}};
  // The cut archive may list its first entry or none, so 1 is a limit. The others fail before a
  // table is read, so their lists must be empty. -d has two archives, named "a" and "b", and its
  // error says which of them is bad.
  const TCase cases[] = {
      {{"-l", "cut.pod", "--json"}, {{"archive", "cut.pod"}}, 1, "Stream read error"},
      {{"-t", "cut.pod", "--json"}, {{"archive", "cut.pod"}}, 1, "Stream read error"},
      {{"-l", "none.pod", "--json"},
       {{"archive", "none.pod"}},
       0,
       "Cannot open file \"" + Shown(dir / "none.pod") + "\". " + Sys(SysText::kNotFound)},
      {{"-n", "bad.pod", "mods", "--json"},
       {{"archive", "bad.pod"}},
       0,
       "This is not a valid POD file"},
      {{"-d", "data.pod", "bad.pod", "--json"},
       {{"a", "data.pod"}, {"b", "bad.pod"}},
       0,
       "This is not a valid POD file: bad.pod"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    const Result result = Run(c.command);
    EXPECT_NE(result.status, 0);
    // Has to hold before the text is parsed, as json::parse throws on a document that was left
    // open.
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    const json document = json::parse(result.out);
    for (const auto& [key, value] : c.head.items()) EXPECT_EQ(document[key], value);
    // -d calls its list "differences"; the other commands here call it "entries".
    const char* list = c.command[0] == "-d" ? "differences" : "entries";
    EXPECT_LE(document[list].size(), c.entries);
    EXPECT_EQ(document["error"], c.error);
  }
}

// -r writes the archive without the matching entries, the others' bytes
// kept; a pattern that matches nothing, or --dry-run, writes nothing.
TEST_F(Commands, RemoveWritesTheArchiveWithoutTheMatches) {
  const std::string source = ReadFile(dir / "data.pod");
  const fixture::Archive before = fixture::ParseArchive(source);
  // An empty list in left stands for "no archive is written", and the loop uses it both to check
  // that the .NEW is absent and to skip reading it.
  struct TCase {
    std::vector<std::string> arguments;
    int status;
    std::string out_ends;
    std::vector<std::string> left;  // the .NEW's entries; none: no .NEW
  };
  // In the second case *.ini does match, but the unmatched "none" beside it stops the whole
  // removal. This is stricter than -x, which goes on with the patterns that match. The last case
  // names the source as the output, which is refused before anything is written.
  const TCase cases[] = {
      {{"*.ini", "sounds"},
       0,
       Lines({"Removing 2|4 - data\\config.ini", "Removing 4|4 - sounds\\ui\\click.wav",
              "Done.", ""}),
       {"readme.txt", "Textures\\stone.dds"}},
      {{"none", "*.ini"},
       1,
       Lines({"Not found in the archive: none", "Nothing was written."}),
       {}},
      {{"--dry-run", "readme.txt"},
       0,
       Lines({"Removing 1|4 - readme.txt", "Dry run: nothing was written."}),
       {}},
      {{"readme.txt", "-o", "data.pod"},
       1,
       Lines({"ERROR: Cannot create file \"" + Shown(dir / "data.pod") +
              "\". It is the archive being read: nothing was written"}),
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    // An archive left by the case before would make the check for a written .NEW meaningless.
    fs::remove(dir / "data.pod.NEW");
    std::vector<std::string> arguments = {"-r", "data.pod"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.ends_with(c.out_ends)) << result.out;
    EXPECT_EQ(ReadFile(dir / "data.pod"), source);
    // The .NEW must exist exactly when the case expects entries in it; a missing one ends the test
    // here, before it is read.
    ASSERT_EQ(fs::exists(dir / "data.pod.NEW"), !c.left.empty());
    if (c.left.empty()) continue;
    const std::string written = ReadFile(dir / "data.pod.NEW");
    const fixture::Archive after = fixture::ParseArchive(written);
    std::vector<std::string> names;
    for (const fixture::TocEntry& entry : after.toc) {
      names.push_back(entry.name);
      // The bytes of a kept entry are the source's.
      for (const fixture::TocEntry& old : before.toc) {
        if (old.name == entry.name) {
          // The entries behind a removed one may move, so each archive's own offset is used and
          // only the bytes must agree. Matching by name is enough because the names in data.pod
          // differ.
          EXPECT_EQ(written.substr(entry.data_offset, entry.stored_size),
                    source.substr(old.data_offset, old.stored_size));
        }
      }
    }
    EXPECT_EQ(names, c.left);
    // The counts are fixed because only the first case gets this far: 2 of the 4 entries removed,
    // 2 copied.
    EXPECT_TRUE(result.err.ends_with(
        Lines({"Removed 2, copied 2: " + Shown(dir / "data.pod.NEW")})))
        << result.err;
  }
}

// A dry run of -a prints what -a prints, on the same streams, and writes
// nothing.
TEST_F(Commands, ADryRunOfAddPrintsItsLinesAndWritesNothing) {
  Put("mods/readme.txt", "new readme");
  Put("mods/extra/new.bin", "new");
  // The dry run comes first, so that the check for a missing .NEW below is about it and not about
  // the real run.
  const Result dry = Run({"-a", "data.pod", "mods", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
  const Result real = Run({"-a", "data.pod", "mods"});
  // The real output without its closing "Done." and blank line, with the dry run's own ending in
  // their place, is what the dry run must have printed.
  EXPECT_EQ(dry.out, real.out.substr(0, real.out.size() - Lines({"Done.", ""}).size()) +
                         Lines({"Dry run: nothing was written."}));
  // The summary is the same as well, down to the path of the .NEW that the dry run did not write.
  EXPECT_EQ(dry.err, real.err);
  EXPECT_TRUE(
      real.err.ends_with(Lines({"Replaced 1, kept 0 unchanged, copied 3, added 1: " +
                                Shown(dir / "data.pod.NEW")})))
      << real.err;
}

// -l --sha256 writes what sha256sum -c checks in an export folder: of the
// entries written to one file the last, names with "/"; folder entries and
// names export refuses are left out and named on standard error.
TEST_F(Commands, HashesAreWhatSha256sumChecksInTheExport) {
  // Entries 1, 4 and 8 all lead to data/a.txt, so the hash expected there is that of "dot", the
  // last. Entries 6 and 7 share c/d.txt in the same way. On Linux data/A.txt is a file of its own
  // and b.bin is the fourth; on Windows A.txt falls together with a.txt.
  WriteFile(dir / "sums.pod", fixture::MakeArchive({{"data\\a.txt", "first"},
                                                    {"b.bin", kNoise, true},
                                                    {"data/A.txt", "other"},
                                                    {"data/a.txt", "last"},
                                                    {"empty/", ""},
                                                    {"c//d.txt", "one"},
                                                    {"c/d.txt", "two"},
                                                    {"data/./a.txt", "dot"}}));
  const Result sums = Run({"-l", "--sha256", "sums.pod"});
  EXPECT_EQ(sums.status, 0);
  ASSERT_EQ(Run({"-e", "sums.pod", "out"}).status, 0);
  // The list lies beside the export folder, not in it. The names in it are relative to that
  // folder, so sha256sum has to run from there and reads the list as ../SUMS.
  WriteFile(dir / "SUMS", sums.out);
  const std::string check =
      "cd '" + fs::path(dir / "out").string() + "' && sha256sum --quiet -c ../SUMS";
  EXPECT_EQ(std::system(check.c_str()), 0) << sums.out;
  const size_t lines = std::count(sums.out.begin(), sums.out.end(), '\n');
  // One file for a.txt, ./a.txt (and A.txt on Windows), one for c//d.txt
  // and c/d.txt.
  EXPECT_EQ(lines, OnWindows() ? 3u : 4u) << sums.out;
  // The lines end in a bare newline on Windows too, since sha256sum would take a carriage return
  // as part of the file name.
  EXPECT_EQ(sums.out.find('\r'), std::string::npos);
  EXPECT_TRUE(sums.err.find("Left out: 5|8 - empty/: a folder") != std::string::npos)
      << sums.err;

  // The question mark makes export refuse the second name. The entry is left out of the document
  // and named on standard error, but the status stays 0: leaving it out is no failure.
  WriteFile(dir / "odd.pod", fixture::MakeArchive({{"ok.txt", "ok"}, {"a?.txt", "x"}}));
  const Result odd = Run({"-l", "odd.pod", "--sha256", "--json"});
  EXPECT_EQ(odd.status, 0);
  const nlohmann::json document = nlohmann::json::parse(odd.out);
  ASSERT_EQ(document["entries"].size(), 1u);
  EXPECT_EQ(document["entries"][0]["sha256"],
            "2689367b205c16ce32ed4200942b8b8b1e262dfc70d9bc9fbc77c49699a4f1df");
  EXPECT_TRUE(odd.err.find("Left out: 2|2 - a?.txt: ") != std::string::npos) << odd.err;
}

// -u tests the .NEW, keeps the archive as it first came in the .BAK, and
// puts the .NEW in its place; a damaged .NEW, a linked archive, a .NEW that
// is a link or another name of the archive, or a missing .NEW renames
// nothing.
TEST_F(Commands, UpdatePutsTheNewArchiveInPlaceAndKeepsTheFirst) {
  const std::string first = ReadFile(dir / "data.pod");
  // Three archives tell the outcomes apart: first is the one in place, next an intact replacement,
  // and damaged one whose zlib header was spoilt, so that the test of the .NEW finds it before any
  // renaming.
  const std::string next = fixture::MakeArchive({{"a.txt", "next"}});
  std::string damaged = fixture::MakeArchive({{"z.txt", kText, true}});
  damaged[fixture::ParseArchive(damaged).toc[0].data_offset + 1] = 0;
  const std::string kept_line = "Kept data.pod as it was in data.pod.BAK.";
  const std::string done_line = "data.pod.NEW is now data.pod.";
  // The lines of the test come ahead of the renaming lines, as the .NEW is tested first.
  const std::string tested = Head("Testing files of data.pod.NEW...", 1) +
                             Lines({"Testing 1|1 - a.txt", "All 1 entries are intact."});
  enum class TNew { kFile, kSymbolicLink, kHardLink };
  const std::string refused =
      Lines({"ERROR: \"data.pod.NEW\" is a link or another name of \"data.pod\": "
             "nothing was renamed"});
  // One state of the folder before -u and what must be found after it. The fields archive_after
  // and backup_after hold whole contents; an empty backup_after means that there must be no .BAK.
  struct TCase {
    const char* what;
    std::string new_archive;  // empty: none
    std::string earlier_backup;
    bool link;
    int status;
    std::string out;
    std::string archive_after, backup_after;
    TNew new_kind = TNew::kFile;
  };
  // A .BAK that is already there is kept, so "oldest" survives the second update and the "Kept"
  // line is missing. A .NEW that is a link or another name of the archive is refused before it is
  // tested. The "-" in those cases is never written as content; being not empty, it tells the last
  // checks that a .NEW exists and must stay.
  const TCase cases[] = {
      {"first update", next, "", false, 0, tested + Lines({kept_line, done_line}), next,
       first},
      {"a backup already there", next, "oldest", false, 0, tested + Lines({done_line}),
       next, "oldest"},
      {"a damaged .NEW", damaged, "", false, 1,
       Head("Testing files of data.pod.NEW...", 1) +
           Lines({"Damaged 1|1 - z.txt: data error", "1 of 1 entries are damaged.",
                  "data.pod.NEW is damaged: nothing was renamed."}),
       first, ""},
      {"no .NEW", "", "", false, 1,
       Lines({"ERROR: Cannot open file \"" + Shown(dir / "data.pod.NEW") + "\". " +
              Sys(SysText::kNotFound)}),
       first, ""},
      {"a linked archive", next, "", true, 1,
       tested + Lines({"ERROR: The archive \"" + Shown(dir / "data.pod") +
                       "\" is a link to \"" + Shown(dir / "real.pod") +
                       "\": nothing was renamed"}),
       first, ""},
      {"a .NEW linked to the archive", "-", "", false, 1, refused, first, "",
       TNew::kSymbolicLink},
      {"a .NEW linked to the archive, a backup there", "-", "oldest", false, 1, refused,
       first, "oldest", TNew::kSymbolicLink},
      {"a .NEW that is another name of the archive", "-", "", false, 1, refused, first,
       "", TNew::kHardLink},
  };
  for (const TCase& c : cases) {
    if (c.link && OnWindows()) continue;  // Wine shows the file a link leads to
    SCOPED_TRACE(c.what);
    // Removes all four names so that no case sees another's files. Removing a symbolic link takes
    // away the link and not the file behind it.
    for (const char* name : {"data.pod", "data.pod.NEW", "data.pod.BAK", "real.pod"})
      fs::remove(dir / name);
    if (c.link) {
      WriteFile(dir / "real.pod", first);
      // The target is relative to the folder of the link, so data.pod leads to the real.pod beside
      // it.
      fs::create_symlink("real.pod", dir / "data.pod");
    } else {
      WriteFile(dir / "data.pod", first);
    }
    // The kind of link is looked at before the content, so the "-" of the link cases does not
    // reach WriteFile.
    if (c.new_kind == TNew::kSymbolicLink)
      fs::create_symlink("data.pod", dir / "data.pod.NEW");
    else if (c.new_kind == TNew::kHardLink)
      fs::create_hard_link(dir / "data.pod", dir / "data.pod.NEW");
    else if (!c.new_archive.empty())
      WriteFile(dir / "data.pod.NEW", c.new_archive);
    if (!c.earlier_backup.empty()) WriteFile(dir / "data.pod.BAK", c.earlier_backup);
    const Result result = Run({"-u", "data.pod"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_TRUE(ReadFile(dir / "data.pod") == c.archive_after);
    EXPECT_EQ(fs::exists(dir / "data.pod.BAK"), !c.backup_after.empty());
    if (!c.backup_after.empty()) {
      EXPECT_TRUE(ReadFile(dir / "data.pod.BAK") == c.backup_after);
    }
    // After a successful update the .NEW has been renamed away. After a refusal it must still be
    // there, if there was one to begin with.
    EXPECT_EQ(fs::exists(dir / "data.pod.NEW"), c.status != 0 && !c.new_archive.empty());
    // A linked archive must still be a link afterwards: renaming over it would have replaced the
    // link and left real.pod as it was.
    EXPECT_EQ(fs::is_symlink(dir / "data.pod"), c.link);
    if (c.new_kind == TNew::kSymbolicLink) {
      EXPECT_TRUE(fs::is_symlink(dir / "data.pod.NEW"));
    }
  }
}

// Flags stand anywhere after the command; -o writes the new archive where it
// says, with the .NEW's promises, and never over the archive being read.
TEST_F(Commands, FlagsAndTheOutputPath) {
  Put("mods/readme.txt", "new readme");
  const std::string source = ReadFile(dir / "data.pod");
  // The second command puts its flags ahead of the archive and gives -o twice. The last one
  // counts, so new.pod is written and old.pod must not appear.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-a", "data.pod", "mods", "-o", "new.pod"},
        std::vector<std::string>{"-a", "-o", "old.pod", "-o", "new.pod", "data.pod",
                                 "mods"}}) {
    fs::remove(dir / "new.pod");
    const Result result = Run(command);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.ends_with(Lines(
        {"Replaced 1, kept 0 unchanged, copied 3, added 0: " + Shown(dir / "new.pod")})))
        << result.err;
    EXPECT_EQ(fixture::ParseArchive(ReadFile(dir / "new.pod")).toc.size(), 4u);
    EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
    EXPECT_FALSE(fs::exists(dir / "old.pod"));
  }
  // The archive under any of its names is refused; a link to another file
  // is replaced, the file it led to kept.
  WriteFile(dir / "other.pod", "other");
  // The flag tells whether the output may be written. On Linux three names lead to the archive
  // being read: its own, a symbolic link and a hard link. The hard link shows that comparing paths
  // would not be enough.
  std::vector<std::pair<std::string, bool>> outputs = {{"data.pod", false}};
  if (!OnWindows()) {
    fs::create_symlink("data.pod", dir / "link.pod");
    fs::create_hard_link(dir / "data.pod", dir / "hard.pod");
    fs::create_symlink("other.pod", dir / "to-other.pod");
    outputs.insert(outputs.end(),
                   {{"link.pod", false}, {"hard.pod", false}, {"to-other.pod", true}});
  }
  for (const auto& [output, written] : outputs) {
    SCOPED_TRACE(output);
    const Result result = Run({"-a", "data.pod", "mods", "-o", output});
    EXPECT_EQ(result.status, written ? 0 : 1);
    if (!written) {
      EXPECT_TRUE(result.out.ends_with(
          Lines({"ERROR: Cannot create file \"" + Shown(dir / output) +
                 "\". It is the archive being read: nothing was written"})))
          << result.out;
    }
    // Checked after each output, as writing through one of the links would have changed the
    // source.
    EXPECT_TRUE(ReadFile(dir / "data.pod") == source);
  }
  if (!OnWindows()) {
    // The new archive took the place of the link itself. Had it been written through the link,
    // other.pod would no longer hold "other".
    EXPECT_FALSE(fs::is_symlink(dir / "to-other.pod"));
    EXPECT_EQ(ReadFile(dir / "other.pod"), "other");
  }
  // A flag the command does not take, and "--" before a pattern that looks
  // like one.
  const Result wrong = Run({"-l", "data.pod", "--bogus"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(
      wrong.out.starts_with(Lines({"Error: Wrong command-line argument (--bogus)"})))
      << wrong.out;
  EXPECT_EQ(Run({"-x", "data.pod", "out", "-o", "x.pod"}).status, 2);
  // -o takes no value that looks like a flag: it is missing then.
  for (const auto& command : {std::vector<std::string>{"-a", "data.pod", "mods", "-o",
                                                       "--dry-run"},
                              std::vector<std::string>{"-r", "data.pod", "a", "-o"}}) {
    const Result missing = Run(command);
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.out.starts_with(Lines({"Error: Missing command-line argument!"})))
        << missing.out;
  }
  // Taking the flag as the value of -o would have made an archive of this name and also turned the
  // dry run into a real one.
  EXPECT_FALSE(fs::exists(dir / "--dry-run"));
  EXPECT_EQ(RunOnce({"-x", "data.pod", "out", "*.ini", "--json"}, {}).status, 2);
  // After "--" the word is a pattern although it begins with a dash. It matches nothing, which
  // gives status 1, where a wrong flag would give 2.
  const Result ended = Run({"-l", "data.pod", "--", "-readme.txt"});
  EXPECT_EQ(ended.status, 1);
  EXPECT_TRUE(ended.out.find(Lines({"Not found in the archive: -readme.txt"})) !=
              std::string::npos)
      << ended.out;
}

// A new archive lets no more people read it than its source does, or the
// file it replaces: -u then never leaves a private archive readable.
TEST_F(Commands, ANewArchiveIsNoMoreReadableThanItsSourceOrTheFileItReplaces) {
  if (OnWindows()) GTEST_SKIP() << "a new file takes its folder's permissions there";
  using fs::perms;
  // Keeps the read, write and execute bits of owner, group and others, so that special bits do not
  // disturb the comparison.
  auto bits = [&](const std::string& name) {
    return fs::status(dir / name).permissions() & perms::all;
  };
  // The file in replaced, if there is one, stands at the output path before the run with those
  // permissions. A missing value means that nothing is there.
  struct TCase {
    perms source;
    std::optional<perms> replaced;
    std::vector<std::string> command;
    std::string written;
    perms expected;
  };
  const perms rw = perms::owner_read | perms::owner_write;
  const perms shared = rw | perms::group_read | perms::others_read;
  // What is expected are the bits that the source and the replaced file share. In octal, a source
  // of 640 over a file of 644 gives 640, and a source of 644 over one of 600 gives 600. The last
  // case must be one that writes data.pod.NEW, because the -u after the loop puts that file in
  // place.
  const TCase cases[] = {
      {rw, std::nullopt, {"-i", "data.pod", "mods"}, "data.pod.NEW", rw},
      {rw | perms::group_read, shared, {"-i", "data.pod", "mods"}, "data.pod.NEW",
       rw | perms::group_read},
      {shared, rw, {"-a", "data.pod", "mods", "-o", "private.pod"}, "private.pod", rw},
      {shared, std::nullopt, {"-r", "data.pod", "readme.txt"}, "data.pod.NEW", shared},
  };
  Put("mods/readme.txt", "new readme");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.written);
    fs::remove(dir / c.written);
    if (c.replaced) {
      WriteFile(dir / c.written, "earlier");
      fs::permissions(dir / c.written, *c.replaced);
    }
    // Set again for each case, as the cases share one data.pod.
    fs::permissions(dir / "data.pod", c.source);
    ASSERT_EQ(Run(c.command).status, 0);
    EXPECT_EQ(bits(c.written), c.expected);
  }
  // -u keeps what the .NEW has.
  ASSERT_EQ(Run({"-u", "data.pod"}).status, 0);
  EXPECT_EQ(bits("data.pod"), shared);
}

// One rule for damaged entries: a stream cut short is written with what it
// holds and a warning; damaged data ends -e, while -x names the entry, writes
// no file for it and goes on with the others.
TEST_F(Commands, DamagedEntriesFollowOneRule) {
  const std::string noise = fixture::Noise(3000);
  // Two intact entries stand around three damaged ones. The last shows whether a command goes on
  // after the damage or ends there.
  std::string archive = fixture::MakeArchive({{"a.txt", "first"},
                                              {"cut.bin", noise, true},
                                              {"bad.txt", kText, true},
                                              {"past.txt", "past"},
                                              {"last.txt", "last"}});
  const fixture::Archive parsed = fixture::ParseArchive(archive);
  fixture::PutUInt32(archive, fixture::TocRecordAt(archive, 1) + 4,
                     parsed.toc[1].stored_size / 2);
  archive[parsed.toc[2].data_offset + 1] = 0;  // a zlib header that fails its check
  // An offset equal to the size of the file is the first one past its end, so not even one byte of
  // the entry can be read.
  fixture::PutUInt32(archive, fixture::TocRecordAt(archive, 3) + 8,
                     static_cast<uint32_t>(archive.size()));
  WriteFile(dir / "data.pod", archive);
  const std::string warning = Lines({"Warning: 2|5 - cut.bin: the stream is cut short"});
  auto exporting = [](int i, const char* name) {
    return "Exporting " + std::to_string(i) + "|5 - " + name;
  };

  const Result extracted = Run({"-x", "data.pod", "out", "**"});
  EXPECT_EQ(extracted.status, 1);
  // The "Damaged" line follows the "Exporting" line of the same entry on standard output. The cut
  // stream is no error of that kind, so it leaves no line here and its warning goes to standard
  // error.
  EXPECT_EQ(
      extracted.out,
      ExportHead("data.pod", "out", 5) +
          Lines({exporting(1, "a.txt"), exporting(2, "cut.bin"), exporting(3, "bad.txt"),
                 "Damaged 3|5 - bad.txt: data error", exporting(4, "past.txt"),
                 "Damaged 4|5 - past.txt: data past the end of the file",
                 exporting(5, "last.txt")}) +
          kDone);
  EXPECT_EQ(extracted.err, warning);
  EXPECT_EQ(ReadFile(dir / "out/last.txt"), "last");
  const std::string cut = ReadFile(dir / "out/cut.bin");
  // What was saved of the cut entry must be a true beginning of the content: not empty, shorter
  // than the whole, and without a wrong byte.
  EXPECT_TRUE(!cut.empty() && cut.size() < noise.size() && noise.starts_with(cut));
  EXPECT_FALSE(fs::exists(dir / "out/bad.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/past.txt"));

  fs::remove_all(dir / "out");
  const Result exported = Run({"-e", "data.pod", "out"});
  // -e gives status 0 even though it stopped at the third entry, while -x gave 1 above. Scripts
  // that call -e have to look for the ERROR line.
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out, ExportHead("data.pod", "out", 5) +
                              Lines({exporting(1, "a.txt"), exporting(2, "cut.bin"),
                                     exporting(3, "bad.txt"), "ERROR: data error"}));
  EXPECT_EQ(exported.err, warning);
  EXPECT_EQ(ReadFile(dir / "out/bad.txt"), "");  // left empty, as it always was
  EXPECT_FALSE(fs::exists(dir / "out/last.txt"));
}

TEST_F(Commands, CompareShowsWhatAnImportWouldDo) {
  // The files cover the possible outcomes: two that replace, one equal to its entry, one with a
  // misspelt name, one in a folder the archive does not have and, where the file system can hold
  // both, one that differs from readme.txt only in case.
  Put("mods/readme.txt", "new readme");
  Put("mods/data/config.ini", "new config");
  Put("mods/data/confg.ini", "a typo");
  Put("mods/extra/new.bin", "new");
  Put("mods/sounds/ui/click.wav", "wav");  // as the entry holds: kept
  if (!OnWindows()) Put("mods/README.TXT", "case");
  const Result result = Run({"-n", "data.pod", "mods"});
  EXPECT_EQ(result.status, 0);
  std::string expected =
      Head("Comparing mods with data.pod...") +
      Lines({"Replace 1|4 - readme.txt", "Replace 2|4 - data\\config.ini"});
  // README.TXT comes before the others because the unused files are in byte order, where capitals
  // precede small letters. It gets a hint about the entry it nearly names; the misspelt confg.ini
  // gets none.
  if (!OnWindows())
    expected += Lines({"Unused: README.TXT (differs only in case from readme.txt)"});
  expected += Lines({"Unused: " + Native("data/confg.ini"),
                     "Unused: " + Native("extra/new.bin"), "",
                     "2 of 4 entries would be replaced; " +
                         std::string(OnWindows() ? "2" : "3") + " files match no entry.",
                     "1 files equal their entries and keep their bytes."});
  EXPECT_EQ(result.out, expected);
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));

  // The archive is read before the folder is looked for, so the heading with the file count is
  // printed ahead of the error.
  const Result missing = Run({"-n", "data.pod", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, Head("Comparing nowhere with data.pod...") +
                             Lines({"ERROR: The folder \"" + Shown(dir / "nowhere") +
                                    "\" does not exist"}));
}

// An export imported back untouched writes the archive again byte for byte,
// whatever the levels of its zlib streams; one byte changed replaces that
// entry alone. Entries of one name all take its file (the last one's
// content): those that hold it are kept, the others replaced.
TEST_F(Commands, AnUntouchedRoundTripKeepsEveryByte) {
  // The zlib entries are packed at levels 1, 6 and 9, so packing them all again at one level could
  // not give the same bytes back; unchanged entries have to be recognised by content and copied as
  // stored. An empty stream, an empty entry and a name that occurs twice are the edge cases.
  const std::vector<Entry> entries = {
      {"fast.txt", kText, true, 1},
      {"default.txt", kText + "d", true, 6},
      {"best\\deep.txt", kText + "b", true, 9},
      {"stored.bin", kNoise},
      {"empty.txt", ""},
      {"empty.z", "", true},
      {"twice.txt", "same"},
      {"twice.txt", "same"},
  };
  const std::string source = fixture::MakeArchive(entries);
  struct TCase {
    const char* what;
    std::vector<Entry> extra;
    std::function<void()> edit;
    std::string summary;
  };
  // In the last case both dup.txt entries export to one file, which ends up holding "second". On
  // import the entry with "first" differs from it and is replaced, while the one with "second" is
  // kept: 1 replaced and 8 + 1 = 9 kept.
  const TCase cases[] = {
      {"untouched", {}, [] {}, "Replaced 0, kept 8 unchanged, copied 0"},
      {"one byte changed",
       {},
       [&] {
         std::string text = ReadFile(dir / "out/best/deep.txt");
         // Flips the lowest bit, so the byte is sure to differ while the length stays the same. A
         // comparison by size alone would miss it.
         text[100] ^= 1;
         WriteFile(dir / "out/best/deep.txt", text);
       },
       "Replaced 1, kept 7 unchanged, copied 0"},
      {"one name, two contents",
       {{"dup.txt", "first"}, {"dup.txt", "second"}},
       [] {},
       "Replaced 1, kept 9 unchanged, copied 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> all = entries;
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    const std::string archive = fixture::MakeArchive(all);
    WriteFile(dir / "data.pod", archive);
    fs::remove_all(dir / "out");
    ASSERT_EQ(Run({"-e", "data.pod", "out"}).status, 0);
    c.edit();
    const Result result = Run({"-i", "data.pod", "out"});
    EXPECT_EQ(result.err,
              Lines({c.summary + ", added 0: " + Shown(dir / "data.pod.NEW")}));
    const std::string written = ReadFile(dir / "data.pod.NEW");
    const fixture::Archive before = fixture::ParseArchive(archive);
    const fixture::Archive after = fixture::ParseArchive(written);
    // With nothing replaced the two archives must be equal as a whole, table and padding included,
    // so the look at single entries is not needed.
    if (c.summary.starts_with("Replaced 0")) {
      EXPECT_TRUE(written == archive);
      continue;
    }
    // The entries not replaced keep their stored bytes.
    ASSERT_EQ(after.toc.size(), before.toc.size());
    // Each entry's stored bytes are taken at the offset its own archive gives, since entries
    // behind a replaced one may have moved.
    size_t changed = 0;
    for (size_t i = 0; i < before.toc.size(); ++i) {
      const auto stored = [](const std::string& bytes, const fixture::TocEntry& entry) {
        return bytes.substr(entry.data_offset, entry.stored_size);
      };
      changed += stored(archive, before.toc[i]) != stored(written, after.toc[i]);
    }
    EXPECT_EQ(changed, 1u);
  }
  // -n tells the same before anything is written.
  WriteFile(dir / "data.pod", source);
  // The last case left an export that includes dup.txt, so the folder is made anew from the
  // archive with 8 entries.
  fs::remove_all(dir / "out");
  ASSERT_EQ(Run({"-e", "data.pod", "out"}).status, 0);
  const Result compared = Run({"-n", "data.pod", "out"});
  EXPECT_TRUE(compared.out.ends_with(
      Lines({"0 of 8 entries would be replaced; 0 files match no entry.",
             "8 files equal their entries and keep their bytes."})))
      << compared.out;
}

// A replacement that another program cuts short while -i reads it, and a
// file that grows while -a packs it: the run ends with the error naming the
// file, and the earlier .NEW is kept byte for byte. The change goes on from
// before the program starts until it ends, whenever the program reads.
TEST_F(Commands, AFileThatChangesWhileItIsReadMakesNoArchive) {
  const std::string earlier = fixture::MakeArchive({{"earlier.txt", "kept"}});
  // 32 << 20 is 33554432 bytes, enough for the change to happen during the read.
  const std::string large = fixture::Noise(32 << 20);  // read for a while
  // The same failure has different exit statuses: -i keeps 0 and shows the error in its output
  // alone, while -a returns 1.
  struct TCase {
    std::vector<std::string> command;
    std::string file;
    bool grows;
    int status;
  };
  const TCase cases[] = {
      {{"-i", "data.pod", "mods"}, "mods/data/config.ini", false, 0},
      {{"-a", "data.pod", "mods"}, "mods/added.bin", true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command[0]);
    fs::remove_all(dir / "mods");
    Put(c.file, large);
    WriteFile(dir / "data.pod.NEW", earlier);
    const std::string path = dir / c.file;
    std::atomic<bool> stop{false};
    // Changes the size by 4096 bytes about every 2 ms. Shrinking from 33554432 down to 4096 takes
    // 8191 steps, so over 16 seconds, which gives the program time to meet it; growing goes on
    // until stop is set. The thread uses path, large and stop by reference, so it has to be joined
    // before they go out of scope.
    std::thread changer([&] {
      for (uint64_t size = large.size(); !stop && size > 4096;) {
        size = c.grows ? size + 4096 : size - 4096;
        fs::resize_file(path, size);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const Result result = Run(c.command);
    // Set and joined before the checks, so that nothing alters the folder while they look at it.
    stop = true;
    changer.join();
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.ends_with(Lines({"ERROR: \"" + Shown(path) +
                                            "\" changed while it was read"})))
        << result.out;
    EXPECT_TRUE(ReadFile(dir / "data.pod.NEW") == earlier);
    // The two items of the fixture, mods and the earlier data.pod.NEW make 4. A fifth would be a
    // temporary file that the failed run left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()), 4);
  }
}

// An import that replaces nothing says so on standard error, its standard
// output and exit status as always; -a refuses a folder that is not there.
TEST_F(Commands, AnImportThatReplacesNothingSaysSo) {
  Put("mods/other.txt", "no entry has this name");
  const std::string copied =
      "Replaced 0, kept 0 unchanged, copied 4, added 0: " + Shown(dir / "data.pod.NEW");
  // Entries that are only copied get their "Importing" line too, so the standard output alone does
  // not show that nothing was replaced.
  const std::string all = Progress(
      "Importing",
      {"readme.txt", "data\\config.ini", "Textures\\stone.dds", "sounds\\ui\\click.wav"},
      4);
  // The streams are compared whole here, because the point is which of them the warning appears
  // on.
  struct TCase {
    std::vector<std::string> command;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-i", "data.pod", "missing"},
       0,
       ImportHead("missing", "data.pod", 4) + all + kDone,
       Lines({"Warning: the folder \"missing\" does not exist: no entry is replaced.",
              copied})},
      {{"-i", "data.pod", "mods"},
       0,
       ImportHead("mods", "data.pod", 4) + all + kDone,
       Lines({"Warning: no file of the folder \"mods\" matches an entry: no entry is "
              "replaced.",
              copied})},
      {{"-a", "data.pod", "missing"},
       1,
       ImportHead("missing", "data.pod", 4) +
           Lines({"ERROR: The folder \"missing\" does not exist"}),
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[2]);
    fs::remove(dir / "data.pod.NEW");
    const Result result = Run(c.command);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // A missing folder is a warning for -i, which still writes a full copy, and an error for -a,
    // which writes nothing. In these cases the .NEW exists exactly when the status is 0.
    EXPECT_EQ(fs::exists(dir / "data.pod.NEW"), c.status == 0);
  }
}

TEST_F(Commands, AddImportsAndAppendsTheOtherFiles) {
  Put("mods/readme.txt", "new readme");
  Put("mods/zz/text.txt", kText);  // compresses: stored as zlib
  Put("mods/noise.bin", kNoise);   // does not: stored as it is
  if (!OnWindows()) {
    Put("mods/README.TXT", "case");
    Put("mods/bad?.txt", "x");  // a name Windows cannot even hold
  }
  const Result result = Run({"-a", "data.pod", "mods"});
  EXPECT_EQ(result.status, 0);
  std::string expected = ImportHead("mods", "data.pod", 4) +
                         Progress("Importing",
                                  {"readme.txt", "data\\config.ini",
                                   "Textures\\stone.dds", "sounds\\ui\\click.wav"},
                                  4);
  // The skipped files are named after the imports and before the first added file. They are left
  // out of the numbering, which is why the lines below count to 2 on both systems.
  if (!OnWindows()) {
    expected +=
        Lines({"Skipped: README.TXT: the same name on Windows as \"readme.txt\"",
               "Skipped: bad?.txt: the name holds characters no file name may hold"});
  }
  expected += Lines({"Adding 1|2 - noise.bin", "Adding 2|2 - zz\\text.txt"});
  EXPECT_EQ(result.out, expected + kDone);

  const fixture::Archive rebuilt = fixture::ParseArchive(ReadFile(dir / "data.pod.NEW"));
  // The 4 entries of the source keep their places and the 2 new ones follow, so the added files
  // are found at indexes 4 and 5.
  ASSERT_EQ(rebuilt.toc.size(), 6u);
  EXPECT_EQ(rebuilt.toc[4].name, "noise.bin");
  // Noise does not get smaller under zlib, so it is stored plainly: method 0, and its bytes stand
  // in the archive as they are, which is checked below. The text gets method 8 and the size of its
  // stream.
  EXPECT_EQ(rebuilt.toc[4].compression, 0u);
  EXPECT_EQ(rebuilt.toc[4].size, kNoise.size());
  EXPECT_EQ(rebuilt.toc[5].name, "zz\\text.txt");
  EXPECT_EQ(rebuilt.toc[5].compression, 8u);
  EXPECT_EQ(rebuilt.toc[5].stored_size, fixture::Deflate(kText).size());
  const std::string bytes = ReadFile(dir / "data.pod.NEW");
  EXPECT_EQ(bytes.substr(rebuilt.toc[4].data_offset, kNoise.size()), kNoise);
  // Each entry's data starts at a multiple of 16, the copied ones as well as the added ones.
  for (const auto& entry : rebuilt.toc) EXPECT_EQ(entry.data_offset % 16, 0u);
  // The rebuilt archive exports what went in.
  EXPECT_EQ(Run({"-t", "data.pod.NEW"}).status, 0);
}

// Links in a folder that is read: one that leads outside the folder is not
// used, by any command, and a line names it; one that stays inside is
// followed. -i keeps its standard output as it was: its lines go to standard
// error.
TEST_F(Commands, LinksLeadingOutsideTheFolderAreNeverUsed) {
  // These two lie beside mods and are reached through links alone. Their texts are easy to search
  // for, so a leak into the archive shows up.
  Put("private.txt", "a private file");
  Put("elsewhere/click.wav", "outside bytes");
  Put("mods/data/config.ini", "inside");
  Put("mods/new.txt", "added");
  fs::create_directories(dir / "mods/Textures");
  fs::create_directories(dir / "mods/sounds");
  try {
    // A relative target starts from the folder that holds the link. From mods, "../private.txt"
    // leaves the folder; from mods/Textures, "../data/config.ini" ends up in mods again and may be
    // followed.
    fs::create_symlink("../private.txt", dir / "mods/readme.txt");
    fs::create_symlink("../../elsewhere", dir / "mods/sounds/ui");
    fs::create_symlink("../data/config.ini", dir / "mods/Textures/stone.dds");
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "no links here: " << error.what();
  }
  const std::string readme = "Skipped: readme.txt: a link leading outside the folder";
  const std::string click =
      "Skipped: " + Native("sounds/ui/click.wav") + ": a link leading outside the folder";
  // The link to the folder is named by itself when mods is walked for files without an entry,
  // which -n and -a do. -i only looks up the entries, so it reports click.wav below the link and
  // not the link.
  const std::string ui =
      "Skipped: " + Native("sounds/ui") + ": a link leading outside the folder";
  const std::string all = Progress(
      "Importing",
      {"readme.txt", "data\\config.ini", "Textures\\stone.dds", "sounds\\ui\\click.wav"},
      4);
  // The entries whose file leads outside keep their bytes; a link inside is
  // followed.
  auto check = [&](const std::string& path) {
    // Entries 0, 2 and 3 are stored plainly, so their bytes can be compared directly. Entry 1 is a
    // zlib stream in data.pod and is left out.
    const fixture::Archive rebuilt = fixture::ParseArchive(ReadFile(dir / path));
    const std::string bytes = ReadFile(dir / path);
    auto content = [&](size_t i) {
      return bytes.substr(rebuilt.toc[i].data_offset, rebuilt.toc[i].stored_size);
    };
    EXPECT_EQ(content(0), "hello");
    EXPECT_EQ(content(2), "inside");
    EXPECT_EQ(content(3), "wav");
    // Searches the whole archive and not just the entries, so that the outside text would be found
    // wherever it had been written.
    EXPECT_EQ(bytes.find("a private file"), std::string::npos);
    EXPECT_EQ(bytes.find("outside bytes"), std::string::npos);
  };

  const Result imported = Run({"-i", "data.pod", "mods"});
  EXPECT_EQ(imported.out, ImportHead("mods", "data.pod", 4) + all + kDone);
  // Two replaced: config.ini from its own file and stone.dds through the link that stays inside.
  // The two entries whose links lead outside count as copied.
  EXPECT_EQ(imported.err, Lines({readme, click,
                                 "Replaced 2, kept 0 unchanged, copied 2, added 0: " +
                                     Shown(dir / "data.pod.NEW")}));
  check("data.pod.NEW");

  const Result compared = Run({"-n", "data.pod", "mods"});
  // -n prints a skipped link where the line of its entry would stand, so readme.txt comes before
  // entry 2. The link to the folder appears among the unused files and is not counted as one of
  // them.
  EXPECT_EQ(compared.out,
            Head("Comparing mods with data.pod...") +
                Lines({readme, "Replace 2|4 - data\\config.ini",
                       "Replace 3|4 - Textures\\stone.dds", click, "Unused: new.txt", ui,
                       "", "2 of 4 entries would be replaced; 1 files match no entry.",
                       "0 files equal their entries and keep their bytes."}));

  const Result added = Run({"-a", "data.pod", "mods"});
  EXPECT_EQ(added.status, 0);
  // -a names a skipped link on standard output, right after the "Importing" line of its entry. The
  // folder behind sounds/ui is not entered, so new.txt is the one file to add.
  EXPECT_EQ(added.out, ImportHead("mods", "data.pod", 4) +
                           Lines({"Importing 1|4 - readme.txt", readme,
                                  "Importing 2|4 - data\\config.ini",
                                  "Importing 3|4 - Textures\\stone.dds",
                                  "Importing 4|4 - sounds\\ui\\click.wav", click, ui,
                                  "Adding 1|1 - new.txt"}) +
                           kDone);
  check("data.pod.NEW");
}

// Files whose names Windows, where the game runs, takes for one: the same
// but for separators, trailing dots and spaces, or letter case (Unicode's).
// Of such files the first in byte order is added; the entries' names win.
TEST_F(Commands, AddSkipsFilesWhoseNamesAreOneOnWindows) {
  if (OnWindows()) GTEST_SKIP() << "a Windows folder cannot hold such pairs";
  // On Linux this is one file with a backslash in its name, lying directly in mods. On Windows the
  // same name would mean stone.dds in the folder Textures, which the archive already has.
  Put("mods/Textures\\stone.dds", "a backslash in a Linux file name");
  Put("mods/new/A.txt", "first");
  Put("mods/new/a.txt", "second");
  // The two names differ only in the case of their first letter, C3 89 against C3 A9 in UTF-8,
  // which needs Unicode's rules to see. The capital has the smaller bytes and is therefore the one
  // added.
  Put("mods/\xC3\x89t\xC3\xA9.txt", "capital");
  Put("mods/\xC3\xA9t\xC3\xA9.txt", "small");
  Put("mods/SOUNDS/UI/CLICK.WAV", "an entry's name in capitals");
  const Result result = Run({"-a", "data.pod", "mods"});
  EXPECT_EQ(result.status, 0);
  const std::string same = ": the same name on Windows as ";
  // The skipped files are in byte order: S, T, n, and then the bytes from C3 on. The quoted name
  // is the one that won, written as an entry with backslashes, while the file before it keeps its
  // form on disk.
  EXPECT_EQ(
      result.out,
      ImportHead("mods", "data.pod", 4) +
          Progress("Importing",
                   {"readme.txt", "data\\config.ini", "Textures\\stone.dds",
                    "sounds\\ui\\click.wav"},
                   4) +
          Lines({"Skipped: SOUNDS/UI/CLICK.WAV" + same + "\"sounds\\ui\\click.wav\"",
                 "Skipped: Textures\\stone.dds" + same + "\"Textures\\stone.dds\"",
                 "Skipped: new/a.txt" + same + "\"new\\A.txt\"",
                 "Skipped: \xC3\xA9t\xC3\xA9.txt" + same + "\"\xC3\x89t\xC3\xA9.txt\"",
                 "Adding 1|2 - new\\A.txt", "Adding 2|2 - \xC3\x89t\xC3\xA9.txt"}) +
          kDone);
}

// The archive being read may lie in the folder that -a adds, with its .NEW
// and the temporary of the .NEW: none of them is packed.
TEST_F(Commands, AddSkipsTheArchiveAndItsOwnFilesInTheFolder) {
  const std::string archive = ReadFile(dir / "data.pod");
  Put("game/data.pod", archive);
  Put("game/data.pod.NEW", "an earlier result");
  Put("game/data.pod.NEW.123456.tmp", "the temporary of a run still writing");
  Put("game/data.pod.NEW.654321.tmp", "a temporary that a killed run left");
  Put("game/new.txt", "added");
  // A run that is still writing holds its temporary; the program removes
  // the temporaries nobody holds before it writes.
  std::optional<HeldFile> held(std::in_place, dir / "game/data.pod.NEW.123456.tmp");
  if (!held->Held()) GTEST_SKIP() << "no program to hold a file";
  const Result result = Run({"-a", Native("game/data.pod"), "game"});
  held.reset();
  EXPECT_EQ(result.status, 0);
  const std::string temporary = ": a temporary file of the archive being written";
  // The temporary 654321 has no line here: nobody held it, so it was removed before the folder was
  // searched for files to add.
  const std::string skipped = Lines({"Skipped: data.pod: the archive being read",
                                     "Skipped: data.pod.NEW: the archive being written",
                                     "Skipped: data.pod.NEW.123456.tmp" + temporary});
  EXPECT_EQ(result.out, ImportHead("game", "data.pod", 4) +
                            Progress("Importing",
                                     {"readme.txt", "data\\config.ini",
                                      "Textures\\stone.dds", "sounds\\ui\\click.wav"},
                                     4) +
                            skipped + Lines({"Adding 1|1 - new.txt"}) + kDone);
  EXPECT_EQ(fixture::ParseArchive(ReadFile(dir / "game/data.pod.NEW")).toc.size(), 5u);
  EXPECT_EQ(ReadFile(dir / "game/data.pod"), archive);
  // The two temporaries differ only in being held. A run must not remove the one that belongs to
  // another run still at work.
  EXPECT_TRUE(fs::exists(dir / "game/data.pod.NEW.123456.tmp"));
  EXPECT_FALSE(fs::exists(dir / "game/data.pod.NEW.654321.tmp"));
}

// Names that a new archive could not carry as the reader reads them, and
// names that are not UTF-8: -t reports them, -l shows them and goes on.
TEST_F(Commands, TestAndListReportNamesTheTableDoesNotHold) {
  std::string a = fixture::MakeArchive({{"a\xFF.txt", "x"}, {"last.txt", "y"}});
  // The file ends with the names, so this takes the end off "last.txt" and leaves the first name
  // whole.
  a.pop_back();  // the last name's terminating zero
  // The number at byte 16 goes down by one with the byte taken off, which keeps the header in step
  // with the shorter file. The archive is then still accepted and the fault shows at the name
  // itself.
  fixture::PutUInt32(a, 16, fixture::GetUInt32(a, 16) - 1);
  WriteFile(dir / "odd.pod", a);
  const Result tested = Run({"-t", "odd.pod"});
  EXPECT_EQ(tested.status, 1);
  EXPECT_EQ(
      tested.out,
      Head("Testing files of odd.pod...", 2) +
          Lines({"Damaged 1|2 - a\\xFF.txt: the name is not valid UTF-8",
                 "Damaged 2|2 - last.txt: the name lies partly outside the names table",
                 "2 of 2 entries are damaged."}));
  // For listing, such names are no error: the status stays 0, the odd byte is printed as \xFF, and
  // both entries count in the totals, 1 + 1 = 2 bytes.
  const Result listed = Run({"-l", "odd.pod"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(listed.out.find(" a\\xFF.txt" + Eol()) != std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with(Lines({"", "2 files, 2 bytes, 2 stored bytes."})))
      << listed.out;
}

}  // namespace
