// The X display that the windows go on: Qt ends the process when it cannot
// open one, so the views look first.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Opens the display named by DISPLAY. A busy server (a virtual one that
// other clients poll) refuses a connection now and then: where a display is
// named, a refusal is tried again for up to two seconds. nullptr when none
// can be opened.
inline Display* OpenXDisplay() {
  Display* display = XOpenDisplay(nullptr);
  const char* name = std::getenv("DISPLAY");
  for (int tries = 0;
       display == nullptr && name != nullptr && *name != '\0' && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = XOpenDisplay(nullptr);
  }
  return display;
}
