// The hardware seam: the only way driver code reaches registers, the page table, I/O ports and
// the processor interrupt flag. The real image implements it with processor instructions
// (platform/efi); the host build forwards every call to the virtual display engine (sim/hw).
#pragma once

#include "uefi/uefi_base.h"

UINT32 RawMmioRead32(UINT64 address);
void RawMmioWrite32(UINT64 address, UINT32 value);
// One 64-bit store, used for graphics page-table entries.
void RawMmioWrite64(UINT64 address, UINT64 value);

UINT8 RawIoRead8(UINT16 port);
UINT16 RawIoRead16(UINT16 port);
UINT32 RawIoRead32(UINT16 port);
void RawIoWrite8(UINT16 port, UINT8 value);
void RawIoWrite16(UINT16 port, UINT16 value);
void RawIoWrite32(UINT16 port, UINT32 value);

// The processor flags register; bit 9 is the interrupt flag.
UINTN RawReadFlags();
void RawDisableInterrupts();
void RawEnableInterrupts();

constexpr UINTN kFlagsInterruptEnable = 1u << 9;
