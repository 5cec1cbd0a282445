// The display PLLs, numbered 1 to 4 as an output's PllIndex counts them. PLL 1 also feeds the
// core display clock and has no configuration registers; PLLs 2 to 4 serve ports.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kPllCount = 4;
constexpr UINT32 kPllEnableBit = 1u << 31;

struct PllRegisters {
  UINT32 Enable;   // bit 31 enable
  UINT32 Config1;  // HDMI-mode configuration words; 0 for PLL 1, which has none
  UINT32 Config2;
};
// Indexed by PLL number - 1.
constexpr PllRegisters kPllRegisters[kPllCount] = {
    {0x46010, 0, 0},
    {0x46014, 0x6C040, 0x6C044},
    {0x46040, 0x6C048, 0x6C04C},
    {0x46060, 0x6C050, 0x6C054},
};

// PLL control: one 6-bit field per PLL at bit 6 x (PLL - 1): bit 0 use the field's settings,
// bits 3:1 link-rate code, bit 4 spread spectrum, bit 5 HDMI mode (the configuration words).
constexpr UINT32 kPllControl = 0x6C058;
constexpr UINT32 kPllFieldWidth = 6;
constexpr UINT32 kPllFieldUse = 1u << 0;
constexpr UINT32 kPllFieldRateShift = 1;
constexpr UINT32 kPllFieldSpread = 1u << 4;
constexpr UINT32 kPllFieldHdmi = 1u << 5;
constexpr UINT32 kPllFieldMask = 0x3F;
// PLL 1's use and rate bits (3:0); the core clock brings it up on use with link-rate code 2.
constexpr UINT32 kPll1LinkFieldMask = 0xF;
constexpr UINT32 kPll1BootField = kPllFieldUse | (2u << kPllFieldRateShift);
constexpr UINT32 PllFieldShift(UINT32 pll) { return kPllFieldWidth * (pll - 1); }

// PLL status: the lock bit of PLL n at bit 8 x (n - 1).
constexpr UINT32 kPllStatus = 0x6C060;
constexpr UINT32 PllLockBit(UINT32 pll) { return 1u << (8 * (pll - 1)); }

// Link-rate codes of the PLL control field, by DisplayPort link symbol clock.
struct PllLinkRate {
  UINT32 LinkClockKhz;
  UINT32 Code;
};
constexpr PllLinkRate kPllLinkRates[] = {
    {162000, 2}, {216000, 4}, {270000, 1}, {324000, 3}, {432000, 5},
};

// HDMI-mode configuration: first word bit 31 frequency valid, bits 23:9 DCO fraction, bits 8:0
// DCO integer, bits 30:24 kept; second word bits 15:8 Q ratio, bit 7 Q used, bits 6:5 K code,
// bits 4:2 P code, bits 1:0 central frequency code, bits 31:16 kept.
constexpr UINT32 kPllConfigFrequencyValid = 1u << 31;
constexpr UINT32 kPllConfigFractionShift = 9;
constexpr UINT32 kPllConfigFirstKeptMask = 0x7F000000;
constexpr UINT32 kPllConfigSecondKeptMask = 0xFFFF0000;
constexpr UINT32 kPllConfigQRatioShift = 8;
constexpr UINT32 kPllConfigQUsed = 1u << 7;
constexpr UINT32 kPllConfigKShift = 5;
constexpr UINT32 kPllConfigPShift = 2;

// Port clock routing: for port p, bit 3p selects the clock by software, bits 3p+2:3p+1 name the
// PLL (PLL - 1) and bit 15 + p gates the port's clock off.
constexpr UINT32 kPortClockRouting = 0x6C05C;
constexpr UINT32 kPortClockFieldStride = 3;
constexpr UINT32 kPortClockSelectShift = 1;
constexpr UINT32 kPortClockSelectMask = 0x3;
constexpr UINT32 kPortClockOffShift = 15;
constexpr UINT32 PortClockSoftwareBit(UINT32 port) { return 1u << (kPortClockFieldStride * port); }
constexpr UINT32 PortClockSelectShift(UINT32 port) {
  return kPortClockFieldStride * port + kPortClockSelectShift;
}
constexpr UINT32 PortClockOffBit(UINT32 port) { return 1u << (kPortClockOffShift + port); }
