// The launcher dialog, shown when the program starts without arguments.
//
// TVisualOption holds the form's design and its event handlers, written once
// for both platforms over TFormHost: the window and the two pickers as each
// platform's toolkit provides them (Dialog-win32.cpp, Dialog-posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Dialog {

// ---------------------------------------------------------------------------
// The form's design, in pixels at 96 pixels per inch. The components keep
// the names they have in the form's original design (Image1, Label2,
// lbl_Kesmo, btn_Export...), so that the design and its handlers can be
// read side by side with it.

struct TBounds {
  int left, top, width, height;
};

inline constexpr int kClientWidth = 460;
inline constexpr int kClientHeight = 215;
inline constexpr TBounds kImage1 = {0, 0, 460, 215};
inline constexpr TBounds kLabel2 = {198, 186, 65, 14};
inline constexpr int kLinkLeft = 167;  // lbl_Kesmo sizes itself to its text
inline constexpr int kLinkTop = 200;
inline constexpr TBounds kExportButton = {8, 183, 75, 25};
inline constexpr TBounds kImportButton = {377, 183, 75, 25};
inline constexpr const char* kFontName = "Tahoma";
inline constexpr int kFontHeight = -11;  // 8 points
// The link's colour as the system stores it: 0x00BBGGRR, red 51, green 51,
// blue 255.
inline constexpr uint32_t kLinkColor = 16724787;
inline constexpr const char* kExportCaption = "Export";
inline constexpr const char* kImportCaption = "Import";
inline constexpr const char* kArchiveFilter = "POD Files (*.pod)|*.pod";
inline constexpr const char* kArchiveTitle = "Select the POD file";
inline constexpr const char* kFolderTitle = "Select the folder";

// The banner's lines, which the form shows: its title as the caption, the
// credit and the web address as its labels.
struct TBanner {
  std::string title;
  std::string credit;
  std::string web;
};

// The label texts: the banner's credit and web lines, a space on each side.
std::string CreditCaption(const TBanner& banner);
std::string LinkCaption(const TBanner& banner);

// The console commands that the buttons start, handed to the launcher by the
// program's main block.
class TCommands {
 public:
  virtual ~TCommands() = default;
  // Runs option ("-e" or "-i") on the archive and the folder chosen, its
  // lines in the console, and has the program wait for ENTER before it
  // ends.
  virtual void Run(const std::string& option, const std::string& archive,
                   const std::string& folder) = 0;
};

// One choice of a picker's filter: its name and its pattern.
struct TFilterItem {
  std::string name;
  std::string pattern;
};
// A filter written as "name|pattern|name|pattern...", as its pairs; a name
// without a pattern after it is left out.
std::vector<TFilterItem> ParseFilter(const std::string& filter);

// The file-open picker OpenD_Input: its filter ("name|pattern" pairs), its
// title, and the chosen file, which is also the initial name at its next use.
struct TOpenDialog {
  std::string Filter;
  std::string Title;
  std::string FileName;
};

// The folder picker SelectFolderD: its title and the chosen folder.
struct TSelectFolderDialog {
  std::string Title = kFolderTitle;
  std::string Directory;
};

enum class TLinkStyle {
  kBold,                  // at rest
  kBoldItalicUnderlined,  // under the mouse
};

// What the handlers need of the platform's window and pickers.
class TFormHost {
 public:
  virtual ~TFormHost() = default;
  // Shows a picker modally; false when the user cancels it.
  virtual bool Execute(TOpenDialog& picker) = 0;
  virtual bool Execute(TSelectFolderDialog& picker) = 0;
  virtual void Hide() = 0;
  // Closes the form, ending its modal loop.
  virtual void Close() = 0;
  virtual bool Visible() const = 0;
  // Asks the shell to open a document or address with the verb "open".
  virtual void ShellOpen(const std::string& target) = 0;
  virtual void SetLinkStyle(TLinkStyle style) = 0;
  // The toolkit's box for an error that escaped a handler.
  virtual void ShowErrorBox(const std::string& text) = 0;
};

class TVisualOption {
 public:
  TVisualOption(TFormHost& host, const TBanner& banner, TCommands& commands)
      : host_(host), banner_(banner), commands_(commands) {}
  const TBanner& Banner() const { return banner_; }

  TOpenDialog OpenD_Input;
  TSelectFolderDialog SelectFolderD;

  // Ask for the archive and the folder, then run the command with the form
  // hidden and close it.
  void btn_ExportClick();
  void btn_ImportClick();
  // Opens the web address of the link's caption.
  void lbl_KesmoClick();
  void lbl_KesmoMouseMove();
  void lbl_KesmoMouseLeave();

  // Runs a handler as the window toolkit does: an error that escapes it is
  // shown in the error box, and when the form was hidden by then it is closed
  // too, so that no hidden form keeps its modal loop running.
  void Dispatch(void (TVisualOption::*handler)());

 private:
  void RunFromPickers(const char* option);

  TFormHost& host_;
  TBanner banner_;
  TCommands& commands_;
};

// The error box's text: the message with a full stop added when its last
// character sorts above the full stop.
std::string ErrorBoxText(const std::string& message);

// Creates the launcher with the banner's title as its caption, shows it
// modally and destroys it when it closes; its buttons start commands.
// Raises an error when there is no display.
void ShowLauncher(const TBanner& banner, TCommands& commands);

}  // namespace Dialog
