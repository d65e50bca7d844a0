#include "BrowserDialogs-posix.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <cstdio>
#include <memory>

#include "Platform.h"

namespace Browser {

int Ask(const std::string& title, const std::string& text,
        const std::vector<std::pair<std::string, char>>& answers) {
  const int width = 440;
  Fl_Window dialog(width, 130);
  dialog.copy_label(title.c_str());
  Fl_Box message(15, 10, width - 30, 70);
  message.copy_label(text.c_str());
  message.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
  message.labelsize(kFontSize);
  int answer = static_cast<int>(answers.size()) - 1;
  std::vector<std::unique_ptr<Fl_Button>> buttons;
  struct TChoice {
    int* answer;
    int index;
    Fl_Window* dialog;
  };
  std::vector<TChoice> choices(answers.size());
  int x = width - 10 - static_cast<int>(answers.size()) * 110;
  for (size_t k = 0; k < answers.size(); ++k, x += 110) {
    if (k == 0)
      buttons.push_back(std::make_unique<Fl_Return_Button>(x, 90, 100, 28));
    else
      buttons.push_back(std::make_unique<Fl_Button>(x, 90, 100, 28));
    Fl_Button& button = *buttons.back();
    button.copy_label(answers[k].first.c_str());
    button.labelsize(kFontSize);
    if (k + 1 == answers.size() && k != 0)
      button.shortcut(FL_Escape);
    else if (answers[k].second != 0)
      button.shortcut(answers[k].second);
    choices[k] = {&answer, static_cast<int>(k), &dialog};
    button.callback(
        [](Fl_Widget*, void* data) {
          auto* choice = static_cast<TChoice*>(data);
          *choice->answer = choice->index;
          choice->dialog->hide();
        },
        &choices[k]);
  }
  dialog.end();
  dialog.set_modal();
  dialog.show();
  while (dialog.shown()) Fl::wait();
  return answer;
}

void Alert(const std::string& text) {
  fl_message_title(kProgramName);
  fl_alert("%s", text.c_str());
}

std::string Choose(Fl_Native_File_Chooser::Type type, const char* title,
                   const char* filter) {
  Fl_Native_File_Chooser chooser(type);
  chooser.title(title);
  if (filter != nullptr) chooser.filter(filter);
  if (type == Fl_Native_File_Chooser::BROWSE_SAVE_DIRECTORY)
    chooser.options(Fl_Native_File_Chooser::NEW_FOLDER);
  if (chooser.show() != 0 || chooser.filename() == nullptr || *chooser.filename() == '\0')
    return "";
  std::string path = Platform::ExpandFileName(chooser.filename());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TOutcome RunJob(TModel& model) {
  Fl_Window dialog(420, 110);
  TJobState state = model.Poll();
  dialog.copy_label(state.title.c_str());
  Fl_Box current(10, 10, 400, 24);
  current.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
  current.labelsize(kFontSize);
  Fl_Progress bar(10, 40, 400, 22);
  bar.minimum(0);
  bar.maximum(1);
  Fl_Button cancel(310, 72, 100, 28, "Cancel");
  cancel.callback([](Fl_Widget*, void* model) { static_cast<TModel*>(model)->Cancel(); },
                  &model);
  dialog.end();
  dialog.set_modal();
  dialog.callback(
      [](Fl_Widget*, void* model) {
        if (Ask(kProgramName, "Cancel the work under way?",
                {{"&Cancel it", 0}, {"&Go on", 'g'}}) == 0)
          static_cast<TModel*>(model)->Cancel();
      },
      &model);
  dialog.show();
  TOutcome outcome;
  std::string shown;
  for (;;) {
    state = model.Poll(&outcome);
    if (!state.running) break;
    shown = state.current;
    current.label(shown.c_str());
    bar.value(state.total == 0 ? 0.0f : float(double(state.done) / double(state.total)));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", int(bar.value() * 100));
    bar.copy_label(percent);
    Fl::wait(0.05);
  }
  dialog.hide();
  return outcome;
}

}  // namespace Browser
