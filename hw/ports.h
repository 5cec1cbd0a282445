// The ports' register blocks, and what a port's buffer control says about the port.
#pragma once

#include "hw/registers/ports.h"
#include "uefi/uefi_base.h"

struct PortRegisters {
  UINT32 Port;
  UINT32 BufferControl;
  UINT32 LinkControl;
  UINT32 Clock;
};
// The port's registers, or null for a port value outside ports 0 to 4.
const PortRegisters* FindPortRegisters(UINT32 port);

// True when the port's buffer is on (an earlier stage or an enable left the port running);
// false for a port outside ports 0 to 4.
bool PortEnabled(UINT32 port);
// The lanes the port's buffer drives (buffer control bits 3:1, plus one); the port must be one
// of ports 0 to 4.
UINT32 PortLanes(UINT32 port);
