// The browse window's model without a window: the tree, the rows, sorting,
// the filter, the changes with their undo, saving read back through the
// reader, extracting, testing, and the preview's reading of content.
#include <gtest/gtest.h>

#include "Browser.h"
#include "ImageFixture.h"
#include "PodWriter.h"
#include "Quenzil.PodArchive.h"
#include "TempDir.h"

using namespace Browser;

namespace {

class BrowserModel : public testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(
        dir / "data.pod",
        fixture::MakeArchive({{"readme.txt", "hello"},
                              {"data\\config.ini", std::string(300, 'c'), true},
                              {"data/levels/one.map", "map one"},
                              {"data\\levels\\two.map", "map two!"},
                              {"Textures/stone.dds", fixture::Noise(64)}}));
    model.Open(dir / "data.pod");
  }
  // The name column of every row.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (size_t row = 0; row < model.RowCount(); ++row)
      names.push_back(model.Cell(row, TColumn::kName));
    return names;
  }
  // The row whose name column shows name.
  size_t Row(const std::string& name) const {
    for (size_t row = 0; row < model.RowCount(); ++row)
      if (model.Cell(row, TColumn::kName) == name) return row;
    ADD_FAILURE() << "no row " << name;
    return 0;
  }
  int Folder(const std::string& path) const {
    for (size_t f = 0; f < model.Folders().size(); ++f)
      if (model.Folders()[f].path == path) return static_cast<int>(f);
    return -1;
  }
  // The entries of an archive: name and content.
  static std::vector<std::pair<std::string, std::string>> Entries(
      const std::string& path) {
    Quenzil::TPodArchive archive(path);
    std::vector<std::pair<std::string, std::string>> entries;
    for (uint32_t i = 0; i < archive.Count(); ++i) {
      const Quenzil::TTOC entry = archive.Entry(i);
      Platform::TMemoryStream content;
      Quenzil::ReadContent(archive, entry, content);
      entries.emplace_back(entry.Name,
                           std::string(reinterpret_cast<const char*>(content.Memory()),
                                       static_cast<size_t>(content.GetSize())));
    }
    return entries;
  }
  void Finish() {
    model.Wait();
    Browser::TOutcome outcome;
    model.Poll(&outcome);
    EXPECT_TRUE(outcome.Done()) << outcome.Text();
  }

  fixture::TempDir dir;
  TModel model;
};

TEST_F(BrowserModel, TheTreeTakesBothSeparatorsAndTheListOneFolder) {
  EXPECT_EQ(model.Title(), "data.pod - Korvalis POD Tool");
  std::vector<std::string> paths;
  for (const TFolder& folder : model.Folders()) paths.push_back(folder.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"", "data", "data/levels", "Textures"}));
  // A tree shows each folder after its parent, siblings as the list sorts names.
  paths.clear();
  for (const int f : model.FoldersInOrder()) paths.push_back(model.Folders()[f].path);
  EXPECT_EQ(paths, (std::vector<std::string>{"", "data", "data/levels", "Textures"}));
  EXPECT_EQ(model.Folders()[0].children.size(), 2u);
  EXPECT_EQ(model.Folders()[Folder("data")].entries, 3u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "Textures", "readme.txt"}));
  model.ShowFolder(Folder("data/levels"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"one.map", "two.map"}));
  EXPECT_EQ(model.StatusText(), "2 of 5 entries shown; 0 selected, 0 bytes");
  model.Select(1, true);
  EXPECT_EQ(model.StatusText(), "2 of 5 entries shown; 1 selected, 8 bytes");
}

// A folder's subfolders are rows before its entries, with their counts and
// sizes; selecting one selects the entries below it; sorting keeps them
// first; a path finds a folder.
TEST_F(BrowserModel, SubfoldersAreRowsToWalkInto) {
  ASSERT_EQ(model.RowCount(), 3u);
  EXPECT_TRUE(model.RowIsFolder(0));
  EXPECT_EQ(model.RowFolder(0), Folder("data"));
  EXPECT_EQ(model.Cell(0, TColumn::kSize), "315 B");
  EXPECT_EQ(model.Cell(0, TColumn::kMethod), "folder");
  EXPECT_EQ(model.Cell(0, TColumn::kStatus), "3 entries");
  EXPECT_FALSE(model.RowIsFolder(2));
  model.SortBy(TColumn::kSize);
  model.SortBy(TColumn::kSize);
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "Textures", "readme.txt"}));

  model.Select(0, true);
  EXPECT_EQ(model.SelectedFolder(), Folder("data"));
  EXPECT_EQ(model.SelectedItem(), TItem::kAdded);
  EXPECT_EQ(model.SelectedItems(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(model.StatusText(), "1 of 5 entries shown; 3 selected, 315 bytes");
  model.Select(2, true);
  EXPECT_EQ(model.SelectedFolder(), -1);
  model.ClearSelection();
  model.Select(2, true);
  EXPECT_EQ(model.SelectedItem(), 0u);

  for (const char* path : {"data/levels", "/data\\levels/", "DATA/LEVELS", "nothing"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(model.FolderAt(path), std::string(path) == "data/levels" ||
                                            std::string(path) == "/data\\levels/"
                                        ? Folder("data/levels")
                                        : -1);
  }
  EXPECT_EQ(model.FolderAt("/"), 0);
  model.ShowFolder(Folder("data/levels"));
  EXPECT_EQ(model.FolderPathText(), "/data/levels");
}

TEST_F(BrowserModel, SortingByAColumnAndAgainReverses) {
  model.SetFilter("**");
  struct TCase {
    TColumn column;
    std::vector<std::string> names;
  };
  const TCase cases[] = {
      // By folder (in order of their paths), then name, without regard to case.
      {TColumn::kName,
       {"readme.txt", "data\\config.ini", "data/levels/one.map", "data\\levels\\two.map",
        "Textures/stone.dds"}},
      {TColumn::kSize,
       {"readme.txt", "data/levels/one.map", "data\\levels\\two.map",
        "Textures/stone.dds", "data\\config.ini"}},
      {TColumn::kMethod,
       {"readme.txt", "data/levels/one.map", "data\\levels\\two.map",
        "Textures/stone.dds", "data\\config.ini"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ColumnTitle(c.column));
    model.SortBy(c.column);
    EXPECT_EQ(Names(), c.names);
    model.SortBy(c.column);
    EXPECT_EQ(Names(), std::vector<std::string>(c.names.rbegin(), c.names.rend()));
  }
}

// Names are read anew 8 bytes at a time until they part: names that meet
// past the first 8 bytes, end at a chunk's border, are prefixes of others
// or differ only in case; equal ones keep the archive's order.
TEST_F(BrowserModel, SortingByNameTellsApartNamesThatShareLongPrefixes) {
  const char* const names[] = {"t/texture_0000000010.dds", "t/TEXTURE_0000000002.dds",
                               "t/texture_",               "t/texture_0000000002.dds",
                               "t/texture",                "t/texture_0000000010.dds",
                               "t/texture_00000000100.dds"};
  std::vector<fixture::Entry> entries;
  for (size_t i = 0; i < std::size(names); ++i) entries.push_back({names[i], std::to_string(i)});
  fixture::WriteFile(dir / "prefixes.pod", fixture::MakeArchive(entries));
  model.Open(dir / "prefixes.pod");
  model.ShowFolder(Folder("t"));
  model.SortBy(TColumn::kName);
  std::vector<uint32_t> order;
  for (size_t row = 0; row < model.RowCount(); ++row) order.push_back(model.RowItem(row));
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 1, 3, 0, 5, 6}));
  model.SortBy(TColumn::kName);
  EXPECT_EQ(model.RowItem(0), 6u);
  EXPECT_EQ(model.RowItem(6), 4u);
}

TEST(BrowserSizes, SizesReadAsPeopleReadThemAndTipsAreExact) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1048575, "1024.0 KiB"},
      {390693756, "372.6 MiB"},
      {uint64_t{5} << 30, "5.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST_F(BrowserModel, ARowsTipHasItsWholeNameAndExactSizes) {
  model.SetFilter("*.ini");
  EXPECT_EQ(model.Cell(0, TColumn::kSize), "300 B");
  EXPECT_EQ(model.Cell(0, TColumn::kStored), "13 B");
  EXPECT_EQ(model.RowTip(0), "data\\config.ini\n300 bytes (13 stored)");
}

TEST_F(BrowserModel, TheFilterTakesThePatternRule) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"*.map", {"data/levels/one.map", "data\\levels\\two.map"}},
      {"DATA/*.INI", {"data\\config.ini"}},
      {"[rt]*", {"readme.txt", "data\\levels\\two.map", "Textures/stone.dds"}},
      {"nothing", {}},
  };
  for (const auto& [filter, names] : cases) {
    SCOPED_TRACE(filter);
    model.SetFilter(filter);
    EXPECT_EQ(Names(), names);
  }
  model.SetFilter("");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "Textures", "readme.txt"}));
}

// Remove, rename, replace and add, each undone in turn; then saved and read
// back: the open archive unchanged, the .NEW with every change.
TEST_F(BrowserModel, ChangesAreUndoneAndSavedAsTheBuilderWritesThem) {
  const std::string source = fixture::ReadFile(dir / "data.pod");
  fixture::WriteFile(dir / "new.txt", "new readme");
  fixture::WriteFile(dir / "added.bin", "added");
  model.Select(Row("readme.txt"), true);
  model.RemoveSelected();
  EXPECT_EQ(model.Cell(Row("readme.txt"), TColumn::kStatus), "removed");
  EXPECT_EQ(model.Title(), "*data.pod - Korvalis POD Tool");
  EXPECT_TRUE(model.Undo());
  EXPECT_EQ(model.Cell(Row("readme.txt"), TColumn::kStatus), "");
  EXPECT_FALSE(model.Modified());

  model.ShowFolder(Folder("data/levels"));
  model.Rename(model.RowItem(0), model.NameFromShown(model.RowItem(0), "first.map"));
  model.Replace(model.RowItem(1), dir / "new.txt");
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.map", "two.map"}));
  EXPECT_EQ(model.Cell(0, TColumn::kStatus), "renamed");
  EXPECT_EQ(model.Cell(1, TColumn::kStatus), "replaced");
  // Each change of an item keeps what the one before left for its undo.
  const uint32_t first = model.RowItem(0);
  model.Replace(first, dir / "new.txt");
  model.Rename(first, "data/levels/one.map");  // back to its own name
  EXPECT_EQ(model.StatusName(first), "replaced");
  EXPECT_TRUE(model.Undo());
  EXPECT_TRUE(model.Undo());
  EXPECT_EQ(model.StatusName(first), "renamed");
  EXPECT_EQ(model.File(first), "");
  model.AddFiles({{dir / "added.bin", "added.bin"}, {dir / "new.txt", "TWO.MAP"}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.map", "two.map", "added.bin"}));
  EXPECT_EQ(model.Cell(2, TColumn::kStatus), "added");
  EXPECT_TRUE(model.Undo());
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.map", "two.map"}));
  model.AddFiles({{dir / "added.bin", "added.bin"}});
  model.ShowFolder(0);
  model.Select(Row("readme.txt"), true);
  model.RemoveSelected();

  // Names export refuses, or that Windows takes for another entry's.
  for (const char* name : {"../out.txt", "a?.txt", "DATA/CONFIG.INI", "data/"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(model.Rename(0, name), ERenameError);
  }

  model.StartSave(model.NewPath());
  Finish();
  EXPECT_FALSE(model.Modified());
  EXPECT_EQ(fixture::ReadFile(dir / "data.pod"), source);
  EXPECT_EQ(Entries(dir / "data.pod.NEW"),
            (std::vector<std::pair<std::string, std::string>>{
                {"data\\config.ini", std::string(300, 'c')},
                {"data/levels/first.map", "map one"},
                {"data\\levels\\two.map", "new readme"},
                {"Textures/stone.dds", fixture::Noise(64)},
                {"data/levels/added.bin", "added"}}));
  // Undone past the save, the window differs from the .NEW again.
  EXPECT_TRUE(model.Undo());
  EXPECT_TRUE(model.Modified());
}

TEST_F(BrowserModel, ExtractAndTest) {
  model.ShowFolder(Folder("data"));
  const std::vector<uint32_t> items = model.ItemsToExtract();  // all below "data"
  EXPECT_EQ(items.size(), 3u);
  std::filesystem::create_directories(dir / "out/data");
  fixture::WriteFile(dir / "out/data/config.ini", "my edit");
  EXPECT_EQ(model.ExistingFiles(items, dir / "out"), 1u);
  model.StartExtract(items, dir / "out", TExisting::kSkip);
  Finish();
  EXPECT_EQ(fixture::ReadFile(dir / "out/data/config.ini"), "my edit");
  EXPECT_EQ(fixture::ReadFile(dir / "out/data/levels/two.map"), "map two!");
  model.StartExtract(items, dir / "out", TExisting::kReplace);
  Finish();
  EXPECT_EQ(fixture::ReadFile(dir / "out/data/config.ini"), std::string(300, 'c'));

  // A damaged entry is marked by the test and previews as its error.
  std::string damaged =
      fixture::MakeArchive({{"ok.txt", "fine"}, {"z.txt", "zzzz", true}});
  damaged[fixture::ParseArchive(damaged).toc[1].data_offset + 1] = 0;
  fixture::WriteFile(dir / "damaged.pod", damaged);
  model.Open(dir / "damaged.pod");
  EXPECT_EQ(model.Preview(1).kind, TPreview::TKind::kError);
  model.StartTest();
  Finish();
  EXPECT_EQ(model.Cell(1, TColumn::kStatus), "damaged");
  EXPECT_EQ(model.Cell(0, TColumn::kStatus), "");
  EXPECT_TRUE(model.StatusText().ends_with("; 1 damaged")) << model.StatusText();
}

// A job's outcome is a value: done, cancelled, or failed with its error.
TEST_F(BrowserModel, AJobEndsWithItsOutcome) {
  std::filesystem::create_directories(dir / "folder.pod");
  model.StartSave(dir / "folder.pod");  // a folder where the file would go
  model.Wait();
  Browser::TOutcome failed;
  model.Poll(&failed);
  EXPECT_EQ(failed.kind, Browser::TOutcome::TKind::kFailed);
  EXPECT_TRUE(failed.Text().starts_with("Cannot create file")) << failed.Text();

  model.StartExtract(model.ItemsToExtract(), dir / "out", TExisting::kReplace);
  model.Cancel();
  model.Wait();
  Browser::TOutcome cancelled;
  model.Poll(&cancelled);
  // Cancelled at once, or done before the cancel was seen.
  EXPECT_TRUE(cancelled.Cancelled() || cancelled.Done()) << cancelled.Text();
  if (cancelled.Cancelled()) {
    EXPECT_EQ(cancelled.Text(), "Cancelled: only whole files were written.");
  }
}

// The edit loop: an entry opened as a private copy is marked edited once the
// copy is saved, and saved from it.
TEST_F(BrowserModel, ASavedCopyIsAnEdit) {
  const std::string copy = model.OpenCopy(0);
  EXPECT_EQ(fixture::ReadFile(copy), "hello");
  EXPECT_EQ(std::filesystem::path(copy).filename(), "readme.txt");
  EXPECT_FALSE(model.CheckCopies());
  // A later time than the copy's: file systems keep coarse times.
  fixture::WriteFile(copy, "hello, edited");
  std::filesystem::last_write_time(
      copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(2));
  EXPECT_TRUE(model.CheckCopies());
  EXPECT_EQ(model.Cell(Row("readme.txt"), TColumn::kStatus), "edited");
  EXPECT_EQ(model.Cell(Row("readme.txt"), TColumn::kSize), "13 B");
  model.StartSave(model.NewPath());
  Finish();
  EXPECT_EQ(Entries(dir / "data.pod.NEW").at(0),
            (std::pair<std::string, std::string>{"readme.txt", "hello, edited"}));
}

TEST_F(BrowserModel, AFileThatIsNoArchiveLeavesTheModelEmpty) {
  fixture::WriteFile(dir / "not.pod", "=pod\nPerl documentation\n");
  EXPECT_THROW(model.Open(dir / "not.pod"), Platform::Exception);
  EXPECT_FALSE(model.IsOpen());
  EXPECT_EQ(model.Title(), "Korvalis POD Tool");
  EXPECT_THROW(model.Open(dir / "missing.pod"), Platform::Exception);
  // An archive cut short within its records says where.
  const std::string whole = fixture::MakeArchive({{"a.txt", "a"}, {"b.txt", "b"}});
  // Cut within the second record; the 12 bytes of names after the records.
  const std::string cut = whole.substr(0, whole.size() - 40);
  fixture::WriteFile(dir / "cut.pod", cut);
  try {
    model.Open(dir / "cut.pod");
    ADD_FAILURE() << "opened";
  } catch (const Platform::Exception& error) {
    const std::string size = std::to_string(cut.size());
    EXPECT_TRUE(error.Message().ends_with("cut.pod\" is cut short: " + size + " of " +
                                          std::to_string(whole.size() - 12) + " bytes."))
        << error.Message();
  }
  EXPECT_FALSE(model.IsOpen());
}

// A texture larger than what a preview reads whole is decoded as it is
// read, scaled to the pixel bound.
TEST(BrowserPreview, ATextureTooLargeToReadWholeIsShown) {
  fixture::TempDir dir;
  const std::string block("\x00\xF8\x1F\x00\x00\x00\x00\x00", 8);  // red
  std::string blocks;
  blocks.reserve(size_t{2048} * 2048 * 8);
  for (size_t k = 0; k < size_t{2048} * 2048; ++k) blocks += block;
  const std::string path = dir / "large.dds";
  fixture::WriteFile(path, fixture::MakeDds(8192, 8192, "DXT1", blocks));
  blocks = {};
  TPreviewSource source;
  source.file = path;
  source.size = 128 + uint64_t{8192} * 8192 / 2;
  ASSERT_GT(source.size, kPreviewImageBytes);
  const TPreview preview = MakePreview(source, [] { return false; });
  ASSERT_EQ(preview.kind, TPreview::TKind::kImage) << preview.text;
  EXPECT_EQ(preview.text, "DDS image, 8192 x 8192 (shown at 2048 x 2048)\n"
                          "Format: DXT1 (BC1), 1 mipmap");
  EXPECT_EQ(preview.image.rgba[0], 255);
}

// So are a TGA (its first bytes alone say it is one: its pixels fill the
// file), a BMP, and a JPEG whose comments make it large (the decoder skips
// them across the pieces it is given).
TEST(BrowserPreview, PicturesTooLargeToReadWholeAreShown) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k));
    return out;
  };
  const uint32_t bmp_pixels = 4096 * 3072 * 3;
  std::string bmp = "BM" + le(54 + bmp_pixels, 4) + le(0, 4) + le(54, 4) + le(40, 4) +
                    le(4096, 4) + le(3072, 4) + le(1, 2) + le(24, 2) + std::string(24, '\0');
  bmp.append(bmp_pixels, '\x40');
  std::string jpeg = fixture::MakeJpeg(64, 32);
  const std::string comment = "\xFF\xFE\xFF\xFF" + std::string(65533, 'c');
  std::string comments;
  for (int k = 0; k < 520; ++k) comments += comment;
  jpeg.insert(2, comments);
  const struct {
    const char* name;
    std::string content;
    const char* text;
    int red;  // the first pixel's
  } cases[] = {
      {"large.tga",
       fixture::MakeTga(2, 4096, 3072, 24, 0x20, std::string(size_t{4096} * 3072 * 3, '\x40')),
       "TGA image, 4096 x 3072 (shown at 2048 x 1536)", 0x40},
      {"large.bmp", bmp, "BMP image, 4096 x 3072 (shown at 2048 x 1536)", 0x40},
      {"commented.jpg", jpeg, "JPEG image, 64 x 32", 0},  // (the gradient's)
  };
  fixture::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    fixture::WriteFile(path, c.content);
    TPreviewSource source;
    source.file = path;
    source.size = c.content.size();
    ASSERT_GT(source.size, kPreviewImageBytes);
    const TPreview preview = MakePreview(source, [] { return false; });
    ASSERT_EQ(preview.kind, TPreview::TKind::kImage) << preview.text;
    EXPECT_EQ(preview.text, c.text);
    EXPECT_NEAR(preview.image.rgba[0], c.red, 8);
  }
}

TEST(BrowserPreview, ContentIsReadAsImageTextureTextOrHex) {
  const std::string png = fixture::MakePng(256, 128);
  const std::string huge = fixture::WithJpegSize(fixture::MakeJpeg(16, 16), 60000, 60000);
  const std::string jpeg = fixture::MakeJpeg(64, 32);
  const std::string cut = png.substr(0, 40);
  std::string dds = "DDS " + std::string(124, '\0');
  dds[12] = 4;  // height
  dds[16] = 8;  // width
  dds[28] = 3;  // mipmaps
  dds[80] = 4;  // a FourCC
  dds.replace(84, 4, "DXT5");
  struct TCase {
    const char* what;
    std::string content;
    TPreview::TKind kind;
    std::string text;
  };
  const TCase cases[] = {
      {"png", png, TPreview::TKind::kImage, "PNG image, 256 x 128"},
      {"huge jpeg", huge, TPreview::TKind::kTooLarge,
       "JPEG image, 60000 x 60000: too large to preview"},
      {"jpeg", jpeg, TPreview::TKind::kImage, "JPEG image, 64 x 32"},
      {"dds header alone", dds, TPreview::TKind::kDds,
       "DDS image: its header is cut short or unknown\n\n"
       "DDS texture\n8 x 4\nFormat: DXT5\nMipmaps: 3"},
      {"utf-8", "caf\xC3\xA9\n", TPreview::TKind::kText, "caf\xC3\xA9\n"},
      {"latin", "caf\xE9 \x80\n", TPreview::TKind::kText, "caf\xC3\xA9 \xE2\x82\xAC\n"},
      {"binary", std::string("\0\1AB", 4), TPreview::TKind::kHex,
       "00000000  00 01 41 42" + std::string(36, ' ') + "  ..AB\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TPreview preview = PreviewOf(c.content, c.content.size());
    EXPECT_EQ(preview.kind, c.kind);
    EXPECT_EQ(preview.text, c.text);
  }
  // The text and hex views are named, and say how much of a longer entry.
  for (const auto& [content, size, title] :
       {std::tuple{std::string("caf\xC3\xA9\n"), 6, "Text, UTF-8"},
        std::tuple{std::string("caf\xE9\n"), 5, "Text, Windows-1252"},
        std::tuple{std::string("plain\n"), 5000000, "Text, UTF-8, the first 6 of 5000000 bytes"},
        std::tuple{std::string("\0\1", 2), 2, "Hex"}}) {
    EXPECT_EQ(PreviewOf(content, size).title, title);
  }
  // An image that fails to decode shows why, above its bytes.
  const TPreview damaged = PreviewOf(cut, cut.size());
  EXPECT_EQ(damaged.kind, TPreview::TKind::kHex);
  EXPECT_TRUE(damaged.text.starts_with("PNG image: ")) << damaged.text;
  EXPECT_NE(damaged.text.find("\n\n00000000  89 50 4e 47"), std::string::npos) << damaged.text;
}

}  // namespace
