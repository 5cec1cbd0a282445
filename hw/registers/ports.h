// The port (digital display interface) registers: buffer control and link control of ports 0 to
// 4 (A to E), their buffer translation entries and the buffer boost levels.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kPortCount = 5;
constexpr UINT32 kLastPort = 4;
constexpr UINT32 kPortRegisterStride = 0x100;

// Buffer control: bit 31 buffer on, bits 27:24 the translation entry driven, bit 16 lane
// reversal, bit 4 port 0 takes the lanes it shares with port 4, bits 3:1 lanes - 1.
constexpr UINT32 kPortBufferControl0 = 0x64000;
constexpr UINT32 kBufferOn = 1u << 31;
constexpr UINT32 kBufferTranslationMask = 0xF0FFFFFF;  // clears bits 27:24
constexpr UINT32 kBufferTranslationShift = 24;
constexpr UINT32 kBufferLaneReversal = 1u << 16;
constexpr UINT32 kBufferFourLanes = 1u << 4;
constexpr UINT32 kBufferLaneShift = 1;
constexpr UINT32 kBufferLaneField = 7;
constexpr UINT32 kBufferLaneMask = kBufferLaneField << kBufferLaneShift;

// Link control: bit 31 link on, bit 18 enhanced framing, bits 16:14 lanes - 1 (set by the
// detection-time probe), bits 10:8 link pattern, bit 7 cleared whenever the link is switched on.
constexpr UINT32 kPortLinkControl0 = 0x64040;
constexpr UINT32 kLinkOn = 1u << 31;
constexpr UINT32 kLinkEnhancedFraming = 1u << 18;
constexpr UINT32 kLinkLaneCountShift = 14;
constexpr UINT32 kLinkPatternShift = 8;
constexpr UINT32 kLinkPatternMask = 7u << kLinkPatternShift;
constexpr UINT32 kLinkClearedAtSwitchOn = 1u << 7;
// Bits 3:1, which the detection-time probe clears when it switches the link on.
constexpr UINT32 kLinkProbeClearedBits = 7u << 1;
// Link pattern field values.
constexpr UINT32 kLinkPattern1 = 0;
constexpr UINT32 kLinkPattern2 = 1;
constexpr UINT32 kLinkIdle = 2;
constexpr UINT32 kLinkPixels = 3;
constexpr UINT32 kLinkPattern3 = 4;

// Port clock control (one word per port); the driver leaves it to the routing of plls.h.
constexpr UINT32 kPortClockControl0 = 0x46100;

constexpr UINT32 PortBufferControlRegister(UINT32 port) {
  return kPortBufferControl0 + kPortRegisterStride * port;
}
constexpr UINT32 PortLinkControlRegister(UINT32 port) {
  return kPortLinkControl0 + kPortRegisterStride * port;
}
constexpr UINT32 PortClockControlRegister(UINT32 port) { return kPortClockControl0 + 4 * port; }

// Buffer translation entries: two words per entry, 8 bytes apart, from 0x64E00 + 0x60 x port.
// Bit 31 of an entry's first word is the buffer boost.
constexpr UINT32 kTranslationEntries0 = 0x64E00;
constexpr UINT32 kTranslationPortStride = 0x60;
constexpr UINT32 kTranslationEntryStride = 8;
constexpr UINT32 kTranslationBoostBit = 1u << 31;
constexpr UINT32 TranslationEntryBase(UINT32 port) {
  return kTranslationEntries0 + kTranslationPortStride * port;
}

// Buffer boost levels: a 3-bit level per port from bit 8.
constexpr UINT32 kBufferBoostLevels = 0x6C00C;
constexpr UINT32 kBufferBoostShift = 8;
constexpr UINT32 kBufferBoostFieldWidth = 3;
constexpr UINT32 kBufferBoostFieldMask = 7;
