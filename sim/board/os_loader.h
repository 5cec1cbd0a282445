// The operating system's side of the hand-over, as a loader and its early console do it: the
// loader (an image of the firmware) finds the Graphics Output Protocol and keeps the mode it
// describes (size, pixels per line, pixel format, frame buffer), asks for the memory map and calls
// ExitBootServices with its key (asking again once when the key has gone stale, UEFI 2.x section
// 7.4), and from then on the OS console draws straight into the frame buffer the mode described,
// with no firmware service at all.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/firmware/firmware.h"

namespace board {

struct OsHandOver {
  bool ran = false;
  EFI_STATUS locate = EFI_NOT_FOUND;  // LocateProtocol of the Graphics Output Protocol
  EFI_STATUS exitBootServices = EFI_NOT_STARTED;
  uint32_t mapAttempts = 0;  // GetMemoryMap and ExitBootServices rounds
  uint64_t exitNs = 0;       // virtual time of the hand-over
  bool hadMode = false;      // the protocol described a mode to draw in
  uint32_t width = 0, height = 0, pixelsPerLine = 0, pixelFormat = 0;
  uint64_t frameBufferBase = 0, frameBufferSize = 0;
  bool drew = false;  // the console drew its picture
};

// The OS console's picture for a screen of that size (0x00RRGGBB, rows top to bottom): a dark
// field, a band of four colours across the top quarter and the console's line of text.
std::vector<uint32_t> OsConsolePicture(uint32_t width, uint32_t height);

// Loads the loader as an image of `firmware` and runs it; `facts` says what it found and did.
EFI_STATUS RunOsLoader(fakefw::Firmware& firmware, OsHandOver* facts);

}  // namespace board
