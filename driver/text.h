// Bounded UTF-16 string building for the driver's fixed-size name buffers.
#pragma once

#include "uefi/uefi_base.h"

// Appends `text` to the terminated string in `buffer` (room for `capacity` code units including
// the terminator). Copies what fits and keeps the buffer terminated; false when `text` did not
// fit completely.
inline bool AppendText(CHAR16* buffer, UINTN capacity, const CHAR16* text) {
  if (capacity == 0) return false;
  UINTN length = 0;
  while (length < capacity - 1 && buffer[length] != 0) length++;
  while (*text != 0) {
    if (length >= capacity - 1) {
      buffer[length] = 0;
      return false;
    }
    buffer[length++] = *text++;
  }
  buffer[length] = 0;
  return true;
}
