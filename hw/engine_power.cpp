// Display engine power-up, power wells, port power and the power controller mailbox.
#include "hw/engine_power.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/core_display_clock.h"
#include "hw/register_access.h"

namespace {

constexpr UINT32 kFuseStatus = 0x42000;
constexpr UINT32 kFuseFirstWellReady = 1u << 27;
constexpr UINT32 kFuseSecondWellSetupReady = 1u << 26;
constexpr UINT32 kFuseSecondWellReady = 1u << 25;

constexpr UINT32 kPowerWellControl = 0x45400;
constexpr UINT32 kFirstWellRequestMask = 0xDFFFFFFD;
constexpr UINT32 kFirstWellRequest = (1u << 29) | (1u << 1);
constexpr UINT32 kFirstWellState = (1u << 28) | (1u << 0);
constexpr UINT32 kFirstWellEnabled = 1u << 28;
constexpr UINT32 kSecondWellRequest = 1u << 31;
constexpr UINT32 kSecondWellState = 1u << 30;

constexpr UINT32 kPowerRequest = 0x45008;
constexpr UINT32 kPowerRequestBit = 1u << 31;
constexpr UINT32 kPowerRequestState = 1u << 30;

constexpr UINT32 kDisplayControl = 0x46408;
constexpr UINT32 kDisplayControlPowerUp = 0x10;

constexpr UINT32 kSouthControl = 0xC2020;
constexpr UINT32 kSouthControlBit = 0x1000;

// The two consecutive plane-block ranges of the first two pipes: 0-445 and 446-891.
constexpr UINT32 kPlaneBlockPipe0 = 0x7027C;
constexpr UINT32 kPlaneBlockPipe1 = 0x7127C;
constexpr UINT32 kPlaneBlockPipe0Value = 0x01BD0000;
constexpr UINT32 kPlaneBlockPipe1Value = 0x037B01BE;

// Power controller mailbox.
constexpr UINT32 kMailboxCommand = 0x138124;
constexpr UINT32 kMailboxData0 = 0x138128;
constexpr UINT32 kMailboxData1 = 0x13812C;
constexpr UINT32 kMailboxBusy = 0x80000000;
constexpr UINT32 kMailboxPollUs = 10;
constexpr UINT32 kMailboxReadLatency = 6;
constexpr UINT32 kMailboxTimeoutUs = 100;

// Port power request/state pairs; ports 0 and 4 share one well.
struct PortWell {
  UINT32 Request;
  UINT32 State;
};
constexpr PortWell kPortWells[] = {
    {1u << 3, 1u << 2}, {1u << 5, 1u << 4}, {1u << 7, 1u << 6},
    {1u << 9, 1u << 8}, {1u << 3, 1u << 2},
};
constexpr UINT32 kSharedWellPortA = 0;
constexpr UINT32 kSharedWellPortB = 4;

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

bool SlotUsesPort(const DisplayOutput* output, UINT32 port) {
  return output != nullptr && output->Port == port;
}

// Ports 0 and 4 share a well: it stays on while the two slots drive one output on each.
bool SharedWellInUse() {
  DisplayOutput* const* slots = gModeSet.ActiveOutput;
  return (SlotUsesPort(slots[0], kSharedWellPortA) && SlotUsesPort(slots[1], kSharedWellPortB)) ||
         (SlotUsesPort(slots[0], kSharedWellPortB) && SlotUsesPort(slots[1], kSharedWellPortA));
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
  const UINT32 gpuClass = gPlatformInfo.GpuClass;
  const UINT32 kind = gPlatformInfo.ChipsetKind;
  if ((gpuClass == 3 || gpuClass == 4) && kind != 5 && kind != 4) {
    MmioOr32(kSouthControl, kSouthControlBit);
  }
  MmioWrite32(kPlaneBlockPipe0, kPlaneBlockPipe0Value);
  MmioWrite32(kPlaneBlockPipe1, kPlaneBlockPipe1Value);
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
  if (port >= CountOf(kPortWells)) return EFI_DEVICE_ERROR;
  MmioOr32(kPowerWellControl, kPortWells[port].Request);
  return WaitForBitsSet(kPowerWellControl, kPortWells[port].State, 20, 1) ? EFI_SUCCESS
                                                                          : EFI_DEVICE_ERROR;
}

void DisablePortPower(UINT32 port) {
  if (port >= CountOf(kPortWells)) return;
  if ((port == kSharedWellPortA || port == kSharedWellPortB) && SharedWellInUse()) return;
  MmioAnd32(kPowerWellControl, ~kPortWells[port].Request);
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
  ZeroMem(gModeSet.PipeLineTime, sizeof(gModeSet.PipeLineTime));
  ZeroMem(gModeSet.PlaneWatermark, sizeof(gModeSet.PlaneWatermark));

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
