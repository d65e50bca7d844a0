// What the program writes to the console during a test, collected instead of
// printed.
#pragma once

#include <string>

#include "Platform.h"

namespace fixture {

class CapturedOutput {
 public:
  CapturedOutput() { Platform::RedirectOutput(&text_); }
  ~CapturedOutput() { Platform::RedirectOutput(nullptr); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fixture
