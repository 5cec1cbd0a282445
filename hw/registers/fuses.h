// The fuse registers: the power-well readiness the fuses report, and the straps that switch
// ports and display PLLs off for good.
#pragma once

#include "uefi/uefi_base.h"

// Fuse status: each bit says that a power well may be used.
constexpr UINT32 kFuseStatus = 0x42000;
constexpr UINT32 kFuseFirstWellReady = 1u << 27;
constexpr UINT32 kFuseSecondWellSetupReady = 1u << 26;
constexpr UINT32 kFuseSecondWellReady = 1u << 25;

// Fuse straps: bit 0 says the other bits are valid; a set bit switches a port or PLL off.
constexpr UINT32 kFuseStraps = 0x45050;
constexpr UINT32 kFuseStrapsValid = 1u << 0;
// Ports 1 to 3 have a fuse; ports 0 and 4 have none (0).
constexpr UINT32 kPortFusedOffBit[5] = {0, 1u << 3, 1u << 5, 1u << 7, 0};
// By PLL number 1 to 4 (index PLL - 1).
constexpr UINT32 kPllFusedOffBit[4] = {1u << 12, 1u << 13, 1u << 15, 1u << 14};
