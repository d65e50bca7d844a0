// Archives made to hurt: each is exported and imported, and each run must end
// with its exact lines and exit status 0, leave the source byte-identical and
// write nothing outside its folder. Also faults of the disk around the
// program, and a loop that damages the bundled sample at random.
#include <zlib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include <sstream>

#include "ToolRun.h"

using namespace e2e;
using fixture::GetUInt32;
using fixture::MakeArchive;
using fixture::PutUInt32;
using fixture::PutUInt64;
using fixture::TocRecordAt;

namespace {

// Keeps an archive that failed a check, for a closer look, in the build
// folder: build/<preset>/failed-archives/damaged-<label>.pod.
void KeepFailed(const std::string& label, const std::string& archive) {
  const fs::path folder = POD_FAILED_ARCHIVES;
  fs::create_directories(folder);
  WriteFile((folder / ("damaged-" + label + ".pod")).string(), archive);
}

// A header of an archive: FileCount, TocOffset and NamesSize, the rest zero.
std::string Header(uint32_t count, uint32_t toc, uint32_t names_size) {
  std::string header = "POD6" + std::string(124, '\0');
  PutUInt32(header, 4, count);
  PutUInt32(header, 12, toc);
  PutUInt32(header, 16, names_size);
  return header;
}

std::string Record(uint32_t name_offset, uint32_t stored_size, uint32_t data_offset,
                   uint32_t size, uint64_t compression = 0) {
  std::string record(24, '\0');
  PutUInt32(record, 0, name_offset);
  PutUInt32(record, 4, stored_size);
  PutUInt32(record, 8, data_offset);
  PutUInt32(record, 12, size);
  PutUInt64(record, 16, compression);
  return record;
}

// Sets one 32-bit field of entry i's TOC record (0 name offset, 4 stored
// size, 8 data offset, 12 size) in an archive made by MakeArchive.
std::string WithField(std::string archive, size_t i, size_t field, uint32_t value) {
  PutUInt32(archive, TocRecordAt(archive, i) + field, value);
  return archive;
}

// An archive of one compressed entry whose stored bytes are given as they are.
std::string OneStream(const std::string& name, const std::string& stream, uint32_t size) {
  std::string archive = MakeArchive({{name, stream}});
  PutUInt32(archive, TocRecordAt(archive, 0) + 12, size);
  PutUInt64(archive, TocRecordAt(archive, 0) + 16, 8);  // zlib
  return archive;
}

std::string DeflateWithDictionary(const std::string& data,
                                  const std::string& dictionary) {
  z_stream zs{};
  deflateInit(&zs, 9);
  deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                       static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What zlib inflates from a stream until it ends or stops with an error.
std::string InflateAsFarAsItGoes(const std::string& stream) {
  z_stream zs{};
  inflateInit(&zs);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buffer[4096];
  int code = Z_OK;
  while (code == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    code = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line + std::to_string(i) + "\n";
  return text;
}

class HostileArchives : public Tool {
 protected:
  // Everything in the test folder but the program's own.
  std::set<std::string> Contents() const {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(Path())) {
      const std::string name = fs::relative(item.path(), Path()).generic_string();
      if (!name.starts_with("bin")) names.insert(name);
    }
    return names;
  }

  // The lines of an export of data.pod into "out" or an import from "mods".
  static std::string Heading(bool exporting, uint32_t count) {
    return exporting ? ExportHead("data.pod", "out", count)
                     : ImportHead("mods", "data.pod", count);
  }
  static std::string Line(bool exporting, uint32_t i, uint32_t count,
                          const std::string& name) {
    return Lines({std::string(exporting ? "Exporting " : "Importing ") +
                  std::to_string(i) + "|" + std::to_string(count) + " - " + name});
  }

  // The commands each damaged archive goes through: -e and -i, and in turn
  // the commands added beside them.
  static const std::vector<std::vector<std::string>>& Commands() {
    static const std::vector<std::vector<std::string>> commands = {
        {"-e", "data.pod", "out"},
        {"-i", "data.pod", "mods"},
        {"-l", "data.pod"},
        {"-t", "data.pod"},
        {"-x", "data.pod", "out", "**", "a.txt"},
        {"-n", "data.pod", "mods"},
        {"-a", "data.pod", "mods"},
        {"-p", "data.pod", "**"},
        {"-l", "data.pod", "--json"},
        {"-t", "data.pod", "--json"},
        {"-n", "data.pod", "mods", "--json"},
        {"-r", "data.pod", "**"},
        {"-l", "data.pod", "--sha256"},
        {"-d", "data.pod", "data.pod"},
        {"-m", "data.pod", "mods", "mods"},
        {"-d", "data.pod", "data.pod", "--json"},
    };
    return commands;
  }

  // Runs one command on the archive: it must end normally or with an
  // "ERROR: " line, with its exit status, leaving the source unchanged and
  // nothing beside its folders (nothing at all for -l, -t, -n and -p), and
  // a whole JSON document for --json, which names the error if one ended it. A
  // failure keeps the archive in the build folder (KeepFailed).
  void Check(const std::string& archive, const std::vector<std::string>& command,
             const std::string& label) {
    WriteFile(dir / "data.pod", archive);
    fs::create_directories(dir / "mods");
    WriteFile(dir / "mods/new.txt", "a file no entry has");
    const Result result = Run(command);
    // Where standard output carries data, the lines are on standard error.
    const bool json = command.back() == "--json";
    // -p and --sha256 write content (or its hash) as they go.
    const bool streamed = command[0] == "-p" || command.back() == "--sha256";
    const bool data = json || streamed;
    const std::string& out = data ? result.err : result.out;
    const std::string eol = Eol();
    const size_t last = out.rfind(eol, out.size() >= 3 ? out.size() - 3 : 0);
    const std::string last_line =
        out.substr(last == std::string::npos ? 0 : last + eol.size());
    const bool ended =
        out.ends_with(kDone) || last_line.starts_with("ERROR: ") ||
        out.ends_with(Lines({"This is not a valid POD file. Aborting..."}) + kUsage) ||
        last_line.ends_with(" stored bytes." + eol) ||
        last_line.ends_with(" entries are intact." + eol) ||
        last_line.ends_with(" entries are damaged." + eol) ||
        last_line.ends_with(" keep their bytes." + eol) ||
        last_line == "Nothing was written." + eol ||
        last_line.ends_with(" entries are the same." + eol) ||
        last_line.starts_with("This is not a valid POD file: ") ||
        (streamed && !last_line.starts_with("ERROR: ") &&
         (result.status == 0 || out.find("Warning: ") != std::string::npos ||
          out.find("Not found in the archive: ") != std::string::npos));
    // The document is whole whatever ended the command, an error included,
    // which it then gives.
    bool whole = !json || nlohmann::json::accept(result.out);
    if (json && whole && last_line.starts_with("ERROR: ")) {
      const nlohmann::json document = nlohmann::json::parse(result.out);
      whole = document.contains("error") &&
              document["error"] == last_line.substr(7, last_line.size() - 7 - eol.size());
    }
    // Standard error: only -i's and -a's summary, and -i's warnings.
    bool err_ok = true;
    for (size_t at = 0; !data && at < result.err.size();) {
      const size_t end = result.err.find('\n', at);
      const std::string line = result.err.substr(at, end - at);
      err_ok &= line.starts_with("Replaced ") || line.starts_with("Removed ") ||
                line.starts_with("Warning: ");
      at = end == std::string::npos ? result.err.size() : end + 1;
    }
    const bool original = command[0] == "-e" || command[0] == "-i";
    // -d ends with 2 on trouble, which a damaged archive is.
    const bool status = original             ? result.status == 0
                        : command[0] == "-d" ? result.status <= 2
                                             : result.status <= 1;
    const bool writes = command[0] == "-e" || command[0] == "-i" || command[0] == "-x" ||
                        command[0] == "-a" || command[0] == "-r" || command[0] == "-m";
    bool nothing_beside = true;
    for (const auto& item : fs::directory_iterator(Path())) {
      const std::string name = item.path().filename().string();
      nothing_beside &= name == "bin" || name == "data.pod" || name == "mods" ||
                        (writes && (name == "data.pod.NEW" || name == "out"));
    }
    const bool unchanged = ReadFile(dir / "data.pod") == archive;
    // Whatever the header claims, memory stays bounded (a figure of the
    // native program's own, without the sanitizers).
    bool bounded = true;
#ifndef POD_SANITIZED
    bounded = !TheTarget().runner.empty() || result.max_rss_kib < (64 << 10);
#endif
    if (!status || !ended || !whole || !err_ok || !unchanged || !nothing_beside ||
        !bounded) {
      KeepFailed(label, archive);
      ADD_FAILURE() << label << " " << command[0] << ": status " << result.status
                    << ", whole " << whole << ", unchanged " << unchanged
                    << ", nothing beside " << nothing_beside << ", peak "
                    << result.max_rss_kib << " KiB\n"
                    << out << result.err;
    }
    fs::remove_all(dir / "out");
    fs::remove(dir / "data.pod.NEW");
  }

  // The system's text for a file or folder the user may not write.
  static std::string Denied() {
    return OnWindows() ? "Access denied" : "Permission denied";
  }
};

// One hostile archive: what its export and its import print after the
// banner, and the files the export leaves in "out" with their contents.
struct Case {
  std::string what;
  std::string archive;
  std::string exported;
  std::vector<std::pair<std::string, std::string>> files;
  std::string imported;
  std::string warning = "";  // export's, on standard error
};

TEST_F(HostileArchives, EachEndsWithItsLinesAndLosesNothing) {
  const std::string done = kDone;
  auto head = [](bool exporting, uint32_t count = 1) {
    return Heading(exporting, count);
  };
  auto line = [](bool exporting, const std::string& name, uint32_t i = 1,
                 uint32_t n = 1) { return Line(exporting, i, n, name); };
  auto error = [](const std::string& text) { return Lines({"ERROR: " + text}); };
  // Cases whose entry fails the same way in both commands.
  auto both = [&](const std::string& name, const std::string& text) {
    return std::pair{head(true) + line(true, name) + error(text),
                     head(false) + line(false, name) + error(text)};
  };
  const std::string read_error = "Stream read error";
  std::vector<Case> cases;
  auto add = [&](std::string what, std::string archive,
                 std::pair<std::string, std::string> lines,
                 std::vector<std::pair<std::string, std::string>> files = {}) {
    cases.push_back({std::move(what), std::move(archive), std::move(lines.first),
                     std::move(files), std::move(lines.second)});
  };
  auto fine = [&](const std::vector<std::string>& names) {
    std::pair<std::string, std::string> lines;
    const auto n = static_cast<uint32_t>(names.size());
    lines.first = head(true, n);
    lines.second = head(false, n);
    for (uint32_t i = 0; i < n; ++i) {
      lines.first += line(true, names[i], i + 1, n);
      lines.second += line(false, names[i], i + 1, n);
    }
    lines.first += done;
    lines.second += done;
    return lines;
  };

  // An import that stops at the last of names, whose name lies partly
  // outside the names table: the new archive, which carries the table, would
  // give it another name. The export takes the name as it reads.
  auto renamed = [&](const std::vector<std::string>& names) {
    std::pair<std::string, std::string> lines = fine(names);
    const auto n = static_cast<uint32_t>(names.size());
    lines.second = head(false, n);
    for (uint32_t i = 0; i < n; ++i) lines.second += line(false, names[i], i + 1, n);
    lines.second += error("The name of entry " + std::to_string(n) +
                          " lies partly outside the names table: a new archive would "
                          "change it, so none is written");
    return lines;
  };

  // --- The layout: tables where they should not be.
  {
    std::string a = Header(1, 20, 8);
    a.replace(20, 24, Record(0, 5, 128, 5));
    a.replace(44, 8, std::string("hdr.txt\0", 8));
    add("the TOC and the names inside the header", a + "hello", fine({"hdr.txt"}),
        {{"hdr.txt", "hello"}});
  }
  {
    std::string a = MakeArchive({{"a.txt", "abc"}});
    a.replace(20, 9, std::string("head.txt\0", 9));
    const uint32_t names = GetUInt32(a, 12) + 24;
    add("a name offset that wraps back into the header", WithField(a, 0, 0, 20 - names),
        renamed({"head.txt"}), {{"head.txt", "abc"}});
  }
  {
    std::string a =
        MakeArchive({{"a.txt", "shared"}, {"b.txt", "other!"}, {"toc.bin", ""}});
    const uint32_t toc = GetUInt32(a, 12);
    a = WithField(a, 1, 8, GetUInt32(a, TocRecordAt(a, 0) + 8));
    a = WithField(WithField(a, 2, 8, toc), 2, 4, 3 * 24);
    add("entries sharing bytes, and one made of the TOC", a,
        fine({"a.txt", "b.txt", "toc.bin"}),
        {{"a.txt", "shared"}, {"b.txt", "shared"}, {"toc.bin", a.substr(toc, 72)}});
  }
  {
    std::string a = MakeArchive({{"a.txt", "x"}, {"last.txt", "y"}});
    a.pop_back();  // the last name's terminating zero
    PutUInt32(a, 16, GetUInt32(a, 16) - 1);
    add("a name that runs to the end of the file", a, renamed({"a.txt", "last.txt"}),
        {{"a.txt", "x"}, {"last.txt", "y"}});
    PutUInt32(a, 16, GetUInt32(a, 16) - 3);
    a += '\0';
    add("a names table a few bytes short", a, renamed({"a.txt", "last.txt"}),
        {{"a.txt", "x"}, {"last.txt", "y"}});
  }
  add("a name offset past the end of the file is an empty name",
      WithField(MakeArchive({{"a.txt", "x"}}), 0, 0, 0x7FFFFFFF),
      {head(true) + line(true, "") +
           error("Cannot create file \"" + Shown(Path() + "/out/") + "\". " +
                 Sys(SysText::kIsDirectory)),
       renamed({""}).second});

  // --- Offsets and sizes the file cannot back.
  add("a data offset of 2^31", WithField(MakeArchive({{"a.txt", "x"}}), 0, 8, 0x80000000),
      both("a.txt", read_error));
  add("a byte at offset 2^32 - 1",
      WithField(WithField(MakeArchive({{"a.txt", "x"}}), 0, 8, 0xFFFFFFFF), 0, 4, 1),
      both("a.txt", read_error));
  add("a stored size of 2^32 - 1",
      WithField(MakeArchive({{"a.txt", "x"}}), 0, 4, 0xFFFFFFFF),
      both("a.txt", read_error));
  {
    std::string a = MakeArchive({{"a.txt", "x"}});
    PutUInt32(a, 12, 0xFFFFFFFF);
    add("a TOC offset of 2^32 - 1", a,
        {head(true) + error(read_error), head(false) + error(read_error)});
  }
  {
    std::string a = MakeArchive({{"a.txt", "x"}});
    PutUInt32(a, 16, 0xFFFFFFFF);
    add("a names size of 2^32 - 1 (only an import copies the table)", a,
        {fine({"a.txt"}).first, head(false) + line(false, "a.txt") + error(read_error)},
        {{"a.txt", "x"}});
  }
  {
    // The names table then starts 24 bytes before the TOC: the first name
    // offset reaches past the TOC to the name, outside the table (an import
    // refuses it); the second record is cut short.
    std::string a = WithField(MakeArchive({{"a.txt", "abc"}}), 0, 0, 48);
    PutUInt32(a, 4, 0xFFFFFFFF);
    const std::string first = " 1|4294967295 - a.txt";
    add("a FileCount of 2^32 - 1", a,
        {head(true, 0xFFFFFFFF) + Lines({"Exporting" + first}) + error(read_error),
         head(false, 0xFFFFFFFF) + Lines({"Importing" + first}) +
             error("The name of entry 1 lies partly outside the names table: a new "
                   "archive would change it, so none is written")},
        {{"a.txt", "abc"}});
  }

  // --- Names.
  {
    // Read and printed once per entry, such a name would make a few
    // megabytes of archive into hours of work.
    std::string a = Header(1000, 128, 5000);
    for (int i = 0; i < 1000; ++i) a += Record(0, 0, 0, 0);
    const std::string too_long = error("An entry name is longer than 4096 bytes");
    add("a name longer than any path, without its zero, for every entry",
        a + std::string(5000, 'a'),
        {head(true, 1000) + too_long, head(false, 1000) + too_long});
  }
  for (const std::string name : {"/abs.txt",
                                 "\\abs.txt",
                                 "..",
                                 "../x.txt",
                                 "a/..",
                                 "a/../x.txt",
                                 "a/b/../../../x.txt",
                                 "a\\..\\..\\x.txt",
                                 "a/..\\..\\x.txt",
                                 "c:x.txt",
                                 "C:\\x.txt",
                                 "a/b:c.txt",
                                 "a/ .. /x.txt",
                                 "a/.. /x.txt",
                                 "a/.../x.txt",
                                 "a/. ./x.txt",
                                 "CON",
                                 "con.txt",
                                 "a/NUL.tar.gz",
                                 "Aux.",
                                 "com1.dds",
                                 "LPT9 .txt",
                                 "a/prn",
                                 "COM\xC2\xB9.txt"}) {
    add("the name " + name, MakeArchive({{name, "x"}}),
        {head(true) + line(true, name) +
             error("The entry name \"" + name + "\" leads outside the folder"),
         fine({name}).second});
  }
  add("both separators, empty and dot components stay inside",
      MakeArchive({{"a\\b/c.txt", "1"},
                   {"d//e.txt", "2"},
                   {"./f/./g.txt", "3"},
                   {"h/..i/.j.txt", "4"}}),
      fine({"a\\b/c.txt", "d//e.txt", "./f/./g.txt", "h/..i/.j.txt"}),
      {{"a/b/c.txt", "1"}, {"d/e.txt", "2"}, {"f/g.txt", "3"}, {"h/..i/.j.txt", "4"}});
  add("names that differ only in case",
      MakeArchive({{"Same.txt", "first"}, {"same.TXT", "second"}}),
      fine({"Same.txt", "same.TXT"}),
      OnWindows()
          ? std::vector<std::pair<std::string, std::string>>{{"Same.txt", "second"}}
          : std::vector<std::pair<std::string, std::string>>{{"Same.txt", "first"},
                                                             {"same.TXT", "second"}});

  // --- zlib streams.
  const std::string text = Repeat("some text to compress ", 2000);
  const std::string stream = fixture::Deflate(text);
  // A stream cut short gives what it holds, as a stream without its final
  // checksum does: some tools write those.
  const std::string half = stream.substr(0, stream.size() / 2);
  ASSERT_GT(InflateAsFarAsItGoes(half).size(), 1000u);
  add("a truncated stream gives what it holds",
      OneStream("z.txt", half, static_cast<uint32_t>(text.size())), fine({"z.txt"}),
      {{"z.txt", InflateAsFarAsItGoes(half)}});
  cases.back().warning = "the stream is cut short";
  add("bytes after the end of a stream are ignored",
      OneStream("z.txt", stream + "trailing bytes", static_cast<uint32_t>(text.size())),
      fine({"z.txt"}), {{"z.txt", text}});
  add("a stream that needs a preset dictionary",
      OneStream("z.txt", DeflateWithDictionary(text, "some text"),
                static_cast<uint32_t>(text.size())),
      {head(true) + line(true, "z.txt") + error("need dictionary"),
       fine({"z.txt"}).second},
      {{"z.txt", ""}});
  add("a Size far below what the stream holds", OneStream("z.txt", stream, 10),
      fine({"z.txt"}), {{"z.txt", text}});
  cases.back().warning = "inflates to " + std::to_string(text.size()) + " bytes, not 10";
  add("a Size of 2^32 - 1 for a small stream",
      OneStream("z.txt", fixture::Deflate("small"), 0xFFFFFFFF), fine({"z.txt"}),
      {{"z.txt", "small"}});
  cases.back().warning = "inflates to 5 bytes, not 4294967295";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "data.pod", c.archive);
    fs::remove_all(dir / "out");
    fs::remove(dir / "data.pod.NEW");

    const Result exported = Run({"-e", "data.pod", "out"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, c.exported);
    EXPECT_EQ(exported.err,
              c.warning.empty() ? "" : Lines({"Warning: 1|1 - z.txt: " + c.warning}));
    std::set<std::string> expected = {"data.pod"};
    if (fs::exists(dir / "out")) expected.insert("out");
    for (const auto& [name, content] : c.files) {
      const std::string written = ReadFile(dir / "out/" + name);
      EXPECT_TRUE(written == content) << name << ": " << written.size() << " bytes, "
                                      << content.size() << " expected";
      for (fs::path p = "out/" + name; p != "out"; p = p.parent_path())
        expected.insert(p.generic_string());
    }
    EXPECT_EQ(Contents(), expected);

    const Result imported = Run({"-i", "data.pod", "mods"});
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.out, c.imported);
    // No folder: the warning, and the summary when the .NEW was written.
    const std::string warning =
        Lines({"Warning: the folder \"mods\" does not exist: no entry is replaced."});
    EXPECT_TRUE(imported.err.starts_with(warning)) << imported.err;
    EXPECT_EQ(
        imported.err.find("Replaced 0, kept 0 unchanged, copied ") == warning.size(),
        c.imported.ends_with(done))
        << imported.err;
    // The .NEW appears only when complete.
    if (c.imported.ends_with(done)) expected.insert("data.pod.NEW");
    EXPECT_EQ(Contents(), expected);
    EXPECT_EQ(ReadFile(dir / "data.pod"), c.archive);

    // The commands added beside them end as cleanly.
    fs::remove_all(dir / "out");
    fs::remove(dir / "data.pod.NEW");
    for (size_t k = 2; k < Commands().size(); ++k)
      Check(c.archive, Commands()[k], c.what);
    fs::remove_all(dir / "mods");
  }
}

// Links already in the export folder (a mod unpacked from a tar or zip can
// carry them): an entry's file replaces a link and never writes through it,
// and a folder below the export folder that is a link ends the run.
TEST_F(HostileArchives, LinksInTheFolderAreNeverWrittenThrough) {
  struct LinkCase {
    const char* what;
    std::function<void()> make;  // what is in the folder before the export
    std::string entry;
    std::string folder;
    std::string linked;  // the folder link that ends the run; "": none
  };
  const LinkCase cases[] = {
      {"a link to a file outside",
       [&] { fs::create_symlink("../outside/file.txt", dir / "out/x.txt"); }, "x.txt",
       "out", ""},
      {"a dangling link",
       [&] { fs::create_symlink("../outside/made.txt", dir / "out/x.txt"); }, "x.txt",
       "out", ""},
      {"a hard link to a file outside",
       [&] { fs::create_hard_link(dir / "outside/file.txt", dir / "out/x.txt"); },
       "x.txt", "out", ""},
      {"a folder that is a link",
       [&] { fs::create_symlink("../outside", dir / "out/a"); }, "a/y.txt", "out",
       "out/a"},
      {"a deeper folder that is a link",
       [&] {
         fs::create_directory(dir / "out/a");
         fs::create_symlink("../../outside", dir / "out/a/b");
       },
       "a/b/c.txt", "out", "out/a/b"},
      {"the chosen folder itself may be a link",
       [&] { fs::create_symlink("out", dir / "chosen"); }, "a/z.txt", "chosen", ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "chosen");
    fs::remove_all(dir / "outside");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside/file.txt", "keep");
    c.make();
    WriteFile(dir / "data.pod", MakeArchive({{c.entry, "new"}}));
    const Result result = Run({"-e", "data.pod", c.folder});
    const std::string lines =
        ExportHead("data.pod", c.folder, 1) + Progress("Exporting", {c.entry}, 1);
    if (c.linked.empty()) {
      EXPECT_EQ(result.out, lines + kDone);
      const std::string written = dir / (c.folder + "/" + c.entry);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
      EXPECT_EQ(ReadFile(written), "new");
    } else {
      EXPECT_EQ(result.out,
                lines + Lines({"ERROR: The folder \"" + Shown(dir / c.linked) +
                               "\" is a link: nothing is written through it"}));
    }
    std::set<std::string> outside;
    for (const auto& item : fs::recursive_directory_iterator(dir / "outside"))
      outside.insert(item.path().filename().string());
    EXPECT_EQ(outside, std::set<std::string>{"file.txt"});
    EXPECT_EQ(ReadFile(dir / "outside/file.txt"), "keep");
  }
}

// Another process swaps a folder of the export for a link to a folder
// outside while the export runs (held up by a full pipe on its standard
// output, which makes the moment certain). The Linux program goes on in the
// folder it opened, never through the link; the Windows program holds the
// folders it writes in so that they cannot be moved at all (Wine enforces
// that between Windows programs: a small Windows program tries the move).
TEST_F(HostileArchives, AFolderSwappedForALinkDuringAnExportIsNotFollowed) {
  const std::string mover = Env("POD_MOVE_FOLDER");
  if (OnWindows() && mover.empty()) GTEST_SKIP() << "needs the folder-moving helper";
  std::vector<fixture::Entry> entries;
  for (int i = 0; i < 400; ++i)
    entries.push_back({"sub/" + std::string(200, 'n') + std::to_string(i) + ".txt", "x"});
  WriteFile(dir / "data.pod", MakeArchive(entries));
  fs::create_directories(dir / "outside");
  // Runs argv in the test folder, its standard output into out_fd.
  auto spawn = [&](const std::string& program, const std::vector<std::string>& arguments,
                   int out_fd) {
    std::vector<std::string> all = Words(program, arguments);
    std::vector<char*> argv;
    for (auto& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(out_fd, 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = spawn(program_, {"-e", "data.pod", "out"}, out[1]);
  close(out[1]);
  // The pipe holds 64 KiB: the export stops with a few hundred lines out.
  for (int i = 0; i < 1000 && !fs::exists(dir / "out/sub"); ++i) usleep(10000);
  usleep(OnWindows() ? 2000000 : 300000);
  bool moved = true;
  if (OnWindows()) {
    const int null = open("/dev/null", O_WRONLY);
    const pid_t move =
        spawn(mover, {Shown(dir / "out/sub"), Shown(dir / "out/moved")}, null);
    close(null);
    int status = 0;
    waitpid(move, &status, 0);
    moved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    fs::rename(dir / "out/sub", dir / "out/moved");
  }
  if (moved) fs::create_directory_symlink("../outside", dir / "out/sub");
  char buffer[4096];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(moved, !OnWindows());
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  const fs::path written = dir / (moved ? "out/moved" : "out/sub");
  EXPECT_EQ(std::distance(fs::directory_iterator(written), fs::directory_iterator()),
            400);
}

// A stream of zeros inflates about a thousand times over: the export writes it
// all, as the entry holds it, without holding it in memory.
TEST_F(HostileArchives, AZlibBombIsExportedInFullWithinBoundedMemory) {
  constexpr size_t kSize = size_t{256} << 20;
  const std::string archive =
      OneStream("bomb.bin", fixture::Deflate(std::string(kSize, '\0')), 1024);
  ASSERT_LT(archive.size(), 300u << 10);
  WriteFile(dir / "data.pod", archive);
  const Result result = Run({"-e", "data.pod", "out"});
  EXPECT_EQ(result.out, Heading(true, 1) + Line(true, 1, 1, "bomb.bin") + kDone);
  EXPECT_EQ(fs::file_size(dir / "out/bomb.bin"), kSize);
  // Under a runner or the sanitizers the figure is not the program's own.
#ifndef POD_SANITIZED
  if (TheTarget().runner.empty()) {
    EXPECT_LT(result.max_rss_kib, 96 << 10);
  }
#endif
}

// 100,000 entries that share one name of almost 4 KiB, each pointing at 16
// bytes of its own: a 4 MB archive whose names and progress lines add up to
// 400 MB. Memory stays bounded all the same, on export and on import (where
// the unchanged entries make one long copy).
TEST_F(HostileArchives, ManyEntriesSharingALongNameNeedBoundedMemory) {
  // A figure of the program's own, and a path longer than Windows takes.
  if (!TheTarget().runner.empty()) GTEST_SKIP() << "the native program only";
  constexpr uint32_t kCount = 100000;
  std::string name;
  for (int i = 0; i < 15; ++i) name += std::string(240, static_cast<char>('a' + i)) + "/";
  name += "shared.bin";
  std::string archive =
      Header(kCount, 128 + 16 * kCount, static_cast<uint32_t>(name.size() + 1));
  archive += std::string(16 * kCount, 'x');
  for (uint32_t i = 0; i < kCount; ++i) archive += Record(0, 16, 128 + 16 * i, 16);
  archive += name + '\0';
  WriteFile(dir / "data.pod", archive);

  for (const bool exporting : {true, false}) {
    const Result result =
        exporting ? Run({"-e", "data.pod", "out"}) : Run({"-i", "data.pod", "mods"});
    EXPECT_TRUE(result.out.starts_with(Heading(exporting, kCount) +
                                       Line(exporting, 1, kCount, name)));
    EXPECT_TRUE(result.out.ends_with(Line(exporting, kCount, kCount, name) + kDone));
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4 + kCount + 2);
#ifndef POD_SANITIZED
    EXPECT_LT(result.max_rss_kib, 64 << 10);
#endif
  }
  EXPECT_EQ(ReadFile(dir / "data.pod.NEW"), archive);
}

// A sparse file of the given size holding bytes at the given offsets.
void WriteSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& parts) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [at, bytes] : parts) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

// Size and modification time: enough to see that a 4 GiB file was not touched.
std::pair<uint64_t, int64_t> Stamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_size),
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

TEST_F(HostileArchives, OffsetsUpTo4GiBWorkAndAnImportPastItIsRefused) {
  // Two entries at the very end of a file of 4 GiB - 1 bytes.
  const std::string names = std::string("end.bin\0last.bin\0", 17);
  WriteSparse(dir / "data.pod", 0xFFFFFFFF,
              {{0, Header(2, 128, 17)},
               {128, Record(0, 14, 0xFFFFFFF0, 14) + Record(8, 1, 0xFFFFFFFE, 1) + names},
               {0xFFFFFFF0, "fourteen bytes!"}});
  const auto before = Stamp(dir / "data.pod");
  EXPECT_EQ(Run({"-e", "data.pod", "out"}).out, Heading(true, 2) +
                                                    Line(true, 1, 2, "end.bin") +
                                                    Line(true, 2, 2, "last.bin") + kDone);
  EXPECT_EQ(ReadFile(dir / "out/end.bin"), "fourteen bytes");
  EXPECT_EQ(ReadFile(dir / "out/last.bin"), "!");
  EXPECT_EQ(Run({"-i", "data.pod", "mods"}).out,
            Heading(false, 2) + Line(false, 1, 2, "end.bin") +
                Line(false, 2, 2, "last.bin") + kDone);
  const fixture::Archive rebuilt = fixture::ParseArchive(ReadFile(dir / "data.pod.NEW"));
  ASSERT_EQ(rebuilt.toc.size(), 2u);
  EXPECT_EQ(rebuilt.toc[0].data_offset, 128u);
  EXPECT_EQ(rebuilt.toc[1].data_offset, 144u);
  EXPECT_EQ(Stamp(dir / "data.pod"), before);

  // One entry of 4 GiB - 64 bytes: laid out anew after the 128-byte header,
  // it would end past 4 GiB. Nothing of it is copied.
  WriteSparse(dir / "data.pod", uint64_t{1} << 32,
              {{0, Header(1, 128, 8)},
               {128, Record(0, 0xFFFFFFC0, 0x20, 0xFFFFFFC0) + "big.bin" + '\0'}});
  const auto big = Stamp(dir / "data.pod");
  EXPECT_EQ(
      Run({"-i", "data.pod", "mods"}).out,
      Heading(false, 1) + Line(false, 1, 1, "big.bin") +
          Lines(
              {"ERROR: The new archive would exceed the 4 GiB limit of the POD format"}));
  // The .NEW of the import before stays as it was.
  EXPECT_EQ(fixture::ParseArchive(ReadFile(dir / "data.pod.NEW")).toc.size(), 2u);
  EXPECT_EQ(Stamp(dir / "data.pod"), big);
}

// An archive whose export and import both outgrow a small disk.
std::string ArchiveForASmallDisk() {
  return MakeArchive({{"a.txt", Repeat("small ", 100)},
                      {"noise.bin", fixture::Noise(100 << 10)},
                      {"text.txt", Repeat("compressed text ", 20000), true},
                      {"c.txt", "c"}});
}

// Writes past a limit fail as on a full disk (the file-size limit, which
// the program itself must not die of): the run ends with its error line, and
// no file is left cut short under its name, nor any temporary.
TEST_F(HostileArchives, AFullDiskEndsTheRunWithItsErrorLine) {
  const std::string archive = ArchiveForASmallDisk();
  WriteFile(dir / "data.pod", archive);
  const RunLimits small_disk{64 << 10, false};
  const std::string failed = Lines({"ERROR: Stream write error"});
  Run({"-h", "a", "b"});  // under Wine: the server is started here, unlimited

  // An earlier export's file in the way is gone, not replaced by a part.
  fs::create_directories(dir / "out");
  WriteFile(dir / "out/noise.bin", "an earlier export");
  Result result = Run({"-e", "data.pod", "out"}, small_disk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Heading(true, 4) + Line(true, 1, 4, "a.txt") +
                            Line(true, 2, 4, "noise.bin") + failed);
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), Repeat("small ", 100));
  EXPECT_FALSE(fs::exists(dir / "out/noise.bin"));

  // The text entry alone inflates past the limit.
  WriteFile(
      dir / "text.pod",
      fixture::MakeArchive({{"text.txt", Repeat("compressed text ", 20000), true}}));
  result = Run({"-e", "text.pod", "out"}, small_disk);
  EXPECT_EQ(result.out, ExportHead("text.pod", "out", 1) +
                            Progress("Exporting", {"text.txt"}, 1) + failed);
  EXPECT_FALSE(fs::exists(dir / "out/text.txt"));

  result = Run({"-x", "data.pod", "out", "noise.bin"}, small_disk);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, Heading(true, 4) + Line(true, 2, 4, "noise.bin") + failed);
  EXPECT_FALSE(fs::exists(dir / "out/noise.bin"));

  result = Run({"-i", "data.pod", "mods"}, small_disk);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Heading(false, 4) + Line(false, 1, 4, "a.txt") +
                            Line(false, 2, 4, "noise.bin") + failed);
  fs::create_directories(dir / "mods");
  WriteFile(dir / "mods/big.bin", fixture::Noise(100 << 10));
  result = Run({"-a", "data.pod", "mods"}, small_disk);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with(failed)) << result.out;
  EXPECT_EQ(Contents(), (std::set<std::string>{"data.pod", "mods", "mods/big.bin", "out",
                                               "out/a.txt", "text.pod"}));
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
}

TEST_F(HostileArchives, ReadOnlyFoldersEndTheRunWithItsErrorLine) {
  const std::string archive = MakeArchive({{"a.txt", "abc"}});
  fs::create_directories(dir / "ro");
  WriteFile(dir / "ro/data.pod", archive);
  fs::create_directories(dir / "out");
  fs::permissions(
      dir / "out",
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  fs::permissions(
      dir / "ro",
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  const RunLimits read_only{0, true};
  const std::string source = OnWindows() ? "ro\\data.pod" : "ro/data.pod";
  // Wine's server opens the files for its programs: one without the override
  // is started for these runs, and stopped after them.
  auto restart_wine_server = [] {
    if (OnWindows()) {
      EXPECT_EQ(std::system("wineserver -k 2>/dev/null; wineserver -w"), 0);
    }
  };
  restart_wine_server();
  Result result = Run({"-e", source, "out"}, read_only);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Heading(true, 1) + Line(true, 1, 1, "a.txt") +
                            Lines({"ERROR: Cannot create file \"" +
                                   Shown(dir / "out/a.txt") + "\". " + Denied()}));
  result = Run({"-i", source, "mods"}, read_only);
  restart_wine_server();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Heading(false, 1) +
                            Lines({"ERROR: Cannot create file \"" +
                                   Shown(dir / "ro/data.pod.NEW") + "\". " + Denied()}));
  EXPECT_EQ(ReadFile(dir / "ro/data.pod"), archive);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  fs::permissions(dir / "out", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(dir / "ro", fs::perms::owner_all, fs::perm_options::add);
}

// Windows lets a program open a file so that no other may: the archive is
// then refused as it is opened.
TEST_F(HostileArchives, AnArchiveThatAnotherProgramHoldsIsRefused) {
  if (!OnWindows() || Env("POD_HOLD_FILE").empty())
    GTEST_SKIP() << "Windows' share modes only";
  const std::string archive = MakeArchive({{"a.txt", "abc"}});
  WriteFile(dir / "data.pod", archive);
  std::optional<HeldFile> held(std::in_place, dir / "data.pod");
  ASSERT_TRUE(held->Held());

  const std::string refused =
      Lines({"ERROR: Cannot open file \"" + Shown(dir / "data.pod") + "\". " +
             Sys(SysText::kBusy)});
  EXPECT_EQ(Run({"-e", "data.pod", "out"}).out, refused);
  EXPECT_EQ(Run({"-i", "data.pod", "mods"}).out, refused);
  held.reset();
  EXPECT_EQ(ReadFile(dir / "data.pod"), archive);
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));

  // Held as the browse window holds it, letting others read it: the
  // commands that only read the archive run, -e and -i still refuse.
  fs::create_directories(dir / "mods");
  WriteFile(dir / "mods/a.txt", "new");
  WriteFile(dir / "data.pod.NEW", archive);
  held.emplace(dir / "data.pod", true);
  ASSERT_TRUE(held->Held());
  EXPECT_EQ(Run({"-e", "data.pod", "out"}).out, refused);
  EXPECT_EQ(Run({"-i", "data.pod", "mods"}).out, refused);
  const std::vector<std::vector<std::string>> reading = {
      {"-l", "data.pod"},
      {"-t", "data.pod"},
      {"-x", "data.pod", "out", "a.txt"},
      {"-p", "data.pod", "a.txt"},
      {"-n", "data.pod", "mods"},
      {"-d", "data.pod", "data.pod"},
      {"-a", "data.pod", "mods", "-o", "added.pod"},
      {"-r", "data.pod", "a.txt", "-o", "removed.pod"},
      {"-m", "data.pod", "mods", "mods", "-o", "layered.pod"},
  };
  for (const auto& command : reading) {
    const Result result = Run(command);
    EXPECT_EQ(result.status, 0) << command[0] << "\n" << result.out << result.err;
  }
  std::optional<HeldFile> held_new(std::in_place, dir / "data.pod.NEW", true);
  ASSERT_TRUE(held_new->Held());
  const Result tested = Run({"-u", "data.pod"});
  EXPECT_NE(tested.out.find("All 1 entries are intact."), std::string::npos) << tested.out;
}

// Damaged archives: whatever the damage, a run ends normally or with an
// "ERROR: " line, exit status 0, the source unchanged and nothing written
// beside the folders of the command.
class DamagedArchives : public HostileArchives {
 protected:
  // Runs one command on the archive; a failure keeps the archive in the
  // build folder for a closer look (KeepFailed).
  // How many times slower a run is than the plain Linux program's, to make
  // fewer runs: under the sanitizers, and under Wine.
  static int Slowness() {
    if (OnWindows()) return 20;
#ifdef POD_SANITIZED
    return 8;
#else
    return 1;
#endif
  }
};

TEST_F(DamagedArchives, CutShortAtEveryLength) {
  const std::string archive = MakeArchive({{"a.txt", "stored"},
                                           {"b/c.txt", Repeat("compressed ", 20), true},
                                           {"d.bin", "0123456789abcdef0"}});
  const size_t step = Slowness() == 1 ? 1 : Slowness() / 2 - 1;
  for (size_t length = 0; length < archive.size(); length += step) {
    const std::string cut = archive.substr(0, length);
    const std::string label = "cut-" + std::to_string(length);
    Check(cut, Commands()[0], label);
    Check(cut, Commands()[1], label);
    Check(cut, Commands()[2 + length % (Commands().size() - 2)], label);
  }
}

TEST_F(DamagedArchives, RandomDamageToTheSample) {
  const std::string sample = ReadFile(std::string(POD_SAMPLES) + "/demo.pod");
  const uint32_t toc = GetUInt32(sample, 12);
  std::mt19937 random(20261215);  // fixed: a failure is found again by its number
  auto below = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const int runs = 2000 / Slowness();
  for (int i = 0; i < runs; ++i) {
    std::string archive = sample;
    switch (below(4)) {
      case 0:  // a few flipped bits anywhere
        for (size_t n = 1 + below(4); n > 0; --n)
          archive[below(archive.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1: {  // a header or TOC field set to a value at an edge
        const uint32_t values[] = {0,
                                   1,
                                   24,
                                   0x7FFFFFFF,
                                   0x80000000,
                                   0xFFFFFFFF,
                                   static_cast<uint32_t>(archive.size()),
                                   static_cast<uint32_t>(archive.size() + 1),
                                   static_cast<uint32_t>(random())};
        const size_t at =
            below(2) ? 4 * below(5) : toc + 4 * below((archive.size() - toc) / 4);
        PutUInt32(archive, at, values[below(std::size(values))]);
        break;
      }
      case 2:  // cut short
        archive.resize(below(archive.size()));
        break;
      default: {  // a run of bytes copied over another place
        const size_t from = below(archive.size()), to = below(archive.size());
        const size_t count =
            std::min({below(64) + 1, archive.size() - from, archive.size() - to});
        archive.replace(to, count, sample.substr(from, count));
      }
    }
    Check(archive, Commands()[i % Commands().size()], "random-" + std::to_string(i));
  }
}

}  // namespace
