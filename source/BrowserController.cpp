/*
 * Turns what the user does in the window into calls on the model, and tells the view what to show
 * afterwards. A handler asks the view for any choice or path it needs, changes the model or starts
 * a job there, and for a job waits in the view's RunJob for the outcome before reporting it. What
 * a handler throws is meant to reach Dispatch, which shows it as an alert. The item previewed and
 * whether its sound plays are remembered between calls, and the timer brings them up to date with
 * the model.
 */
#include "BrowserController.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

#include "Quenzil.Utils.h"

namespace Browser {

namespace {

// The types the system's program opens as documents (text and
// configuration, images, textures, audio, video, PDF): nothing it would run.
bool IsDocumentName(const std::string& name) {
  // The list holds lower-case extensions without the dot, so the name's own is lowered before
  // comparing: "Readme.TXT" gives "txt" and matches. Only the part after the last dot counts, and
  // a name without a dot is no document.
  static const char* const kDocuments[] = {
      "txt",  "ini",  "cfg",  "conf", "log", "xml", "json", "csv",  "md",  "lst",
      "png",  "jpg",  "jpeg", "bmp",  "gif", "tga", "dds",  "tif",  "tiff", "webp",
      "wav",  "ogg",  "mp3",  "flac", "mid", "mp4", "avi",  "mkv",  "webm", "pdf"};
  const std::string leaf = Platform::ExtractFileName(Platform::UnifySeparators(name));
  const size_t dot = leaf.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = leaf.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kDocuments), std::end(kDocuments),
                     [&](const char* known) { return extension == known; });
}

// The file name of a path, without its folder (either separator).
std::string LeafOf(const std::string& path) {
  return Platform::ExtractFileName(Platform::UnifySeparators(path));
}

// A name as the window shows it in a message: what a terminal or the window
// would act on shown as "?", stray bytes as "\xNN".
std::string Shown(const std::string& name) {
  return Platform::ConsoleSafe(Quenzil::ShownName(name));
}

// How long since start, as a status line ends: " in 1.4 s".
std::string Took(std::chrono::steady_clock::time_point start) {
  // The steady clock is used because a change of the system's time does not affect it. A job of
  // 1.44 seconds gives " in 1.4 s".
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, " in %.1f s", seconds);
  return text;
}

}  // namespace

// bad_alloc is caught ahead of std::exception, its base class, so that running out of memory gets
// its own message rather than what() text.
void TController::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    view_.Alert(Platform::kOutOfMemory);
  } catch (const std::exception& error) {
    view_.Alert(error.what());
  } catch (...) {
    view_.Alert("An unknown error ended the action.");
  }
}

// The sound is stopped and the pane emptied first, so nothing of the former item stays while the
// new preview is made. Anything but exactly one selected item leaves the pane empty.
void TController::ShowPreview(const std::vector<uint32_t>& selected) {
  model_.StopSound();
  sound_shown_ = false;
  if (playing_) {
    playing_ = false;
    view_.ShowPlaying(false);
  }
  view_.ShowPreview(TPreview());
  previewed_ = selected.size() == 1 ? selected[0] : kNoItem;
  if (previewed_ == kNoItem) {
    model_.ForgetPreview();
    return;
  }
  // The callback runs on the preview's thread, so it only wakes the window; OnPreviewReady then
  // takes the result and shows it.
  model_.StartPreview(selected[0], [&view = view_] { view.WakeForPreview(); });
}

void TController::OnPreviewReady() {
  TPreview preview;
  // There may be nothing to take, for instance when the preview was forgotten between the wake and
  // this call.
  if (!model_.TakePreview(preview)) return;
  sound_shown_ = preview.kind == TPreview::TKind::kSound;
  view_.ShowPreview(preview);
}

// The same button plays and stops. The index is checked against the item count because undoing an
// add can drop the item previewed, and playing_ is set only after StartSound returns, so a throw
// leaves it false.
void TController::OnPlay() {
  if (playing_) {
    model_.StopSound();
    playing_ = false;
  } else if (sound_shown_ && previewed_ < model_.ItemCount()) {
    // (the timer finds its end, and why it ended early)
    model_.StartSound(previewed_);
    playing_ = true;
  }
  view_.ShowPlaying(playing_);
}

void TController::Start(const std::string& path) {
  Platform::RemoveStalePrivateFolders();
  if (!path.empty()) Open(path);
}

void TController::Open(const std::string& path) {
  try {
    model_.Open(path);
  } catch (...) {
    // The model is empty after a failed open, so the window is redrawn to drop the former
    // archive's rows before the error goes on to the caller.
    view_.ShowAll();
    throw;
  }
  view_.ShowAll();
  std::string written;
  if (Platform::FileWritten(model_.NewPath(), written))
    view_.ShowMessage(Shown(LeafOf(model_.NewPath())) +
                      " is there already (written " + written +
                      "): Save asks before it replaces it.");
}

// True means the caller may let the open archive go. Choosing to save gives Save's own result, so
// a save that fails or is cancelled keeps the archive and its changes open; answer 1 discards
// them, and any other answer stops the caller.
bool TController::ConfirmDiscard() {
  if (!model_.Modified()) return true;
  const std::string name = Shown(model_.FileName());
  const int answer = view_.Ask("Save the changes to " + name + " as " + name + ".NEW?",
                               {"&Save", "Do&n't save", "Cancel"});
  if (answer == 0) return Save(model_.NewPath());
  return answer == 1;
}

// The changes are settled before the file is picked, but the open archive is only replaced once a
// path is chosen.
void TController::OnOpen() {
  if (!ConfirmDiscard()) return;
  const std::vector<std::string> paths =
      view_.Pick(TView::TPick::kArchive, "Select the POD file");
  if (!paths.empty()) Open(paths.front());
}

void TController::OnCloseArchive() {
  if (!ConfirmDiscard()) return;
  model_.Close();
  view_.ShowAll();
}

void TController::OnQuit() {
  if (ConfirmDiscard()) view_.CloseWindow();
}

// True only when the archive was written, here or through SaveAs after a failure. Opening the
// changed file again also returns false, so a caller about to close or quit does not go on.
bool TController::Save(const std::string& path) {
  // The open archive must still be the file on disk it was: a new archive
  // is made of the names and offsets read then over the bytes of now.
  if (const std::string change = model_.ChangeOnDisk(); !change.empty()) {
    if (view_.Ask(change + ": a save would mix the two, so none is made. Open it again? "
                           "The changes made here are lost then.",
                  {"&Open it again", "Cancel"}) == 0)
      Open(model_.Path());
    return false;
  }
  std::string written;
  // Only the ".NEW" path is asked about here. SaveAs asks about other paths itself and leaves this
  // one out, so the user is asked once in either case.
  if (path == model_.NewPath() && Platform::FileWritten(path, written) &&
      view_.Ask(Shown(LeafOf(path)) + " already exists (written " +
                    written + "). Replace it?",
                {"&Replace", "Cancel"}) != 0)
    return false;
  const auto start = std::chrono::steady_clock::now();
  model_.StartSave(path);
  const TOutcome outcome = view_.RunJob();
  view_.ShowChanges();
  if (outcome.Done()) {
    view_.ShowMessage("Saved " + std::to_string(model_.SavedEntries()) + " entries as " +
                      Shown(Platform::ExpandFileName(path)) + Took(start) + ".");
    return true;
  }
  if (outcome.Cancelled()) {
    view_.ShowMessage("Save cancelled: " + Shown(LeafOf(path)) +
                      " is as it was.");
    return false;
  }
  // SaveAs calls Save again, so the user can go on trying other files until one is written or a
  // dialog is cancelled, and that last result is returned.
  if (view_.Ask(outcome.Text() + "\n\nSave to another file?", {"Save &As...", "Cancel"}) ==
      0)
    return SaveAs();
  return false;
}

bool TController::SaveAs() {
  const std::vector<std::string> paths =
      view_.Pick(TView::TPick::kSaveArchive, "Save the archive as");
  if (paths.empty()) return false;
  const std::string& path = paths.front();
  // This compares the file and not the spelling of the path, so the open archive is refused under
  // another of its names too.
  if (model_.IsOpenArchive(path)) {
    view_.Alert("That is the open archive, which is never written: choose another file.");
    return false;
  }
  if (path != model_.NewPath() &&
      Platform::PathKind(path) != Platform::TPathKind::kNothing &&
      view_.Ask(Shown(LeafOf(path)) + " already exists. Replace it?",
                {"&Replace", "Cancel"}) != 0)
    return false;
  return Save(path);
}

void TController::OnSave() {
  if (model_.IsOpen()) Save(model_.NewPath());
}

void TController::OnSaveAs() {
  if (model_.IsOpen()) SaveAs();
}

// The items are fixed before the folder is picked, and the same list serves both the count of
// existing files and the job.
void TController::OnExtract() {
  if (!model_.IsOpen()) return;
  const std::vector<uint32_t> items = model_.ItemsToExtract();
  if (items.empty()) return;
  const std::vector<std::string> folders =
      view_.Pick(TView::TPick::kFolder, "Select the folder");
  if (folders.empty()) return;
  const std::string& folder = folders.front();
  TExisting existing = TExisting::kReplace;
  if (const uint32_t count = model_.ExistingFiles(items, folder); count != 0) {
    const int answer = view_.Ask(
        std::to_string(count) + " of these files are in the folder already. Replace them?",
        {"&Replace", "&Skip them", "Cancel"});
    if (answer == 2) return;
    // Answers are button positions: 0 replaces, 1 skips and 2 has already returned, before any job
    // was started.
    existing = answer == 0 ? TExisting::kReplace : TExisting::kSkip;
  }
  const auto start = std::chrono::steady_clock::now();
  model_.StartExtract(items, folder, existing);
  const TOutcome outcome = view_.RunJob();
  if (outcome.Done())
    view_.ShowMessage("Extracted " + std::to_string(items.size()) + " entries into " +
                      Shown(Platform::ExpandFileName(folder)) + Took(start) + ".");
  else
    view_.Alert(outcome.Text());
}

void TController::OnTest() {
  if (!model_.IsOpen()) return;
  const auto start = std::chrono::steady_clock::now();
  model_.StartTest();
  const TOutcome outcome = view_.RunJob();
  view_.ShowChanges();
  // Damaged entries do not make the job fail: a test that read them all is done, and they are
  // counted below. This branch is for a test that was cancelled or ended with an error.
  if (!outcome.Done()) {
    view_.Alert(outcome.Text());
    return;
  }
  const std::string tested = "Tested " + std::to_string(model_.ArchiveEntries()) + " entries" +
                             Took(start) + ": ";
  const uint32_t damaged = model_.DamagedEntries();
  if (damaged == 0) {
    view_.ShowMessage(tested + "every entry is intact.");
    return;
  }
  // The damaged entries shown at once, as a filter the user can clear.
  OnShowDamaged();
  view_.ShowMessage(tested + std::to_string(damaged) + (damaged == 1 ? " is" : " are") +
                    " damaged, shown by the filter \"" + TModel::kDamagedFilter +
                    "\" (Escape in the filter shows them all).");
}

void TController::OnShowDamaged() {
  if (!model_.IsOpen() || model_.DamagedEntries() == 0) return;
  model_.SetFilter(TModel::kDamagedFilter);
  view_.ShowFolder();
}

void TController::OnFind() {
  if (!model_.IsOpen()) return;
  const std::string text = view_.AskText(
      "Find in Entries", "Find the entries whose content holds (either case):", find_text_);
  if (text.empty()) return;
  // The text is kept before the job runs, so the next find offers it again even when this one
  // fails or is cancelled.
  find_text_ = text;
  const auto start = std::chrono::steady_clock::now();
  model_.StartFind(text);
  const TOutcome outcome = view_.RunJob();
  if (!outcome.Done()) {
    view_.Alert(outcome.Text());
    return;
  }
  // The filter is built after the job, since it names the text of the last find.
  model_.SetFilter(model_.FoundFilter());
  view_.ShowFolder();
  const uint32_t found = model_.FoundEntries();
  view_.ShowMessage(std::to_string(found) + " of " + std::to_string(model_.ArchiveEntries()) +
                    " entries hold \"" + Shown(text) + "\"" + Took(start) +
                    (found == 0 ? "." : " (Escape in the filter shows them all)."));
}

void TController::OnProperties(size_t row) {
  if (row < model_.RowCount()) view_.Inform(model_.Properties(row));
}

std::vector<std::string> TController::OnDragOut() {
  if (!model_.IsOpen()) return {};
  const std::vector<uint32_t> items = model_.ItemsToExtract();
  const std::vector<std::string> paths = model_.DraggedPaths("");
  // With no row selected, ItemsToExtract gives everything below the folder shown, while
  // DraggedPaths offers nothing. Checking both keeps an empty selection from extracting the whole
  // folder.
  if (items.empty() || paths.empty()) return {};
  const std::string folder = model_.NewDragFolder();
  // The files must exist before the drag can offer them, so the extract runs to its end first. An
  // empty result means there is nothing to drag.
  model_.StartExtract(items, folder, TExisting::kReplace);
  const TOutcome outcome = view_.RunJob();
  if (!outcome.Done()) {
    if (!outcome.Cancelled()) view_.Alert(outcome.Text());
    return {};
  }
  return model_.DraggedPaths(folder);
}

void TController::OnUndo() {
  if (model_.Undo()) view_.ShowAll();
}

void TController::OnRemove() {
  model_.RemoveSelected();
  view_.ShowChanges();
}

// The name tested is the one the item is saved under, so a rename counts. Both tests must pass:
// "run.exe" already fails the first, as "exe" is not in the list.
void TController::OpenEntry(uint32_t item) {
  const std::string name = model_.Name(item);
  if (!IsDocumentName(name) || Platform::IsDangerousType(name)) {
    view_.Alert(Shown(name) +
                " is not a document the system opens safely (it could run as a "
                "program), so it is not opened: the preview shows it as text or hex, "
                "and Extract writes it where you choose.");
    return;
  }
  view_.OpenWithSystem(model_.OpenCopy(item));
}

// A rename can move the entry to another folder, so the whole window is shown again, not just the
// rows.
void TController::Rename(uint32_t item, const std::string& name) {
  model_.Rename(item, name);
  view_.ShowAll();
}

void TController::OnReplace(uint32_t item) {
  const std::vector<std::string> paths = view_.Pick(TView::TPick::kFile, "Select the file");
  if (paths.empty()) return;
  model_.Replace(item, paths.front());
  view_.ShowChanges();
  // The preview shows the new content.
  ShowPreview({item});
}

// Picked files take the same path as dropped ones, so the same rules and the same report apply; a
// cancelled dialog gives no paths and ends there.
void TController::OnAdd() {
  if (!model_.IsOpen()) return;
  OnDrop(view_.Pick(TView::TPick::kFiles, "Select the files to add"));
}

void TController::OnDrop(const std::vector<std::string>& dropped) {
  // The window's own drag dropped back on it adds nothing.
  std::vector<std::string> paths = dropped;
  std::erase_if(paths, [&](const std::string& path) { return model_.IsDragged(path); });
  if (!model_.IsOpen() || paths.empty()) return;
  const std::vector<std::string> skipped = model_.AddPaths(paths);
  view_.ShowAll();
  if (skipped.empty()) return;
  std::string text = "Not added:";
  const size_t most = 20;
  // At most 20 lines are shown, to keep the message to a readable size: 23 paths not added give 20
  // lines and "... and 3 more".
  for (size_t k = 0; k < std::min(skipped.size(), most); ++k) text += "\n" + skipped[k];
  if (skipped.size() > most)
    text += "\n... and " + std::to_string(skipped.size() - most) + " more";
  view_.Alert(text);
}

void TController::OnTimer() {
  // A sound that ended: the button reads Play again, and why it ended
  // early, if it did, is told.
  if (playing_ && !model_.SoundPlaying()) {
    playing_ = false;
    view_.ShowPlaying(false);
    if (const std::string error = model_.TakeSoundError(); !error.empty()) view_.Alert(error);
  }
  if (!model_.CheckCopies()) return;
  view_.ShowChanges();
  // A copy saved since may be the entry previewed.
  if (previewed_ < model_.ItemCount()) ShowPreview({previewed_});
}

void TController::OnOpenRow(size_t row) {
  if (row >= model_.RowCount()) return;
  if (!model_.RowIsFolder(row)) {
    OpenEntry(model_.RowItem(row));
    return;
  }
  model_.ShowFolder(model_.RowFolder(row));
  view_.ShowFolder();
}

// With a filter set, Up returns to the folder shown rather than to its parent. Without one, "a/b"
// goes to "a"; the root is left out because its parent is -1, which is no folder.
void TController::OnUp() {
  if (!model_.IsOpen()) return;
  if (!model_.Filter().empty())
    model_.ShowFolder(model_.ShownFolder());
  else if (model_.ShownFolder() != 0)
    model_.ShowFolder(model_.Folders()[model_.ShownFolder()].parent);
  else
    return;
  view_.ShowFolder();
}

void TController::OnGoTo(const std::string& path) {
  if (!model_.IsOpen()) return;
  const int folder = model_.FolderAt(path);
  if (folder < 0) {
    view_.Alert("The archive has no folder \"" + Shown(path) + "\".");
    return;
  }
  model_.ShowFolder(folder);
  view_.ShowFolder();
}

std::string TController::NamesOf(const std::vector<uint32_t>& items) const {
  std::string names;
  for (const uint32_t item : items) {
    // The line break goes before each name but the first, so the text has none at its end and no
    // items give an empty string.
    if (!names.empty()) names += '\n';
    names += Shown(model_.Name(item));
  }
  return names;
}

}  // namespace Browser
