// Display engine power-up, power wells, port power and the power controller mailbox.
#pragma once

#include "uefi/uefi_base.h"

EFI_STATUS InitializeDisplayEngine();
EFI_STATUS EnableSecondPowerWell();
EFI_STATUS EnablePortPower(UINT32 port);
void DisablePortPower(UINT32 port);
// Sends one mailbox command; the data words and the remaining timeout are updated in place.
bool PowerControllerRequest(UINT32 command, UINT32* data0, UINT32* data1, UINT32* timeoutUs);
bool ReadMemoryLatency();
