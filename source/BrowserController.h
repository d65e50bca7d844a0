// The browse window's flows, written once for both windows: opening and
// closing an archive with the question before changes are lost, saving,
// extracting, testing, opening an entry with the system's program, adding,
// dropping, replacing, renaming, removing and undoing. The windows (the
// views) draw what the model holds, ask what the controller asks and
// forward their input; they hold no flow of their own. The tests drive the
// controller through a fake view.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Browser.h"

namespace Browser {

// What the controller needs of a window.
class TView {
 public:
  virtual ~TView() = default;
  // Draws everything again from the model: the title, the tree, the list,
  // the status and an empty preview.
  virtual void ShowAll() = 0;
  // Draws the list's rows and the status again after the items changed
  // (the folders did not).
  virtual void ShowChanges() = 0;
  // Draws the list of the folder now shown, the tree's and the path bar's
  // place in it, and the status (the folders did not change).
  virtual void ShowFolder() = 0;
  // Says what the last action did, in the status bar.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void Alert(const std::string& text) = 0;
  // Tells what was asked for (an entry's properties), with no warning.
  virtual void Inform(const std::string& text) = 0;
  // Asks a question with the choices given; the index of the one taken (a
  // window closed without a choice takes the last).
  virtual int Ask(const std::string& text, const std::vector<std::string>& choices) = 0;
  // Asks for a line of text, given the text it starts with; empty when
  // cancelled.
  virtual std::string AskText(const std::string& title, const std::string& prompt,
                              const std::string& text) = 0;
  enum class TPick { kArchive, kSaveArchive, kFolder, kFile, kFiles };
  // The paths chosen in a picker of that kind; none when it was cancelled.
  virtual std::vector<std::string> Pick(TPick pick, const std::string& title) = 0;
  // Shows the model's job with its progress until it ends; its outcome.
  virtual TOutcome RunJob() = 0;
  // Shows a preview in the preview pane (kNone: an empty pane).
  virtual void ShowPreview(const TPreview& preview) = 0;
  // Has the window's thread call the controller's OnPreviewReady soon.
  // Called from the preview's own thread.
  virtual void WakeForPreview() = 0;
  // Says whether a sound plays (the Play button then reads Stop).
  virtual void ShowPlaying(bool playing) = 0;
  // Hands a file to the system's program for its type.
  virtual void OpenWithSystem(const std::string& path) = 0;
  // Ends the window.
  virtual void CloseWindow() = 0;
};

class TController {
 public:
  TController(TModel& model, TView& view) : model_(model), view_(view) {}

  // When the window opens: the private copies that windows ended by force
  // left behind are removed, and the archive at path, when given, opened.
  void Start(const std::string& path);
  // Opens the archive at path (the one the program was started with, or one
  // chosen); raises why it cannot be.
  void Open(const std::string& path);
  void OnOpen();
  void OnCloseArchive();
  // The window's close box: closed unless the user keeps the changes open.
  void OnQuit();
  void OnSave();
  void OnSaveAs();
  void OnExtract();
  void OnTest();
  void OnUndo();
  void OnRemove();
  // Opens the entry of item with the system's program, through a private
  // copy whose saves become an edit; only an entry of a type the system
  // opens as a document, never one that would run.
  void OpenEntry(uint32_t item);
  // Enter or a double click on a row: a folder is walked into, an entry
  // opened as OpenEntry opens it.
  void OnOpenRow(size_t row);
  // Backspace or Alt+Up: the folder above the one shown (with a filter: the
  // folder shown, without it).
  void OnUp();
  // A path typed into the path bar: that folder shown, or why not.
  void OnGoTo(const std::string& path);
  void Rename(uint32_t item, const std::string& name);
  void OnReplace(uint32_t item);
  void OnAdd();
  void OnDrop(const std::vector<std::string>& paths);
  // A drag of the rows selected out of the window starts: their entries
  // are extracted as Extract writes them, into a private folder of the
  // drag's own; the files and folders the drag offers, none when the
  // extract did not end well (then told) or nothing was selected.
  std::vector<std::string> OnDragOut();
  // The damaged entries the last test found, as the list's filter.
  void OnShowDamaged();
  // Asks for a text and finds the entries whose content holds it, shown
  // as the list's filter with their first matching line.
  void OnFind();
  // The properties of a row, told.
  void OnProperties(size_t row);
  // The preview of the items selected, when there is one alone: made off
  // the window's thread, which the view is asked to wake once it is ready;
  // the pane stays empty until then.
  void ShowPreview(const std::vector<uint32_t>& selected);
  // On the window's thread, after WakeForPreview: the preview made.
  void OnPreviewReady();
  // Play, or Stop while a sound plays: the sound previewed, played to the
  // system's output. Nothing plays by itself, and another selection stops
  // it.
  void OnPlay();
  // The names of the items, one a line, as the window shows them: what
  // Copy Name puts on the clipboard.
  std::string NamesOf(const std::vector<uint32_t>& items) const;
  // Each second: copies saved since are edits.
  void OnTimer();
  // Runs a handler of the view's input: an error of any kind is told in an
  // alert and never ends the program.
  void Dispatch(const std::function<void()>& handler);

 private:
  // Asks before unsaved changes go; false when they are to stay.
  bool ConfirmDiscard();
  bool Save(const std::string& path);
  bool SaveAs();

  TModel& model_;
  TView& view_;
  static constexpr uint32_t kNoItem = 0xFFFFFFFF;
  uint32_t previewed_ = kNoItem;  // the item whose preview the pane shows
  bool sound_shown_ = false;      // the pane shows a sound's preview
  bool playing_ = false;          // as the view was last told
  std::string find_text_;         // the text found last
};

}  // namespace Browser
