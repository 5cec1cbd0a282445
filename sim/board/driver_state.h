// The driver's global records as host tools read them (gopsim's report): the host build's own
// globals, or those inside the real image loaded in their place, found through the symbols of
// the linker's map beside the image file, as a debugger finds them. The records are laid out
// alike in both builds (tests/image/record_layouts.sh checks it).
#pragma once

#include "driver_globals.h"

namespace board {

// The map symbols of the records, by the start of their decorated names.
constexpr const char* kDriverStateSymbols[] = {"?gPlatformInfo@@", "?gDisplay@@", "?gModeSet@@",
                                               "?gClocks@@"};

struct DriverState {
  PlatformInfo* platform = nullptr;
  DisplayState* display = nullptr;
  ModeSetState* modeSet = nullptr;
  ClockState* clocks = nullptr;
};

}  // namespace board
