// Register and PCI configuration access.
//
// Registers are reached as 32-bit words at RegisterBase + offset, except the south band
// (0xC0000-0xCFFFF) on the chipsets whose south block sits behind the sideband bridge: those
// go as messages through the bridge's configuration space. Configuration space itself is reached
// through the legacy 0xCF8/0xCFC pair with interrupts off, restoring whatever address another
// user of the pair had left in 0xCF8.
#include "hw/register_access.h"

#include "firmware_services.h"
#include "hw/raw_io.h"
#include "hw/registers/pci_config.h"
#include "hw/registers/sideband.h"
#include "platform_info.h"

namespace {

constexpr UINT32 kSbBudgetUs = 5000;
constexpr UINT32 kSbPollStallUs = 10;

// Builds the 0xCF8 value from the driver's packed address: bus/device/function move down by 4
// bits into 23:8, and the register's dword index stays in 7:2.
constexpr UINT32 ConfigAddressValue(UINT32 address) {
  return kConfigEnable | ((address >> 4) & 0xFFFF00) | (address & 0xFC);
}

// Runs one data-port access with interrupts off and the previous 0xCF8 value restored.
template <typename Access>
auto WithConfigAddress(UINT32 address, Access access) {
  const UINTN flags = RawReadFlags();
  RawDisableInterrupts();
  const UINT32 saved = RawIoRead32(kConfigAddressPort);
  RawIoWrite32(kConfigAddressPort, ConfigAddressValue(address));
  auto result = access();
  RawIoWrite32(kConfigAddressPort, saved);
  if ((flags & kFlagsInterruptEnable) != 0) RawEnableInterrupts();
  return result;
}

UINT16 ByteLanePort(UINT32 address, UINT32 laneMask) {
  return static_cast<UINT16>(kConfigDataPort + (address & laneMask));
}

UINT64 RegisterAddress(UINT32 offset) { return gPlatformInfo.RegisterBase + offset; }

// The bridge clears bit 0 of 0xD8 when a request is done: each poll reads the byte, stalls and
// stops when the byte it read was 0. A request that does not complete within the budget is given
// up on; the hardware gives no error to report.
bool SidebandWaitDone() {
  for (UINT32 budget = kSbBudgetUs; budget != 0; budget -= kSbPollStallUs) {
    const UINT8 busy = PciConfigRead8(kSbControl);
    Stall(kSbPollStallUs);
    if (busy == 0) return true;
  }
  return false;
}

// Before a request: a bridge found idle is used at once; one still busy with an earlier request
// is waited for as for its completion.
bool SidebandWaitIdle() {
  if ((PciConfigRead8(kSbControl) & kSbStart) == 0) return true;
  return SidebandWaitDone();
}

// Fills the message registers and starts the request; `operation` selects read or write.
// The message registers belong to a request in flight until it completes, so a new request
// waits for the bridge to be idle; when an earlier request never completes, the new one is not
// sent (false) rather than written over it, which would reorder south-block accesses.
bool SidebandStart(UINT32 offset, UINT32 data, UINT16 operation) {
  if (!SidebandWaitIdle()) return false;
  PciConfigWrite8(kSbTargetId, kSbSouthBlockTarget);
  PciConfigWrite16(kSbTargetOffset, static_cast<UINT16>(offset & 0xFFFF));
  PciConfigWrite32(kSbData, data);
  PciConfigWrite16(kSbControl, operation);
  PciConfigWrite16(kSbRouting, kSbRoutingValue);
  PciConfigWrite32(kSbOffsetHigh, offset >> 16);
  return true;
}

void SetBridgeHidden(bool hidden) {
  if (gPlatformInfo.ChipsetRevision != 0) return;
  UINT8 value = PciConfigRead8(kBridgeHideControl);
  value = hidden ? static_cast<UINT8>(value | kBridgeHidden)
                 : static_cast<UINT8>(value & ~kBridgeHidden);
  PciConfigWrite8(kBridgeHideControl, value);
  PciConfigRead8(kBridgeHideControl);  // read back so the change has landed
}

}  // namespace

bool IsSidebandRouted(UINT32 offset) {
  // South band offsets go through the bridge on the chipsets that hide their south block behind
  // it, at revision 0.
  if ((offset & kSouthBandMask) != kSouthBand) return false;
  if (!SouthBlockBehindBridge(gPlatformInfo)) return false;
  return gPlatformInfo.ChipsetRevision == 0;
}

UINT32 SidebandWrite32(UINT32 offset, UINT32 value) {
  if (!SidebandStart(offset, value, kSbOperationWrite)) return value;
  PciConfigWrite8(kSbControl, kSbStart);  // byte 0xD9 keeps the write operation
  SidebandWaitDone();
  return value;
}

// A read that is not sent or does not complete reads as 0: the data register then still holds
// the request, not the register's value.
UINT32 SidebandRead32(UINT32 offset) {
  if (!SidebandStart(offset, kSbReadFiller, kSbOperationRead)) return 0;
  PciConfigWrite16(kSbControl, kSbStartRead);  // start, byte 0xD9 = 0: read
  if (!SidebandWaitDone()) return 0;
  return PciConfigRead32(kSbData);
}

UINT32 MmioRead32(UINT32 offset) {
  if (IsSidebandRouted(offset)) return SidebandRead32(offset);
  return RawMmioRead32(RegisterAddress(offset));
}

UINT32 MmioWrite32(UINT32 offset, UINT32 value) {
  if (IsSidebandRouted(offset)) return SidebandWrite32(offset, value);
  RawMmioWrite32(RegisterAddress(offset), value);
  return value;
}

UINT32 MmioAndThenOr32(UINT32 offset, UINT32 mask, UINT32 bits) {
  return MmioWrite32(offset, (MmioRead32(offset) & mask) | bits);
}

UINT32 MmioAnd32(UINT32 offset, UINT32 mask) { return MmioAndThenOr32(offset, mask, 0); }

UINT32 MmioOr32(UINT32 offset, UINT32 bits) { return MmioAndThenOr32(offset, 0xFFFFFFFF, bits); }

UINT8 PciConfigRead8(UINT32 address) {
  return WithConfigAddress(address, [&] { return RawIoRead8(ByteLanePort(address, 3)); });
}

UINT16 PciConfigRead16(UINT32 address) {
  return WithConfigAddress(address, [&] { return RawIoRead16(ByteLanePort(address, 2)); });
}

UINT32 PciConfigRead32(UINT32 address) {
  return WithConfigAddress(address, [&] { return RawIoRead32(kConfigDataPort); });
}

UINT8 PciConfigWrite8(UINT32 address, UINT8 value) {
  return WithConfigAddress(address, [&] {
    RawIoWrite8(ByteLanePort(address, 3), value);
    return value;
  });
}

UINT16 PciConfigWrite16(UINT32 address, UINT16 value) {
  return WithConfigAddress(address, [&] {
    RawIoWrite16(ByteLanePort(address, 2), value);
    return value;
  });
}

UINT32 PciConfigWrite32(UINT32 address, UINT32 value) {
  return WithConfigAddress(address, [&] {
    RawIoWrite32(kConfigDataPort, value);
    return value;
  });
}

void BeginBridgeAccess() { SetBridgeHidden(false); }

void EndBridgeAccess() { SetBridgeHidden(true); }

void PageTableWrite64(UINT64 address, UINT64 value) { RawMmioWrite64(address, value); }

bool WaitForRegister(UINT32 offset, UINT32 mask, UINT32 expected, UINT32 reads, UINT32 stallUs) {
  for (UINT32 i = 0; i < reads; i++) {
    if ((MmioRead32(offset) & mask) == expected) return true;
    Stall(stallUs);
  }
  return false;
}
