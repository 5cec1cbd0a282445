// DisplayPort configuration data (DPCD): the sink registers the driver reads and writes over
// the AUX channel (DisplayPort 1.2 section 2.9.3, eDP 1.3 section 3.4), their bits, and the
// link-rate codes with the link symbol clock each stands for.
#pragma once

#include "uefi/uefi_base.h"

// Receiver capabilities.
constexpr UINT16 kDpcdRevision = 0x000;
constexpr UINT16 kDpcdMaxLinkRate = 0x001;
constexpr UINT16 kDpcdMaxLaneCount = 0x002;  // bits 4:0 lanes, bit 6 pattern 3, bit 7 framing
constexpr UINT16 kDpcdMaxDownspread = 0x003;
constexpr UINT16 kDpcdDownstreamPort = 0x005;
constexpr UINT16 kDpcdReadInterval = 0x00E;
constexpr UINT8 kDpcdRevision12 = 0x12;
constexpr UINT8 kDpcdLaneCountMask = 0x1F;
constexpr UINT8 kDpcdPattern3Supported = 0x40;
constexpr UINT8 kDpcdEnhancedFraming = 0x80;  // in the capability and in the lane count set
constexpr UINT8 kDpcdDownspreadSupported = 1u << 0;
constexpr UINT8 kDpcdNoAuxHandshake = 1u << 6;  // fast link training allowed
// Downstream port: bit 0 present, bits 2:1 type (1 = analog).
constexpr UINT8 kDpcdDownstreamPresent = 1u << 0;
constexpr UINT8 kDpcdDownstreamTypeShift = 1;
constexpr UINT8 kDpcdDownstreamTypeMask = 3;
constexpr UINT8 kDpcdDownstreamTypeAnalog = 1;

// Link configuration.
constexpr UINT16 kDpcdLinkRateSet = 0x100;
constexpr UINT16 kDpcdLaneCountSet = 0x101;
constexpr UINT16 kDpcdTrainingPattern = 0x102;  // bits 1:0 pattern, bit 5 scrambling disable
constexpr UINT16 kDpcdLaneSettings = 0x103;     // 0x103 to 0x106, lanes 0 to 3
constexpr UINT16 kDpcdEdpConfiguration = 0x10A;
constexpr UINT16 kDpcdStreamMode = 0x111;
// Training pattern values with scrambling disabled, and the bits that end training.
constexpr UINT8 kDpcdPatternSelectMask = 0x03;
constexpr UINT8 kDpcdPattern1ScrambleOff = 0x21;
constexpr UINT8 kDpcdPattern2ScrambleOff = 0x22;
constexpr UINT8 kDpcdPattern3ScrambleOff = 0x23;
constexpr UINT8 kDpcdTrainingOffMask = 0xDC;
// Lane settings: bits 1:0 swing, bit 2 maximum swing reached, bits 4:3 pre-emphasis, bit 5
// maximum pre-emphasis reached.
constexpr UINT8 kDpcdMaxSwingReached = 0x04;
constexpr UINT8 kDpcdPreEmphasisShift = 3;
constexpr UINT8 kDpcdMaxPreEmphasisReached = 0x20;
// eDP configuration: bit 7 enables the panel self test.
constexpr UINT8 kDpcdSelfTestEnable = 0x80;

// Sink status.
constexpr UINT16 kDpcdSinkCount = 0x200;
constexpr UINT16 kDpcdLaneStatus = 0x202;  // 0x202 and 0x203, a nibble per lane
constexpr UINT16 kDpcdAlignment = 0x204;
constexpr UINT16 kDpcdAdjustRequest = 0x206;  // 0x206 and 0x207, a nibble per lane
constexpr UINT8 kDpcdSinkCountMask = 0xBF;
constexpr UINT8 kDpcdInterlaneAlignDone = 0x01;

// Sink power state: 1 = D0, powered.
constexpr UINT16 kDpcdPowerState = 0x600;
constexpr UINT8 kDpcdPowerD0 = 1;

// eDP capabilities: the panel's eDP revision, and bit 4 of the general capabilities that says
// the self test can be switched over AUX.
constexpr UINT16 kDpcdEdpRevision = 0x700;
constexpr UINT16 kDpcdEdpGeneralCaps = 0x701;
constexpr UINT8 kDpcdSelfTestOverAux = 0x10;

// Link-rate codes (DPCD 0x001 and 0x100) and the link symbol clock of each.
constexpr UINT8 kLinkRate162 = 0x06;
constexpr UINT8 kLinkRate270 = 0x0A;
constexpr UINT8 kLinkRate540 = 0x14;
constexpr UINT32 kLinkClock162Khz = 162000;
constexpr UINT32 kLinkClock270Khz = 270000;
constexpr UINT32 kLinkClock540Khz = 540000;

// Link clock in kHz of a link-rate code; 0 for any other code.
constexpr UINT32 LinkClockForCode(UINT32 code) {
  return code == kLinkRate162   ? kLinkClock162Khz
         : code == kLinkRate270 ? kLinkClock270Khz
         : code == kLinkRate540 ? kLinkClock540Khz
                                : 0;
}
