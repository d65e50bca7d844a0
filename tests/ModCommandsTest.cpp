// What mod authors do next: -d compares by content, -m layers mod folders.
#include <nlohmann/json.hpp>

#include "DataPodFixture.h"

using namespace e2e;
using fixture::Entry;

namespace {

// Runs the tool's commands on archives and folders built in the fixture's dir, then checks the
// exit status, the output and the files left behind. Later steps of a test reuse what earlier ones
// wrote, so their order matters: an export feeds an import, a dry run comes before the real run,
// and an extracted mod is applied to rebuild an archive. Some expectations depend on whether the
// tool runs on Windows, where names that differ in letter case alone count as one.
class ModCommands : public DataPod {};

// The table of cases appends B's name and "..." to this. The comparisons after the table have
// another A side and spell out their heading.
const std::string kDiffHead = "Comparing data.pod with ";

// Each case compares data.pod with B: the lines after the heading and the
// exit status.
TEST_F(ModCommands, DiffTellsWhatDiffersByContent) {
  // The same content in other streams and with the other separator.
  WriteFile(dir / "recompressed.pod",
            fixture::MakeArchive({{"readme.txt", "hello", true},
                                  {"data/config.ini", kText, true, 1},
                                  {"Textures\\stone.dds", kNoise, true},
                                  {"sounds/ui/click.wav", "wav"}}));
  // The round trip with one byte changed, its size kept.
  ASSERT_EQ(Run({"-e", "data.pod", "out"}).status, 0);
  WriteFile(dir / "out/readme.txt", "hellO");
  ASSERT_EQ(Run({"-i", "data.pod", "out"}).status, 0);
  // The import leaves its result in data.pod.NEW, so data.pod stays the unchanged A side of the
  // cases. The folder out still holds the edited readme.txt and serves as a B of its own.
  fs::rename(dir / "data.pod.NEW", dir / "changed.pod");
  // The entries stand in another order than in data.pod, so they can pair by name but not by
  // position. The capital in Sounds makes the case rule visible.
  WriteFile(dir / "sides.pod", fixture::MakeArchive({{"extra.txt", "x"},
                                                     {"data/config.ini", kText},
                                                     {"readme.txt", "hello"},
                                                     {"Sounds/ui/click.wav", "wav"}}));
  // An export folder with one file changed, one gone and one more.
  ASSERT_EQ(Run({"-e", "data.pod", "folder"}).status, 0);
  WriteFile(dir / "folder/data/config.ini", kText + "more");
  fs::remove(dir / "folder/Textures/stone.dds");
  Put("folder/zzz/new.txt", "new");
  WriteFile(dir / "bad.pod", "not an archive");
  std::string damaged = fixture::MakeArchive(kEntries);
  // The second byte of a zlib stream is part of its header check: with the usual first byte 0x78,
  // 0x7800 is no multiple of 31, so inflating fails at once. The table of contents stays intact,
  // so the archive still opens and its other three entries can be compared.
  damaged[fixture::ParseArchive(damaged).toc[1].data_offset + 1] = 0;
  WriteFile(dir / "damaged.pod", damaged);

  const bool windows = OnWindows();
  struct TCase {
    std::string b;
    int status;
    std::vector<std::string> lines;
  };
  // Status 0 means no difference, 1 a difference, 2 that a side could not be read in full.
  // Differences follow A's entry order, then come the names found in B alone, then the count.
  // Archive names keep their stored separator, while a name found in a folder has the system's. A
  // pair that differs in case is left out of the count, hence 2 instead of 3 for sides.pod outside
  // Windows.
  const TCase cases[] = {
      {"data.pod", 0, {"4 entries are the same."}},
      {"recompressed.pod", 0, {"4 entries are the same."}},
      {"changed.pod", 1, {"Changed: readme.txt", "3 entries are the same."}},
      {"out", 1, {"Changed: readme.txt", "3 entries are the same."}},
      {"folder",
       1,
       {"Changed: data\\config.ini", "Only in data.pod: Textures\\stone.dds",
        "Only in folder: " + std::string(windows ? "zzz\\new.txt" : "zzz/new.txt"),
        "2 entries are the same."}},
      {"sides.pod", 1,
       windows ? std::vector<std::string>{"Only in data.pod: Textures\\stone.dds",
                                          "Only in sides.pod: extra.txt",
                                          "3 entries are the same."}
               : std::vector<std::string>{"Only in data.pod: Textures\\stone.dds",
                                          "Case differs: sounds\\ui\\click.wav / "
                                          "Sounds/ui/click.wav",
                                          "Only in sides.pod: extra.txt",
                                          "2 entries are the same."}},
      {"bad.pod", 2, {"This is not a valid POD file: bad.pod"}},
      {"none.pod",
       2,
       {"ERROR: Cannot open file \"" + Shown(dir / "none.pod") + "\". " +
        Sys(SysText::kNotFound)}},
      {"damaged.pod",
       2,
       {"Damaged in damaged.pod: data\\config.ini: data error",
        "3 entries are the same."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.b);
    const Result result = Run({"-d", "data.pod", c.b});
    EXPECT_EQ(result.status, c.status);
    // The heading and a blank line are expected even for bad.pod and none.pod, so the tool has to
    // print them before it reports that B cannot be opened.
    std::string expected = Lines({kDiffHead + c.b + "...", ""});
    for (const std::string& line : c.lines) expected += Lines({line});
    EXPECT_EQ(result.out, expected);
  }

  // Entries sharing a name pair in the order they occur.
  WriteFile(dir / "twice.pod", fixture::MakeArchive({{"a.txt", "1"}, {"a.txt", "2"}}));
  // The first pair is 1 against 2, changed; the second is 2 against 2, the same. Looking up a name
  // without regard to its occurrence could pair both of A's entries with one of B's.
  WriteFile(dir / "twice2.pod", fixture::MakeArchive({{"a.txt", "2"}, {"a.txt", "2"}}));
  const Result twice = Run({"-d", "twice.pod", "twice2.pod"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.out, Lines({"Comparing twice.pod with twice2.pod...", "",
                              "Changed: a.txt", "1 entries are the same."}));

  // Names one on Windows by Unicode's case rules; folder entries that store
  // different bytes, which are the same folder.
  WriteFile(dir / "case1.pod", fixture::MakeArchive({{"Été.txt", "e"}, {"dir/", "x"}}));
  // É and é lie outside ASCII, so folding A to Z alone would not join them. The folder entries
  // count as the same on both systems despite "x" and "yy".
  WriteFile(dir / "case2.pod", fixture::MakeArchive({{"été.txt", "e"}, {"dir/", "yy"}}));
  const Result cased = Run({"-d", "case1.pod", "case2.pod"});
  EXPECT_EQ(cased.status, windows ? 0 : 1);
  EXPECT_EQ(cased.out, Lines({"Comparing case1.pod with case2.pod...", ""}) +
                           (windows ? Lines({"2 entries are the same."})
                                    : Lines({"Case differs: Été.txt / été.txt",
                                             "1 entries are the same."})));

  const Result json = Run({"-d", "data.pod", "folder", "--json"});
  EXPECT_EQ(json.status, 1);
  // parse throws on text around the document, so this also proves that the readable lines stay out
  // of standard output; the count is looked for in err below.
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["a"], "data.pod");
  EXPECT_EQ(document["same"], 2);
  // An ASSERT, because indexing a const json array past its end is undefined: a wrong size has to
  // stop the test here.
  ASSERT_EQ(document["differences"].size(), 3u);
  EXPECT_EQ(document["differences"][0]["kind"], "changed");
  // Indexes count from 1: data\config.ini is the second entry of data.pod.
  EXPECT_EQ(document["differences"][0]["index_a"], 2);
  EXPECT_EQ(document["differences"][1]["kind"], "only_in_a");
  EXPECT_EQ(document["differences"][2]["kind"], "only_in_b");
  EXPECT_TRUE(json.err.ends_with(Lines({"2 entries are the same."}))) << json.err;
}

// Two mods over one archive: the later folder's file is taken; a conflict
// is told only where the copies differ, for a replaced entry and for an
// added file; a dry run tells the same and writes nothing.
TEST_F(ModCommands, LayerTakesTheLastFolderAndTellsConflicts) {
  // readme.txt and new.txt differ between the folders, data/config.ini agrees, and only.txt is in
  // m2 alone. That makes one conflict on a replaced entry, one on an added file, and two files
  // that must pass without one.
  Put("m1/readme.txt", "one");
  Put("m2/readme.txt", "two");
  Put("m1/data/config.ini", "same");
  Put("m2/data/config.ini", "same");
  Put("m1/new.txt", "first");
  Put("m2/new.txt", "second");
  Put("m2/only.txt", "only");
  // Entries of the archive and added files are numbered apart: File Count covers the four entries,
  // and the additions start again at 1|2. A conflict line follows the file it belongs to.
  const std::string lines =
      Lines({"Importing files from m1, m2 to data.pod...", "", "File Count: 4", "",
             "Importing 1|4 - readme.txt", "Conflict: readme.txt: m1, m2 (taken from m2)",
             "Importing 2|4 - data\\config.ini", "Importing 3|4 - Textures\\stone.dds",
             "Importing 4|4 - sounds\\ui\\click.wav", "Adding 1|2 - new.txt",
             "Conflict: new.txt: m1, m2 (taken from m2)", "Adding 2|2 - only.txt"});
  // Replaced are readme.txt and data\config.ini, copied the two entries neither folder has: 2 + 0
  // + 2 gives the archive's 4. The output path is appended by the checks below, as it differs
  // between the runs.
  const std::string summary =
      "Replaced 2, kept 0 unchanged, copied 2, added 2, conflicts 2: ";

  // Runs before the real import, with the default output name, so the check that data.pod.NEW is
  // absent cannot be upset by another run. The summary names that path although nothing is written
  // there.
  const Result dry = Run({"-m", "data.pod", "m1", "m2", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, lines + Lines({"Dry run: nothing was written."}));
  EXPECT_EQ(dry.err, Lines({summary + Shown(dir / "data.pod.NEW")}));
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));

  const Result layered = Run({"-m", "data.pod", "m1", "m2", "-o", "mods.pod"});
  EXPECT_EQ(layered.status, 0);
  EXPECT_EQ(layered.out, lines + Lines({"Done.", ""}));
  EXPECT_EQ(layered.err, Lines({summary + Shown(dir / "mods.pod")}));
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"readme.txt", "two"}, {"new.txt", "second"}, {"data/config.ini", "same"}}) {
    // Reads the content back through the tool itself. data/config.ini is asked for with a slash
    // although the archive lists it with a backslash.
    const Result printed = Run({"-p", "mods.pod", name});
    EXPECT_EQ(printed.raw_out, content) << name;
  }

  // Copies that agree are silent; a folder that is not there is refused.
  const Result agree = Run({"-m", "data.pod", "m1", "m1", "--dry-run"});
  EXPECT_EQ(agree.out.find("Conflict"), std::string::npos) << agree.out;
  const Result missing = Run({"-m", "data.pod", "m1", "m3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.ends_with(Lines({"ERROR: The folder \"m3\" does not exist"})))
      << missing.out;
}

}  // namespace

// -g finds a text in the entries' content: plain and deflated entries, a
// text in each code page, case, lines, patterns, no match, a damaged entry,
// the JSON document.
TEST_F(ModCommands, FindTellsWhichEntriesHoldAText) {
  // "hello" occurs once in each letter case in readme.txt. The é is one byte, E9, in latin.txt and
  // two in utf8.txt; bin.dat has both spellings around a zero byte. The explicit length, 5 + 1 + 4
  // = 10, keeps the string from ending at that zero.
  WriteFile(dir / "find.pod",
            fixture::MakeArchive({{"readme.txt", "Hello world\nsecond line hello\n"},
                                  {"data/config.ini", "volume=5\r\nVolume=7\r\n", true},
                                  {"latin.txt", "caf\xE9 au lait\n"},
                                  {"utf8.txt", "café\n", true},
                                  {"bin.dat", std::string("café\0caf\xE9", 10)}}));
  std::string damaged = fixture::MakeArchive({{"a.txt", kText, true}});
  damaged[fixture::ParseArchive(damaged).toc[0].data_offset + 1] = 0;
  WriteFile(dir / "damaged.pod", damaged);
  // The count is that of the entries the patterns select, while a Found line keeps the entry's
  // place in the whole archive: with *.ini the heading says 1 and the match is still 2|5.
  auto heading = [](const std::string& archive, int count) {
    return Lines({"Searching files of " + archive + "...", "", "File Count: " +
                  std::to_string(count), ""});
  };
  // Status 0 means found, 1 not found, and 2 a damaged entry, an unmatched pattern or bad
  // arguments, even when other entries hold the text. Options may stand before or after the text.
  // bin.dat is expected to count 1, and --lines prints no line of it.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } cases[] = {
      {{"find.pod", "hello"}, 0,
       heading("find.pod", 5) + Lines({"Found 1|5 - readme.txt: 1", "",
                                       "1 of 5 entries hold \"hello\"."})},
      {{"find.pod", "hello", "--ignore-case", "--lines"}, 0,
       heading("find.pod", 5) + Lines({"Found 1|5 - readme.txt: 2", "readme.txt:1: Hello world",
                                       "readme.txt:2: second line hello", "",
                                       "1 of 5 entries hold \"hello\"."})},
      {{"find.pod", "--lines", "café"}, 0,
       heading("find.pod", 5) +
           Lines({"Found 3|5 - latin.txt: 1", "latin.txt:1: café au lait",
                  "Found 4|5 - utf8.txt: 1", "utf8.txt:1: café", "Found 5|5 - bin.dat: 1", "",
                  "3 of 5 entries hold \"café\"."})},
      {{"find.pod", "VOLUME", "*.ini", "--ignore-case", "--lines"}, 0,
       heading("find.pod", 1) + Lines({"Found 2|5 - data/config.ini: 2",
                                       "data/config.ini:1: volume=5",
                                       "data/config.ini:2: Volume=7", "",
                                       "1 of 1 entries hold \"VOLUME\"."})},
      {{"find.pod", "nothing"}, 1,
       heading("find.pod", 5) + Lines({"", "0 of 5 entries hold \"nothing\"."})},
      {{"find.pod", "hello", "*.txt", "none*"}, 2,
       heading("find.pod", 3) + Lines({"Found 1|5 - readme.txt: 1",
                                       "Not found in the archive: none*", "",
                                       "1 of 3 entries hold \"hello\"."})},
      {{"damaged.pod", "x"}, 2,
       heading("damaged.pod", 1) + Lines({"", "0 of 1 entries hold \"x\"."})},
      {{"find.pod", ""}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    std::vector<std::string> arguments = {"-g"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, c.status);
    // An empty out leaves the output unchecked here; the case with the empty text has its message
    // tested by its beginning after the loop.
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out);
    }
  }
  // The damage is reported on the error stream, so the table's expected output for damaged.pod
  // shows just the total.
  EXPECT_TRUE(Run({"-g", "damaged.pod", "x"}).err.starts_with("Damaged 1|1 - a.txt: "));
  EXPECT_TRUE(Run({"-g", "find.pod", ""}).out.starts_with(Lines({"Error: Missing command-line argument!"})));

  // found counts entries, count the matches within one: a single entry with two matches. Its index
  // and line numbers start at 1, unlike the positions in the JSON arrays.
  const Result json = Run({"-g", "find.pod", "hello", "--json", "--lines", "--ignore-case"});
  EXPECT_EQ(json.status, 0);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["archive"], "find.pod");
  EXPECT_EQ(document["text"], "hello");
  EXPECT_EQ(document["found"], 1);
  ASSERT_EQ(document["entries"].size(), 1u);
  EXPECT_EQ(document["entries"][0]["index"], 1);
  EXPECT_EQ(document["entries"][0]["count"], 2);
  EXPECT_EQ(document["entries"][0]["lines"][1]["line"], 2);
  EXPECT_EQ(document["entries"][0]["lines"][1]["text"], "second line hello");
  EXPECT_TRUE(json.err.ends_with(Lines({"1 of 5 entries hold \"hello\"."}))) << json.err;
}

// A mod from two archives: -d --extract writes what B changes and adds, and
// the names of what it removes; -a and -r --names-from rebuild B's content
// from A, which -d then finds the same. What the trip cannot carry is told.
TEST_F(ModCommands, AModFromTwoArchivesRebuildsTheSecond) {
  // Against data.pod, one entry is changed, one missing, one new and two the same in content.
  WriteFile(dir / "edited.pod",
            fixture::MakeArchive({{"readme.txt", "hello, edited"},
                                  {"data/config.ini", kText, true},
                                  {"Textures\\stone.dds", kNoise},
                                  {"new/added.txt", "added", true}}));
  // (data.pod's sounds/ui/click.wav is gone from edited.pod)
  const Result mod = Run({"-d", "data.pod", "edited.pod", "--extract", "mymod"});
  EXPECT_EQ(mod.status, 1);
  EXPECT_EQ(mod.out, Lines({"Comparing data.pod with edited.pod...", "", "Changed: readme.txt",
                            "Only in data.pod: sounds\\ui\\click.wav",
                            "Only in edited.pod: new/added.txt", "2 entries are the same."}));
  EXPECT_EQ(ReadFile(dir / "mymod/readme.txt"), "hello, edited");
  EXPECT_EQ(ReadFile(dir / "mymod/new/added.txt"), "added");
  // Unchanged entries stay out of the mod, and no empty folder is made for them.
  EXPECT_FALSE(fs::exists(dir / "mymod/data"));
  // The list lies beside the mod folder, not in it, or -a would add it to the archive as a file.
  EXPECT_EQ(ReadFile(dir / "mymod.removed.txt"), "sounds\\ui\\click.wav\n");

  // -a both replaces readme.txt and adds new/added.txt but removes nothing; the removal needs the
  // second run on its result.
  ASSERT_EQ(Run({"-a", "data.pod", "mymod", "-o", "rebuilt.pod"}).status, 0);
  const Result removed =
      Run({"-r", "rebuilt.pod", "--names-from", "mymod.removed.txt", "-o", "final.pod"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  const Result same = Run({"-d", "edited.pod", "final.pod"});
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(same.out, Lines({"Comparing edited.pod with final.pod...", "",
                             "4 entries are the same."}));

  // A name the list gives that the archive lacks: nothing is written.
  WriteFile(dir / "names.txt", "readme.txt\r\n\r\nnone.txt\n");
  const Result unfound = Run({"-r", "data.pod", "--names-from", "names.txt"});
  EXPECT_EQ(unfound.status, 1);
  EXPECT_TRUE(unfound.out.ends_with(
      Lines({"Not found in the archive: none.txt", "Nothing was written."})));
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
  EXPECT_EQ(Run({"-r", "data.pod", "--names-from"}).status, 2);

  // Not carried: a name B holds twice, a folder entry, a name export
  // refuses; and against a folder there is no mod.
  WriteFile(dir / "odd.pod", fixture::MakeArchive({{"twice.txt", "1"},
                                                   {"twice.txt", "2"},
                                                   {"dir/", ""},
                                                   {"bad?.txt", "x"},
                                                   {"readme.txt", "hello"}}));
  // readme.txt equals data.pod's, so it needs no carrying. Status 2 instead of 1 tells that the
  // mod is incomplete.
  const Result odd = Run({"-d", "data.pod", "odd.pod", "--extract", "oddmod"});
  EXPECT_EQ(odd.status, 2);
  // The text after "bad?.txt: " is left open, so the wording of the reason may change without
  // breaking this test.
  for (const std::string& line :
       {std::string("Not carried: twice.txt: the archive holds its name more than once"),
        std::string("Not carried: dir/: a folder entry"), std::string("Not carried: bad?.txt: ")})
    EXPECT_NE(odd.err.find(line), std::string::npos) << line << "\n" << odd.err;
  // Neither copy is written, since one file could not stand for both entries.
  EXPECT_FALSE(fs::exists(dir / "oddmod/twice.txt"));
  // mymod is the folder extracted earlier in this test.
  const Result from_folder = Run({"-d", "data.pod", "mymod", "--extract", "x"});
  EXPECT_EQ(from_folder.status, 2);
  EXPECT_NE(from_folder.out.find("is a folder"), std::string::npos) << from_folder.out;
}
