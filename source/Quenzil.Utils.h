// Output paths for entries: the folder and an entry name make the path of the
// file to write, with the directories it needs created on the way.
#pragma once

#include <string>

#include "Platform.h"

namespace Quenzil {

// An entry name that would lead outside the folder it is joined to.
class EOutsideNameError : public Platform::Exception {
 public:
  explicit EOutsideNameError(const std::string& name);
};

// A folder below the export folder that is a symbolic link or a junction.
class ELinkedFolderError : public Platform::Exception {
 public:
  explicit ELinkedFolderError(const std::string& path);
};

// The entry name with both "/" and "\" turned into the platform's separator.
std::string NameToPath(std::string name);

// True when the name, its separators unified, begins with a separator, holds
// a colon (a drive or stream prefix), has a ".." component or one of dots and
// spaces that Windows could make "..", or ends in a name that Windows takes
// for a device (CON, NUL, COM1.txt...). Such names are refused on every
// platform, so that an archive behaves the same everywhere.
bool IsOutsideName(const std::string& name);

// The path at which the entry name is written below folder, creating the
// folder and the directories the name needs. An empty name gives the folder
// with a separator at the end; a name without an extension is created as a
// directory itself. Raises the directory checks' errors, EOutsideNameError
// for a name that IsOutsideName refuses, and ELinkedFolderError when a folder
// below folder is a link (folder itself may be one).
std::string BuildOutputPath(const std::string& folder, const std::string& name);

}  // namespace Quenzil
