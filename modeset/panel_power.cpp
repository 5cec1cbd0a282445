// The integrated panel's power: the power-up at detection, panel VDD and the wait for its sink,
// the backlight PWM, and the power and backlight phases of the eDP enable and disable, each in
// the order the panel's power sequencing needs.
#include "modeset/panel_power.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "helpers.h"
#include "hw/aux_channel.h"
#include "hw/link_training.h"
#include "hw/ports.h"
#include "hw/register_access.h"
#include "hw/registers/dpcd.h"
#include "hw/registers/hot_plug.h"
#include "hw/registers/panel_power.h"
#include "hw/registers/ports.h"
#include "modeset/buffer_translation.h"

namespace {

// The panel's hot-plug live bits, its detection enables and its translation entries.
constexpr UINT32 kPort0SinkLive = kPortHotPlugBits[0].LiveBit;
constexpr UINT32 kPort3SinkLive = kPortHotPlugBits[3].LiveBit;
constexpr UINT32 kPort0Detect = kPortHotPlugBits[0].EnableBit;
constexpr UINT32 kPort3Detect = kPortHotPlugBits[3].EnableBit;
constexpr UINT32 kPort0EdpEntries = TranslationEntryBase(0);
constexpr UINT32 kPort3EdpEntries = TranslationEntryBase(3);

constexpr UINTN kDelayUnitUs = 100;  // PowerDelay values count 100 us
constexpr UINTN kVddSettleUs = 10000;
constexpr UINTN kVddRecheckUs = 100;
constexpr UINTN kVddPollUs = 10000;
constexpr UINT32 kVddPollUnits = 100;  // PowerDelay [0] units per poll attempt
constexpr UINTN kPowerOffSettleUs = 10;
constexpr UINT32 kBacklightPwmControl = 2;
constexpr UINT32 kBacklightPolarityInverted = 4;
constexpr UINT32 kMaxPwmPeriod = 0xFFFF;
constexpr UINT32 kPwmPeriodShift = 7;

// Panel power status waits: polled every millisecond, for at most twice the sequencer's own
// power-off and power-cycle delays plus 100 ms, and never longer than 5 s.
constexpr UINTN kStatusPollUs = 1000;
constexpr UINT64 kCycleDelayUnitUs = 100000;
constexpr UINT64 kStatusWaitMarginUs = 100000;
constexpr UINT64 kStatusWaitCapUs = 5000000;

void DropVddForce() { MmioAnd32(kPanelPowerControl, ~kPanelControlVddForce); }

// Writing the hot-plug control back with its own value acknowledges the pending events.
void AcknowledgeHotPlug() { MmioWrite32(kHotPlugControl, MmioRead32(kHotPlugControl)); }

UINT8 PanelChannel(DisplayOutput* output) { return PanelConfigOf(output)->AuxChannel; }

EFI_STATUS ReadPanelRevision(DisplayOutput* output) {
  UINT8 revision = 0;
  return DpcdRead8(PanelChannel(output), kDpcdRevision, &revision);
}

// The budget of a panel power status wait, from the delays the sequencer is running with.
UINT64 StatusWaitBudgetUs() {
  const UINT64 cycleUs = (MmioRead32(kPanelDivisor) & kPanelCycleDelayMask) * kCycleDelayUnitUs;
  const UINT64 offUs = ((MmioRead32(kPanelOffDelays) >> kPanelOffDelayShift) & kPanelOffDelayMask) *
                       static_cast<UINT64>(kDelayUnitUs);
  return MinOf<UINT64>(2 * (cycleUs + offUs) + kStatusWaitMarginUs, kStatusWaitCapUs);
}

EFI_STATUS WaitStatusClear(UINT32 busyBits) {
  const UINT64 budget = StatusWaitBudgetUs();
  for (UINT64 waited = 0;; waited += kStatusPollUs) {
    if ((MmioRead32(kPanelPowerStatus) & busyBits) == 0) return EFI_SUCCESS;
    if (waited >= budget) return EFI_TIMEOUT;
    Stall(kStatusPollUs);
  }
}

void StallDelayUnits(UINT32 units) {
  if (units != 0) Stall(static_cast<UINTN>(units) * kDelayUnitUs);
}

// The sink answered: one DPCD read after acknowledging the hot-plug event the sink raised.
EFI_STATUS PollPanelSink(DisplayOutput* output) {
  const UINT32 attempts = MaxOf<UINT32>(PanelConfigOf(output)->PowerDelay[0] / kVddPollUnits, 1);
  for (UINT32 attempt = 0; attempt < attempts; attempt++) {
    if (!EFI_ERROR(PanelSinkPresent(output->Port))) {
      AcknowledgeHotPlug();
      if (!EFI_ERROR(ReadPanelRevision(output))) return EFI_SUCCESS;
    }
    Stall(kVddPollUs);
  }
  DropVddForce();
  return EFI_DEVICE_ERROR;
}

void ProgramPowerSequencer(const PanelConfig* config) {
  MmioAndThenOr32(kPanelOffDelays, kPanelOffDelaysKeptBits,
                  (config->PowerDelay[3] & kPanelOffDelayMask) << kPanelOffDelayShift);
  const UINT32 divisor = gPlatformInfo.ReferenceClockMhz * 100 / 2 - 1;
  MmioWrite32(kPanelDivisor,
              (divisor << kPanelDivisorShift) | (config->PowerDelay[4] & kPanelCycleDelayMask));
  MmioOr32(kPanelPowerControl, kPanelControlPowerUp);
}

void ProgramBacklightPolarity(const PanelConfig* config) {
  if (config->BacklightPolarity == kBacklightPolarityInverted) {
    MmioOr32(kSouthBacklightControl, kSouthBacklightInverted);
  } else {
    MmioAnd32(kSouthBacklightControl, ~kSouthBacklightInverted);
  }
}

// The power-up of a panel that is not lit yet: its rail, sequencer, backlight PWM and drive
// levels.
EFI_STATUS SetUpPanelHardware(DisplayOutput* output) {
  PanelConfig* config = PanelConfigOf(output);
  const bool port0 = output->Port == 0;
  MmioOr32(kHotPlugControl, port0 ? kPort0Detect : kPort3Detect);
  MmioRead32(port0 ? PortBufferControlRegister(0) : kPresenceStraps);
  PanelVddOn(output);
  if (EFI_ERROR(PanelSinkPresent(output->Port))) {
    DropVddForce();
    return EFI_DEVICE_ERROR;
  }
  AcknowledgeHotPlug();
  ProgramPowerSequencer(config);
  if (config->BacklightControl == kBacklightPwmControl) {
    ProgramBacklightPwm(config);
    ProgramBacklightPolarity(config);
  }
  LoadEdpDriveLevels(output, port0 ? kPort0EdpEntries : kPort3EdpEntries);
  MmioOr32(kPanelReadyMarker, kPanelReadyBit);
  return EFI_SUCCESS;
}

// A failed sink read drops the VDD force and is returned.
EFI_STATUS ReadSinkOrDropVdd(UINT8 channel, UINT16 address, UINT8* value) {
  const EFI_STATUS status = DpcdRead8(channel, address, value);
  if (EFI_ERROR(status)) DropVddForce();
  return status;
}

// The sink facts the eDP enable needs, read at every power-up.
EFI_STATUS ReadPanelSinkFacts(DisplayOutput* output) {
  PanelConfig* config = PanelConfigOf(output);
  const UINT8 channel = config->AuxChannel;
  UINT8 value = 0;
  gModeSet.EdpDpcdRevision = 0;
  DpcdRead8(channel, kDpcdEdpRevision, &gModeSet.EdpDpcdRevision);
  config->SscInUse = 0;
  if (config->SscAllowed) {
    const EFI_STATUS status = ReadSinkOrDropVdd(channel, kDpcdMaxDownspread, &value);
    if (EFI_ERROR(status)) return status;
    config->SscInUse = (value & kDpcdDownspreadSupported) ? 1 : 0;
  }
  value = 0;
  DpcdRead8(channel, kDpcdMaxDownspread, &value);
  gModeSet.EdpFastLinkTraining = ((value & kDpcdNoAuxHandshake) && config->PresetLinkValid == 1);
  if (gModeSet.EdpFastLinkTraining) {
    gModeSet.EdpLinkRateCode = config->PresetLinkRate;
  } else {
    const EFI_STATUS status =
        ReadSinkOrDropVdd(channel, kDpcdMaxLinkRate, &gModeSet.EdpLinkRateCode);
    if (EFI_ERROR(status)) return status;
  }
  const EFI_STATUS status = ReadSinkOrDropVdd(channel, kDpcdMaxLaneCount, &gModeSet.EdpLaneCaps);
  if (EFI_ERROR(status)) return status;
  if (gModeSet.EdpLinkRateCode == 0 || gModeSet.EdpLaneCaps == 0) {
    DropVddForce();
    return EFI_UNSUPPORTED;
  }
  gModeSet.EdpLinkRateCode = LinkRateTheGpuDrives(gModeSet.EdpLinkRateCode);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PanelSinkPresent(UINT32 port) {
  // Only a south block behind the sideband bridge reports the panel's presence.
  if (!SouthBlockBehindBridge(gPlatformInfo)) return EFI_SUCCESS;
  const UINT32 live = MmioRead32(kSouthInterruptStatus);
  if (port == 0) return (live & kPort0SinkLive) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  if (port == 3) return (live & kPort3SinkLive) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS PanelVddOn(DisplayOutput* output) {
  if (MmioRead32(kPanelPowerControl) & kPanelControlVddForce) {
    Stall(kVddRecheckUs);
    const EFI_STATUS status = PanelSinkPresent(output->Port);
    if (EFI_ERROR(status)) return status;
    return ReadPanelRevision(output);
  }
  MmioOr32(kPanelPowerControl, kPanelControlVddForce);
  Stall(kVddSettleUs);
  const PanelConfig* config = PanelConfigOf(output);
  if (!config->PanelHpdPoll) {
    StallDelayUnits(config->PowerDelay[0]);
    return EFI_SUCCESS;
  }
  return PollPanelSink(output);
}

BacklightPwmValue ComputeBacklightPwm(UINT32 referenceClockMhz, UINT32 pwmHz, UINT32 level) {
  BacklightPwmValue value = {0, 0, false};
  // No frequency, or one so high that the period rounds to nothing, leaves the PWM as it is.
  if (pwmHz == 0) return value;
  const UINT64 period =
      (static_cast<UINT64>(referenceClockMhz) * 1000000 / pwmHz) >> kPwmPeriodShift;
  if (period == 0) return value;
  // A frequency too low for the 16-bit period field runs at the slowest period it can hold.
  value.Period = static_cast<UINT32>(MinOf<UINT64>(period, kMaxPwmPeriod));
  value.Duty = (MinOf(level, kMaxBacklightLevel) * value.Period / kMaxBacklightLevel) & 0xFFFF;
  value.Programmed = true;
  return value;
}

void ProgramBacklightPwm(PanelConfig* config) {
  const BacklightPwmValue pwm = ComputeBacklightPwm(gPlatformInfo.ReferenceClockMhz,
                                                    config->BacklightPwmHz, config->BacklightLevel);
  if (!pwm.Programmed) return;
  const UINT32 value = pwm.Duty | (pwm.Period << kBacklightPeriodShift);
  MmioWrite32(kBacklightPwm, value);
  MmioWrite32(kSouthBacklightPwm, value);
}

EFI_STATUS PowerUpPanel(DisplayOutput* output) {
  const UINT32 port = output->Port;
  // Only ports A and D carry an eDP panel.
  if (port != 0 && port != 3) return EFI_UNSUPPORTED;
  if (GpuWithoutPortsDAndE(gPlatformInfo) && port == 3) {
    return EFI_UNSUPPORTED;
  }
  if (!PortEnabled(port)) {
    const EFI_STATUS status = SetUpPanelHardware(output);
    if (EFI_ERROR(status)) return status;
  }
  // Panel VDD stays forced on until the eDP enable has switched panel power on.
  return ReadPanelSinkFacts(output);
}

EFI_STATUS WaitPanelPowerIdle() { return WaitStatusClear(kPanelStatusBusyBeforeOn); }

EFI_STATUS PanelPowerOn(DisplayOutput* output) {
  MmioOr32(kPanelPowerControl, kPanelControlPowerOn);
  const EFI_STATUS status = PanelVddOn(output);
  DropVddForce();
  return status;
}

void BacklightOn(DisplayOutput* output, UINT32 pipe) {
  const PanelConfig* config = PanelConfigOf(output);
  if (config->PowerDelay[1] > config->PowerDelay[5]) {
    StallDelayUnits(config->PowerDelay[1] - config->PowerDelay[5]);
  }
  const UINT32 pipeField = (pipe == 1 || pipe == 2) ? pipe : 0;
  MmioAndThenOr32(kBacklightControl, ~kBacklightPipeMask, pipeField << kBacklightPipeShift);
  MmioOr32(kBacklightControl, kBacklightPwmOn);
  MmioOr32(kSouthBacklightControl, kBacklightPwmOn);
  // The on-delay plus one PWM period; without a frequency there is no period to wait for.
  UINTN wait = static_cast<UINTN>(config->PowerDelay[5]) * kDelayUnitUs;
  if (config->BacklightPwmHz != 0) wait += 1000000 / config->BacklightPwmHz;
  if (wait != 0) Stall(wait);
  MmioOr32(kPanelPowerControl, kPanelControlBacklight);
}

void BacklightOff(DisplayOutput* output) {
  const PanelConfig* config = PanelConfigOf(output);
  MmioAnd32(kPanelPowerControl, ~kPanelControlBacklight);
  StallDelayUnits(config->PowerDelay[6]);
  MmioAnd32(kBacklightControl, ~kBacklightPwmOn);
  MmioAnd32(kSouthBacklightControl, ~kBacklightPwmOn);
  if (config->PowerDelay[2] > config->PowerDelay[6]) {
    StallDelayUnits(config->PowerDelay[2] - config->PowerDelay[6]);
  }
}

EFI_STATUS PanelPowerOff() {
  Stall(kPowerOffSettleUs);
  MmioAnd32(kPanelPowerControl, ~kPanelControlPowerOn);
  return WaitStatusClear(kPanelStatusBusyAfterOff);
}
