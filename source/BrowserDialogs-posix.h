// The browse window's dialogs on Linux, with FLTK: questions, alerts, the
// file chooser and the progress dialog of the model's jobs.
#pragma once

#include <FL/Fl_Native_File_Chooser.H>

#include <string>
#include <utility>
#include <vector>

#include "Browser.h"

namespace Browser {

inline constexpr int kFontSize = 13;

// A question with its answers as buttons: Enter takes the first, Escape the
// last, and each answer's key (the letter after "&") takes it. Returns the
// index of the answer.
int Ask(const std::string& title, const std::string& text,
        const std::vector<std::pair<std::string, char>>& answers);
// Tells of an error.
void Alert(const std::string& text);
// Shows a chooser; the chosen path, or empty for a cancel.
std::string Choose(Fl_Native_File_Chooser::Type type, const char* title,
                   const char* filter = nullptr);
// Runs the job started in the model with the progress dialog, modal, until
// it ends; its outcome (empty when it went well).
TOutcome RunJob(TModel& model);

}  // namespace Browser
