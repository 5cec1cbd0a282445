// The ports' register blocks and the state their buffer control reports.
#include "hw/ports.h"

#include "hw/register_access.h"

namespace {

// Being constexpr, this lets the table below be built at compile time from the per-port address
// functions.
constexpr PortRegisters PortRegistersOf(UINT32 port) {
  return {port, PortBufferControlRegister(port), PortLinkControlRegister(port),
          PortClockControlRegister(port)};
}
constexpr PortRegisters kPortRegisters[kPortCount] = {
    PortRegistersOf(0), PortRegistersOf(1), PortRegistersOf(2),
    PortRegistersOf(3), PortRegistersOf(4),
};

}  // namespace

// The result points into the constant table, so it stays valid and must not be freed.
const PortRegisters* FindPortRegisters(UINT32 port) {
  for (const PortRegisters& entry : kPortRegisters) {
    if (entry.Port == port) return &entry;
  }
  return nullptr;
}

bool PortEnabled(UINT32 port) {
  if (port > kLastPort) return false;
  return (MmioRead32(PortBufferControlRegister(port)) & kBufferOn) != 0;
}

// The field holds the lane count less one: a field of 3 gives 4 lanes.
UINT32 PortLanes(UINT32 port) {
  return ((MmioRead32(PortBufferControlRegister(port)) >> kBufferLaneShift) & kBufferLaneField) + 1;
}
