// Texts for test entries: lines that differ with their seed, and names.
#pragma once

#include <string>

namespace fixture {

inline std::string Text(int lines, int seed) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line ";
    text += std::to_string((i * 7919 + seed) % 10007);
    text += " of entry ";
    text += std::to_string(seed);
    text += '\n';
  }
  return text;
}

inline std::string Name(int i) {
  std::string name = "e";
  name += std::to_string(i);
  name += ".txt";
  return name;
}

}  // namespace fixture
