// The browse window of the Linux build, for whoever drives it: the program
// (ShowWindow) and the benchmark, which times the view itself. Its parts
// have object names: "tree", "filter", "path", "list", "status".
#pragma once

#include <QMainWindow>

#include <memory>
#include <string>

namespace Browser {

// Makes and shows the window in the application the caller made, and opens
// the archive at path when one is given (an error is told in the window).
std::unique_ptr<QMainWindow> OpenBrowseWindow(const std::string& path, unsigned workers);

}  // namespace Browser
