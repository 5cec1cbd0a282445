// The core display clock control register.
#pragma once

#include "uefi/uefi_base.h"

// Bits 10:0 frequency code, bits 27:26 frequency select.
constexpr UINT32 kCoreClockControl = 0x46000;
constexpr UINT32 kCoreClockCodeMask = 0x7FF;
constexpr UINT32 kCoreClockSelectShift = 26;
constexpr UINT32 kCoreClockFieldsMask = 0xF3FFF800;  // keeps all but the select and the code
