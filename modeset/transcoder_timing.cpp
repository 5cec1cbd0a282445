// Transcoder and pipe timing programming. Every operation works on gModeSet.CurrentPipe or
// gModeSet.CurrentTranscoder; an index with no registers leaves the hardware untouched.
#include "modeset/transcoder_timing.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/register_access.h"

namespace {

// Timing blocks of transcoders 0 to 2 and of the eDP transcoder.
constexpr UINT32 kTranscoderBlock0 = 0x60000;
constexpr UINT32 kTranscoderStride = 0x1000;
constexpr UINT32 kEdpTranscoderBlock = 0x6F000;
constexpr UINT32 kHTotal = 0x00;
constexpr UINT32 kHBlank = 0x04;
constexpr UINT32 kHSync = 0x08;
constexpr UINT32 kVTotal = 0x0C;
constexpr UINT32 kVBlank = 0x10;
constexpr UINT32 kVSync = 0x14;
constexpr UINT32 kVSyncShift = 0x28;
constexpr UINT32 kDataM = 0x30;
constexpr UINT32 kDataN = 0x34;
constexpr UINT32 kLinkM = 0x40;
constexpr UINT32 kLinkN = 0x44;
constexpr UINT32 kFunctionControl = 0x400;
constexpr UINT32 kStreamAttributes = 0x410;

constexpr UINT32 kDataMTransferUnit = 0x7E000000;  // bits 30:25 = 63
constexpr UINT32 kDataNValue = 0x800000;
constexpr UINT32 kLinkNValue = 0x80000;

// Function control fields.
constexpr UINT32 kFunctionEnable = 1u << 31;
constexpr UINT32 kFunctionEnableAndPort = 0xF0000000;
constexpr UINT32 kPortShift = 28;
constexpr UINT32 kPortMask = 7u << kPortShift;
constexpr UINT32 kModeShift = 24;
constexpr UINT32 kModeMask = 7u << kModeShift;
constexpr UINT32 kDepthShift = 20;
constexpr UINT32 kDepthMask = 7u << kDepthShift;
constexpr UINT32 kVSyncHigh = 1u << 17;
constexpr UINT32 kHSyncHigh = 1u << 16;
constexpr UINT32 kInputPipeShift = 12;
constexpr UINT32 kInputPipeMask = 7u << kInputPipeShift;
constexpr UINT32 kLaneShift = 1;
constexpr UINT32 kLaneMask = 7u << kLaneShift;
constexpr UINT32 kInputPipeOfPipe[kPipeCount] = {0, 5, 6};

constexpr UINT32 kStreamDepthShift = 5;
constexpr UINT32 kStreamDepthMask = 7u << kStreamDepthShift;
constexpr UINT32 kStreamEnable = 1;

// Transcoder configuration registers.
constexpr UINT32 kTranscoderConfig[] = {0x70008, 0x71008, 0x72008, 0x7F008};
constexpr UINT32 kConfigEnable = 1u << 31;
constexpr UINT32 kConfigRunning = 1u << 30;
constexpr UINT32 kInterlaceMask = 3u << 21;
constexpr UINT32 kInterlaced = 1u << 21;
constexpr UINT32 kStopPolls = 21;
constexpr UINT32 kStopPollUs = 1000;

// Transcoder clock selects (transcoders 0 to 2): bits 31:29 = port + 1.
constexpr UINT32 kClockSelect0 = 0x46140;
constexpr UINT32 kClockSelectShift = 29;
constexpr UINT32 kClockSelectMask = 7u << kClockSelectShift;

// Pipe registers.
constexpr UINT32 kPipeSourceSize0 = 0x6001C;
constexpr UINT32 kPipeColorControl0 = 0x70030;
constexpr UINT32 kPipeStride = 0x1000;
constexpr UINT32 kPipeDepthShift = 5;
constexpr UINT32 kPipeDepthMask = 7u << kPipeDepthShift;
constexpr UINT32 kPipeDitherMask = 3u << 2;
constexpr UINT32 kPipeNot24Bpp = 1u << 4;
constexpr UINT32 kLineTime0 = 0x45270;
constexpr UINT32 kLineTimeMask = 0x1FF;
constexpr UINT32 kPipeEventMask0 = 0x44404;
constexpr UINT32 kPipeEventStatus0 = 0x44408;
constexpr UINT32 kPipeEventStride = 0x10;
constexpr UINT32 kVerticalBlankEvent = 1;
constexpr UINT32 kVblankPolls = 500;
constexpr UINT32 kVblankPollUs = 1000;

struct DepthCodes {
  UINT32 BitsPerPixel;
  UINT32 Function;
  UINT32 Pipe;
  UINT32 Stream;
};
constexpr DepthCodes kDepthCodes[] = {{18, 2, 2, 0}, {24, 0, 0, 1}, {30, 1, 1, 2}, {36, 3, 3, 3}};
constexpr DepthCodes kNoDepth = {0, 0, 0, 0};

const DepthCodes& DepthCodesOf(UINT32 bitsPerPixel) {
  for (const DepthCodes& codes : kDepthCodes) {
    if (codes.BitsPerPixel == bitsPerPixel) return codes;
  }
  return kNoDepth;
}

bool TranscoderValid() { return gModeSet.CurrentTranscoder <= kTranscoderEdp; }
bool PipeValid() { return gModeSet.CurrentPipe < kPipeCount; }

UINT32 TranscoderBlock() {
  const UINT32 t = gModeSet.CurrentTranscoder;
  return t == kTranscoderEdp ? kEdpTranscoderBlock : kTranscoderBlock0 + kTranscoderStride * t;
}
UINT32 TranscoderRegister(UINT32 offset) { return TranscoderBlock() + offset; }
UINT32 PipeRegister(UINT32 base) { return base + kPipeStride * gModeSet.CurrentPipe; }
UINT32 PipeEventRegister(UINT32 base) { return base + kPipeEventStride * gModeSet.CurrentPipe; }

constexpr UINT32 StartEnd(UINT32 end, UINT32 start) { return (end << 16) | start; }

UINT32 PortFieldOf(UINT32 port) { return port >= 1 && port <= 4 ? port : 0; }

UINT32 ModeFieldOf(UINT32 connectorType, bool* known) {
  *known = true;
  switch (connectorType) {
    case kConnectorEdp:
      return 2;
    case kConnectorHdmi:
      return 0;
    case kConnectorDisplayPort:
      return 2;
    case kConnectorDvi:
      return 1;
    default:
      *known = false;
      return 0;
  }
}

bool LaneFieldOf(UINT32 lanes, UINT32* field) {
  switch (lanes) {
    case 1:
      *field = 0;
      return true;
    case 2:
      *field = 1;
      return true;
    case 4:
      *field = 3;
      return true;
    default:
      return false;
  }
}

void UpdateFunctionControl(UINT32 mask, UINT32 value) {
  MmioAndThenOr32(TranscoderRegister(kFunctionControl), ~mask, value & mask);
}

}  // namespace

void SelectTranscoderClock(DisplayOutput* output) {
  const UINT32 t = gModeSet.CurrentTranscoder;
  if (t >= kTranscoderEdp) return;
  const UINT32 port = output->Port;
  const UINT32 select = port >= 1 && port <= 4 ? port + 1 : 0;
  MmioAndThenOr32(kClockSelect0 + 4 * t, ~kClockSelectMask, select << kClockSelectShift);
}

void DeselectTranscoderClock(DisplayOutput* output) {
  const UINT32 t = gModeSet.CurrentTranscoder;
  if (t >= kTranscoderEdp || IsPanelOutput(output)) return;
  MmioAnd32(kClockSelect0 + 4 * t, ~kClockSelectMask);
}

void ProgramLineTime() {
  if (!PipeValid()) return;
  MmioAndThenOr32(kLineTime0 + 4 * gModeSet.CurrentPipe, ~kLineTimeMask,
                  gModeSet.PipeLineTime[gModeSet.CurrentPipe] & kLineTimeMask);
}

void ProgramPipeSourceSize(UINT32 width, UINT32 height) {
  if (!PipeValid() || width == 0 || height == 0) return;
  MmioWrite32(PipeRegister(kPipeSourceSize0), ((width - 1) << 16) | (height - 1));
}

void ProgramPipeDepth([[maybe_unused]] DisplayOutput* output, UINT32 bitsPerPixel) {
  if (!PipeValid()) return;
  const UINT32 reg = PipeRegister(kPipeColorControl0);
  MmioAndThenOr32(reg, ~(kPipeDepthMask | kPipeDitherMask),
                  DepthCodesOf(bitsPerPixel).Pipe << kPipeDepthShift);
  if (bitsPerPixel != 24) MmioOr32(reg, kPipeNot24Bpp);
}

void UnmaskVerticalBlank() {
  if (!PipeValid()) return;
  MmioAnd32(PipeEventRegister(kPipeEventMask0), ~kVerticalBlankEvent);
}

EFI_STATUS WaitVerticalBlank() {
  if (!PipeValid()) return EFI_INVALID_PARAMETER;
  const UINT32 status = PipeEventRegister(kPipeEventStatus0);
  MmioWrite32(status, kVerticalBlankEvent);  // clears an old event
  for (UINT32 i = 0; i < kVblankPolls; i++) {
    Stall(kVblankPollUs);
    if ((MmioRead32(status) & kVerticalBlankEvent) != 0) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

void ProgramTranscoderTimings([[maybe_unused]] DisplayOutput* output,
                              [[maybe_unused]] const ModeRequest* request,
                              const DisplayTiming* timing) {
  if (!TranscoderValid() || timing->HActive == 0 || timing->VActive == 0) return;
  const bool interlaced = timing->Interlaced != 0;
  const UINT32 scale = interlaced ? 2 : 1;
  const UINT32 h = timing->HActive - 1;
  const UINT32 v = timing->VActive * scale - 1;
  const UINT32 vBlank = timing->VBlank * scale;
  const UINT32 vSyncOffset = timing->VSyncOffset * scale;
  const UINT32 vSyncWidth = timing->VSyncWidth * scale;
  const UINT32 hTotal = StartEnd(h + timing->HBlank, h);
  const UINT32 vTotal = StartEnd(v + vBlank, v);

  MmioWrite32(TranscoderRegister(kHTotal), hTotal);
  MmioWrite32(TranscoderRegister(kHBlank), hTotal);
  MmioWrite32(TranscoderRegister(kHSync),
              StartEnd(h + timing->HSyncOffset + timing->HSyncWidth, h + timing->HSyncOffset));
  MmioWrite32(TranscoderRegister(kVTotal), vTotal);
  MmioWrite32(TranscoderRegister(kVBlank), vTotal);
  MmioWrite32(TranscoderRegister(kVSync), StartEnd(v + vSyncOffset + vSyncWidth, v + vSyncOffset));
  const UINT32 config = kTranscoderConfig[gModeSet.CurrentTranscoder];
  if (interlaced) {
    MmioWrite32(TranscoderRegister(kVSyncShift),
                (h + timing->HSyncOffset) - ((h + timing->HBlank) >> 1));
    MmioAndThenOr32(config, ~kInterlaceMask, kInterlaced);
  } else {
    MmioAnd32(config, ~kInterlaceMask);
  }
}

void ProgramFunctionDepth(UINT32 bitsPerPixel) {
  if (!TranscoderValid()) return;
  UpdateFunctionControl(kDepthMask, DepthCodesOf(bitsPerPixel).Function << kDepthShift);
}

void ProgramStreamDepth([[maybe_unused]] DisplayOutput* output, UINT32 bitsPerPixel) {
  if (!TranscoderValid()) return;
  const UINT32 reg = TranscoderRegister(kStreamAttributes);
  MmioAndThenOr32(reg, ~kStreamDepthMask, DepthCodesOf(bitsPerPixel).Stream << kStreamDepthShift);
  MmioOr32(reg, kStreamEnable);
}

void ProgramFunctionControl(DisplayOutput* output, [[maybe_unused]] const ModeRequest* request,
                            [[maybe_unused]] const DisplayTiming* timing, UINT32 laneCount) {
  if (!TranscoderValid()) return;
  const UINT32 port = PortFieldOf(output->Port);
  if (port != 0) UpdateFunctionControl(kPortMask, port << kPortShift);
  if (gModeSet.CurrentTranscoder == kTranscoderEdp && PipeValid()) {
    UpdateFunctionControl(kInputPipeMask,
                          kInputPipeOfPipe[gModeSet.CurrentPipe] << kInputPipeShift);
  }
  bool known = false;
  const UINT32 mode = ModeFieldOf(output->ConnectorType, &known);
  if (known) UpdateFunctionControl(kModeMask, mode << kModeShift);
  UINT32 lanes = 0;
  if (LaneFieldOf(laneCount, &lanes)) UpdateFunctionControl(kLaneMask, lanes << kLaneShift);
  MmioOr32(TranscoderRegister(kFunctionControl), kFunctionEnable);
}

void ProgramSyncPolarity(const DisplayTiming* timing) {
  if (!TranscoderValid()) return;
  if (timing->HSyncPolarity == kSyncPolarityNotGiven ||
      timing->VSyncPolarity == kSyncPolarityNotGiven) {
    return;
  }
  UINT32 bits = 0;
  if (timing->HSyncPolarity == kSyncPolarityPositive) bits |= kHSyncHigh;
  if (timing->VSyncPolarity == kSyncPolarityPositive) bits |= kVSyncHigh;
  UpdateFunctionControl(kHSyncHigh | kVSyncHigh, bits);
}

void EnableTranscoder() {
  if (!TranscoderValid()) return;
  MmioOr32(kTranscoderConfig[gModeSet.CurrentTranscoder], kConfigEnable);
}

// A transcoder that keeps running after the polls is left as it is: the port shut-down that
// follows stops its clock, and nobody could act on a report.
void DisableTranscoder() {
  if (!TranscoderValid()) return;
  const UINT32 config = kTranscoderConfig[gModeSet.CurrentTranscoder];
  MmioAnd32(config, ~kConfigEnable);
  WaitForRegister(config, kConfigRunning, 0, kStopPolls, kStopPollUs);
}

void DisableFunction() {
  if (!TranscoderValid()) return;
  MmioAnd32(TranscoderRegister(kFunctionControl), ~kFunctionEnableAndPort);
}

EFI_STATUS CheckLinkBandwidth(const DisplayTiming* timing, UINT32 laneCount, UINT32 linkClockKhz,
                              UINT32* bitsPerPixel) {
  constexpr UINT32 kDepths[] = {36, 30, 24, 18};
  UINT32 first = CountOf(kDepths);
  for (UINT32 i = 0; i < CountOf(kDepths); i++) {
    if (kDepths[i] == *bitsPerPixel) first = i;
  }
  if (first == CountOf(kDepths)) return EFI_UNSUPPORTED;
  const UINT64 capacity = static_cast<UINT64>(laneCount) * linkClockKhz * 8;
  for (UINT32 i = first; i < CountOf(kDepths); i++) {
    *bitsPerPixel = kDepths[i];
    if (timing->PixelClockKhz <= capacity / kDepths[i]) return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

LinkMNValues ComputeLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount,
                           UINT32 bitsPerPixel, bool spread) {
  LinkMNValues values = {0, kDataNValue, 0, kLinkNValue};
  UINT32 p = pixelClockKhz * 10;
  if (spread) p = static_cast<UINT32>(static_cast<UINT64>(p) * 10025 / 10000);
  const UINT64 r = static_cast<UINT64>(linkClockKhz) * 10;
  if (r == 0 || laneCount == 0) return values;  // no link: nothing meaningful to divide by
  values.LinkM = static_cast<UINT32>((static_cast<UINT64>(p) << 19) / r);
  values.DataM =
      static_cast<UINT32>(((static_cast<UINT64>(bitsPerPixel) * p << 23) / (laneCount * r)) >> 3);
  return values;
}

void ProgramLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount, UINT32 bitsPerPixel,
                   bool spread) {
  if (!TranscoderValid()) return;
  const LinkMNValues mn =
      ComputeLinkMN(pixelClockKhz, linkClockKhz, laneCount, bitsPerPixel, spread);
  MmioWrite32(TranscoderRegister(kDataM), mn.DataM | kDataMTransferUnit);
  MmioWrite32(TranscoderRegister(kDataN), mn.DataN);
  MmioWrite32(TranscoderRegister(kLinkM), mn.LinkM);
  MmioWrite32(TranscoderRegister(kLinkN), mn.LinkN);
}
