// The launcher dialog, shown when the program starts without arguments.
#pragma once

#include <string>

namespace Dialog {

// Shows the launcher modally with caption as its title; returns when it is
// closed. Its buttons fill the run state and run the command.
void ShowLauncher(const std::string& caption);

}  // namespace Dialog
