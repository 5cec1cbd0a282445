// The panel power sequencer and the backlight PWM.
//
// The sequencer powers the panel up when control bit 0 is set (status bits 29:28 = 01 for
// EngineConfig::panelPowerUpUs, then bit 31 "on"), and down when it is cleared (29:28 = 10 for
// the power-down delay of 0xC720C bits 28:16, bit 31 still set), followed by the power cycle
// delay (bit 27) of 0xC7210 bits 7:0, (value - 1) x 100 ms. Its time unit is set by the divisor
// in 0xC7210 bits 31:8: (divisor + 1) x 2 reference clock periods (100 us for 1199 at 24 MHz).
// A power-on request while the sequencer is busy waits until it is idle. The panel's supply
// (VDD) is on while the sequencer powers it or while bit 3 forces it. The backlight enable
// line follows bit 2 once the panel is fully on.
//
// The backlight PWM is on when both the north (0x48250) and the south (0xC8250) controls have
// bit 31 set; the south PWM register gives period (31:16) and duty (15:0) in units of 128
// reference clocks; south bit 29 inverts it.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint64_t kCycleUnits = 1000;  // the power cycle delay counts in 1000 time units

}  // namespace

uint64_t Engine::PanelUnitNs() {
  const uint64_t divisor = s_.panel.divisor >> 8;
  const uint64_t mhz = config_.referenceClockMhz ? config_.referenceClockMhz : 24;
  return (divisor + 1) * 2 * 1000 / mhz;
}

bool Engine::PanelAccess(uint32_t offset, bool write, uint32_t* value) {
  PanelUnit& panel = s_.panel;
  uint32_t* plain = nullptr;
  switch (offset) {
    case reg::kPanelStatus: {
      uint32_t v = 0;
      if (panel.phase == PanelPhase::On) v = reg::kPanelOn;
      if (panel.phase == PanelPhase::PoweringUp) v = reg::kPanelPoweringUp;
      if (panel.phase == PanelPhase::PoweringDown) v = reg::kPanelOn | reg::kPanelPoweringDown;
      if (panel.phase == PanelPhase::Cycle) v = reg::kPanelCycleDelay;
      *value = v;
      return true;
    }
    case reg::kPanelControl:
      if (write) WritePanelControl(*value);
      *value = panel.control;
      return true;
    case reg::kPanelOffDelays:
      plain = &panel.offDelays;
      break;
    case reg::kPanelDivisor:
      plain = &panel.divisor;
      break;
    case reg::kBacklightNorthControl:
      plain = &panel.northControl;
      break;
    case reg::kBacklightNorthPwm:
      plain = &panel.northPwm;
      break;
    case reg::kBacklightSouthControl:
      plain = &panel.southControl;
      break;
    case reg::kBacklightSouthPwm:
      plain = &panel.southPwm;
      break;
    default:
      return false;
  }
  if (write) *plain = *value;
  *value = *plain;
  return true;
}

namespace {

bool PanelSupplied(const PanelUnit& panel) {
  const bool sequenced = panel.phase == PanelPhase::PoweringUp || panel.phase == PanelPhase::On ||
                         panel.phase == PanelPhase::PoweringDown;
  return sequenced || (panel.control & reg::kPanelVddForce) != 0;
}

// The panel times its own power-on delay from the moment its supply comes on.
void TrackPanelSupply(PanelUnit& panel, uint64_t at) {
  const bool on = PanelSupplied(panel);
  if (on && !panel.vddOn) panel.vddOnSinceNs = at;
  panel.vddOn = on;
}

}  // namespace

void Engine::WritePanelControl(uint32_t value) {
  PanelUnit& panel = s_.panel;
  const bool wasOn = (panel.control & reg::kPanelPowerTarget) != 0;
  const bool on = (value & reg::kPanelPowerTarget) != 0;
  const bool backlightRising =
      (value & reg::kPanelBacklight) && !(panel.control & reg::kPanelBacklight);
  panel.control = value;
  const uint64_t now = clock_->NowNs();
  if (Checking() && backlightRising && !on) {
    Report(reg::kPanelControl, "backlight enabled while panel power is off");
  }
  if (Checking() && wasOn && !on) {
    // The panel's off sequence needs the backlight and the main link off first.
    if (value & reg::kPanelBacklight) {
      Report(reg::kPanelControl, "panel power switched off with the backlight enabled");
    }
    if (config_.panelPort < kPortCount &&
        (s_.ports[config_.panelPort].buffer & reg::kBufferEnable)) {
      Report(reg::kPanelControl, "panel power switched off while the panel's port buffer is on");
    }
  }
  if (on && !wasOn) {
    if (panel.phase == PanelPhase::Off) {
      panel.phase = PanelPhase::PoweringUp;
      panel.phaseEndNs =
          Later(now, 1000ull * config_.panelPowerUpUs, Arm(FaultKind::PanelSequencer, 0));
    } else if (Checking()) {
      Report(reg::kPanelControl, "panel power switched on while the sequencer is not idle");
    }
  } else if (!on && wasOn &&
             (panel.phase == PanelPhase::PoweringUp || panel.phase == PanelPhase::On)) {
    panel.phase = PanelPhase::PoweringDown;
    panel.phaseEndNs = Later(now, ((panel.offDelays >> 16) & 0x1FFF) * PanelUnitNs(),
                             Arm(FaultKind::PanelSequencer, 0));
  }
  TrackPanelSupply(panel, now);
}

void Engine::SyncPanel() {
  PanelUnit& panel = s_.panel;
  const uint64_t now = clock_->NowNs();
  while (now >= panel.phaseEndNs) {
    const uint64_t end = panel.phaseEndNs;
    panel.phaseEndNs = kNever;
    if (panel.phase == PanelPhase::PoweringUp) {
      panel.phase = PanelPhase::On;
    } else if (panel.phase == PanelPhase::PoweringDown) {
      const uint64_t cycle = panel.divisor & 0xFF;
      panel.phase = PanelPhase::Cycle;
      panel.phaseEndNs = end + (cycle > 1 ? cycle - 1 : 0) * kCycleUnits * PanelUnitNs();
    } else if (panel.phase == PanelPhase::Cycle) {
      panel.phase = PanelPhase::Off;
      if (panel.control & reg::kPanelPowerTarget) {
        panel.phase = PanelPhase::PoweringUp;
        panel.phaseEndNs =
            Later(end, 1000ull * config_.panelPowerUpUs, Arm(FaultKind::PanelSequencer, 0));
      }
    }
    TrackPanelSupply(panel, end);
  }
}

// After an earlier boot stage's writes the supply counts as on since the start.
void Engine::SettlePanelSupply() {
  s_.panel.vddOn = PanelSupplied(s_.panel);
  s_.panel.vddOnSinceNs = 0;
}

PanelPowerState Engine::ComputePanelPower() {
  const PanelUnit& panel = s_.panel;
  PanelPowerState state = {};
  state.vdd = PanelSupplied(panel);
  state.vddOnSinceNs = panel.vddOnSinceNs;
  state.power = panel.phase == PanelPhase::On;
  state.backlight = state.power && (panel.control & reg::kPanelBacklight) != 0;
  if ((panel.northControl & reg::kBacklightPwmOn) && (panel.southControl & reg::kBacklightPwmOn)) {
    const uint32_t period = panel.southPwm >> 16;
    uint32_t duty = panel.southPwm & 0xFFFF;
    if (duty > period) duty = period;
    if (panel.southControl & reg::kBacklightInverted) duty = period - duty;
    state.backlightPeriod = period;
    state.backlightDuty = duty;
  }
  return state;
}

}  // namespace vhw
