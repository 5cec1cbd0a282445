// The connector sequences: each brings a port, its PLL, link, transcoder, pipe and plane up at
// a timing in the order the hardware needs, and takes them down again in reverse. DisplayPort
// and eDP links fall back from 5.4 to 2.7 to 1.62 Gbit/s when training fails.
#include "modeset/connector_sequences.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/aux_channel.h"
#include "hw/drive_levels.h"
#include "hw/dual_mode_adaptor.h"
#include "hw/engine_power.h"
#include "hw/link_training.h"
#include "hw/ports.h"
#include "hw/register_access.h"
#include "hw/registers/dpcd.h"
#include "hw/registers/pipes.h"
#include "hw/registers/ports.h"
#include "modeset/display_pll.h"
#include "modeset/mode_set.h"
#include "modeset/panel_power.h"
#include "modeset/plane_scaler.h"
#include "modeset/transcoder_timing.h"

namespace {

constexpr UINT32 kLinkSetupMask = kLinkEnhancedFraming | kLinkPatternMask | kLinkClearedAtSwitchOn;

constexpr UINT32 kLinkIdleBeforeStopUs = 17000;
constexpr UINT32 kBufferSettleUs = 518;
constexpr UINT32 kPortOffSettleUs = 10;
constexpr UINT32 kPresetSettleUs = 400;
constexpr UINT32 kPresetEndStallUs = 1000;

// CTA-861 AVI InfoFrame: type 0x82, version 2, length 13, checksum 0x6C, data byte 2 = 0x03.
constexpr UINT32 kAviInfoFrame[8] = {0x000D0282, 0x0003006C, 0, 0, 0, 0, 0, 0};

struct LinkSetting {
  UINT32 LinkClockKhz;
  UINT8 Code;
};

// The next lower rate after a failed training, or false at the lowest one.
bool FallBack(LinkSetting* link) {
  if (link->LinkClockKhz == kLinkClock162Khz) return false;
  *link = link->LinkClockKhz == kLinkClock540Khz ? LinkSetting{kLinkClock270Khz, kLinkRate270}
                                                 : LinkSetting{kLinkClock162Khz, kLinkRate162};
  return true;
}

UINT32 PatternField(UINT32 pattern) { return pattern << kLinkPatternShift; }

void SetLinkPattern(const PortRegisters* port, UINT32 pattern) {
  MmioAndThenOr32(port->LinkControl, ~kLinkPatternMask, PatternField(pattern));
}

// A running link is sent idle for a while before it is stopped, so the sink sees a clean end.
void StopRunningLink(const PortRegisters* port) {
  const UINT32 value = MmioRead32(port->LinkControl);
  if ((value & kLinkOn) == 0) return;
  const UINT32 idle = (value & ~kLinkPatternMask) | PatternField(kLinkIdle);
  MmioWrite32(port->LinkControl, idle);
  Stall(kLinkIdleBeforeStopUs);
  MmioWrite32(port->LinkControl, idle & ~kLinkOn);
}

void SwitchLinkOn(const PortRegisters* port, UINT8 laneCaps) {
  const UINT32 framing = (laneCaps & kDpcdEnhancedFraming) != 0 ? kLinkEnhancedFraming : 0;
  MmioAndThenOr32(port->LinkControl, ~kLinkSetupMask, framing);
  MmioOr32(port->LinkControl, kLinkOn);
}

void SetBufferLanes(const PortRegisters* port, UINT32 lanes) {
  MmioAndThenOr32(port->BufferControl, ~kBufferLaneMask,
                  ((lanes - 1) << kBufferLaneShift) & kBufferLaneMask);
}

void SwitchBufferOn(DisplayOutput* output, const PortRegisters* port) {
  SetBufferBoostLevel(OutputBufferBoostLevel(output), output->Port);
  MmioOr32(port->BufferControl, kBufferOn);
}

// The platform's drive-setting query as Start found it.
DriveSettingQuery PlatformDriveQuery() {
  return {gDisplay.PlatformPolicy, gDisplay.DriveQueryAvailable};
}

// The ports the display slots drive, for the port power that ports share.
SlotPorts DrivenPorts() {
  SlotPorts driven = {};
  for (UINT32 slot = 0; slot < kDisplaySlotCount; slot++) {
    const DisplayOutput* active = gModeSet.ActiveOutput[slot];
    driven.Port[slot] = active != nullptr ? active->Port : kNoSlotPort;
  }
  return driven;
}

// What a port shut-down leaves out by kind: a TMDS port has no link to stop; only eDP has panel
// power to switch off; the end of the detection-time probe leaves the buffer boost level as the
// probe set it.
enum class ShutDown { DisplayPort, Edp, Tmds, ProbeEnd };

// Port shut-down, used by every disable path, after each failed training and at the end of the
// detection-time probe.
void ShutDownPort(DisplayOutput* output, const PortRegisters* port, ShutDown kind) {
  MmioAnd32(port->BufferControl, ~kBufferOn);
  if (kind != ShutDown::ProbeEnd) SetBufferBoostLevel(0, output->Port);
  if (kind != ShutDown::Tmds) MmioAnd32(port->LinkControl, ~kLinkOn);
  if (kind == ShutDown::Edp) {
    PanelPowerOff();  // settles, switches panel power off and waits for the off cycle
  } else {
    Stall(kPortOffSettleUs);
  }
  DisablePortPower(output->Port, DrivenPorts());
  GatePortClock(output);
  ReleasePll(output);
}

// Transcoder, pipe and plane for a DisplayPort-type link already carrying pixels.
void ProgramDpStream(DisplayOutput* output, const DisplayUnits& units, const ModeRequest* request,
                     DisplayTiming* timing, UINT32 linkClockKhz, UINT32 lanes, UINT32 bitsPerPixel,
                     bool edp) {
  const bool spread = OutputSscInUse(output) != 0;
  SelectTranscoderClock(units, output);
  ProgramLineTime(units);
  ProgramPipeSourceSize(units, request->Width, request->Height);
  ProgramPlaneSize(units, request->Width, request->Height);
  if (!edp || request->Width != timing->HActive || request->Height != timing->VActive) {
    ScalerOn(units, timing);
  }
  UnmaskVerticalBlank(units);
  if (!edp) ProgramLinkMN(units, timing->PixelClockKhz, linkClockKhz, lanes, bitsPerPixel, spread);
  ProgramTranscoderTimings(units, output, request, timing);
  ProgramFunctionDepth(units, bitsPerPixel);
  ProgramPipeDepth(units, output, bitsPerPixel);
  if (edp) {
    ProgramLinkMN(units, timing->PixelClockKhz, linkClockKhz, lanes, bitsPerPixel, spread);
  }
  ProgramSyncPolarity(units, timing);
  ProgramStreamDepth(units, output, bitsPerPixel);
  ProgramFunctionControl(units, output, request, timing, lanes);
  EnableTranscoder(units);
  EnablePlane(units);
}

// What a DisplayPort or eDP enable works with: lanes, the current rate, and the colour depth
// the bandwidth check may lower.
struct LinkPlan {
  UINT32 Lanes;
  LinkSetting Link;
  UINT32 BitsPerPixel;
};

// ---- eDP ----

// The panel's preset link: fixed rate, lanes and drive levels, checked once with no adjustment.
EFI_STATUS PresetLinkSetup(DisplayOutput* output, const PortRegisters* port) {
  PanelConfig* config = PanelConfigOf(output);
  const UINT8 channel = config->AuxChannel;
  const UINT8 caps = gModeSet.EdpLaneCaps;
  DpcdWrite8(channel, kDpcdLinkRateSet, config->PresetLinkRate);
  const UINT32 limit = MinOf<UINT32>(caps & kDpcdLaneCountMask, config->MaxLanes);
  if (config->PresetLaneCount > limit) return EFI_INVALID_PARAMETER;
  DpcdWrite8(channel, kDpcdLaneCountSet,
             static_cast<UINT8>(config->PresetLaneCount | (caps & kDpcdEnhancedFraming)));
  SetLinkPattern(port, kLinkPattern1);
  const UINT32 swing = config->PresetVoltageSwing;
  const UINT32 pre = config->PresetPreEmphasis;
  SetPortDrive(output, port->BufferControl, swing, pre, PlatformDriveQuery());
  UINT8 pattern = 0;
  DpcdRead8(channel, kDpcdTrainingPattern, &pattern);
  const EFI_STATUS patternWrite =
      DpcdWrite8(channel, kDpcdTrainingPattern,
                 static_cast<UINT8>((pattern & ~0x02) | kDpcdPattern1ScrambleOff));
  // Levels outside the row's limits (or a row the tables do not hold) are never sent.
  const DriveLimit* limits = DriveLimitsOf(DriveRowOf(output));
  if (limits == nullptr || pre > 3 || swing > limits->LargestSwingForPreEmphasis[pre]) {
    return EFI_DEVICE_ERROR;
  }
  WriteLaneSettings(channel, config->PresetLaneCount, swing, pre, swing == limits->LargestSwing,
                    pre == limits->LargestPreEmphasis);
  if (EFI_ERROR(patternWrite)) return EFI_DEVICE_ERROR;
  Stall(kPresetSettleUs);
  const UINT32 eqPattern =
      (caps & kDpcdPattern3Supported) != 0 && config->PresetLinkRate == kLinkRate540 ? 3 : 2;
  if (EFI_ERROR(CheckPresetEqualization(output, channel, eqPattern))) return EFI_DEVICE_ERROR;
  DpcdRead8(channel, kDpcdTrainingPattern, &pattern);
  const EFI_STATUS end =
      DpcdWrite8(channel, kDpcdTrainingPattern, static_cast<UINT8>(pattern & kDpcdTrainingOffMask));
  SetLinkPattern(port, kLinkIdle);
  Stall(kPresetEndStallUs);
  return end;
}

// Brings the port up to the point of training: PLL, routing, port power, link and buffer.
EFI_STATUS PreparePort(DisplayOutput* output, const PortRegisters* port, DisplayTiming* timing,
                       const LinkPlan& link, UINT8 laneCaps, bool edp) {
  StopRunningLink(port);
  ProgramPll(output, timing->PixelClockKhz, link.Link.LinkClockKhz);
  if (edp && link.Lanes == 4) MmioOr32(port->BufferControl, kBufferFourLanes);
  RoutePllToPort(output);
  const EFI_STATUS power = EnablePortPower(output->Port);
  if (EFI_ERROR(power)) return power;
  SwitchLinkOn(port, laneCaps);
  SetBufferLanes(port, link.Lanes);
  bool reversal = OutputLaneReversal(output) == 1;
  if (reversal && !edp) reversal = !ProbeAdaptor(output);
  if (reversal) MmioOr32(port->BufferControl, kBufferLaneReversal);
  SwitchBufferOn(output, port);
  Stall(kBufferSettleUs);
  return EFI_SUCCESS;
}

// One attempt at the eDP link at the current rate; `fallBack` tells the caller to retry lower.
EFI_STATUS EdpAttempt(DisplayOutput* output, const PortRegisters* port, DisplayTiming* timing,
                      LinkPlan* link, bool* fallBack) {
  *fallBack = false;
  if (EFI_ERROR(WaitPanelPowerIdle())) return EFI_DEVICE_ERROR;
  const EFI_STATUS power = PanelPowerOn(output);
  if (EFI_ERROR(power)) return power;
  const EFI_STATUS bandwidth =
      CheckLinkBandwidth(timing, link->Lanes, link->Link.LinkClockKhz, &link->BitsPerPixel);
  if (EFI_ERROR(bandwidth)) return bandwidth;
  const EFI_STATUS prepared = PreparePort(output, port, timing, *link, gModeSet.EdpLaneCaps, true);
  if (EFI_ERROR(prepared)) return prepared;
  if (gModeSet.EdpFastLinkTraining != 0) return PresetLinkSetup(output, port);
  const EFI_STATUS trained = TrainLink(output, PanelConfigOf(output)->AuxChannel, link->Link.Code,
                                       gModeSet.EdpLaneCaps, PlatformDriveQuery());
  if (EFI_ERROR(trained)) {
    ShutDownPort(output, port, ShutDown::Edp);
    *fallBack = FallBack(&link->Link);
  }
  return trained;
}

// ---- DisplayPort ----

// One attempt at the DisplayPort link; `trainingFailed` is set when the port came up but the
// link did not train (the caller may retry at a lower rate).
EFI_STATUS DpAttempt(DisplayOutput* output, const PortRegisters* port, DisplayTiming* timing,
                     const LinkPlan& link, UINT8 laneCaps, bool* trainingFailed) {
  *trainingFailed = false;
  const EFI_STATUS prepared = PreparePort(output, port, timing, link, laneCaps, false);
  if (EFI_ERROR(prepared)) return prepared;
  const EFI_STATUS trained = TrainLink(output, PortConfigOf(output)->AuxChannel, link.Link.Code,
                                       laneCaps, PlatformDriveQuery());
  if (EFI_ERROR(trained)) {
    ShutDownPort(output, port, ShutDown::DisplayPort);
    *trainingFailed = true;
  }
  return trained;
}

// ---- HDMI / DVI ----

void DisablePipeSide(DisplayOutput* output, const DisplayUnits& units, const PortRegisters* port) {
  DisablePlane(units);
  DisableTranscoder(units);
  DisableFunction(units);
  ScalerOff(units);
  DeselectTranscoderClock(units, output);
  if ((MmioRead32(port->BufferControl) & kBufferLaneReversal) != 0) {
    MmioAnd32(port->BufferControl, ~kBufferLaneReversal);
  }
}

UINT32 AviControl(const DisplayUnits& units) { return kAviControl0 + kUnitStride * units.Pipe; }

// ---- detection-time probe ----

void ProbeAssignResources(DisplayOutput* output) {
  AssignOutputResources(output, 0);
  gModeSet.LastUnits = {0, 0, 0};
}

EFI_STATUS ProbeAttempt(DisplayOutput* output, const PortRegisters* port, UINT32 linkClockKhz,
                        UINT8 code, UINT8 laneByte, bool* powerFailed) {
  const UINT32 lanes = laneByte & kDpcdLaneCountMask;
  ProgramPll(output, 0, linkClockKhz);
  RoutePllToPort(output);
  const EFI_STATUS power = EnablePortPower(output->Port);
  *powerFailed = EFI_ERROR(power);
  if (*powerFailed) return power;
  SetBufferLanes(port, lanes);
  const UINT32 framing = (laneByte & kDpcdEnhancedFraming) != 0 ? kLinkEnhancedFraming : 0;
  const UINT32 link = MmioRead32(port->LinkControl) &
                      ~(kLinkEnhancedFraming | kLinkPatternMask | kLinkProbeClearedBits);
  MmioWrite32(port->LinkControl, link | ((lanes - 1) << kLinkLaneCountShift) | framing | kLinkOn);
  SwitchBufferOn(output, port);
  Stall(kBufferSettleUs);
  return TrainLink(output, PortConfigOf(output)->AuxChannel, code, laneByte, PlatformDriveQuery());
}

// After a failure at 1.62 Gbit/s the probe tries fewer lanes; false when no fewer remain.
bool FewerLanes(UINT8* laneByte) {
  switch (*laneByte & kDpcdLaneCountMask) {
    case 4:
      *laneByte = static_cast<UINT8>((*laneByte & 0xE2) | 2);
      return true;
    case 2:
      *laneByte = static_cast<UINT8>((*laneByte & 0xE1) | 1);
      return true;
    default:
      return false;
  }
}

// The probe ends with the port shut down and the output holding no resources, whatever the
// training gave.
void ProbeEnd(DisplayOutput* output, const PortRegisters* port) {
  ShutDownPort(output, port, ShutDown::ProbeEnd);
  ReleaseOutputResources(output);
}

}  // namespace

// The level is a 3-bit field; anything wider from the platform's table is cut to the field so
// it cannot spill into the next port's level.
void SetBufferBoostLevel(UINT32 level, UINT32 port) {
  if (port > 4) return;
  const UINT32 shift = kBufferBoostShift + kBufferBoostFieldWidth * port;
  MmioAndThenOr32(kBufferBoostLevels, ~(kBufferBoostFieldMask << shift),
                  (level & kBufferBoostFieldMask) << shift);
}

void SendAviInfoFrame(const DisplayUnits& units) {
  if (units.Pipe >= kPipeCount) return;
  const UINT32 control = AviControl(units);
  MmioAnd32(control, ~kAviSend);
  for (UINT32 i = 0; i < CountOf(kAviInfoFrame); i++) {
    MmioWrite32(control + kAviData + 4 * i, kAviInfoFrame[i]);
  }
  MmioOr32(control, kAviSend);
}

EFI_STATUS EnableEdpOutput(DisplayOutput* output, const DisplayUnits& units,
                           const ModeRequest* request, DisplayTiming* timing) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr || !IsPanelOutput(output)) return EFI_UNSUPPORTED;
  PanelConfig* config = PanelConfigOf(output);
  const UINT32 sinkLanes = gModeSet.EdpFastLinkTraining != 0
                               ? config->PresetLaneCount
                               : (gModeSet.EdpLaneCaps & kDpcdLaneCountMask);
  LinkPlan link = {MinOf<UINT32>(config->MaxLanes, sinkLanes),
                   {LinkClockForCode(gModeSet.EdpLinkRateCode), gModeSet.EdpLinkRateCode},
                   config->BitsPerPixel};
  if (link.Lanes == 0) return EFI_UNSUPPORTED;

  EFI_STATUS status = EFI_SUCCESS;
  bool fallBack = true;
  while (fallBack) status = EdpAttempt(output, port, timing, &link, &fallBack);
  if (EFI_ERROR(status)) return status;

  SetLinkPattern(port, kLinkPixels);
  ProgramDpStream(output, units, request, timing, link.Link.LinkClockKhz, link.Lanes,
                  link.BitsPerPixel, true);
  BacklightOn(output, units.Pipe);
  return status;
}

// A mode the link cannot carry even at 18 bits per pixel still gets its stream programmed, the
// transcoder and plane included, and the refusal is returned: the port then has no trained link,
// which the hardware reports as a transcoder without a clock.
EFI_STATUS EnableDpOutput(DisplayOutput* output, const DisplayUnits& units,
                          const ModeRequest* request, DisplayTiming* timing) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr || IsPanelOutput(output)) return EFI_UNSUPPORTED;
  const PortConfig* config = PortConfigOf(output);
  const UINT8 code = LinkRateTheGpuDrives(config->SinkLinkRate);
  const UINT8 laneCaps = config->TrainAtDetect == 1 ? config->TrainedLanes : config->SinkLaneCaps;
  LinkPlan link = {static_cast<UINT32>(laneCaps & kDpcdLaneCountMask),
                   {LinkClockForCode(code), code},
                   config->BitsPerPixel};
  if (link.Lanes == 0) return EFI_UNSUPPORTED;

  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    status = CheckLinkBandwidth(timing, link.Lanes, link.Link.LinkClockKhz, &link.BitsPerPixel);
    if (EFI_ERROR(status)) break;
    bool trainingFailed = false;
    const EFI_STATUS trained = DpAttempt(output, port, timing, link, laneCaps, &trainingFailed);
    if (!EFI_ERROR(trained)) break;
    if (!trainingFailed || !FallBack(&link.Link)) return trained;
  }
  SetLinkPattern(port, kLinkPixels);
  ProgramDpStream(output, units, request, timing, link.Link.LinkClockKhz, link.Lanes,
                  link.BitsPerPixel, false);
  return status;
}

EFI_STATUS EnableHdmiOutput(DisplayOutput* output, const DisplayUnits& units,
                            const ModeRequest* request, DisplayTiming* timing) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr || IsPanelOutput(output)) return EFI_UNSUPPORTED;
  const PortConfig* config = PortConfigOf(output);
  const UINT32 bitsPerPixel = config->BitsPerPixel;
  // Without a locked PLL the transcoder has no clock to run from; nothing more is started.
  const EFI_STATUS locked = ProgramPll(output, timing->PixelClockKhz, 0);
  if (EFI_ERROR(locked)) return locked;
  RoutePllToPort(output);
  const EFI_STATUS power = EnablePortPower(output->Port);
  if (EFI_ERROR(power)) return power;

  SelectTranscoderClock(units, output);
  ProgramLineTime(units);
  ProgramPipeSourceSize(units, request->Width, request->Height);
  ProgramPlaneSize(units, request->Width, request->Height);
  ScalerOn(units, timing);
  UnmaskVerticalBlank(units);
  ProgramTranscoderTimings(units, output, request, timing);
  ProgramFunctionDepth(units, bitsPerPixel);
  ProgramPipeDepth(units, output, bitsPerPixel);
  ProgramFunctionControl(units, output, request, timing, 0);
  ProgramSyncPolarity(units, timing);
  EnableTranscoder(units);

  if (config->LaneReversal == 1) MmioOr32(port->BufferControl, kBufferLaneReversal);
  SwitchBufferOn(output, port);
  EnablePlane(units);

  const bool hdmi = output->ConnectorType == kConnectorHdmi;
  if (config->DualModeHdmi == 0 ? hdmi : AdaptorIdentifiedOnDdc(config->DdcPin))
    SendAviInfoFrame(units);
  return EFI_SUCCESS;
}

void DisableEdpOutput(DisplayOutput* output, const DisplayUnits& units) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr || !IsPanelOutput(output)) return;
  BacklightOff(output);
  DisablePipeSide(output, units, port);
  ShutDownPort(output, port, ShutDown::Edp);
}

void DisableDpOutput(DisplayOutput* output, const DisplayUnits& units) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr) return;
  DisablePipeSide(output, units, port);
  ShutDownPort(output, port, ShutDown::DisplayPort);
}

void DisableHdmiOutput(DisplayOutput* output, const DisplayUnits& units) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr) return;
  if (output->ConnectorType == kConnectorHdmi && units.Pipe < kPipeCount) {
    MmioAnd32(AviControl(units), ~kAviSend);
  }
  DisablePipeSide(output, units, port);
  ShutDownPort(output, port, ShutDown::Tmds);
}

// Trains once at detection to learn which lanes work: each rate from the sink's down to
// 1.62 Gbit/s, then again with fewer lanes. The port is left off either way.
EFI_STATUS ProbeDpLink(DisplayOutput* output) {
  const PortRegisters* port = FindPortRegisters(output->Port);
  if (port == nullptr || IsPanelOutput(output)) return EFI_UNSUPPORTED;
  PortConfig* config = PortConfigOf(output);
  UINT8 laneByte = config->SinkLaneCaps;
  UINT8 code = config->SinkLinkRate;
  if ((laneByte & kDpcdLaneCountMask) == 0) return EFI_UNSUPPORTED;
  ProbeAssignResources(output);

  UINT32 linkClock = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    if (LinkClockForCode(code) != 0) linkClock = LinkClockForCode(code);
    bool powerFailed = false;
    status = ProbeAttempt(output, port, linkClock, code, laneByte, &powerFailed);
    if (powerFailed) return status;  // nothing was switched on to undo
    if (!EFI_ERROR(status)) {
      config->TrainedLanes = laneByte;
      break;
    }
    ShutDownPort(output, port, ShutDown::DisplayPort);
    if (linkClock == kLinkClock540Khz) {
      code = kLinkRate270;
    } else if (linkClock == kLinkClock270Khz) {
      code = kLinkRate162;
    } else if (linkClock == kLinkClock162Khz && FewerLanes(&laneByte)) {
      code = config->SinkLinkRate;
    } else {
      if (linkClock == kLinkClock162Khz) config->TrainedLanes = 0;
      break;
    }
  }
  ProbeEnd(output, port);
  return status;
}
