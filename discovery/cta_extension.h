// The HDMI test: whether the first EDID extension is a CTA-861 block of revision 3 that lists an
// audio data block. The walk reads single bytes through a reader, so that it runs the same over
// the DDC pins and over a byte buffer.
#pragma once

#include "uefi/uefi_base.h"

// Reads the EDID byte at `index`, counted from the start of the base block; false when the byte
// cannot be read.
typedef bool (*EdidByteReader)(void* context, UINT32 index, UINT8* value);

// True when the display announces an extension, block 1 is a CTA-861 revision 3 extension, and
// its data block collection holds an audio data block (CTA-861 section 7.5.2).
bool EdidHasAudioBlock(EdidByteReader read, void* context);

// A reader over bytes in memory (`context` is an EdidBytes).
struct EdidBytes {
  const UINT8* Bytes;
  UINT32 Size;
};
bool ReadEdidBytes(void* context, UINT32 index, UINT8* value);
