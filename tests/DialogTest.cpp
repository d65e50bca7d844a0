#include <gtest/gtest.h>

#include <filesystem>

#include "CapturedOutput.h"
#include "Dialog.h"
#include "Operation.h"
#include "PodWriter.h"
#include "TempDir.h"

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
    if (answers.empty()) throw Platform::EOSError("The picker cannot be shown");
    const auto [chosen, answer] = answers.front();
    answers.erase(answers.begin());
    if (chosen) path = answer;
    return chosen;
  }
};

class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    Operation::Option = Operation::InputPath = Operation::OutputPath = "";
    Operation::PauseBeforeExit = false;
    fixture::WriteFile(dir / "data.pod", fixture::MakeArchive({{"a/b.txt", "content"}}));
  }

  // Runs a handler as the toolkit would, returning what it printed.
  std::string Click(void (TVisualOption::*handler)()) {
    fixture::CapturedOutput output;
    form.Dispatch(handler);
    return output.text();
  }

  fixture::TempDir dir;
  FakeHost host;
  TVisualOption form{host};
};

TEST_F(Launcher, ExportAsksForBothThenRunsHiddenAndCloses) {
  host.answers = {{true, dir / "data.pod"}, {true, dir / "out"}};
  const std::string printed = Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events,
            (std::vector<std::string>{
                "archive picker", "folder picker: Select the folder", "hide", "close"}));
  ASSERT_EQ(host.archive_pickers.size(), 1u);
  EXPECT_EQ(host.archive_pickers[0].Filter, "POD Files (*.pod)|*.pod");
  EXPECT_EQ(host.archive_pickers[0].Title, "Select the POD file");
  EXPECT_EQ(Operation::Option, "-e");
  EXPECT_EQ(Operation::InputPath, dir / "data.pod");
  EXPECT_EQ(Operation::OutputPath, dir / "out");
  EXPECT_TRUE(Operation::PauseBeforeExit);
  EXPECT_NE(printed.find("Exporting 1|1 - a/b.txt"), std::string::npos) << printed;
  EXPECT_EQ(fixture::ReadFile(dir / "out/a/b.txt"), "content");
}

TEST_F(Launcher, ImportWritesTheNewArchive) {
  host.answers = {{true, dir / "data.pod"}, {true, dir / "mods"}};
  Click(&TVisualOption::btn_ImportClick);
  EXPECT_EQ(Operation::Option, "-i");
  EXPECT_TRUE(std::filesystem::exists(dir / "data.pod.NEW"));
  EXPECT_EQ(host.events.back(), "close");
}

TEST_F(Launcher, CancellingEitherPickerRunsNothingAndKeepsTheForm) {
  host.answers = {{false, ""}};
  Click(&TVisualOption::btn_ExportClick);
  host.answers = {{true, dir / "data.pod"}, {false, ""}};
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events, (std::vector<std::string>{"archive picker", "archive picker",
                                                   "folder picker: Select the folder"}));
  EXPECT_TRUE(host.visible);
  EXPECT_FALSE(Operation::PauseBeforeExit);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  // The next click starts again, the last choice as the initial name.
  host.answers = {{true, dir / "data.pod"}, {true, dir / "mods"}};
  Click(&TVisualOption::btn_ImportClick);
  ASSERT_EQ(host.archive_pickers.size(), 3u);
  EXPECT_EQ(host.archive_pickers[2].FileName, dir / "data.pod");
  EXPECT_EQ(host.archive_pickers[2].Title, "Select the POD file");
  EXPECT_EQ(Operation::Option, "-i");
}

TEST_F(Launcher, ATypedMissingArchiveIsReportedOnTheConsole) {
  host.answers = {{true, dir / "missing.pod"}, {true, dir / "out"}};
  const std::string printed = Click(&TVisualOption::btn_ExportClick);
  EXPECT_NE(printed.find("ERROR: Cannot open file \"" +
                         Platform::ExpandFileName(dir / "missing.pod") + "\". "),
            std::string::npos)
      << printed;
  EXPECT_EQ(host.events.back(), "close");
  EXPECT_TRUE(Operation::PauseBeforeExit);
}

TEST_F(Launcher, TheLinkOpensItsAddressAndHoversUntilTheMouseLeaves) {
  Click(&TVisualOption::lbl_KesmoMouseMove);
  Click(&TVisualOption::lbl_KesmoClick);
  Click(&TVisualOption::lbl_KesmoMouseLeave);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "style hover", "open www.korvalis.example", "style bold"}));
  EXPECT_EQ(LinkCaption(), " www.korvalis.example ");
  EXPECT_EQ(CreditCaption(), " by Korvalis ");
}

TEST_F(Launcher, AnErrorEscapingAHandlerIsShownAndNeverLeavesTheFormHidden) {
  host.answers = {};  // the picker fails
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events,
            (std::vector<std::string>{"archive picker",
                                      "error box: The picker cannot be shown."}));
  EXPECT_TRUE(host.visible);

  host.events.clear();
  host.answers = {{true, dir / "data.pod"}, {true, dir / "out"}};
  host.throw_on_hide = true;
  Click(&TVisualOption::btn_ExportClick);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "archive picker", "folder picker: Select the folder", "hide",
                             "error box: The console is gone.", "close"}));
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAboveIt) {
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
