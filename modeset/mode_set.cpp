// Mode-set orchestration: a child's outputs are driven from display slots 0 (Primary) and 1
// (Secondary); each slot owns the pipe, plane and transcoder of its index and a PLL chosen at
// run time. An output that stays in its slot only has its plane updated when the size changes,
// and is left alone when it does not.
#include "modeset/mode_set.h"

#include "driver_globals.h"
#include "frame_buffer.h"
#include "hw/core_display_clock.h"
#include "hw/platform_identification.h"
#include "hw/register_access.h"
#include "hw/registers/scratch.h"
#include "modeset/connector_sequences.h"
#include "modeset/display_pll.h"
#include "modeset/plane_scaler.h"
#include "modeset/transcoder_timing.h"

namespace {

// Moves the display from the active set of outputs to the requested one. ApplyMode fills the
// requested slots, disables outputs that leave, adjusts the core clock and then enables or updates
// each requested slot. All of these steps share gModeSet: the requested and active outputs, the
// failure flags and the size last shown. Their order matters, because each step relies on what the
// one before left there. EnableOutput assigns hardware units for a full set and reuses them for a
// plane update; DisableOutput gives them back.
constexpr UINT32 kLatencyByteMask = 0xFF;
constexpr UINT32 kDefaultLatencyUs = 2;

// PLL search order for a port output: PLL 2, then 4, then 3.
constexpr UINT32 kPortPllOrder[] = {2, 4, 3};

UINT32 LineBytes(const ModeRequest* request) {
  return FrameBufferLineBytes(request->Width, request->BytesPerPixel);
}

// Zeroes the start of the frame buffer, never past the stolen memory the page table maps.
void ClearFrameBuffer(const ModeRequest* request) {
  const UINT64 wanted = static_cast<UINT64>(LineBytes(request)) * request->Height;
  // StolenMemoryMb is in MiB; widening before the shift keeps 4096 MiB and more from overflowing
  // 32 bits.
  const UINT64 mapped = static_cast<UINT64>(gPlatformInfo.StolenMemoryMb) << 20;
  const UINT64 length = MinOf(wanted, mapped);
  if (gPlatformInfo.ApertureBase == 0) return;
  // The aperture starts on a page boundary; whole 64-bit stores, then the byte tail.
  volatile UINT64* words = reinterpret_cast<volatile UINT64*>(gPlatformInfo.ApertureBase);
  const UINT64 wordCount = length / 8;
  for (UINT64 i = 0; i < wordCount; i++) words[i] = 0;
  volatile UINT8* bytes = reinterpret_cast<volatile UINT8*>(gPlatformInfo.ApertureBase);
  for (UINT64 i = wordCount * 8; i < length; i++) bytes[i] = 0;
}

// Picks a PLL without reserving it: it counts as taken only once its enable bit is set. Outputs
// must therefore be assigned and enabled one after another, as ApplyToSlots does; assigning two
// first could give both the same PLL.
UINT32 FirstFreePortPll() {
  for (UINT32 pll : kPortPllOrder) {
    if (PllIsFree(PllEnableRegister(pll))) return pll;
  }
  return kPllNone;
}

void RecordLitOutput(DisplayOutput* output) {
  const UINT32 plane = ResourcesOf(output)->PlaneIndex;
  const UINT32 shift = plane == 1 || plane == 2 ? kDisplayScratchBitsPerPlane * plane : 0;
  // The code is ORed in, so recording the same output again for a plane update changes nothing,
  // and another plane's code is kept.
  MmioOr32(kDisplayScratchRegister, static_cast<UINT32>(OutputCodeOf(output)) << shift);
}

void StoreWatermarks(const DisplayUnits& units, const ModeRequest* request,
                     const DisplayTiming* timing) {
  UINT32 latency = gClocks.MemoryLatencyWord0 & kLatencyByteMask;
  // A zero latency byte would make the watermark computation assume no delay at all, so 2 us is
  // used instead.
  if (latency == 0) latency = kDefaultLatencyUs;
  const WatermarkResult result = ComputeWatermarks(request, timing, latency);
  if (units.Pipe < kPipeCount) {
    gModeSet.PipeLineTime[units.Pipe] = result.LineTime;
  }
  if (units.Plane < kPipeCount) {
    gModeSet.PlaneWatermark[units.Plane] = result.Watermark;
  }
}

EFI_STATUS RunEnableSequence(DisplayOutput* output, const DisplayUnits& units,
                             const ModeRequest* request) {
  EFI_STATUS status;
  switch (output->ConnectorType) {
    case kConnectorEdp:
      status = EnableEdpOutput(output, units, request, &output->Timing);
      break;
    case kConnectorDisplayPort:
      status = EnableDpOutput(output, units, request, &output->Timing);
      break;
    case kConnectorHdmi:
    case kConnectorDvi:
      status = EnableHdmiOutput(output, units, request, &output->Timing);
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  // Every error is reported as EFI_DEVICE_ERROR, while success and warning codes pass through
  // unchanged.
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : status;
}

// The link, PLL and transcoder keep running; only the plane, source size, scaler and
// watermarks follow the new size.
EFI_STATUS UpdatePlaneOnly(DisplayOutput* output, const DisplayUnits& units,
                           const ModeRequest* request) {
  const DisplayTiming& timing = output->Timing;
  // The plane stays off while source size, plane size and scaler change, so no half-updated
  // combination is scanned out.
  DisablePlane(units);
  ProgramLineTime(units);
  ScalerResetWindowPosition(units);
  ProgramPipeSourceSize(units, request->Width, request->Height);
  ProgramPlaneSize(units, request->Width, request->Height);
  // The scaler is needed only when the requested size differs from the timing: 1024x768 on a
  // 1920x1080 timing turns it on, 1920x1080 turns it off.
  if (timing.HActive == request->Width && timing.VActive == request->Height) {
    ScalerOff(units);
  } else {
    ScalerOn(units, &timing);
  }
  EnablePlane(units);
  return EFI_SUCCESS;
}

// Asks for a raised clock only for an uncloned group whose primary is a panel that allows it, with
// an eDP output requested in slot 0. It must run before ApplyToSlots, which clears
// RequestedOutput. When everything is being turned off, slot 0 is null and no raise is requested.
EFI_STATUS AdjustClockForGroup(const OutputGroup* group) {
  DisplayOutput* primary = group->Primary;
  const bool raiseAllowed = primary != nullptr && IsPanelOutput(primary) &&
                            PanelConfigOf(primary)->CoreClockRaiseAllowed == 1;
  DisplayOutput* first = gModeSet.RequestedOutput[0];
  const bool raise = raiseAllowed && group->Cloned == 0 && first != nullptr &&
                     first->ConnectorType == kConnectorEdp;
  const UINT32* pixelClock = raise ? &first->Timing.PixelClockKhz : nullptr;
  return EFI_ERROR(AdjustCoreDisplayClock(raise, pixelClock)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

void DisableLeavingOutputs() {
  for (UINT32 slot = 0; slot < kDisplaySlotCount; slot++) {
    DisplayOutput* active = gModeSet.ActiveOutput[slot];
    if (active == nullptr) continue;
    // An output whose last enable failed is taken down and enabled afresh even when it stays.
    const bool stays = OutputPresent(active) && active == gModeSet.RequestedOutput[slot];
    if (stays && gModeSet.SlotFailed[slot] == 0) continue;
    DisableOutput(active);
    // With the slot empty, ApplyToSlots no longer takes a requested output for one already
    // running, so it gets the full sequence.
    gModeSet.ActiveOutput[slot] = nullptr;
    gModeSet.SlotFailed[slot] = 0;
  }
}

EFI_STATUS ApplyToSlots(const ModeRequest* request, EFI_STATUS status) {
  for (UINT32 slot = 0; slot < kDisplaySlotCount; slot++) {
    DisplayOutput* requested = gModeSet.RequestedOutput[slot];
    if (requested == nullptr) continue;
    bool fullSet = true;
    if (OutputPresent(requested) && requested == gModeSet.ActiveOutput[slot]) {
      // ShownWidth and ShownHeight still hold the previous size here; ApplyMode updates them only
      // after both slots are done. Setting them earlier would make each size change look like no
      // change.
      if (request->Width == gModeSet.ShownWidth && request->Height == gModeSet.ShownHeight) {
        continue;
      }
      fullSet = false;
    }
    // The cleared range depends only on the request, so repeating it for slot 1 would zero the
    // same memory again.
    if (slot == 0) ClearFrameBuffer(request);
    status = EnableOutput(requested, request, fullSet, slot);
    if (EFI_ERROR(status)) status = EFI_DEVICE_ERROR;
    // Remembered per slot so that DisableLeavingOutputs takes a failed output down next time, even
    // if the same output and size are requested.
    gModeSet.SlotFailed[slot] = EFI_ERROR(status) ? 1 : 0;
    gModeSet.RequestedOutput[slot] = nullptr;
    gModeSet.ActiveOutput[slot] = requested;  // also on failure: the next set disables it
  }
  return status;
}

}  // namespace

// A panel counts as present even without an EDID; other outputs need one.
bool OutputPresent(const DisplayOutput* output) {
  return output->Edid != nullptr || output->Kind == OutputKindPanel;
}

// With 1920 active and 280 blank pixels at 148500 kHz, 4 bytes per pixel, 7680-byte lines and 2 us
// latency, LineTime is 119, in eighths of a microsecond rounded up. Method 1 gives 1188 bytes and
// method 2 one line of 7680, so the smaller 1188 becomes 4 blocks and 1 line.
WatermarkResult ComputeWatermarks(const ModeRequest* request, const DisplayTiming* timing,
                                  UINT32 memoryLatencyUs) {
  WatermarkResult result = {};
  const UINT32 b = request->BytesPerPixel;
  const UINT32 lineBytes = LineBytes(request);
  const UINT32 p = timing->Interlaced != 0 ? timing->PixelClockKhz * 2 : timing->PixelClockKhz;
  const UINT32 total = timing->HActive + timing->HBlank;
  // A timing without a clock or a line, or an empty line, has no meaningful watermark.
  if (p == 0 || total == 0 || lineBytes == 0) return result;
  const UINT32 l = memoryLatencyUs;
  result.LineTime = (total * 8000 + p - 1) / p;
  // Bytes consumed during the latency: kHz times microseconds is thousandths of a pixel, hence the
  // division by 1000.
  const UINT32 method1 = b * p * l / 1000;
  // Lines begun during the latency, rounded up, so method 2 counts whole lines.
  const UINT32 fetchLines = (p * l + total * 1000 - 1) / (total * 1000);
  const UINT32 method2 = fetchLines * lineBytes;
  const UINT32 bytes = MinOf(method1, method2);
  // Rounds up to 512-byte blocks and adds one more.
  result.Watermark.Blocks = ((bytes + 511) >> 9) + 1;
  result.Watermark.Lines = (bytes + lineBytes - 1) / lineBytes;
  return result;
}

void ForgetWatermarks() {
  ZeroMem(gModeSet.PipeLineTime, sizeof(gModeSet.PipeLineTime));
  ZeroMem(gModeSet.PlaneWatermark, sizeof(gModeSet.PlaneWatermark));
}

void AssignOutputResources(DisplayOutput* output, UINT32 slot) {
  OutputResources* resources = ResourcesOf(output);
  if (slot < kPipeCount) {
    resources->PipeIndex = slot;
    resources->PlaneIndex = slot;
    resources->TranscoderIndex = slot;
  }
  // Must follow the slot assignment, since port 0 uses the eDP transcoder whichever slot it is in.
  if (output->Port == 0) resources->TranscoderIndex = kTranscoderEdp;
  if (output->Kind == OutputKindPort) {
    resources->PllIndex = FirstFreePortPll();
  } else if (output->Kind == OutputKindPanel) {
    // The PLL 1 path in ProgramControlField sets no spread bit, so a panel using spread spectrum
    // takes a PLL from the port pool.
    resources->PllIndex = PanelConfigOf(output)->SscInUse == 0 ? 1 : FirstFreePortPll();
  } else {
    resources->PllIndex = kPllNone;
  }
}

void ReleaseOutputResources(DisplayOutput* output) {
  OutputResources* resources = ResourcesOf(output);
  resources->PipeIndex = kPipeNone;
  resources->PllIndex = kPllReleased;
  resources->PlaneIndex = kPlaneNone;
  resources->TranscoderIndex = kTranscoderNone;
}

EFI_STATUS EnableOutput(DisplayOutput* output, const ModeRequest* request, bool fullSet,
                        UINT32 slot) {
  // Without fullSet the output must still hold the units from its earlier full enable, because
  // they are read straight back below.
  if (fullSet) AssignOutputResources(output, slot);
  const OutputResources* resources = ResourcesOf(output);
  RecordLitOutput(output);
  const DisplayUnits units = DisplayUnitsOf(resources);
  gModeSet.LastUnits = units;
  SetFrameBufferLayout(units, request);
  // Runs before either path so that the stored watermarks already match the new request when the
  // plane is programmed.
  StoreWatermarks(units, request, &output->Timing);
  if (fullSet) return RunEnableSequence(output, units, request);
  return UpdatePlaneOnly(output, units, request);
}

EFI_STATUS DisableOutput(DisplayOutput* output) {
  OutputResources* resources = ResourcesOf(output);
  // The units are copied before ReleaseOutputResources resets the indices, and the disable
  // sequence needs them to reach the right pipe, plane and transcoder. An unknown connector skips
  // the sequence but still gives its resources back.
  const DisplayUnits units = DisplayUnitsOf(resources);
  gModeSet.LastUnits = units;
  switch (output->ConnectorType) {
    case kConnectorEdp:
      DisableEdpOutput(output, units);
      break;
    case kConnectorHdmi:
    case kConnectorDvi:
      DisableHdmiOutput(output, units);
      break;
    case kConnectorDisplayPort:
      DisableDpOutput(output, units);
      break;
    default:
      break;
  }
  MmioWrite32(kDisplayScratchRegister, 0);
  ReleaseOutputResources(output);
  return EFI_SUCCESS;
}

// Mode sets share the slot state; one that arrives while another is running (a callback during
// a stall) is refused rather than interleaved with it.
EFI_STATUS ApplyMode(OutputGroup* group, const ModeRequest* request) {
  if (gModeSet.ApplyInProgress != 0) return EFI_ALREADY_STARTED;
  // A null request means turn everything off and needs no group; a request without a group has no
  // outputs to drive.
  if (group == nullptr && request != nullptr) return EFI_INVALID_PARAMETER;
  // From here on there is no early return. One added later must clear the flag first, or every
  // following mode set would be refused.
  gModeSet.ApplyInProgress = 1;
  BeginBridgeAccess();
  gModeSet.RequestedOutput[0] = request != nullptr ? group->Primary : nullptr;
  gModeSet.RequestedOutput[1] = request != nullptr ? group->Secondary : nullptr;
  DisableLeavingOutputs();

  // Stands in for a missing group, so AdjustClockForGroup sees a null primary and does not raise
  // the clock.
  static constexpr OutputGroup kNoGroup = {};
  EFI_STATUS status = AdjustClockForGroup(group != nullptr ? group : &kNoGroup);
  if (request != nullptr) status = ApplyToSlots(request, status);

  gModeSet.ShownBitsPerPixel = 32;
  // Recorded even when an enable failed; SlotFailed then keeps the matching size from skipping
  // that output next time. Turning everything off records 0x0.
  gModeSet.ShownWidth = request != nullptr ? request->Width : 0;
  gModeSet.ShownHeight = request != nullptr ? request->Height : 0;
  gModeSet.ApplyInProgress = 0;
  return status;
}
