// The frame buffer's line layout, shared by the mode list (the stride the Graphics Output
// Protocol reports) and the mode set (the plane's stride and the clear): every line starts on a
// 64-byte boundary.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kFrameBufferLineAlignment = 64;

// Bytes of one line of `width` pixels of `bytesPerPixel` bytes, raised to the line alignment.
constexpr UINT32 FrameBufferLineBytes(UINT32 width, UINT32 bytesPerPixel) {
  return (width * bytesPerPixel + kFrameBufferLineAlignment - 1) & ~(kFrameBufferLineAlignment - 1);
}
