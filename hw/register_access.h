// Register and PCI configuration access. Registers are 32-bit words at an offset from
// RegisterBase; a band of south-block registers goes through the sideband bridge's message
// interface on the chipsets that need it. PCI configuration space is reached through the
// 0xCF8/0xCFC port pair with interrupts disabled.
#pragma once

#include "hw/registers/pci_config.h"
#include "uefi/uefi_base.h"

UINT32 MmioRead32(UINT32 offset);
UINT32 MmioWrite32(UINT32 offset, UINT32 value);
UINT32 MmioAnd32(UINT32 offset, UINT32 mask);
UINT32 MmioOr32(UINT32 offset, UINT32 bits);
UINT32 MmioAndThenOr32(UINT32 offset, UINT32 mask, UINT32 bits);

bool IsSidebandRouted(UINT32 offset);
UINT32 SidebandRead32(UINT32 offset);
UINT32 SidebandWrite32(UINT32 offset, UINT32 value);

// Configuration addresses are packed as in hw/registers/pci_config.h.
UINT8 PciConfigRead8(UINT32 address);
UINT16 PciConfigRead16(UINT32 address);
UINT32 PciConfigRead32(UINT32 address);
UINT8 PciConfigWrite8(UINT32 address, UINT8 value);
UINT16 PciConfigWrite16(UINT32 address, UINT16 value);
UINT32 PciConfigWrite32(UINT32 address, UINT32 value);

// Makes the sideband bridge visible (revision 0 chipsets only) and hides it again.
void BeginBridgeAccess();
void EndBridgeAccess();

// One 64-bit store at an absolute address inside the register aperture (page-table entries).
void PageTableWrite64(UINT64 address, UINT64 value);

// Bounded poll: reads `offset` up to `reads` times until (value & mask) == expected, stalling
// `stallUs` after each read that does not match. True when the bits matched.
bool WaitForRegister(UINT32 offset, UINT32 mask, UINT32 expected, UINT32 reads, UINT32 stallUs);
// The same for bits that must all be set.
inline bool WaitForBitsSet(UINT32 offset, UINT32 bits, UINT32 reads, UINT32 stallUs) {
  return WaitForRegister(offset, bits, bits, reads, stallUs);
}
