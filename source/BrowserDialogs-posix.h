// The browse window's dialogs on Linux, with Qt: questions, alerts, the
// pickers and the progress dialog of the model's jobs.
#pragma once

#include <string>
#include <vector>

#include "Browser.h"
#include "BrowserController.h"

class QWidget;

namespace Browser {

// A question with its answers as buttons: Enter takes the first, Escape and
// the close box the last, and each answer's key (the letter after "&")
// takes it. Returns the index of the answer.
int Ask(QWidget* parent, const std::string& text, const std::vector<std::string>& answers);
// Tells of an error.
void Alert(QWidget* parent, const std::string& text);
// Tells text (plain, never markup) in a message box, as a warning or not.
void Tell(QWidget* parent, const std::string& text, bool warning);
// A picker of that kind, opening in folder; the paths chosen, none for a
// cancel. A typed path is taken as typed: a folder that does not exist yet
// too (an extract makes it).
std::vector<std::string> Pick(QWidget* parent, TView::TPick pick, const std::string& title,
                              const std::string& folder);
// Runs the job started in the model with the progress dialog, modal, until
// it ends; its outcome.
TOutcome RunJob(QWidget* parent, TModel& model);

}  // namespace Browser
