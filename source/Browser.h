// The browse window's model: an open archive as a folder tree and a list of
// rows, with sorting, the filter, the selection, the changes to save with
// their undo, and the long jobs (extract, save, test) on a worker thread.
// It draws nothing: each platform's window (Browser-posix.cpp with Qt,
// Browser-win32.cpp with the common controls) shows it and hands it what
// the user does; the unit tests drive it without any window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BrowserImage.h"
#include "BrowserSound.h"
#include "Quenzil.PodArchive.h"

namespace Browser {

inline constexpr const char* kProgramName = "Korvalis POD Tool";

enum class TColumn { kName, kSize, kStored, kMethod, kStatus };
inline constexpr int kColumns = 5;
const char* ColumnTitle(TColumn column);
// A size as people read it: bytes below 1 KiB, else KiB, MiB or GiB with
// one decimal ("372.6 MiB"); the exact count is the row's tip.
std::string SizeText(uint64_t bytes);

// One entry of the archive, or one file added: what the list needs of each
// in a few bytes, so that a million entries fit in a few dozen MiB. Names
// are read from the archive when they are wanted; the few items that have
// a new name or a file have a note of the model's.
struct TItem {
  static constexpr uint32_t kAdded = 0xFFFFFFFF;
  static constexpr uint32_t kNoNote = 0xFFFFFFFF;
  uint64_t size = 0;
  uint32_t index = kAdded;  // in the archive
  int folder = 0;           // its folder in the tree
  uint32_t note = kNoNote;  // its note, when it has one
  bool zlib = false;
  bool edited = false;  // its file is the copy opened from the window
  bool removed = false;

  bool Added() const { return index == kAdded; }
};

// What an item has that most have not. Notes are never changed once made:
// a change makes a new one, so that an undo record's item keeps its own.
struct TItemNote {
  std::string name;  // the name it is saved under, when renamed or added
  std::string file;  // the replacement, the edited copy or the file added
};

// A folder of the tree: the root (0) has no name.
struct TFolder {
  std::string name;  // the last part of its path
  std::string path;  // its parts joined by "/"
  int parent = -1;
  std::vector<int> children;  // by name, as the list sorts names
  uint32_t entries = 0;       // entries at any depth below it
  uint64_t bytes = 0;         // their sizes' sum
};

// What the preview pane shows of one entry.
struct TPreview {
  enum class TKind { kNone, kText, kHex, kImage, kTooLarge, kDds, kSound, kError };
  TKind kind = TKind::kNone;
  // The text, the hex lines, the DDS facts, the error; for an image, the
  // line the picture carries.
  std::string text;
  // What the text or hex view shows: "Text, UTF-8", "Text, Windows-1252",
  // "Hex"; with the part shown of a longer entry.
  std::string title;
  TImage image;  // the picture, decoded
};
// At most this much of an entry is read for its text or hex view.
inline constexpr uint64_t kPreviewRead = uint64_t{1} << 20;
// An image is read whole only when it holds at most this many bytes.
inline constexpr uint64_t kPreviewImageBytes = uint64_t{32} << 20;
// The preview of content, the first bytes of an entry of size bytes (its
// whole content for an image): images decoded, text, hex.
TPreview PreviewOf(const std::string& content, uint64_t size);

// What the preview of an item reads, taken on the window's thread so that
// another thread may make the preview.
struct TPreviewSource {
  const Quenzil::TPodArchive* archive = nullptr;  // entry's archive, unless file
  Quenzil::TTOC entry;
  std::string file;  // the item's file (added, replaced, edited)
  uint64_t size = 0;
  std::string damage;  // why a test found it damaged
  bool folder = false;
};
// Reads what the preview shows (at most kPreviewRead bytes; an image whole,
// up to kPreviewImageBytes) and makes it; stop is asked between blocks and
// ends the read early when true. Errors become a kError preview. Any thread.
TPreview MakePreview(const TPreviewSource& source, const std::function<bool()>& stop);
// Windows-1252 text as UTF-8.
std::string LatinToUtf8(const std::string& text);

// What files of the names to extract already exist: replace or skip them.
enum class TExisting { kReplace, kSkip };

// How a job ended: done, cancelled (only whole files were written), or
// failed with an error.
struct TOutcome {
  enum class TKind { kDone, kCancelled, kFailed };
  TKind kind = TKind::kDone;
  std::string error;  // when failed: the error's message
  bool Done() const { return kind == TKind::kDone; }
  bool Cancelled() const { return kind == TKind::kCancelled; }
  // What the window says of it: nothing when it went well.
  std::string Text() const;
};

// A job's state, as the progress dialog shows it.
struct TJobState {
  bool running = false;
  std::string title;    // "Extracting", "Saving", "Testing"
  std::string current;  // the entry being worked on
  uint64_t done = 0;
  uint64_t total = 0;
};

class TModel {
 public:
  // workers: the threads that extract, save and test (1: the job's own).
  explicit TModel(unsigned workers = 1);
  ~TModel();
  TModel(const TModel&) = delete;
  TModel& operator=(const TModel&) = delete;

  // Opens the archive at path in place of the one open; raises what the
  // archive raises, or an error for a file that is no POD archive, and then
  // stays empty.
  void Open(const std::string& path);
  void Close();
  bool IsOpen() const { return archive_ != nullptr; }
  // Whether path names the open archive's file, under any of its names.
  bool IsOpenArchive(const std::string& path) const {
    return archive_ != nullptr && archive_->IsFileAt(path);
  }
  const std::string& Path() const { return path_; }
  // The archive's file name, without its folder (either separator).
  std::string FileName() const {
    return Platform::ExtractFileName(Platform::UnifySeparators(path_));
  }
  // Why the file on disk is no longer the archive as it was opened (another
  // file under its name now, or it was written since); empty when it is.
  std::string ChangeOnDisk() const;
  // The entries a save writes (those not removed, and the files added).
  uint32_t SavedEntries() const;
  // The entries the archive holds (what a test reads).
  uint32_t ArchiveEntries() const { return archive_ ? archive_->Header().FileCount : 0; }
  // The entries the last test found damaged.
  uint32_t DamagedEntries() const;
  // A folder's name as the tree shows it: what would act on the window or
  // reorder its text shown as "?".
  std::string FolderLabel(int folder) const;
  // "<file name> - Korvalis POD Tool", with "*" before it when modified.
  std::string Title() const;
  bool Modified() const { return undo_.size() != saved_at_; }

  const std::vector<TFolder>& Folders() const { return folders_; }
  // Every folder, each before its children, and those in their order: the
  // order a tree shows them in.
  std::vector<int> FoldersInOrder() const;
  const TItem& Item(uint32_t item) const { return items_[item]; }
  uint32_t ItemCount() const { return static_cast<uint32_t>(items_.size()); }
  // The name an item is saved under, and the one the archive holds (an
  // added item's own); read from the archive unless the item has a note.
  std::string Name(uint32_t item) const;
  std::string Original(uint32_t item) const;
  // The item's file (replacement, edited copy, file added), or "".
  std::string File(uint32_t item) const;
  // Why the last test found the item's entry damaged, or "".
  std::string Damage(uint32_t item) const;
  // The status column: removed, added, edited, replaced, renamed, damaged.
  std::string StatusName(uint32_t item) const;

  // What the list shows: the subfolders of a folder (first, by name) and
  // its entries, or, with a filter, the entries of the whole archive that
  // match it (the console's pattern rule).
  void ShowFolder(int folder);
  int ShownFolder() const { return folder_; }
  // The folder at path ("a/b", "/a/b/", either separator), or -1.
  int FolderAt(const std::string& path) const;
  // The folder shown as a path bar shows it: "/" and its path.
  std::string FolderPathText() const;
  // The filter that shows the entries the last test found damaged (a
  // pattern would not take it: a pattern has no ": ").
  static constexpr const char* kDamagedFilter = "Status: damaged";
  // The filter that shows the entries the last find found: "Holds: " and
  // the text in quotes.
  std::string FoundFilter() const;
  void SetFilter(const std::string& filter);
  const std::string& Filter() const { return filter_; }
  size_t RowCount() const { return rows_.size(); }
  // A row is a subfolder of the folder shown, or an item.
  bool RowIsFolder(size_t row) const { return (rows_[row] & kFolderRow) != 0; }
  int RowFolder(size_t row) const { return static_cast<int>(rows_[row] & ~kFolderRow); }
  uint32_t RowItem(size_t row) const { return rows_[row]; }
  std::string Cell(size_t row, TColumn column) const;
  // The first row from start on (then from the top) whose name, as the name
  // column shows it, begins with prefix, letter case aside: where typing a
  // name's first letters goes. -1 when none does.
  long FindRow(const std::string& prefix, size_t start) const;
  // What a row's tip says: its whole name (the column may cut it) and its
  // exact sizes.
  std::string RowTip(size_t row) const;
  // What the properties of a row say: a folder's path, entries and bytes;
  // an entry's name, sizes, method, place in the archive and status.
  std::string Properties(size_t row) const;
  // Sorts the rows by column; the same column again reverses the order.
  void SortBy(TColumn column);
  TColumn SortColumn() const { return sort_column_; }
  bool SortReversed() const { return sort_reversed_; }

  void Select(size_t row, bool selected);
  void SelectAll();
  void ClearSelection();
  bool Selected(size_t row) const { return selected_[row] != 0; }
  // The items selected: a folder's are the items below it.
  std::vector<uint32_t> SelectedItems() const;
  // The folder selected alone, or -1.
  int SelectedFolder() const;
  // The item selected alone (no folder with it), or TItem::kAdded.
  uint32_t SelectedItem() const;
  // "N of M entries shown · K selected, S bytes"
  std::string StatusText() const;

  // The changes; each can be undone, back to the first.
  void RemoveSelected();
  // Raises ERenameError for a name export would refuse or that Windows
  // takes for another entry's.
  void Rename(uint32_t item, const std::string& name);
  // The name an item takes when its name column is edited to shown: in a
  // folder the column holds the last part of the name alone.
  std::string NameFromShown(uint32_t item, const std::string& shown) const;
  void Replace(uint32_t item, const std::string& file);
  // Adds files, each under its name in the folder shown; a file of an
  // entry's name replaces it (every entry of that name). Returns a line for
  // each file not added, saying why.
  std::vector<std::string> AddFiles(
      const std::vector<std::pair<std::string, std::string>>& files);
  // Adds files and folders (dropped or chosen): a file under its own name, a
  // folder's files under the folder's name and their paths below it, by the
  // rules of -a: a link leading outside a folder is not read, a name export
  // would refuse or that Windows takes for another file's added before is
  // not added. Returns a line for each path not added, saying why.
  std::vector<std::string> AddPaths(const std::vector<std::string>& paths);
  bool Undo();

  // Preview of an item, read from the archive or its file, here and now.
  TPreview Preview(uint32_t item);
  // Starts making the preview of item on the preview's own thread, in place
  // of one asked for before; ready is called on that thread once it is made
  // (TakePreview gives it). Never waits for a preview being made.
  void StartPreview(uint32_t item, std::function<void()> ready);
  // The preview made for the last StartPreview, once; false while none is.
  bool TakePreview(TPreview& preview);
  // Forgets any preview asked for (none is given then), at once.
  void ForgetPreview();
  // Forgets any preview asked for, and waits while one is being made (it may
  // read the archive); Close does this.
  void StopPreview();

  // Plays the item's sound (a WAV) to the output on a thread of its own,
  // decoded block by block as it is read, in place of one playing; never
  // written to a file. StopSound ends it at once (what the output holds is
  // dropped) and waits for its thread.
  void StartSound(uint32_t item);
  void StopSound();
  bool SoundPlaying() const;
  // Why the last sound ended early (no output, a damaged file), once; ""
  // when it did not.
  std::string TakeSoundError();
  // Where sounds go: the system's output unless the tests give their own.
  void SetSoundOut(std::function<std::unique_ptr<TSoundSink>()> open) {
    sound_out_ = std::move(open);
  }

  // The entry's content in a private copy (for the system's program), made
  // again on each call; CheckCopies marks the entries whose copy was saved
  // since as edited and says whether any was.
  std::string OpenCopy(uint32_t item);
  bool CheckCopies();

  // A drag out of the list: a new private folder for the selection's files,
  // which Extract then writes into; the files and folders a drag offers,
  // one for each row selected (an added file, which Extract does not write,
  // is left out).
  std::string NewDragFolder();
  std::vector<std::string> DraggedPaths(const std::string& folder) const;
  // Whether path is in a drag folder of this window's: a drag dropped back
  // on the window it came from.
  bool IsDragged(const std::string& path) const;

  // The jobs, one at a time, on a worker thread. The items an extract takes:
  // those selected, or every entry below the folder shown when none is.
  std::vector<uint32_t> ItemsToExtract() const;
  // How many of them have a file at their path below folder already.
  uint32_t ExistingFiles(const std::vector<uint32_t>& items,
                         const std::string& folder) const;
  void StartExtract(std::vector<uint32_t> items, const std::string& folder,
                    TExisting existing);
  void StartSave(const std::string& path);
  void StartTest();
  // Finds the archive's entries whose content holds text, letters of
  // either case (as -g --ignore-case); once done, FoundFilter shows them,
  // each with its count and the first line that holds it in the status
  // column. The entries' content in the archive is searched: files added
  // or put in place of an entry in the window are not.
  void StartFind(const std::string& text);
  uint32_t FoundEntries() const { return static_cast<uint32_t>(found_.size()); }
  // The state of the job; a job that has ended is finished here, on the
  // caller's thread, and its outcome given once in outcome.
  TJobState Poll(TOutcome* outcome = nullptr);
  void Cancel() { cancel_ = true; }
  // Waits for the job to end (for the tests and the window's close).
  void Wait();
  // The path a Save writes: the archive's own with ".NEW".
  std::string NewPath() const { return path_ + ".NEW"; }

 private:
  struct TChange {
    std::vector<std::pair<uint32_t, TItem>> before;
    uint32_t items = 0;  // how many items there were
  };
  class TJob;
  class TPreviewer;
  struct TPlayer;
  static constexpr uint32_t kFolderRow = 0x80000000;  // rows_: a folder's index
  TPreviewSource PreviewSource(uint32_t item);
  void Build();
  int FolderOf(const std::string& name, std::string* leaf = nullptr);
  void Refresh();
  void Change(const std::vector<uint32_t>& items,
              const std::function<void(TItem&)>& edit);
  // The item's note, made anew for a change (copied from the one it had).
  TItemNote& NewNote(TItem& item);
  const TItemNote* NoteOf(const TItem& item) const {
    return item.note == TItem::kNoNote ? nullptr : &notes_[item.note];
  }
  std::string Shown(uint32_t item) const;  // the name column's text
  void SortByName();
  void Run(const std::string& title, std::function<std::string(TJob&)> work,
           std::function<void()> finish);

  std::unique_ptr<Quenzil::TPodArchive> archive_;
  // The window's own reads of records and names, apart from the archive's,
  // which a job's thread uses.
  std::unique_ptr<Quenzil::TEntryReader> reads_;
  std::string path_;
  Platform::TFileState opened_;  // the archive's file when it was opened
  std::vector<TItem> items_;
  std::vector<TItemNote> notes_;
  // Why entries were found damaged, by their index in the archive.
  std::unordered_map<uint32_t, std::string> damage_;
  // What the last find found, by index in the archive: the count and the
  // first line that holds the text, as shown.
  std::unordered_map<uint32_t, std::pair<uint64_t, std::string>> found_;
  std::string found_text_;
  std::vector<TFolder> folders_;
  std::unordered_map<std::string, int> folder_by_path_;  // the folders by their paths
  bool building_ = false;  // while the archive's entries are read
  int folder_ = 0;
  std::string filter_;
  std::vector<uint32_t> rows_;
  size_t folder_rows_ = 0;  // the folders, first in rows_
  std::vector<char> selected_;
  TColumn sort_column_ = TColumn::kName;
  bool sort_reversed_ = false;
  bool sorted_ = false;
  std::vector<TChange> undo_;
  size_t saved_at_ = 0;
  std::string copies_;  // the private folder of the copies
  struct TCopy {
    uint32_t item;
    std::string path;
    int64_t stamp;
  };
  std::vector<TCopy> copy_list_;
  unsigned drags_ = 0;  // the drag folders made
  std::unique_ptr<TJob> job_;
  std::unique_ptr<TPreviewer> previewer_;
  std::unique_ptr<TPlayer> player_;
  std::function<std::unique_ptr<TSoundSink>()> sound_out_ = OpenAudioOut;
  std::atomic<bool> cancel_{false};
  unsigned workers_;
};

// Whether a window can be shown: on Linux, whether the display opens.
bool CanShowWindow();
// Shows the browse window, on the archive at path when one is given, until
// it is closed; its jobs use workers threads. Raises EOSError when no window
// can be shown.
void ShowWindow(const std::string& path, unsigned workers);

// A name a rename refuses, and why.
class ERenameError : public Platform::Exception {
 public:
  explicit ERenameError(const std::string& message)
      : Exception(message, "ERenameError") {}
};

}  // namespace Browser
