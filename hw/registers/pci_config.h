// PCI configuration space: the driver's packed address, the functions it reaches, the registers
// of their headers it reads, and the legacy configuration mechanism's port pair.
#pragma once

#include "uefi/uefi_base.h"

// bus << 20 | device << 15 | function << 12 | register.
constexpr UINT32 PciConfigAddress(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg) {
  return (bus << 20) | (device << 15) | (function << 12) | reg;
}
constexpr UINT32 kPciGraphics = PciConfigAddress(0, 2, 0, 0);         // 0x10000
constexpr UINT32 kPciLpcBridge = PciConfigAddress(0, 31, 0, 0);       // 0xF8000
constexpr UINT32 kPciSidebandBridge = PciConfigAddress(0, 31, 1, 0);  // 0xF9000

// Header registers of the graphics controller (and of the LPC bridge for the IDs).
constexpr UINT32 kCfgVendorId = 0x00;
constexpr UINT32 kCfgDeviceId = 0x02;
constexpr UINT32 kCfgCommand = 0x04;
constexpr UINT32 kCfgRevision = 0x08;
constexpr UINT32 kCfgProgrammingInterface = 0x09;
constexpr UINT32 kCfgSubClass = 0x0A;
constexpr UINT32 kCfgBaseClass = 0x0B;
constexpr UINT32 kCfgBar0Low = 0x10;
constexpr UINT32 kCfgBar0High = 0x14;
constexpr UINT32 kCfgBar2Low = 0x18;
constexpr UINT32 kCfgBar2High = 0x1C;
constexpr UINT32 kCfgGraphicsControl = 0x50;  // bits 15:8 stolen-size code
constexpr UINT32 kCfgStolenBase = 0x5C;       // bits 31:20 the stolen memory's physical base
constexpr UINT32 kCfgHeaderBytes = 64;
constexpr UINT32 kCommandMemorySpace = 0x02;
// The class code of a VGA-compatible display controller.
constexpr UINT8 kDisplayControllerClass = 0x03;
constexpr UINT8 kVgaCompatibleSubClass = 0x00;
constexpr UINT8 kVgaProgrammingInterface = 0x00;
constexpr UINT32 kGraphicsControlStolenShift = 8;
constexpr UINT64 kBarAddressMask = ~static_cast<UINT64>(0xF);
constexpr UINT64 kBarAllOnes = 0xFFFFFFFFFFFFFFF0ull;
constexpr UINT32 kStolenBaseMask = 0xFFF00000;

// Legacy configuration mechanism: the address goes to 0xCF8 with bit 31 set, the data through
// 0xCFC to 0xCFF.
constexpr UINT16 kConfigAddressPort = 0xCF8;
constexpr UINT16 kConfigDataPort = 0xCFC;
constexpr UINT32 kConfigEnable = 0x80000000;
