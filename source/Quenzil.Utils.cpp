#include "Quenzil.Utils.h"

#include <algorithm>
#include <string_view>

namespace Quenzil {

using Platform::kAltPathDelim;
using Platform::kPathDelim;

EOutsideNameError::EOutsideNameError(const std::string& name)
    : Exception("The entry name \"" + name + "\" leads outside the folder",
                "EOutsideNameError") {}

std::string NameToPath(std::string name) {
  std::replace(name.begin(), name.end(), kAltPathDelim, kPathDelim);
  return name;
}

bool IsOutsideName(const std::string& name) {
  const std::string path = NameToPath(name);
  if (!path.empty() && path.front() == kPathDelim) return true;
  if (path.find(':') != std::string::npos) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find(kPathDelim, start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") return true;
    if (end == path.size()) return false;
    start = end + 1;
  }
}

namespace {

// The text up to and including the last separator; empty without one.
std::string DirectoryPart(const std::string& path) {
  const size_t last = path.find_last_of(Platform::kPathDelimiters);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// The platform's rule: the extension starts at the last full stop after the
// last separator.
bool HasExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const size_t last = path.find_last_of(Platform::kPathDelimiters);
  return last == std::string::npos || dot > last;
}

}  // namespace

std::string BuildOutputPath(const std::string& folder, const std::string& name) {
  const std::string unified = Platform::UnifySeparators(folder);
  Platform::ForceDirectories(unified);
  std::string base = unified;
  if (base.empty() || base.back() != kPathDelim) base += kPathDelim;
  if (name.empty()) return base;

  if (IsOutsideName(name)) throw EOutsideNameError(name);
  const std::string path = NameToPath(name);
  if (!HasExtension(path)) {
    Platform::ForceDirectories(base + path);
  } else {
    Platform::ForceDirectories(base + DirectoryPart(path));
  }
  return base + path;
}

}  // namespace Quenzil
