// Memory streams made from and turned back into byte strings.
#pragma once

#include <string>

#include "Platform.h"

namespace fixture {

inline Platform::TMemoryStream StreamOf(const std::string& bytes) {
  Platform::TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  return stream;
}

inline std::string BytesOf(const Platform::TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.GetSize());
}

}  // namespace fixture
