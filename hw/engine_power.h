// Display engine power-up, power wells, port power and the power controller mailbox.
#pragma once

#include "uefi/uefi_base.h"

EFI_STATUS InitializeDisplayEngine();
EFI_STATUS EnableSecondPowerWell();
EFI_STATUS EnablePortPower(UINT32 port);
// The ports the two display slots drive while a port is switched off (kNoSlotPort for a slot
// without an output): the well that ports 0 and 4 share stays on while the slots drive both.
constexpr UINT32 kNoSlotPort = 0xFFFFFFFF;
struct SlotPorts {
  UINT32 Port[2];
};
void DisablePortPower(UINT32 port, const SlotPorts& driven);
// Sends one mailbox command; the data words and the remaining timeout are updated in place.
bool PowerControllerRequest(UINT32 command, UINT32* data0, UINT32* data1, UINT32* timeoutUs);
// Reads the two memory latency words into the clock state; they stay 0 when the mailbox fails.
bool ReadMemoryLatency();
