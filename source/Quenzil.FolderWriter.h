// The folder writer: the entries of an archive written as files into a
// folder, with the work ahead done on worker threads. Nothing is written
// through a link, a linked folder below the chosen one ends the run, and only
// whole files are left, also when the run is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quenzil.Events.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Writes the entries of archive that wanted takes (all when it is empty) as
// files below folder, in index order, made as the folder's names ask (a name
// that ends in a separator is a folder). Tells each entry as it begins, the
// progress after it, and Done. Raises the first error, the entry being
// written then left whole or not at all; ECancelledError when cancelled.
// wanted may be asked more than once of an entry, always with one answer.
using TWanted = std::function<bool(uint32_t index, const std::string& name)>;
void ExportEntries(TPodArchive& archive, const std::string& folder, const TWanted& wanted,
                   const TRunOptions& options);
// ExportEntries of the entries of the given indices (as a window selects).
void ExportEntries(TPodArchive& archive, const std::string& folder,
                   std::vector<uint32_t> indices, const TRunOptions& options);

// For each entry of archive, whether it is the last that export writes to
// its file (EntryFileKey): the one whose content the file holds after an
// export. A name that cannot be read counts as a file of its own. Holds a
// dozen bytes an entry while it works. Raises EReadError when a record
// cannot be read. shared, when given, tells for each entry whether another
// entry becomes the same file.
std::vector<bool> LastOfTheirFiles(TPodArchive& archive, std::vector<bool>* shared = nullptr);

}  // namespace Quenzil
