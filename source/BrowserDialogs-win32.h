// The browse window's progress window on Windows: while the model's job runs
// (extract, save, test), its title, the entry under way, a bar and Cancel,
// modal over the browse window.
#pragma once

#include "Shell-win32.h"

#include <string>

#include "Browser.h"

namespace Browser {

class TProgressWindow {
 public:
  explicit TProgressWindow(TModel& model) : model_(model) {}
  TProgressWindow(const TProgressWindow&) = delete;
  TProgressWindow& operator=(const TProgressWindow&) = delete;

  // Shows the window over owner until the job started in the model ends,
  // keeping every window's messages flowing; the job's outcome (empty when
  // it went well).
  TOutcome Run(HWND owner);
  // Whether a job's window is showing.
  bool Showing() const { return hwnd_ != nullptr; }
  // Asks whether to cancel the job under way, and does.
  void AskCancel();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam);

  TModel& model_;
  HWND hwnd_ = nullptr;
};

// Asks for a line of text in a small modal dialog over owner: its title,
// what is asked, the text it starts with. Empty when cancelled.
std::string AskText(HWND owner, const std::string& title, const std::string& prompt,
                    const std::string& text);

// Puts the file at path among the system's recent documents.
void AddToRecentDocuments(const std::string& path);
// Drags files out of owner to whatever takes them (Explorer, the desktop):
// the shell's data object with the files as a drop list, copied where they
// are dropped. Returns once the drag is over.
void DragFiles(HWND owner, const std::vector<std::string>& paths);

}  // namespace Browser
