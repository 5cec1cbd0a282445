// The core display clock values and the memory latency words the engine power-up and the core
// clock read. The hardware layer fills this record; it survives Stop.
#pragma once

#include "uefi/uefi_base.h"

struct ClockState {
  UINT32 BootCoreClockMhz;
  UINT32 CurrentCoreClockMhz;
  UINT32 MemoryLatencyWord0;
  UINT32 MemoryLatencyWord1;
};

extern ClockState gClocks;
