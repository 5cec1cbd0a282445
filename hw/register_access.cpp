// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/register_access.h"

#include "driver_globals.h"

UINT32 MmioRead32([[maybe_unused]] UINT32 offset) { return {}; }
UINT32 MmioWrite32([[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 value) { return {}; }
UINT32 MmioAnd32([[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 mask) { return {}; }
UINT32 MmioOr32([[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 bits) { return {}; }
UINT32 MmioAndThenOr32([[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 mask, [[maybe_unused]] UINT32 bits) { return {}; }
bool IsSidebandRouted([[maybe_unused]] UINT32 offset) { return false; }
UINT32 SidebandRead32([[maybe_unused]] UINT32 offset) { return {}; }
UINT32 SidebandWrite32([[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 value) { return {}; }
UINT8 PciConfigRead8([[maybe_unused]] UINT32 address) { return {}; }
UINT16 PciConfigRead16([[maybe_unused]] UINT32 address) { return {}; }
UINT32 PciConfigRead32([[maybe_unused]] UINT32 address) { return {}; }
UINT8 PciConfigWrite8([[maybe_unused]] UINT32 address, [[maybe_unused]] UINT8 value) { return {}; }
UINT16 PciConfigWrite16([[maybe_unused]] UINT32 address, [[maybe_unused]] UINT16 value) { return {}; }
UINT32 PciConfigWrite32([[maybe_unused]] UINT32 address, [[maybe_unused]] UINT32 value) { return {}; }
void BeginBridgeAccess() {}
void EndBridgeAccess() {}
void PageTableWrite64([[maybe_unused]] UINT64 address, [[maybe_unused]] UINT64 value) {}
