// The DisplayPort AUX controllers: a control register and five data registers per channel.
#pragma once

#include "uefi/uefi_base.h"

// Channel codes as the video table gives them, with the control register of each controller.
struct AuxController {
  UINT8 Code;
  UINT32 Control;  // the five data registers follow it
};
constexpr AuxController kAuxControllers[] = {
    {0x40, 0x64010},
    {0x10, 0x64110},
    {0x20, 0x64210},
    {0x30, 0x64310},
};

// Control: bit 31 busy (written 1 to send), bit 30 done, bits 28 and 25 errors, bits 24:20
// message size; the set-up below fills bits 27:26 and 4:0.
constexpr UINT32 kAuxControlBusy = 1u << 31;
constexpr UINT32 kAuxControlDone = 1u << 30;
constexpr UINT32 kAuxControlErrors = (1u << 28) | (1u << 25);
constexpr UINT32 kAuxControlSizeShift = 20;
constexpr UINT32 kAuxControlSizeMask = 0x1Fu << 20;
// Set before every operation: bits 27:26 to 1 and bits 4:0 to 0x1F. The send bit is never
// written back by this set-up, so that a busy channel is not sent to again.
constexpr UINT32 kAuxSetupKeep = 0x73FFFFE0;
constexpr UINT32 kAuxSetupBits = 0x0400001F;

// Data registers: message byte 0 in bits 31:24 of the first.
constexpr UINT32 kAuxDataRegisterCount = 5;
constexpr UINT32 AuxDataRegister(UINT32 control, UINT32 index) { return control + 4 + 4 * index; }
