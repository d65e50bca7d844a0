// The browse window's jobs: extract, save and test, each on a worker
// thread whose progress the window polls, and how a job's outcome reads.
#include <algorithm>
#include <chrono>

#include "BrowserJob.h"
#include "Quenzil.Find.h"
#include "Quenzil.ArchiveBuilder.h"
#include "Quenzil.FolderWriter.h"
#include "Quenzil.Utils.h"

namespace Browser {

using namespace Quenzil;

namespace {

// Tells the job's progress to the window's thread.
class TProgress : public TObserver {
 public:
  // Holds references into the running TJob, so it must not outlive it; the job bodies here create
  // it on their own stack.
  TProgress(std::mutex& lock, TJobState& state) : lock_(lock), state_(state) {}
  void EntryBegins(uint32_t, const std::string& name) override { Current(name); }
  void AddBegins(uint32_t, uint32_t, const std::string& name) override { Current(name); }
  bool WantsProgress() const override { return true; }
  // Both numbers change under one lock, so the copy Poll takes cannot pair a new done with an old
  // total.
  void Progress(uint64_t done, uint64_t total) override {
    std::lock_guard<std::mutex> hold(lock_);
    state_.done = done;
    state_.total = total;
  }
  void Current(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    state_.current = ShownName(name);
  }

 private:
  std::mutex& lock_;
  TJobState& state_;
};

}  // namespace

// Returns the selection or, when nothing is selected, every item at any depth below folder_. The
// walk climbs parents until a negative index: with folder_ 2, an item in folder 5 whose parent is
// 2 matches on the second step, and the break adds it once.
std::vector<uint32_t> TModel::ItemsToExtract() const {
  std::vector<uint32_t> items = SelectedItems();
  if (items.empty()) {
    for (uint32_t i = 0; i < items_.size(); ++i) {
      for (int f = items_[i].folder; f >= 0; f = folders_[f].parent) {
        if (f == folder_) {
          items.push_back(i);
          break;
        }
      }
    }
  }
  // Only what the archive holds, under the names it holds them.
  std::erase_if(items, [&](uint32_t i) { return items_[i].Added(); });
  std::sort(items.begin(), items.end());
  return items;
}

std::string TModel::NewDragFolder() {
  if (copies_.empty()) copies_ = Platform::MakePrivateFolder();
  const std::string folder = copies_ + "drag" + std::to_string(++drags_);
  Platform::MakeFolder(folder);
  return folder;
}

// A selected folder gives one path for itself, not one for each item inside. Added items give
// none, as ItemsToExtract leaves them out too.
std::vector<std::string> TModel::DraggedPaths(const std::string& folder) const {
  std::vector<std::string> paths;
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (!Selected(row)) continue;
    std::string path;
    if (RowIsFolder(row))
      path = EntryPathBelow(folder, folders_[RowFolder(row)].path);
    else if (!items_[RowItem(row)].Added())
      path = EntryPathBelow(folder, Original(RowItem(row)));
    // Rows that lead to the same path give it once, in the order of the first such row.
    if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(path);
  }
  return paths;
}

// A prefix test, with separators unified on both sides so that spelling does not matter. Without
// the check for an empty copies_, the prefix would be just "drag" and would match unrelated
// relative paths.
bool TModel::IsDragged(const std::string& path) const {
  return !copies_.empty() && Platform::UnifySeparators(path).starts_with(
                                 Platform::UnifySeparators(copies_ + "drag"));
}

// Anything already at an item's path counts, a folder included, but an item that is itself a
// folder never does, since extracting into an existing folder is no conflict.
uint32_t TModel::ExistingFiles(const std::vector<uint32_t>& items,
                               const std::string& folder) const {
  uint32_t existing = 0;
  for (const uint32_t i : items) {
    const std::string name = Original(i);
    const std::string path = EntryPathBelow(folder, name);
    existing += Platform::PathKind(path) != Platform::TPathKind::kNothing &&
                !IsFolderName(name);
  }
  return existing;
}

std::string TOutcome::Text() const {
  switch (kind) {
    case TKind::kDone:
      return "";
    case TKind::kCancelled:
      return "Cancelled: only whole files were written.";
    case TKind::kFailed:
      return error;
  }
  return error;
}

// One job at a time: while job_ is set, even if its work has ended, a further call does nothing
// until Poll has collected it. The work returns an empty string for success, or the text of its
// failure.
void TModel::Run(const std::string& title, std::function<std::string(TJob&)> work,
                 std::function<void()> finish) {
  if (job_ != nullptr) return;
  // Cleared before the thread starts; a cancel left from an earlier job would otherwise stop this
  // one.
  cancel_ = false;
  job_ = std::make_unique<TJob>();
  job_->state.running = true;
  job_->state.title = title;
  job_->finish = std::move(finish);
  // The thread keeps this reference to the heap object, so job_ may be released only after the
  // join in Poll.
  TJob& job = *job_;
  job.thread = std::thread([&job, work = std::move(work)] {
    // Whatever ends the work is its outcome: no error of any kind ends the
    // program from here.
    TOutcome outcome;
    try {
      outcome.error = work(job);
      if (!outcome.error.empty()) outcome.kind = TOutcome::TKind::kFailed;
    } catch (const ECancelledError&) {
      // The specific handlers stand ahead of std::exception: bad_alloc derives from it and would
      // otherwise be caught there, losing its own message.
      outcome.kind = TOutcome::TKind::kCancelled;
    } catch (const std::bad_alloc&) {
      outcome = {TOutcome::TKind::kFailed, Platform::kOutOfMemory};
    } catch (const std::exception& error) {
      outcome = {TOutcome::TKind::kFailed, error.what()};
    } catch (...) {
      outcome = {TOutcome::TKind::kFailed, "The work ended with an unknown error"};
    }
    std::lock_guard<std::mutex> hold(job.lock);
    job.outcome = outcome;
    // Set last, once the outcome is stored: Poll takes it as leave to join and then reads the
    // outcome without the lock.
    job.ended = true;
  });
}

// While the job runs, returns a copy of its state. The first call after its end joins, finishes
// and frees it; that call and later ones return a default state, and outcome is written only by
// that one.
TJobState TModel::Poll(TOutcome* outcome) {
  if (job_ == nullptr) return {};
  if (!job_->ended) {
    std::lock_guard<std::mutex> hold(job_->lock);
    return job_->state;
  }
  job_->thread.join();
  // Runs while job_ is still set, so a finish that called Run would start nothing.
  if (job_->outcome.Done() && job_->finish) job_->finish();
  if (outcome != nullptr) *outcome = job_->outcome;
  job_.reset();
  return {};
}

// Waits for the work only; joining, finish and the outcome are still left to Poll.
void TModel::Wait() {
  if (job_ != nullptr && job_->thread.joinable()) {
    while (!job_->ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TModel::StartExtract(std::vector<uint32_t> items, const std::string& folder,
                          TExisting existing) {
  if (existing == TExisting::kSkip) {
    // Checked one item at a time before the job starts, so a file that appears later is not
    // skipped by this.
    std::erase_if(items, [&](uint32_t i) { return ExistingFiles({i}, folder) != 0; });
  }
  // Items are positions in items_, while the archive wants its own entry indices; they are
  // translated here so that the worker need not read items_.
  std::vector<uint32_t> indices;
  for (const uint32_t i : items) indices.push_back(items_[i].index);
  Run(
      "Extracting",
      [this, indices = std::move(indices), folder](TJob& job) {
        TProgress progress(job.lock, job.state);
        ExportEntries(*archive_, folder, indices,
                      {workers_, progress, &cancel_});
        return std::string();
      },
      nullptr);
}

// The plan is complete before the worker starts, so later edits to items_ do not reach this save.
void TModel::StartSave(const std::string& path) {
  auto plan = std::make_shared<TEditPlan>();
  for (const TItem& item : items_) {
    const TItemNote* note = NoteOf(item);
    if (item.Added()) {
      // An item both added and removed leaves no trace in the plan. An added one must have a note,
      // which is read unchecked.
      if (!item.removed) plan->Add(note->file, note->name);
      continue;
    }
    // Removal wins: a replacement or new name noted for the same item is dropped.
    if (item.removed) {
      plan->Remove(item.index);
      continue;
    }
    if (note == nullptr) continue;
    if (!note->file.empty()) plan->Replace(item.index, note->file);
    if (!note->name.empty()) plan->Rename(item.index, note->name);
  }
  // The undo depth at the start marks what is being saved. If it is 3 now and 4 when the job
  // finishes, an edit came meanwhile and saved_at_ stays as it was.
  const size_t state = undo_.size();
  Run(
      "Saving",
      [this, plan, path](TJob& job) {
        TProgress progress(job.lock, job.state);
        BuildArchive(*archive_, path_, *plan, path,
                     {workers_, progress, &cancel_});
        return std::string();
      },
      [this, state] {
        if (undo_.size() == state) saved_at_ = state;
      });
}

void TModel::StartTest() {
  auto damage = std::make_shared<std::vector<std::string>>(items_.size());
  Run(
      "Testing",
      [this, damage](TJob& job) {
        {
          std::lock_guard<std::mutex> hold(job.lock);
          job.state.total = archive_->Count();
        }
        TestEntries(*archive_, workers_, nullptr,
                    [&](uint32_t i, const std::string& name, const std::string& problem) {
                      // TestEntries is not handed cancel_, so cancellation is looked at here, once
                      // for each entry reported.
                      CheckCancel(&cancel_);
                      if (i < damage->size()) (*damage)[i] = problem;
                      std::lock_guard<std::mutex> hold(job.lock);
                      job.state.current = ShownName(name);
                      job.state.done = i + 1;
                    });
        return std::string();
      },
      [this, damage] {
        // Old results are replaced only when the test went well; a cancelled or failed one leaves
        // damage_ alone and its partial results are dropped.
        damage_.clear();
        for (uint32_t i = 0; i < damage->size(); ++i)
          if (!(*damage)[i].empty()) damage_.emplace(i, std::move((*damage)[i]));
        Refresh();
      });
}

namespace {

// What a find tells the job: each entry found with its first line, and
// the progress.
class TFindProgress : public TFindObserver {
 public:
  // The lock guards state_ alone. found_ is filled without it, as the window's side reads the map
  // only after Poll has joined the thread.
  TFindProgress(std::mutex& lock, TJobState& state,
                std::unordered_map<uint32_t, std::pair<uint64_t, std::string>>& found)
      : lock_(lock), state_(state), found_(found) {}
  void Found(uint32_t index, const std::string&, uint64_t count) override {
    // Kept for Line, which is not told the entry: Found must come before the lines of its entry.
    index_ = index;
    found_[index] = {count, ""};
  }
  void Line(const TFoundLine& line) override {
    std::string& first = found_[index_].second;
    // Only the first line is kept, as in "12: text"; the number makes it non-empty even when the
    // line is blank, so later lines stop here.
    if (!first.empty()) return;
    first = std::to_string(line.number);
    first += ": ";
    first += ShownLine(line.bytes);
  }
  void Damaged(uint32_t, const std::string&, const std::string&) override {}
  void Searched(uint32_t index) override {
    std::lock_guard<std::mutex> hold(lock_);
    state_.done = index + 1;
  }

 private:
  std::mutex& lock_;
  TJobState& state_;
  std::unordered_map<uint32_t, std::pair<uint64_t, std::string>>& found_;
  uint32_t index_ = 0;
};

}  // namespace

void TModel::StartFind(const std::string& text) {
  // (an empty text is refused here, on the window's thread)
  auto finder = std::make_shared<TTextFinder>(text, true);
  // Shared by the work, which fills it, and finish, which moves it into found_; a find that fails
  // leaves the previous results in place.
  auto found = std::make_shared<std::unordered_map<uint32_t, std::pair<uint64_t, std::string>>>();
  Run(
      "Finding",
      [this, finder, found](TJob& job) {
        {
          std::lock_guard<std::mutex> hold(job.lock);
          job.state.total = archive_->Count();
          job.state.current = ShownName(finder->Text());
        }
        TFindProgress progress(job.lock, job.state, *found);
        FindInEntries(*archive_, *finder, {true, 1, workers_, &cancel_}, nullptr, progress);
        return std::string();
      },
      [this, found, text] {
        found_ = std::move(*found);
        found_text_ = ShownName(text);
        Refresh();
      });
}

}  // namespace Browser
