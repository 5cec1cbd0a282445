// Display PLLs 1 to 4, the HDMI divider search, port clock routing and gating.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

// Enable register of PLL 1..4 (0x46010, 0x46014, 0x46040, 0x46060); 0 for any other index.
UINT32 PllEnableRegister(UINT32 pll);
bool PllIsFree(UINT32 enableRegister);
// EFI_DEVICE_ERROR when the PLL did not lock in time (it is left enabled); EFI_SUCCESS when it
// locked or the output has no PLL to program.
EFI_STATUS ProgramPll(DisplayOutput* output, UINT32 pixelClockKhz, UINT32 linkClockKhz);
void RoutePllToPort(DisplayOutput* output);
void GatePortClock(DisplayOutput* output);
void ReleasePll(DisplayOutput* output);
// The PLL the port clock routing names for the port when that PLL runs, else kPllNone.
UINT32 PllRoutedToPort(UINT32 port);
// Link-rate code of a link symbol clock in kHz (162000 -> 2, 270000 -> 1, ... other -> 0).
UINT32 LinkRateCodeForClock(UINT32 linkClockKhz);

struct HdmiDividers {
  UINT32 Divider;  // 0 when nothing qualifies
  UINT32 P, Q, K;
  UINT64 CentralFrequencyHz;
  UINT32 DcoInteger;
  UINT32 DcoFraction;
};
HdmiDividers ComputeHdmiDividers(UINT32 pixelClockKhz);
