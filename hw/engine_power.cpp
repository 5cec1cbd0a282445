// Display engine power-up, power wells, port power and the power controller mailbox.
#include "hw/engine_power.h"

#include "clock_state.h"
#include "firmware_services.h"
#include "helpers.h"
#include "hw/core_display_clock.h"
#include "hw/register_access.h"
#include "hw/registers/fuses.h"
#include "hw/registers/planes.h"
#include "hw/registers/power.h"
#include "platform_info.h"

namespace {

constexpr UINT32 kMailboxPollUs = 10;
constexpr UINT32 kMailboxTimeoutUs = 100;

bool FirstWellUp() {
  if (!WaitForBitsSet(kFuseStatus, kFuseFirstWellReady, 5, 1)) return false;
  MmioAndThenOr32(kPowerWellControl, kFirstWellRequestMask, kFirstWellRequest);
  if (!WaitForBitsSet(kPowerWellControl, kFirstWellState, 5, 2)) return false;
  return WaitForBitsSet(kFuseStatus, kFuseSecondWellSetupReady, 5, 1);
}

EFI_STATUS PowerRequest() {
  MmioAndThenOr32(kPowerRequest, ~kPowerRequestBit, kPowerRequestBit);
  return WaitForBitsSet(kPowerRequest, kPowerRequestState, 5, 2) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Ports 0 and 4 share a well: it stays on while the two slots drive one output on each.
bool SharedWellInUse(const SlotPorts& driven) {
  const UINT32* slots = driven.Port;
  return (slots[0] == kSharedWellPortA && slots[1] == kSharedWellPortB) ||
         (slots[0] == kSharedWellPortB && slots[1] == kSharedWellPortA);
}

EFI_STATUS BringUpEngine() {
  MmioOr32(kDisplayControl, kDisplayControlPowerUp);
  if (!FirstWellUp()) return EFI_DEVICE_ERROR;
  const EFI_STATUS wells = EnableSecondPowerWell();
  if (EFI_ERROR(wells)) return wells;
  const EFI_STATUS clock = InitializeDisplayClock();
  if (EFI_ERROR(clock)) return clock;

  // A power request that is not acknowledged marks the result but the set-up goes on.
  const EFI_STATUS result = PowerRequest();
  // GPU classes 3 and 4 set the south control bit, unless their south block sits behind the
  // sideband bridge.
  const UINT32 gpuClass = gPlatformInfo.GpuClass;
  if ((gpuClass == 3 || gpuClass == 4) && !SouthBlockBehindBridge(gPlatformInfo)) {
    MmioOr32(kSouthControl, kSouthControlPowerUp);
  }
  MmioWrite32(kPlaneBufferSplitPipe0, kPlaneBufferSplitPipe0Value);
  MmioWrite32(kPlaneBufferSplitPipe1, kPlaneBufferSplitPipe1Value);
  return result;
}

}  // namespace

EFI_STATUS InitializeDisplayEngine() {
  BeginBridgeAccess();
  const EFI_STATUS status = BringUpEngine();
  EndBridgeAccess();
  return status;
}

EFI_STATUS EnableSecondPowerWell() {
  const bool setupReady = WaitForBitsSet(kFuseStatus, kFuseSecondWellSetupReady, 5, 1);
  const UINT32 wells = MmioRead32(kPowerWellControl);
  if (!setupReady || (wells & kFirstWellEnabled) == 0) return EFI_DEVICE_ERROR;
  MmioAndThenOr32(kPowerWellControl, ~kSecondWellRequest, kSecondWellRequest);
  if (!WaitForBitsSet(kPowerWellControl, kSecondWellState, 20, 1)) return EFI_DEVICE_ERROR;
  return WaitForBitsSet(kFuseStatus, kFuseSecondWellReady, 10, 1) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EnablePortPower(UINT32 port) {
  if (port >= CountOf(kPortWellBits)) return EFI_DEVICE_ERROR;
  MmioOr32(kPowerWellControl, kPortWellBits[port].Request);
  return WaitForBitsSet(kPowerWellControl, kPortWellBits[port].State, 20, 1) ? EFI_SUCCESS
                                                                             : EFI_DEVICE_ERROR;
}

void DisablePortPower(UINT32 port, const SlotPorts& driven) {
  if (port >= CountOf(kPortWellBits)) return;
  if ((port == kSharedWellPortA || port == kSharedWellPortB) && SharedWellInUse(driven)) return;
  MmioAnd32(kPowerWellControl, ~kPortWellBits[port].Request);
}

bool PowerControllerRequest(UINT32 command, UINT32* data0, UINT32* data1, UINT32* timeoutUs) {
  // The budget is counted in whole poll steps; a partial step is rounded up.
  const UINT64 rounded =
      (static_cast<UINT64>(*timeoutUs) + kMailboxPollUs - 1) / kMailboxPollUs * kMailboxPollUs;
  *timeoutUs = rounded > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<UINT32>(rounded);
  // A mailbox still busy with an earlier request that never completed takes no new one: its
  // data and command registers belong to that request until the controller answers it.
  if ((MmioRead32(kMailboxCommand) & kMailboxBusy) != 0) return false;
  MmioWrite32(kMailboxData0, *data0);
  MmioWrite32(kMailboxData1, *data1);
  MmioWrite32(kMailboxCommand, command | kMailboxBusy);
  for (;;) {
    if (*timeoutUs == 0) return false;
    if ((MmioRead32(kMailboxCommand) & kMailboxBusy) == 0) {
      *data0 = MmioRead32(kMailboxData0);
      *data1 = MmioRead32(kMailboxData1);
      return true;
    }
    Stall(kMailboxPollUs);
    *timeoutUs -= kMailboxPollUs;
  }
}

bool ReadMemoryLatency() {
  gClocks.MemoryLatencyWord0 = 0;
  gClocks.MemoryLatencyWord1 = 0;

  UINT32 data0 = 0;
  UINT32 data1 = 0;
  UINT32 timeout = kMailboxTimeoutUs;
  if (!PowerControllerRequest(kMailboxReadLatency, &data0, &data1, &timeout)) return false;
  gClocks.MemoryLatencyWord0 = data0;

  data0 = 1;
  data1 = 0;
  timeout = kMailboxTimeoutUs;
  if (!PowerControllerRequest(kMailboxReadLatency, &data0, &data1, &timeout)) return false;
  gClocks.MemoryLatencyWord1 = data0;
  return true;
}
