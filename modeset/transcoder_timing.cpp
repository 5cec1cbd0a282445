// Transcoder and pipe timing programming. Every operation works on the pipe or the transcoder of
// the units it is given; an index with no registers leaves the hardware untouched.
#include "modeset/transcoder_timing.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/register_access.h"
#include "hw/registers/pipes.h"

namespace {

constexpr UINT32 kStopPolls = 21;
constexpr UINT32 kStopPollUs = 1000;

// 500 polls of 1000 us let WaitVerticalBlank wait about half a second before it gives up.
constexpr UINT32 kVblankPolls = 500;
constexpr UINT32 kVblankPollUs = 1000;

// One colour depth has three encodings, one for each register field that takes it: function
// control, pipe colour control and stream attributes. They are not interchangeable: 24 bits is 0
// in the first two but 1 in the stream field.
struct DepthCodes {
  UINT32 BitsPerPixel;
  UINT32 Function;
  UINT32 Pipe;
  UINT32 Stream;
};
constexpr DepthCodes kDepthCodes[] = {{18, 2, 2, 0}, {24, 0, 0, 1}, {30, 1, 1, 2}, {36, 3, 3, 3}};
// A depth missing from the table yields zero codes, which read as 24 bits in the function and pipe
// fields but as 18 bits in the stream field.
constexpr DepthCodes kNoDepth = {0, 0, 0, 0};

const DepthCodes& DepthCodesOf(UINT32 bitsPerPixel) {
  for (const DepthCodes& codes : kDepthCodes) {
    if (codes.BitsPerPixel == bitsPerPixel) return codes;
  }
  return kNoDepth;
}

// The eDP transcoder is the highest valid index, hence the inclusive comparison. This check also
// guards the indexing of kTranscoderConfig.
bool TranscoderValid(const DisplayUnits& units) { return units.Transcoder <= kTranscoderEdp; }
bool PipeValid(const DisplayUnits& units) { return units.Pipe < kPipeCount; }

UINT32 TranscoderBlock(const DisplayUnits& units) {
  const UINT32 t = units.Transcoder;
  // The eDP transcoder has a block address of its own; the others follow each other at a fixed
  // stride.
  return t == kTranscoderEdp ? kEdpTranscoderBlock : kTranscoderBlock0 + kUnitStride * t;
}
UINT32 TranscoderRegister(const DisplayUnits& units, UINT32 offset) {
  return TranscoderBlock(units) + offset;
}
UINT32 PipeRegister(const DisplayUnits& units, UINT32 base) {
  return base + kUnitStride * units.Pipe;
}
UINT32 PipeEventRegister(const DisplayUnits& units, UINT32 base) {
  return base + kPipeEventStride * units.Pipe;
}

// Nothing is masked here, so a start above 0xFFFF would spill into the end field.
constexpr UINT32 StartEnd(UINT32 end, UINT32 start) { return (end << 16) | start; }

UINT32 PortFieldOf(UINT32 port) { return port >= 1 && port <= 4 ? port : 0; }

// The known flag tells an unlisted connector from a listed one, so that the caller can leave the
// mode field as it was.
UINT32 ModeFieldOf(UINT32 connectorType, bool* known) {
  *known = true;
  switch (connectorType) {
    case kConnectorEdp:
      return kFunctionModeDisplayPort;
    case kConnectorHdmi:
      return kFunctionModeHdmi;
    case kConnectorDisplayPort:
      return kFunctionModeDisplayPort;
    case kConnectorDvi:
      return kFunctionModeDvi;
    default:
      *known = false;
      return 0;
  }
}

// The field holds the lane count minus one: 1, 2 and 4 lanes become 0, 1 and 3. Any other count, 3
// included, returns false and leaves the output value unwritten.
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

// Masking the value as well as the register keeps an oversized code from reaching neighbouring
// fields. Depth, polarity, port, mode and lanes share this register, so each must be changed
// without disturbing the rest.
void UpdateFunctionControl(const DisplayUnits& units, UINT32 mask, UINT32 value) {
  MmioAndThenOr32(TranscoderRegister(units, kTranscoderFunctionControl), ~mask, value & mask);
}

}  // namespace

void SelectTranscoderClock(const DisplayUnits& units, DisplayOutput* output) {
  const UINT32 t = units.Transcoder;
  if (t >= kTranscoderEdp) return;
  const UINT32 port = output->Port;
  // Ports 1 to 4 are selected by codes 2 to 5. Any other port gets 0, the same value
  // DeselectTranscoderClock leaves behind.
  const UINT32 select = port >= 1 && port <= 4 ? port + 1 : 0;
  MmioAndThenOr32(kTranscoderClockSelect0 + 4 * t, ~kTranscoderClockSelectMask,
                  select << kTranscoderClockSelectShift);
}

void DeselectTranscoderClock(const DisplayUnits& units, DisplayOutput* output) {
  const UINT32 t = units.Transcoder;
  // Besides the eDP transcoder, which has no select register here, panel outputs keep their
  // selection on whichever transcoder they use.
  if (t >= kTranscoderEdp || IsPanelOutput(output)) return;
  MmioAnd32(kTranscoderClockSelect0 + 4 * t, ~kTranscoderClockSelectMask);
}

void ProgramLineTime(const DisplayUnits& units) {
  if (!PipeValid(units)) return;
  // The line time comes from the shared mode-set state, so it has to be stored for this pipe
  // before this call.
  MmioAndThenOr32(kLineTime0 + 4 * units.Pipe, ~kLineTimeMask,
                  gModeSet.PipeLineTime[units.Pipe] & kLineTimeMask);
}

void ProgramPipeSourceSize(const DisplayUnits& units, UINT32 width, UINT32 height) {
  // A zero size is refused because the register takes size minus one, which would wrap around.
  // 1920 x 1080 is written as 0x077F0437, with the width in the high half.
  if (!PipeValid(units) || width == 0 || height == 0) return;
  MmioWrite32(PipeRegister(units, kPipeSourceSize0), ((width - 1) << 16) | (height - 1));
}

void ProgramPipeDepth(const DisplayUnits& units, [[maybe_unused]] DisplayOutput* output,
                      UINT32 bitsPerPixel) {
  if (!PipeValid(units)) return;
  const UINT32 reg = PipeRegister(units, kPipeColorControl0);
  // Dithering is cleared together with the depth, so a setting from an earlier mode does not carry
  // over.
  MmioAndThenOr32(reg, ~(kPipeDepthMask | kPipeDitherMask),
                  DepthCodesOf(bitsPerPixel).Pipe << kPipeDepthShift);
  if (bitsPerPixel != 24) MmioOr32(reg, kPipeNot24Bpp);
}

void UnmaskVerticalBlank(const DisplayUnits& units) {
  if (!PipeValid(units)) return;
  MmioAnd32(PipeEventRegister(units, kPipeEventMask0), ~kVerticalBlankEvent);
}

// Waits for a new vertical blank by clearing the latched event and polling until it is set again.
// Each poll stalls before it reads, so even a success takes at least 1 ms. A pipe that is not
// running ends in EFI_TIMEOUT.
EFI_STATUS WaitVerticalBlank(const DisplayUnits& units) {
  if (!PipeValid(units)) return EFI_INVALID_PARAMETER;
  const UINT32 status = PipeEventRegister(units, kPipeEventStatus0);
  MmioWrite32(status, kVerticalBlankEvent);  // clears an old event
  for (UINT32 i = 0; i < kVblankPolls; i++) {
    Stall(kVblankPollUs);
    if ((MmioRead32(status) & kVerticalBlankEvent) != 0) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

void ProgramTranscoderTimings(const DisplayUnits& units, [[maybe_unused]] DisplayOutput* output,
                              [[maybe_unused]] const ModeRequest* request,
                              const DisplayTiming* timing) {
  // Active sizes of zero would wrap in the subtractions below, so nothing is written for them.
  if (!TranscoderValid(units) || timing->HActive == 0 || timing->VActive == 0) return;
  const bool interlaced = timing->Interlaced != 0;
  // Interlaced timings count the lines of one field, while the registers get those of the whole
  // frame: 540 active lines give v = 1079. Horizontal values are not scaled.
  const UINT32 scale = interlaced ? 2 : 1;
  const UINT32 h = timing->HActive - 1;
  const UINT32 v = timing->VActive * scale - 1;
  const UINT32 vBlank = timing->VBlank * scale;
  const UINT32 vSyncOffset = timing->VSyncOffset * scale;
  const UINT32 vSyncWidth = timing->VSyncWidth * scale;
  // Positions count from zero. With 1920 active and 280 blank pixels, h is 1919 and the end 2199,
  // packed as 0x0897077F.
  const UINT32 hTotal = StartEnd(h + timing->HBlank, h);
  const UINT32 vTotal = StartEnd(v + vBlank, v);

  MmioWrite32(TranscoderRegister(units, kTranscoderHTotal), hTotal);
  // Blanking takes the same word as the total, so it spans everything outside the active area and
  // leaves no border.
  MmioWrite32(TranscoderRegister(units, kTranscoderHBlank), hTotal);
  MmioWrite32(TranscoderRegister(units, kTranscoderHSync),
              StartEnd(h + timing->HSyncOffset + timing->HSyncWidth, h + timing->HSyncOffset));
  MmioWrite32(TranscoderRegister(units, kTranscoderVTotal), vTotal);
  MmioWrite32(TranscoderRegister(units, kTranscoderVBlank), vTotal);
  MmioWrite32(TranscoderRegister(units, kTranscoderVSync),
              StartEnd(v + vSyncOffset + vSyncWidth, v + vSyncOffset));
  const UINT32 config = kTranscoderConfig[units.Transcoder];
  if (interlaced) {
    // The second field's sync is shifted by the sync start less half a line. With the 1920 and 280
    // above and a sync offset of 88, that is 2007 - 1099 = 908.
    MmioWrite32(TranscoderRegister(units, kTranscoderVSyncShift),
                (h + timing->HSyncOffset) - ((h + timing->HBlank) >> 1));
    MmioAndThenOr32(config, ~kTranscoderInterlaceMask, kTranscoderInterlaced);
  } else {
    // The interlace mode must be cleared explicitly, or a progressive mode would inherit it from
    // an earlier interlaced one.
    MmioAnd32(config, ~kTranscoderInterlaceMask);
  }
}

void ProgramFunctionDepth(const DisplayUnits& units, UINT32 bitsPerPixel) {
  if (!TranscoderValid(units)) return;
  UpdateFunctionControl(units, kFunctionDepthMask,
                        DepthCodesOf(bitsPerPixel).Function << kFunctionDepthShift);
}

void ProgramStreamDepth(const DisplayUnits& units, [[maybe_unused]] DisplayOutput* output,
                        UINT32 bitsPerPixel) {
  if (!TranscoderValid(units)) return;
  const UINT32 reg = TranscoderRegister(units, kTranscoderStreamAttributes);
  MmioAndThenOr32(reg, ~kStreamDepthMask, DepthCodesOf(bitsPerPixel).Stream << kStreamDepthShift);
  MmioOr32(reg, kStreamEnable);
}

void ProgramFunctionControl(const DisplayUnits& units, DisplayOutput* output,
                            [[maybe_unused]] const ModeRequest* request,
                            [[maybe_unused]] const DisplayTiming* timing, UINT32 laneCount) {
  if (!TranscoderValid(units)) return;
  const UINT32 port = PortFieldOf(output->Port);
  // Port 0 and ports above 4 have no code, so the port field keeps its present value.
  if (port != 0) UpdateFunctionControl(units, kFunctionPortMask, port << kFunctionPortShift);
  // The input pipe is chosen here for the eDP transcoder alone, through a table because its codes
  // are not taken to equal the pipe index.
  if (units.Transcoder == kTranscoderEdp && PipeValid(units)) {
    UpdateFunctionControl(units, kFunctionInputPipeMask,
                          kFunctionInputPipeOfPipe[units.Pipe] << kFunctionInputPipeShift);
  }
  bool known = false;
  const UINT32 mode = ModeFieldOf(output->ConnectorType, &known);
  if (known) UpdateFunctionControl(units, kFunctionModeMask, mode << kFunctionModeShift);
  UINT32 lanes = 0;
  if (LaneFieldOf(laneCount, &lanes))
    UpdateFunctionControl(units, kFunctionLaneMask, lanes << kFunctionLaneShift);
  // The enable bit goes in last, once port, pipe, mode and lanes are in place.
  MmioOr32(TranscoderRegister(units, kTranscoderFunctionControl), kFunctionEnable);
}

void ProgramSyncPolarity(const DisplayUnits& units, const DisplayTiming* timing) {
  if (!TranscoderValid(units)) return;
  // If either polarity is missing, both bits stay as they are; one known polarity is not applied
  // alone.
  if (timing->HSyncPolarity == kSyncPolarityNotGiven ||
      timing->VSyncPolarity == kSyncPolarityNotGiven) {
    return;
  }
  UINT32 bits = 0;
  if (timing->HSyncPolarity == kSyncPolarityPositive) bits |= kFunctionHSyncHigh;
  if (timing->VSyncPolarity == kSyncPolarityPositive) bits |= kFunctionVSyncHigh;
  // Both bits are in the mask, so a polarity that is not positive clears a bit left high by an
  // earlier mode.
  UpdateFunctionControl(units, kFunctionHSyncHigh | kFunctionVSyncHigh, bits);
}

void EnableTranscoder(const DisplayUnits& units) {
  if (!TranscoderValid(units)) return;
  MmioOr32(kTranscoderConfig[units.Transcoder], kTranscoderConfigEnable);
}

// A transcoder that keeps running after the polls is left as it is: the port shut-down that
// follows stops its clock, and nobody could act on a report.
void DisableTranscoder(const DisplayUnits& units) {
  if (!TranscoderValid(units)) return;
  const UINT32 config = kTranscoderConfig[units.Transcoder];
  MmioAnd32(config, ~kTranscoderConfigEnable);
  // Clearing the enable bit only requests the stop; the separate running bit shows when the
  // transcoder has actually halted.
  WaitForRegister(config, kTranscoderConfigRunning, 0, kStopPolls, kStopPollUs);
}

void DisableFunction(const DisplayUnits& units) {
  if (!TranscoderValid(units)) return;
  MmioAnd32(TranscoderRegister(units, kTranscoderFunctionControl), ~kFunctionEnableAndPort);
}

// Finds the deepest colour the link can carry, starting at the requested depth and stepping down,
// never up. With 2 lanes at 270000 kHz the capacity is 4320000; for a 148500 kHz pixel clock, 36
// and 30 bits allow just 120000 and 144000, but 24 allows 180000, so a request for 36 becomes 24.
// If nothing fits, the caller's depth is left at 18; an unlisted depth is returned unchanged.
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

// Expresses the pixel and data rates as fractions of the link rate over fixed N values. For 148500
// kHz on 4 lanes at 270000 kHz with 24 bits and no spread, LinkM is 288358 and DataM 3460300, both
// rounded down.
LinkMNValues ComputeLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount,
                           UINT32 bitsPerPixel, bool spread) {
  LinkMNValues values = {0, kDataNValue, 0, kLinkNValue};
  UINT32 p = pixelClockKhz * 10;
  // Spread raises the pixel rate by 0.25 percent, turning 1485000 into 1488712. The product needs
  // 64 bits.
  if (spread) p = static_cast<UINT32>(static_cast<UINT64>(p) * 10025 / 10000);
  const UINT64 r = static_cast<UINT64>(linkClockKhz) * 10;
  if (r == 0 || laneCount == 0) return values;  // no link: nothing meaningful to divide by
  values.LinkM = static_cast<UINT32>((static_cast<UINT64>(p) << 19) / r);
  // Multiplication binds tighter than the shift, so the full bit rate is scaled by 2^23 before the
  // division. The final shift by 3 turns bits into bytes.
  values.DataM =
      static_cast<UINT32>(((static_cast<UINT64>(bitsPerPixel) * p << 23) / (laneCount * r)) >> 3);
  return values;
}

void ProgramLinkMN(const DisplayUnits& units, UINT32 pixelClockKhz, UINT32 linkClockKhz,
                   UINT32 laneCount, UINT32 bitsPerPixel, bool spread) {
  if (!TranscoderValid(units)) return;
  const LinkMNValues mn =
      ComputeLinkMN(pixelClockKhz, linkClockKhz, laneCount, bitsPerPixel, spread);
  // Data M shares its register with the transfer unit size, so both go out in one write.
  MmioWrite32(TranscoderRegister(units, kTranscoderDataM), mn.DataM | kDataMTransferUnit);
  MmioWrite32(TranscoderRegister(units, kTranscoderDataN), mn.DataN);
  MmioWrite32(TranscoderRegister(units, kTranscoderLinkM), mn.LinkM);
  MmioWrite32(TranscoderRegister(units, kTranscoderLinkN), mn.LinkN);
}
