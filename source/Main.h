// The program's main block.
#pragma once

#include <string>
#include <vector>

// Prints the banner, then runs the command of the arguments, or the launcher
// dialog when there are none, and waits for ENTER after a dialog-started run.
// Returns the exit status.
int ProgramMain(const std::vector<std::string>& arguments);
