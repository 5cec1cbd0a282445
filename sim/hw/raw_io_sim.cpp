// The host build's hardware seam: every raw I/O call of the driver goes to the installed model.
// A call without one is a harness fault and stops the program at once.
#include "hw/raw_io.h"
#include "sim/hw/hardware_seam.h"

namespace vhw {
namespace {
HardwareSeam* gSeam = nullptr;

HardwareSeam& Seam() {
  if (gSeam == nullptr) __builtin_trap();
  return *gSeam;
}
}  // namespace

void InstallHardwareSeam(HardwareSeam* seam) { gSeam = seam; }
HardwareSeam* InstalledHardwareSeam() { return gSeam; }

}  // namespace vhw

using vhw::Seam;

UINT32 RawMmioRead32(UINT64 address) { return Seam().MmioRead32(address); }
void RawMmioWrite32(UINT64 address, UINT32 value) { Seam().MmioWrite32(address, value); }
void RawMmioWrite64(UINT64 address, UINT64 value) { Seam().MmioWrite64(address, value); }
UINT8 RawIoRead8(UINT16 port) { return static_cast<UINT8>(Seam().PortRead(port, 1)); }
UINT16 RawIoRead16(UINT16 port) { return static_cast<UINT16>(Seam().PortRead(port, 2)); }
UINT32 RawIoRead32(UINT16 port) { return Seam().PortRead(port, 4); }
void RawIoWrite8(UINT16 port, UINT8 value) { Seam().PortWrite(port, 1, value); }
void RawIoWrite16(UINT16 port, UINT16 value) { Seam().PortWrite(port, 2, value); }
void RawIoWrite32(UINT16 port, UINT32 value) { Seam().PortWrite(port, 4, value); }
UINTN RawReadFlags() { return Seam().InterruptsEnabled() ? kFlagsInterruptEnable | 0x2 : 0x2; }
void RawDisableInterrupts() { Seam().SetInterruptsEnabled(false); }
void RawEnableInterrupts() { Seam().SetInterruptsEnabled(true); }
