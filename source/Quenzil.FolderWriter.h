// The folder writer: the entries of an archive written as files into a
// folder, with the work ahead done on worker threads. Nothing is written
// through a link, a linked folder below the chosen one ends the run, and only
// whole files are left, also when the run is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Quenzil.Events.h"
#include "Quenzil.PodArchive.h"

namespace Quenzil {

// Writes the entries of archive that wanted takes (all when it is empty) as
// files below folder, in index order, made as the folder's names ask (a name
// that ends in a separator is a folder). Tells each entry as it begins, the
// progress after it, and Done. Raises the first error, the entry being
// written then left whole or not at all; ECancelledError when cancelled.
void ExportEntries(TPodArchive& archive, const std::string& folder,
                   const std::function<bool(const std::string&)>& wanted,
                   const TRunOptions& options);

}  // namespace Quenzil
