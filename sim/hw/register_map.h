// The virtual display engine's own map of its registers: offsets into the register aperture
// (BAR 0), bit positions and fixed values, grouped by the unit that owns them. Nothing here is
// shared with the driver: a driver that uses a wrong offset meets a register nobody owns.
#pragma once

#include <stdint.h>

namespace vhw::reg {

// ---- Aperture layout -----------------------------------------------------------------------
constexpr uint64_t kRegisterApertureBytes = 16u << 20;  // registers, then the page table
constexpr uint32_t kRegisterSpaceEnd = 0x800000;        // registers below, page table above
constexpr uint32_t kPageTableBase = 0x800000;           // 64-bit entries, one per 4 KiB page
constexpr uint64_t kPageValid = 1;
constexpr uint32_t kPageShift = 12;

// The south block: registers 0xC0000-0xCFFFF. On some chipsets it sits behind the sideband
// bridge and is reachable only through its message interface.
constexpr uint32_t kSouthBandMask = 0xF0000;
constexpr uint32_t kSouthBand = 0xC0000;

// ---- Fuses, power wells, power request ------------------------------------------------------
constexpr uint32_t kFuseStatus = 0x42000;  // read only
constexpr uint32_t kFuseReadyFirstAlwaysOn = 1u << 27;
constexpr uint32_t kFuseReadyFirstWell = 1u << 26;
constexpr uint32_t kFuseReadySecondWell = 1u << 25;

constexpr uint32_t kPowerWellControl = 0x45400;
// Request/state bit pairs; the first well has two pairs that are requested together.
struct WellBits {
  uint32_t request;
  uint32_t state;
};
constexpr WellBits kFirstWellA = {1u << 29, 1u << 28};
constexpr WellBits kFirstWellB = {1u << 1, 1u << 0};
constexpr WellBits kSecondWell = {1u << 31, 1u << 30};
constexpr WellBits kPortWells[5] = {
    {1u << 3, 1u << 2},  // port 0 (shared with port 4)
    {1u << 5, 1u << 4},  // port 1
    {1u << 7, 1u << 6},  // port 2
    {1u << 9, 1u << 8},  // port 3
    {1u << 3, 1u << 2},  // port 4 (shared with port 0)
};

constexpr uint32_t kPowerRequest = 0x45008;
constexpr WellBits kPowerRequestBits = {1u << 31, 1u << 30};

constexpr uint32_t kFuseStraps = 0x45050;  // read only, from the board
constexpr uint32_t kFuseStrapsValid = 1u << 0;
constexpr uint32_t kPortFusedOff[5] = {0, 1u << 3, 1u << 5, 1u << 7, 0};
constexpr uint32_t kPllFusedOff[4] = {1u << 12, 1u << 13, 1u << 15, 1u << 14};  // by PLL 0..3

constexpr uint32_t kDisplayControl = 0x46408;

// ---- Core display clock ---------------------------------------------------------------------
constexpr uint32_t kCoreClockControl = 0x46000;
constexpr uint32_t kCoreClockCodeMask = 0x7FF;       // bits 10:0 frequency code
constexpr uint32_t kCoreClockSelectMask = 3u << 26;  // bits 27:26 frequency select
constexpr uint32_t kCoreClockFields = kCoreClockCodeMask | kCoreClockSelectMask;
struct CoreClockEntry {
  uint32_t code;
  uint32_t select;
  uint32_t mhz;
};
// Frequencies the core clock divider produces and the code/select pair that names each.
constexpr CoreClockEntry kCoreClocks[] = {
    {615, 2, 309},  {673, 2, 338},  {862, 0, 432},  {898, 0, 450},
    {1078, 1, 540}, {1232, 3, 618}, {1348, 3, 675},
};

// ---- Display PLLs ---------------------------------------------------------------------------
// PLL index 0 is the display PLL that also feeds the core clock; 1 to 3 are the port PLLs.
constexpr uint32_t kPllCount = 4;
constexpr uint32_t kPllEnable[kPllCount] = {0x46010, 0x46014, 0x46040, 0x46060};
constexpr uint32_t kPllEnableBit = 1u << 31;
constexpr uint32_t kPllControl = 0x6C058;  // one 6-bit field per PLL at bit 6 * index
constexpr uint32_t kPllFieldUse = 1u << 0;
constexpr uint32_t kPllFieldRateShift = 1;  // 3 bits
constexpr uint32_t kPllFieldSpread = 1u << 4;
constexpr uint32_t kPllFieldHdmi = 1u << 5;
constexpr uint32_t kPllFieldMask = 0x3F;
constexpr uint32_t kPllStatus = 0x6C060;      // lock bit at 8 * index
constexpr uint32_t kPllConfigBase = 0x6C040;  // PLLs 1..3: two words each from here
constexpr uint32_t kPllConfigEnd = 0x6C058;
constexpr uint32_t kPortClockRouting = 0x6C05C;
constexpr uint32_t kBufferBoostLevels = 0x6C00C;

// DisplayPort symbol clock by link-rate code (0 = not a rate).
constexpr uint32_t kLinkRateKhz[8] = {540000, 270000, 162000, 324000, 216000, 432000, 0, 0};

// HDMI-mode configuration words.
constexpr uint32_t kCfg0FrequencyValid = 1u << 31;
constexpr uint32_t kCfg0FractionShift = 9;  // 15 bits
constexpr uint32_t kCfg0IntegerMask = 0x1FF;
constexpr uint32_t kCfg1QRatioShift = 8;  // 8 bits
constexpr uint32_t kCfg1QUsed = 1u << 7;
constexpr uint32_t kCfg1KShift = 5;  // 2 bits
constexpr uint32_t kCfg1PShift = 2;  // 3 bits
constexpr uint32_t kCfg1CentralMask = 3;
constexpr uint32_t kPllReferenceKhz = 24000;
constexpr uint32_t kPByCode[8] = {1, 2, 3, 0, 7, 0, 0, 0};  // 0 = no such divider
constexpr uint32_t kKByCode[4] = {5, 2, 3, 1};
constexpr uint64_t kCentralMhzByCode[4] = {9600, 9000, 0, 8400};

// ---- Ports ----------------------------------------------------------------------------------
constexpr uint32_t kPortCount = 5;
constexpr uint32_t kPortStride = 0x100;
constexpr uint32_t kBufferControl = 0x64000;  // + port * stride
constexpr uint32_t kBufferEnable = 1u << 31;
constexpr uint32_t kBufferSelectShift = 24;  // 4 bits
constexpr uint32_t kBufferLaneReversal = 1u << 16;
constexpr uint32_t kBufferWideLanes = 1u << 4;  // port 0 takes the lanes it shares with port 4
constexpr uint32_t kBufferLaneShift = 1;        // 3 bits: lanes - 1
constexpr uint32_t kLinkControl = 0x64040;      // + port * stride
constexpr uint32_t kLinkEnable = 1u << 31;
constexpr uint32_t kLinkEnhancedFraming = 1u << 18;
constexpr uint32_t kLinkPatternShift = 8;         // 3 bits
constexpr uint32_t kPortClockRegister = 0x46100;  // + 4 * port
constexpr uint32_t kTranslationBase = 0x64E00;    // + 0x60 * port + 8 * entry
constexpr uint32_t kTranslationPortStride = 0x60;
constexpr uint32_t kTranslationEntries = 10;
// Drive level (swing, pre-emphasis) each translation entry stands for.
constexpr uint8_t kEntrySwing[kTranslationEntries] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
constexpr uint8_t kEntryPreEmphasis[kTranslationEntries] = {0, 1, 2, 3, 0, 1, 2, 0, 1, 0};
constexpr uint32_t kTmdsEntry = 9;

// ---- AUX controllers (channels A..D on ports 0..3) -------------------------------------------
constexpr uint32_t kAuxChannels = 4;
constexpr uint32_t kAuxControl = 0x64010;  // + channel * stride; five data registers follow
constexpr uint32_t kAuxChannelStride = 0x100;
constexpr uint32_t kAuxDataWords = 5;
constexpr uint32_t kAuxSendBusy = 1u << 31;
constexpr uint32_t kAuxDone = 1u << 30;
constexpr uint32_t kAuxTimeoutError = 1u << 28;
constexpr uint32_t kAuxTimeoutShift = 26;  // 2 bits: reply time-out select
constexpr uint32_t kAuxReceiveError = 1u << 25;
constexpr uint32_t kAuxSizeShift = 20;  // 5 bits
constexpr uint32_t kAuxSizeMask = 0x1Fu << 20;
constexpr uint32_t kAuxStickyBits = kAuxDone | kAuxTimeoutError | kAuxReceiveError;
constexpr uint32_t kAuxTimeoutUs[4] = {400, 600, 800, 1600};

// ---- I2C controller (south) -----------------------------------------------------------------
constexpr uint32_t kI2cPinSelect = 0xC5100;
constexpr uint32_t kI2cPinMask = 7;
constexpr uint32_t kI2cCommand = 0xC5104;
constexpr uint32_t kI2cReset = 1u << 31;
constexpr uint32_t kI2cGo = 1u << 30;
constexpr uint32_t kI2cStopAtEnd = 1u << 27;
constexpr uint32_t kI2cIndexCycle = 1u << 26;
constexpr uint32_t kI2cCountShift = 16;  // 9 bits
constexpr uint32_t kI2cIndexShift = 8;   // 8 bits
constexpr uint32_t kI2cRead = 1u << 0;
constexpr uint32_t kI2cStatus = 0xC5108;
constexpr uint32_t kI2cInUse = 1u << 15;
constexpr uint32_t kI2cDataReady = 1u << 11;
constexpr uint32_t kI2cNoAck = 1u << 10;
constexpr uint32_t kI2cActive = 1u << 9;
constexpr uint32_t kI2cData = 0xC510C;

// ---- Hot-plug (south) -----------------------------------------------------------------------
constexpr uint32_t kSouthIsr = 0xC4000;  // live state
constexpr uint32_t kSouthImr = 0xC4004;  // 1 = masked
constexpr uint32_t kSouthIir = 0xC4008;  // latched, write 1 to clear
constexpr uint32_t kSouthIer = 0xC400C;
constexpr uint32_t kHotPlugBit[5] = {1u << 24, 1u << 21, 1u << 22, 1u << 23, 1u << 25};
constexpr uint32_t kHotPlugControl = 0xC4030;
constexpr uint32_t kHotPlugControl2 = 0xC403C;  // port 4
// Per-port byte of the hot-plug control registers: enable bit and two latched status bits.
constexpr uint32_t kHotPlugControlShift[5] = {24, 0, 8, 16, 0};
constexpr uint32_t kHotPlugEnable = 1u << 4;
constexpr uint32_t kHotPlugShortPulse = 1u << 0;
constexpr uint32_t kHotPlugLongPulse = 1u << 1;
constexpr uint32_t kHotPlugStatus = kHotPlugShortPulse | kHotPlugLongPulse;

// ---- Panel power sequencer and backlight ---------------------------------------------------
constexpr uint32_t kPanelStatus = 0xC7200;
constexpr uint32_t kPanelOn = 1u << 31;
constexpr uint32_t kPanelPoweringDown = 1u << 29;
constexpr uint32_t kPanelPoweringUp = 1u << 28;
constexpr uint32_t kPanelCycleDelay = 1u << 27;
constexpr uint32_t kPanelControl = 0xC7204;
constexpr uint32_t kPanelPowerTarget = 1u << 0;
constexpr uint32_t kPanelResetOnFailure = 1u << 1;
constexpr uint32_t kPanelBacklight = 1u << 2;
constexpr uint32_t kPanelVddForce = 1u << 3;
constexpr uint32_t kPanelOffDelays = 0xC720C;  // 28:16 power-down, 12:0 backlight-off (units)
constexpr uint32_t kPanelDivisor = 0xC7210;    // 31:8 time-base divisor, 7:0 power cycle
constexpr uint32_t kBacklightNorthControl = 0x48250;
constexpr uint32_t kBacklightNorthPwm = 0x48254;
constexpr uint32_t kBacklightSouthControl = 0xC8250;
constexpr uint32_t kBacklightSouthPwm = 0xC8254;
constexpr uint32_t kBacklightPwmOn = 1u << 31;
constexpr uint32_t kBacklightInverted = 1u << 29;  // south
constexpr uint32_t kBacklightPipeShift = 29;       // north, 2 bits

// ---- South-block scratch and straps ---------------------------------------------------------
constexpr uint32_t kSouthControl0 = 0xC2000;
constexpr uint32_t kPresenceStraps = 0xC2014;  // read only
constexpr uint32_t kSouthControl1 = 0xC2020;

// ---- Scratch registers and power controller mailbox ---------------------------------------
constexpr uint32_t kClockScratch = 0x4F018;
constexpr uint32_t kDisplayScratch = 0x4F060;
constexpr uint32_t kBufferSetScratch = 0x4F074;
constexpr uint32_t kPlaneBufferSplit[2] = {0x7027C, 0x7127C};
constexpr uint32_t kMailboxCommand = 0x138124;
constexpr uint32_t kMailboxBusy = 1u << 31;
constexpr uint32_t kMailboxCommandMask = 0xFF;
constexpr uint32_t kMailboxData0 = 0x138128;
constexpr uint32_t kMailboxData1 = 0x13812C;
constexpr uint32_t kMailboxReadLatency = 6;
constexpr uint32_t kMailboxClockChange = 7;
constexpr uint32_t kClockChangeRequest = 3;  // data 0 of the first clock-change request
constexpr uint32_t kClockChangeReady = 1u << 0;

// ---- Transcoders and pipes -----------------------------------------------------------------
constexpr uint32_t kPipeCount = 3;
constexpr uint32_t kTranscoderCount = 4;  // 0..2, and 3 = the panel's transcoder on port 0
constexpr uint32_t kUnitStride = 0x1000;
constexpr uint32_t kTimingBase[kTranscoderCount] = {0x60000, 0x61000, 0x62000, 0x6F000};
constexpr uint32_t kHTotal = 0x00, kHBlank = 0x04, kHSync = 0x08;
constexpr uint32_t kVTotal = 0x0C, kVBlank = 0x10, kVSync = 0x14;
constexpr uint32_t kVSyncShift = 0x28;
constexpr uint32_t kDataM = 0x30, kDataN = 0x34, kLinkM = 0x40, kLinkN = 0x44;
constexpr uint32_t kFunctionControl = 0x400;
constexpr uint32_t kStreamAttributes = 0x410;
constexpr uint32_t kDataMMask = 0xFFFFFF;
constexpr uint32_t kDataTuShift = 25;  // 6 bits: transfer unit size - 1
constexpr uint32_t kFunctionEnable = 1u << 31;
constexpr uint32_t kFunctionPortShift = 28;   // 3 bits
constexpr uint32_t kFunctionModeShift = 24;   // 3 bits
constexpr uint32_t kFunctionDepthShift = 20;  // 3 bits
constexpr uint32_t kFunctionVSyncHigh = 1u << 17;
constexpr uint32_t kFunctionHSyncHigh = 1u << 16;
constexpr uint32_t kFunctionInputPipeShift = 12;  // 3 bits, panel transcoder only
constexpr uint32_t kFunctionLaneShift = 1;        // 3 bits
constexpr uint32_t kModeHdmi = 0, kModeDvi = 1, kModeDisplayPort = 2;
constexpr uint32_t kInputPipeByCode[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0xFF};
constexpr uint32_t kTranscoderConfig[kTranscoderCount] = {0x70008, 0x71008, 0x72008, 0x7F008};
constexpr uint32_t kTranscoderEnable = 1u << 31;
constexpr uint32_t kTranscoderRunning = 1u << 30;
constexpr uint32_t kInterlaceShift = 21;              // 2 bits, 1 = interlaced
constexpr uint32_t kTranscoderClockSelect = 0x46140;  // + 4 * t, transcoders 0..2
constexpr uint32_t kClockSelectShift = 29;

constexpr uint32_t kPipeSourceSize = 0x6001C;  // + stride * pipe
constexpr uint32_t kPipeColour = 0x70030;      // + stride * pipe
constexpr uint32_t kLineTime = 0x45270;        // + 4 * pipe
constexpr uint32_t kPipeEventMask = 0x44404;   // + 0x10 * pipe
constexpr uint32_t kPipeEventStatus = 0x44408;
constexpr uint32_t kPipeEventStride = 0x10;
constexpr uint32_t kVerticalBlankEvent = 1u << 0;

constexpr uint32_t kAviControl = 0x60200;  // + stride * pipe
constexpr uint32_t kAviSend = 1u << 12;
constexpr uint32_t kAviData = 0x20;  // eight words from control + 0x20
constexpr uint32_t kAviWords = 8;

// ---- Planes and pipe scalers ----------------------------------------------------------------
constexpr uint32_t kPlaneBase = 0x70180;  // + stride * plane
constexpr uint32_t kPlaneControl = 0x00, kPlaneOffset = 0x04, kPlaneStride = 0x08;
constexpr uint32_t kPlaneSize = 0x10, kPlaneSurface = 0x1C;
constexpr uint32_t kPlaneEnable = 1u << 31;
constexpr uint32_t kPlaneFormatShift = 24;  // 4 bits
constexpr uint32_t kPlaneFormatXrgb8888 = 4;
constexpr uint32_t kPlaneWatermark = 0x70240;  // + stride * plane
constexpr uint32_t kWatermarkEnable = 1u << 31;
constexpr uint32_t kScalerControl = 0x68180;  // + 0x800 * pipe
constexpr uint32_t kScalerStride = 0x800;
constexpr uint32_t kScalerWindowPosition = 0x68170;
constexpr uint32_t kScalerWindowSize = 0x68174;
constexpr uint32_t kScalerEnable = 1u << 31;

// ---- Configuration spaces --------------------------------------------------------------------
// The graphics controller (0:2.0).
constexpr uint16_t kCfgIdentity = 0x00;  // vendor and device ID
constexpr uint16_t kCfgCommand = 0x04;
constexpr uint16_t kCfgClass = 0x08;  // revision and class code
constexpr uint16_t kCfgBar0 = 0x10;   // register aperture, 64 bits
constexpr uint16_t kCfgBar0High = 0x14;
constexpr uint16_t kCfgBar2 = 0x18;  // graphics memory aperture, 64 bits, prefetchable
constexpr uint16_t kCfgBar2High = 0x1C;
constexpr uint16_t kCfgSubsystem = 0x2C;
constexpr uint16_t kCfgGraphicsControl = 0x50;  // bits 15:8 the stolen-size code
constexpr uint16_t kCfgStolenBase = 0x5C;
// The sideband bridge (0:31.1): its message registers and the hide byte (0xE1 bit 0).
constexpr uint16_t kCfgSidebandMessageFirst = 0xD0;
constexpr uint16_t kCfgSidebandMessageLast = 0xDF;
constexpr uint16_t kCfgSidebandHide = 0xE0;

}  // namespace vhw::reg
