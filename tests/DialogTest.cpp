/*
 * Drives the launcher form without a window: Launcher passes each handler to Dispatch, FakeHost
 * answers the pickers from a script and logs what the form asks of it, and FakeCommands logs the
 * commands started. The order of FakeHost's events is the main evidence, since asking, hiding and
 * closing must follow one another. The last two tests check the error box text and the filter
 * parser with no form.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Dialog.h"
#include "Platform.h"

using namespace Dialog;

namespace {

// Pickers answered from a script, and a record of what the form was asked.
class FakeHost : public TFormHost {
 public:
  struct Answer {
    bool chosen;
    std::string path;
  };
  std::vector<Answer> answers;  // in the order the pickers are shown
  std::vector<std::string> events;
  std::vector<TOpenDialog> archive_pickers;  // as each was shown
  bool visible = true;
  bool throw_on_hide = false;

  bool Execute(TOpenDialog& picker) override {
    // Copied before Answer writes the choice into it, so the record holds the FileName the picker
    // opened with, which a later test reads.
    archive_pickers.push_back(picker);
    events.push_back("archive picker");
    return Answer(picker.FileName);
  }
  bool Execute(TSelectFolderDialog& picker) override {
    events.push_back("folder picker: " + picker.Title);
    return Answer(picker.Directory);
  }
  void Hide() override {
    visible = false;
    events.push_back("hide");
    // Thrown after visible is cleared, so the form is already hidden when the error reaches its
    // handler.
    if (throw_on_hide) throw Platform::EOSError("The console is gone");
  }
  void Close() override {
    visible = false;
    events.push_back("close");
  }
  bool Visible() const override { return visible; }
  void ShellOpen(const std::string& target) override {
    events.push_back("open " + target);
  }
  void SetLinkStyle(TLinkStyle style) override {
    events.push_back(style == TLinkStyle::kBold ? "style bold" : "style hover");
  }
  void ShowErrorBox(const std::string& text) override {
    events.push_back("error box: " + text);
  }

 private:
  bool Answer(std::string& path) {
    // A picker with no scripted answer fails as a system error would; the error test relies on
    // this.
    if (answers.empty()) throw Platform::EOSError("The picker cannot be shown");
    // Taken by value, because the erase below removes the front element.
    const auto [chosen, answer] = answers.front();
    answers.erase(answers.begin());
    if (chosen) path = answer;
    return chosen;
  }
};

// The console's commands, as the launcher starts them: each run recorded,
// as it would be with the form hidden.
class FakeCommands : public TCommands {
 public:
  explicit FakeCommands(FakeHost& host) : host_(host) {}
  void Run(const std::string& option, const std::string& archive,
           const std::string& folder) override {
    // The suffix makes a command started with the form still visible differ from the expected
    // text, so comparing runs also checks that the form was hidden first.
    runs.push_back(option + " " + archive + " " + folder +
                   (host_.visible ? " (form shown)" : ""));
  }
  std::vector<std::string> runs;

 private:
  FakeHost& host_;
};

class Launcher : public testing::Test {
 protected:
  // Runs a handler as the toolkit would.
  void Click(void (TVisualOption::*handler)()) { form.Dispatch(handler); }

  // The order of these members matters: they are built from top to bottom, and host is handed to
  // both of the others, commands to form.
  FakeHost host;
  FakeCommands commands{host};
  TVisualOption form{host, {"Korvalis POD Tool", "by Korvalis", "www.korvalis.example"},
                     commands};
};

TEST_F(Launcher, ExportAsksForBothThenRunsHiddenAndCloses) {
  host.answers = {{true, "/games/data.pod"}, {true, "/games/out"}};
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events,
            (std::vector<std::string>{
                "archive picker", "folder picker: Select the folder", "hide", "close"}));
  ASSERT_EQ(host.archive_pickers.size(), 1u);
  EXPECT_EQ(host.archive_pickers[0].Filter, "POD Files (*.pod)|*.pod");
  EXPECT_EQ(host.archive_pickers[0].Title, "Select the POD file");
  EXPECT_EQ(commands.runs, (std::vector<std::string>{"-e /games/data.pod /games/out"}));
}

TEST_F(Launcher, ImportRunsItsCommand) {
  host.answers = {{true, "data.pod"}, {true, "mods"}};
  Click(&TVisualOption::btn_ImportClick);
  EXPECT_EQ(commands.runs, (std::vector<std::string>{"-i data.pod mods"}));
  EXPECT_EQ(host.events.back(), "close");
}

TEST_F(Launcher, CancellingEitherPickerRunsNothingAndKeepsTheForm) {
  // First the archive picker is cancelled, so no folder is asked for; then an archive is chosen
  // and the folder picker cancelled. That gives three picker events and no hide or close.
  host.answers = {{false, ""}};
  Click(&TVisualOption::btn_ExportClick);
  host.answers = {{true, "data.pod"}, {false, ""}};
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events, (std::vector<std::string>{"archive picker", "archive picker",
                                                   "folder picker: Select the folder"}));
  EXPECT_TRUE(host.visible);
  EXPECT_TRUE(commands.runs.empty());

  // The next click starts again, the last choice as the initial name.
  host.answers = {{true, "data.pod"}, {true, "mods"}};
  Click(&TVisualOption::btn_ImportClick);
  ASSERT_EQ(host.archive_pickers.size(), 3u);
  // The archive chosen before the folder picker was cancelled is remembered, and Import takes it
  // over from Export.
  EXPECT_EQ(host.archive_pickers[2].FileName, "data.pod");
  EXPECT_EQ(host.archive_pickers[2].Title, "Select the POD file");
  EXPECT_EQ(commands.runs, (std::vector<std::string>{"-i data.pod mods"}));
}

TEST_F(Launcher, TheLinkOpensItsAddressAndHoversUntilTheMouseLeaves) {
  Click(&TVisualOption::lbl_KesmoMouseMove);
  Click(&TVisualOption::lbl_KesmoClick);
  Click(&TVisualOption::lbl_KesmoMouseLeave);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "style hover", "open www.korvalis.example", "style bold"}));
  EXPECT_EQ(LinkCaption(form.Banner()), " www.korvalis.example ");
  EXPECT_EQ(CreditCaption(form.Banner()), " by Korvalis ");
}

TEST_F(Launcher, AnErrorEscapingAHandlerIsShownAndNeverLeavesTheFormHidden) {
  host.answers = {};  // the picker fails
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events,
            (std::vector<std::string>{"archive picker",
                                      "error box: The picker cannot be shown."}));
  EXPECT_TRUE(host.visible);

  host.events.clear();
  host.answers = {{true, "data.pod"}, {true, "out"}};
  // Here the form is hidden when the error comes, so after the box it is closed rather than left
  // running out of sight.
  host.throw_on_hide = true;
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "archive picker", "folder picker: Select the folder", "hide",
                             "error box: The console is gone.", "close"}));
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAboveIt) {
  // The last character decides: d (0x64) and / (0x2F) sort above the full stop (0x2E) and get one,
  // while ! (0x21) and ) (0x29) sort below and do not. An empty text stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"Access denied", "Access denied."},
      {"Done.", "Done."},
      {"", ""},
      {"Oops!", "Oops!"},
      {"(x)", "(x)"},
      {"path/", "path/."},
  };
  for (const auto& [message, text] : cases)
    EXPECT_EQ(ErrorBoxText(message), text) << message;
}

TEST(ParseFilter, TakesNameAndPatternPairs) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  // The filter is split at each bar and taken in twos; a semicolon stays within its pattern. A
  // last name with no bar after it, such as lonely, is dropped, while "name|" has its bar and
  // gives an empty pattern.
  const std::pair<std::string, Items> cases[] = {
      {"POD Files (*.pod)|*.pod", {{"POD Files (*.pod)", "*.pod"}}},
      {"a|*.a|b|*.b;*.c", {{"a", "*.a"}, {"b", "*.b;*.c"}}},
      {"a|*.a|lonely", {{"a", "*.a"}}},
      {"", {}},
      {"|", {{"", ""}}},
      {"name|", {{"name", ""}}},
  };
  for (const auto& [filter, expected] : cases) {
    Items items;
    for (const auto& item : Dialog::ParseFilter(filter))
      items.push_back({item.name, item.pattern});
    EXPECT_EQ(items, expected) << filter;
  }
}

}  // namespace
