// The browse window's flows, driven through a fake view as a person would
// drive a window: the questions it is asked and the answers given, the
// pickers' choices, what it is told and what is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "BrowserController.h"
#include "ImageFixture.h"
#include "PodWriter.h"
#include "Quenzil.PodArchive.h"
#include "TempDir.h"

using namespace Browser;
namespace fs = std::filesystem;

namespace {

// A window that answers from a script and records what it was asked and told.
class TFakeView : public TView {
 public:
  explicit TFakeView(TModel& model) : model_(model) {}
  void ShowAll() override { events.push_back("show all"); }
  void ShowChanges() override { events.push_back("show changes"); }
  void ShowFolder() override { events.push_back("show folder"); }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
  void Alert(const std::string& text) override { events.push_back("alert " + text); }
  void Inform(const std::string& text) override { events.push_back("inform " + text); }
  void ShowPlaying(bool playing) override { events.push_back(playing ? "playing" : "stopped"); }
  int Ask(const std::string& text, const std::vector<std::string>& choices) override {
    events.push_back("ask " + text);
    if (answers.empty()) return static_cast<int>(choices.size()) - 1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::string AskText(const std::string& title, const std::string&,
                      const std::string& text) override {
    events.push_back("ask text " + title + ": " + text);
    if (texts.empty()) return "";
    std::string answer = texts.front();
    texts.pop_front();
    return answer;
  }
  std::vector<std::string> Pick(TPick, const std::string& title) override {
    events.push_back("pick " + title);
    if (picks.empty()) return {};
    std::vector<std::string> chosen = picks.front();
    picks.pop_front();
    return chosen;
  }
  TOutcome RunJob() override {
    model_.Wait();
    TOutcome outcome;
    model_.Poll(&outcome);
    return outcome;
  }
  void ShowPreview(const TPreview& preview) override { previews.push_back(preview); }
  void WakeForPreview() override {
    std::lock_guard lock(wake_mutex_);
    ++wakes_;
    woken_.notify_all();
  }
  // As the window does when the preview's thread wakes it, until a preview
  // is shown; false when none came within seconds.
  bool AwaitPreview(TController& controller) {
    const size_t shown = previews.size();
    while (previews.size() == shown) {
      std::unique_lock lock(wake_mutex_);
      if (!woken_.wait_for(lock, std::chrono::seconds(20), [&] { return wakes_ > 0; }))
        return false;
      --wakes_;
      lock.unlock();
      controller.OnPreviewReady();
    }
    return true;
  }
  void OpenWithSystem(const std::string& path) override { opened.push_back(path); }
  void CloseWindow() override { events.push_back("closed"); }

  // Whether an event starts with text.
  bool Saw(const std::string& text) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& event) { return event.starts_with(text); });
  }

  std::deque<int> answers;
  std::deque<std::string> texts;  // what AskText answers, in turn
  std::deque<std::vector<std::string>> picks;
  std::vector<std::string> events;
  std::vector<std::string> opened;
  std::vector<TPreview> previews;

 private:
  TModel& model_;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
};

class BrowserFlows : public testing::Test {
 protected:
  void SetUp() override {
    fixture::WriteFile(dir / "data.pod",
                       fixture::MakeArchive({{"readme.txt", "hello"},
                                             {"data/config.ini", "speed = 1", true},
                                             {"pic.png", "not really a png"},
                                             {"readme\xE2\x80\xAEtxt.bat", "echo run"},
                                             {"twice.txt", "one"},
                                             {"twice.txt", "two"}}));
    controller.Open(dir / "data.pod");
    view.events.clear();
  }
  uint32_t ItemNamed(const std::string& name) const {
    for (uint32_t i = 0; i < model.ItemCount(); ++i)
      if (model.Name(i) == name) return i;
    ADD_FAILURE() << "no item " << name;
    return 0;
  }
  size_t RowNamed(const std::string& shown) const {
    for (size_t row = 0; row < model.RowCount(); ++row)
      if (model.Cell(row, TColumn::kName) == shown) return row;
    ADD_FAILURE() << "no row " << shown;
    return 0;
  }

  fixture::TempDir dir;
  TModel model;
  TFakeView view{model};
  TController controller{model, view};
};

// Folders are walked into from their rows and left with Up; a path typed
// goes to its folder, or says there is none.
TEST_F(BrowserFlows, FoldersAreWalkedIntoAndOutOf) {
  ASSERT_TRUE(model.RowIsFolder(0));
  controller.OnOpenRow(0);
  EXPECT_EQ(model.FolderPathText(), "/data");
  EXPECT_TRUE(view.Saw("show folder"));
  controller.OnOpenRow(0);  // an entry: opened as a document
  ASSERT_EQ(view.opened.size(), 1u);
  EXPECT_EQ(fixture::ReadFile(view.opened[0]), "speed = 1");
  controller.OnUp();
  EXPECT_EQ(model.ShownFolder(), 0);
  controller.OnGoTo("/data/");
  EXPECT_EQ(model.FolderPathText(), "/data");
  controller.OnGoTo("nothing/here");
  EXPECT_TRUE(view.Saw("alert The archive has no folder \"nothing/here\"."));
  EXPECT_EQ(model.FolderPathText(), "/data");
  model.SetFilter("*.txt");
  controller.OnUp();  // the filter left, the folder kept
  EXPECT_EQ(model.Filter(), "");
  EXPECT_EQ(model.FolderPathText(), "/data");
}

// Typing a name's first letters goes to the next row whose name begins
// with them, case aside, round to the top.
TEST_F(BrowserFlows, TypedLettersFindTheNextRow) {
  const long readme = static_cast<long>(RowNamed("readme.txt"));
  const long bat = static_cast<long>(RowNamed("readme?txt.bat"));
  ASSERT_LT(readme, bat);
  const struct {
    const char* typed;
    size_t from;
    long row;
  } cases[] = {{"READ", 0, readme}, {"read", static_cast<size_t>(readme) + 1, bat},
               {"da", 1, 0}, {"readme?", 0, bat}, {"zz", 0, -1}, {"", 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(model.FindRow(c.typed, c.from), c.row) << c.typed;
}

// Names are shown with what would reorder or act on the text as "?", and an
// entry opens with the system's program only when it is a document: never
// one that would run.
TEST_F(BrowserFlows, NamesAreShownSafelyAndOnlyDocumentsAreOpened) {
  model.SetFilter("*.bat");
  ASSERT_EQ(model.RowCount(), 1u);
  EXPECT_EQ(model.Cell(0, TColumn::kName), "readme?txt.bat");
  EXPECT_EQ(controller.NamesOf({ItemNamed("readme\xE2\x80\xAEtxt.bat"), ItemNamed("pic.png")}),
            "readme?txt.bat\npic.png");

  controller.OpenEntry(ItemNamed("readme\xE2\x80\xAEtxt.bat"));
  EXPECT_TRUE(view.opened.empty());
  EXPECT_TRUE(view.Saw("alert readme?txt.bat is not a document")) << view.events.back();

  controller.OpenEntry(ItemNamed("pic.png"));
  ASSERT_EQ(view.opened.size(), 1u);
  EXPECT_EQ(fixture::ReadFile(view.opened[0]), "not really a png");
  if (Platform::kPathDelim != '/') return;  // Windows: its folder's permissions
  // A private copy, in a folder only the user may enter, that nothing runs.
  struct stat st {};
  ASSERT_EQ(stat(view.opened[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  ASSERT_EQ(stat(fs::path(view.opened[0]).parent_path().parent_path().string().c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Saves never lose work: an earlier .NEW is replaced only when the user says
// so, a file chosen in Save As only after a question, the open archive
// never (under any of its names), and nothing is saved once the archive on
// disk is no longer the one opened; every save says what it wrote, where.
TEST_F(BrowserFlows, SavesAskBeforeTheyReplaceAndSayWhatTheyWrote) {
  model.Select(0, true);
  controller.OnRemove();
  fixture::WriteFile(dir / "data.pod.NEW", "earlier");
  view.answers = {1};  // Cancel
  controller.OnSave();
  EXPECT_TRUE(view.Saw("ask data.pod.NEW already exists (written "));
  EXPECT_EQ(fixture::ReadFile(dir / "data.pod.NEW"), "earlier");
  view.answers = {0};  // Replace
  controller.OnSave();
  EXPECT_EQ(Quenzil::TPodArchive(dir / "data.pod.NEW").Count(), 5u);
  EXPECT_TRUE(view.Saw("message Saved 5 entries as " +
                       Platform::ExpandFileName(dir / "data.pod.NEW") + " in "));

  // Save As over another file asks; over the open archive, under another
  // name, is refused.
  fixture::WriteFile(dir / "other.pod", "other");
  view.picks = {{dir / "other.pod"}};
  view.answers = {1};
  controller.OnSaveAs();
  EXPECT_TRUE(view.Saw("ask other.pod already exists. Replace it?"));
  EXPECT_EQ(fixture::ReadFile(dir / "other.pod"), "other");
  std::error_code error;
  fs::create_hard_link(dir / "data.pod", dir / "same.pod", error);
  view.picks = {{error ? dir / "data.pod" : dir / "same.pod"}};
  controller.OnSaveAs();
  EXPECT_TRUE(view.Saw("alert That is the open archive"));

  // Renamed away (as -u does), or written over in place: no save. (Windows
  // lets neither happen to a file held open for reading.)
  for (const bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "renamed" : "written over");
    view.events.clear();
    fs::remove(dir / "data.pod.NEW");
    if (rename) {
      fs::rename(dir / "data.pod", dir / "data.pod.BAK", error);
      if (error) return;
      fixture::WriteFile(dir / "data.pod", fixture::MakeArchive({{"x.txt", "new"}}));
    } else {
      std::ofstream over(dir / "data.pod", std::ios::binary | std::ios::trunc);
      if (!over) return;
      over << fixture::MakeArchive({{"y.txt", "patched"}});
    }
    view.answers = {1};  // not opened again
    controller.OnSave();
    EXPECT_FALSE(fs::exists(dir / "data.pod.NEW"));
    EXPECT_TRUE(view.Saw(rename ? "ask \"data.pod\" is no longer the file that was opened"
                                : "ask \"data.pod\" was written since it was opened"))
        << view.events.front();
    view.answers = {0};  // opened again, the changes gone
    controller.OnSave();
    EXPECT_FALSE(model.Modified());
  }
}

// The close question names the file a save writes; a drop takes the rules
// of -a: links leading outside the folder are not read, names Windows takes
// for one are added once, a file of a name held by two entries replaces
// both, and names the tool would refuse or write otherwise are not taken.
TEST_F(BrowserFlows, DropsAndRenamesTakeTheToolsRules) {
  fs::create_directories(dir / "mod/sub");
  fs::create_directories(dir / "private");
  fixture::WriteFile(dir / "private/secret.txt", "secret");
  std::error_code error;
  fs::create_symlink("../private/secret.txt", dir / "mod/readme2.txt", error);
  const bool linked = !error;
  fixture::WriteFile(dir / "mod/Same.TXT", "upper");
  fixture::WriteFile(dir / "mod/same.txt", "lower");
  fixture::WriteFile(dir / "twice.txt", "three");
  controller.OnDrop({dir / "mod", dir / "twice.txt"});
  std::vector<std::string> names;
  for (uint32_t i = 0; i < model.ItemCount(); ++i) names.push_back(model.Name(i));
  EXPECT_EQ(std::count(names.begin(), names.end(), "mod/readme2.txt"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "mod/Same.TXT") +
                std::count(names.begin(), names.end(), "mod/same.txt"),
            1);
  const bool both = std::distance(fs::directory_iterator(dir / "mod"),
                                  fs::directory_iterator()) >= 3;
  ASSERT_FALSE(view.events.empty());
  if (linked) {
    EXPECT_NE(view.events.back().find("readme2.txt: a link leading outside the folder"),
              std::string::npos)
        << view.events.back();
  }
  if (both) {
    EXPECT_NE(view.events.back().find("the same name on Windows as"), std::string::npos);
  }
  for (uint32_t i = 0; i < model.ItemCount(); ++i) {
    if (model.Name(i) == "twice.txt") {
      EXPECT_EQ(model.File(i), Platform::UnifySeparators(dir / "twice.txt"));
    }
  }

  for (const std::string& name :
       {std::string("data/./config2.ini"), std::string("data//x.ini"),
        std::string("./x.ini"), std::string(5030, 'n'), std::string("data/")}) {
    SCOPED_TRACE(name.substr(0, 40));
    EXPECT_THROW(controller.Rename(ItemNamed("readme.txt"), name), ERenameError);
  }

  view.events.clear();
  controller.OnQuit();
  EXPECT_EQ(view.events.front(), "ask Save the changes to data.pod as data.pod.NEW?");
  EXPECT_FALSE(view.Saw("closed"));  // Cancel keeps the window
  view.answers = {1};                // Don't save
  controller.OnQuit();
  EXPECT_TRUE(view.Saw("closed"));
}

// A test that finds damage shows the damaged entries as a filter, says so
// and how long it took; a row's properties tell its facts.
TEST_F(BrowserFlows, ATestShowsTheDamagedAndRowsTellTheirProperties) {
  std::string damaged = fixture::ReadFile(dir / "data.pod");
  damaged[fixture::ParseArchive(damaged).toc[1].data_offset + 1] = 0;
  fixture::WriteFile(dir / "damaged.pod", damaged);
  controller.Open(dir / "damaged.pod");
  controller.OnTest();
  ASSERT_FALSE(view.events.empty());
  EXPECT_TRUE(view.events.back().starts_with("message Tested 6 entries in ")) << view.events.back();
  EXPECT_NE(view.events.back().find(
                ": 1 is damaged, shown by the filter \"Status: damaged\""),
            std::string::npos);
  EXPECT_TRUE(view.Saw("show folder"));
  EXPECT_EQ(model.Filter(), TModel::kDamagedFilter);
  ASSERT_EQ(model.RowCount(), 1u);
  EXPECT_EQ(model.Cell(0, TColumn::kName), "data/config.ini");

  controller.OnProperties(0);
  const std::string& told = view.events.back();
  for (const char* line : {"inform Name: data/config.ini\nSize: 9 bytes\nStored: ",
                           ", zlib\nEntry: 2 of 6, at offset ", "\nStatus: damaged\nDamage: "})
    EXPECT_NE(told.find(line), std::string::npos) << line << " in " << told;

  model.ShowFolder(0);
  controller.OnProperties(RowNamed("data"));
  EXPECT_EQ(view.events.back(), "inform Folder: data/\nEntries: 1\nSize: 9 bytes");
}

// Find in entries asks for a text and shows the entries that hold it (in
// either case) as a filter, each with its first matching line; nothing
// found says so, and a cancelled question finds nothing.
TEST_F(BrowserFlows, FindShowsTheEntriesThatHoldAText) {
  view.texts = {"SPEED", "nowhere"};
  controller.OnFind();
  EXPECT_TRUE(view.Saw("ask text Find in Entries: "));
  EXPECT_TRUE(view.events.back().starts_with("message 1 of 6 entries hold \"SPEED\" in "))
      << view.events.back();
  EXPECT_EQ(model.Filter(), "Holds: \"SPEED\"");
  ASSERT_EQ(model.RowCount(), 1u);
  EXPECT_EQ(model.Cell(0, TColumn::kName), "data/config.ini");
  EXPECT_EQ(model.Cell(0, TColumn::kStatus), "1 found: 1: speed = 1");

  controller.OnFind();  // (the text found last is offered again)
  EXPECT_TRUE(view.Saw("ask text Find in Entries: SPEED"));
  EXPECT_EQ(model.RowCount(), 0u);
  EXPECT_TRUE(view.events.back().starts_with("message 0 of 6 entries hold \"nowhere\" in "))
      << view.events.back();
  EXPECT_TRUE(view.events.back().ends_with(" s.")) << view.events.back();
  view.events.clear();
  controller.OnFind();  // cancelled
  EXPECT_EQ(view.events, std::vector<std::string>{"ask text Find in Entries: nowhere"});
}

// A drag out extracts what is selected as Extract writes it, into a private
// folder of its own, and offers a file or folder for each row.
TEST_F(BrowserFlows, DragsOutOfferWhatExtractWrites) {
  EXPECT_TRUE(controller.OnDragOut().empty());  // nothing selected
  model.Select(RowNamed("data"), true);
  model.Select(RowNamed("readme.txt"), true);
  const std::vector<std::string> paths = controller.OnDragOut();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "data");
  EXPECT_EQ(fixture::ReadFile((fs::path(paths[0]) / "config.ini").string()), "speed = 1");
  EXPECT_EQ(fs::path(paths[1]).filename(), "readme.txt");
  EXPECT_EQ(fixture::ReadFile(paths[1]), "hello");
  EXPECT_NE(paths[0].find(Platform::kPrivateFolderPrefix), std::string::npos) << paths[0];
  // Dropped back on the window, they add nothing.
  const uint32_t items = model.ItemCount();
  controller.OnDrop(paths);
  EXPECT_EQ(model.ItemCount(), items);

  // A second drag has a folder of its own; a file added is not extracted.
  fixture::WriteFile(dir / "new.txt", "new");
  controller.OnDrop({dir / "new.txt"});
  model.ClearSelection();
  model.Select(RowNamed("new.txt"), true);
  EXPECT_TRUE(controller.OnDragOut().empty());
  model.Select(RowNamed("pic.png"), true);
  const std::vector<std::string> again = controller.OnDragOut();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(fs::path(again[0]).parent_path(), fs::path(paths[1]).parent_path());
}

// Private copies go with the model, and those of processes gone go at the
// next start; those of a running process stay.
TEST_F(BrowserFlows, PrivateCopiesAreRemoved) {
  std::string folder;
  {
    TModel other;
    other.Open(dir / "data.pod");
    folder = fs::path(other.OpenCopy(0)).parent_path().parent_path().string();
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
  const fs::path temporary = fs::temp_directory_path();
  const fs::path stale = temporary / (std::string(Platform::kPrivateFolderPrefix) +
                                      "999999999-test");  // no such process
  const fs::path running = temporary / (std::string(Platform::kPrivateFolderPrefix) +
                                        std::to_string(Platform::ProcessId()) + "-test");
  fs::create_directories(stale / "0");
  fs::create_directories(running);
  Platform::RemoveStalePrivateFolders();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  fs::remove_all(running);
}

// Previews are made off the window's thread: the pane is emptied at once,
// and the preview shown once made is that of the entry selected last; one
// being made when the archive closes is never shown.
TEST_F(BrowserFlows, PreviewsAreMadeAsideAndTheLastAskedIsShown) {
  controller.ShowPreview({ItemNamed("readme.txt")});
  ASSERT_EQ(view.previews.size(), 1u);
  EXPECT_EQ(view.previews[0].kind, TPreview::TKind::kNone);
  ASSERT_TRUE(view.AwaitPreview(controller));
  EXPECT_EQ(view.previews.back().text, "hello");

  for (int round = 0; round < 20; ++round) {
    view.previews.clear();
    controller.ShowPreview({ItemNamed("readme.txt")});
    controller.ShowPreview({ItemNamed("data/config.ini")});
    ASSERT_TRUE(view.AwaitPreview(controller));
    ASSERT_EQ(view.previews.back().text, "speed = 1");
    for (const TPreview& preview : view.previews)
      EXPECT_NE(preview.text, "hello");
  }

  // A replacement, and a copy saved in the system's program, are previewed
  // at once.
  fixture::WriteFile(dir / "new.txt", "new text");
  view.picks.push_back({dir / "new.txt"});
  controller.OnReplace(ItemNamed("readme.txt"));
  ASSERT_TRUE(view.AwaitPreview(controller));
  EXPECT_EQ(view.previews.back().text, "new text");
  controller.ShowPreview({ItemNamed("data/config.ini")});
  ASSERT_TRUE(view.AwaitPreview(controller));
  const std::string copy = model.OpenCopy(ItemNamed("data/config.ini"));
  fixture::WriteFile(copy, "speed = 2");
  // (a later time of last write than the copy's own)
  fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(2));
  controller.OnTimer();
  ASSERT_TRUE(view.AwaitPreview(controller));
  EXPECT_EQ(view.previews.back().text, "speed = 2");

  // Several selected, or none: an empty pane, and nothing comes later.
  view.previews.clear();
  controller.ShowPreview({ItemNamed("readme.txt")});
  controller.ShowPreview({ItemNamed("readme.txt"), ItemNamed("twice.txt")});
  controller.ShowPreview({ItemNamed("data/config.ini")});
  view.answers.push_back(1);  // the changes above: Don't save
  controller.OnCloseArchive();
  ASSERT_FALSE(model.IsOpen());
  controller.OnPreviewReady();
  for (const TPreview& preview : view.previews)
    EXPECT_EQ(preview.kind, TPreview::TKind::kNone);
}

}  // namespace

namespace {

// What a played sound left: the samples, and whether it ended.
struct THeard {
  std::mutex mutex;
  std::vector<int16_t> samples;
  bool ended = false;
  int delay_ms = 0;  // each block waits so long, as an output does
};

class TFakeOut : public TSoundSink {
 public:
  explicit TFakeOut(THeard& heard) : heard_(heard) {}
  void Begin(const TSoundFacts& facts) override { channels_ = facts.channels; }
  void Play(const int16_t* samples, size_t frames) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(heard_.delay_ms));
    std::lock_guard lock(heard_.mutex);
    heard_.samples.insert(heard_.samples.end(), samples, samples + frames * channels_);
  }
  void End() override {
    std::lock_guard lock(heard_.mutex);
    heard_.ended = true;
  }

 private:
  THeard& heard_;
  size_t channels_ = 1;
};

}  // namespace

// A sound previews as its line; Play plays it to the output block by
// block, Stop (or another selection) ends it at once, and an output that
// cannot open is told.
TEST_F(BrowserFlows, SoundsPlayOnlyWhenAskedAndStop) {
  const std::string samples(size_t{8000} * 2 * 5, '\x01');  // 5 s of 16-bit mono
  fixture::WriteFile(dir / "sound.pod",
                     fixture::MakeArchive({{"voice.wav",
                                            fixture::MakeWav(1, 1, 8000, 16, 2, samples), true}}));
  controller.Open(dir / "sound.pod");
  THeard heard;
  model.SetSoundOut([&heard] { return std::make_unique<TFakeOut>(heard); });
  controller.OnPlay();  // nothing previewed: nothing plays
  EXPECT_FALSE(model.SoundPlaying());
  controller.ShowPreview({0});
  ASSERT_TRUE(view.AwaitPreview(controller));
  EXPECT_EQ(view.previews.back().kind, TPreview::TKind::kSound);
  EXPECT_EQ(view.previews.back().text, "WAV sound, PCM, 16-bit, 1 channel, 8000 Hz, 5.0 s");
  EXPECT_TRUE(heard.samples.empty());  // nothing plays by itself

  controller.OnPlay();
  EXPECT_EQ(view.events.back(), "playing");
  for (int k = 0; k < 200 && model.SoundPlaying(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  controller.OnTimer();
  EXPECT_EQ(view.events.back(), "stopped");
  EXPECT_TRUE(heard.ended);
  EXPECT_EQ(heard.samples.size(), size_t{8000} * 5);
  EXPECT_EQ(heard.samples[0], 0x0101);

  // Stopped midway: at once, the output not drained.
  heard.samples.clear();
  heard.ended = false;
  heard.delay_ms = 200;
  controller.OnPlay();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  controller.OnPlay();
  EXPECT_EQ(view.events.back(), "stopped");
  EXPECT_FALSE(model.SoundPlaying());
  EXPECT_FALSE(heard.ended);
  EXPECT_LT(heard.samples.size(), size_t{8000} * 5);

  // No output: told once the timer finds the sound ended.
  model.SetSoundOut([]() -> std::unique_ptr<TSoundSink> {
    throw Platform::EOSError("No sound output: none here");
  });
  controller.OnPlay();
  for (int k = 0; k < 200 && model.SoundPlaying(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  controller.OnTimer();
  EXPECT_TRUE(view.Saw("alert No sound output: none here"));
}
