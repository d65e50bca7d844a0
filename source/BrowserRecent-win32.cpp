// The system's recent documents, apart from the shell's pickers: shlobj.h
// declares a Shell of its own.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "Platform-win32.h"

namespace Browser {

void AddToRecentDocuments(const std::string& path) {
  SHAddToRecentDocs(SHARD_PATHW, Platform::Widen(path).c_str());
}

}  // namespace Browser
