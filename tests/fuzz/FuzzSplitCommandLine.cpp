// Fuzz target: the Windows command-line splitter on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto arguments = Platform::SplitCommandLine(line.c_str());
  size_t total = 0;
  for (const auto& argument : arguments) {
    if (argument.empty()) std::abort();  // the list ends before an empty one
    total += argument.size();
  }
  if (total > size) std::abort();  // arguments are made of the line's characters
  return 0;
}
