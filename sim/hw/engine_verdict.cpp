// Verdicts: whether a display is lit and, when it is dark, the hardware state that keeps it so.
//
// A display is lit when it shows the picture its pipe scans out (or a panel its own self test)
// with light. Otherwise the chain from the port back to the frame buffer is followed in the order
// the picture needs it: the panel's power, the port's clock (the PLL routed to it, or for a port
// with nothing routed the enabled PLL that has not locked), the port's power well and buffer,
// the DisplayPort link, the transcoder, the plane, and what the display makes of the video. The
// first link of the chain that is missing is the reason. A port nothing drives at all is
// explained by its history: how it was driven earlier, and what its side channels carried (the
// hot-plug line, the AUX replies, the DDC acknowledges), which tells why it was never driven.
#include "sim/hw/engine.h"
#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint32_t kPortWellUnit[kPortCount] = {2, 3, 4, 5, 2};

uint32_t RoutingBits(uint32_t routing, uint32_t port) {
  return ((routing >> (3 * port)) & 7) | (((routing >> (15 + port)) & 1) << 3);
}

const char* PortLetter(uint32_t port) {
  static const char* const kLetters[kPortCount] = {"A", "B", "C", "D", "E"};
  return port < kPortCount ? kLetters[port] : "?";
}

const char* PatternText(LinkPattern pattern) {
  switch (pattern) {
    case LinkPattern::Tps1:
      return "training pattern 1";
    case LinkPattern::Tps2:
      return "training pattern 2";
    case LinkPattern::Tps3:
      return "training pattern 3";
    case LinkPattern::Idle:
      return "the idle pattern";
    case LinkPattern::Pixels:
      return "pixel data";
    default:
      return "nothing";
  }
}

const char* StageText(LinkStage stage) {
  switch (stage) {
    case LinkStage::ClockRecovery:
      return "clock recovery";
    case LinkStage::Equalisation:
      return "channel equalisation";
    case LinkStage::Trained:
      return "trained";
    default:
      return "no clock recovery";
  }
}

// "162000 kHz" as "1.62 Gbit/s": the symbol clock times ten bits per symbol.
void PutRate(TextBuilder& text, uint32_t linkKhz) {
  const uint32_t centi = linkKhz / 1000;  // hundredths of Gbit/s
  text.Dec(centi / 100).Put(".");
  if (centi % 100 < 10) text.Put("0");
  text.Dec(centi % 100).Put(" Gbit/s");
}

void PutMhz(TextBuilder& text, uint32_t khz) {
  text.Dec(khz / 1000).Put(".");
  const uint32_t rest = (khz % 1000) / 10;
  if (rest < 10) text.Put("0");
  text.Dec(rest).Put(" MHz");
}

}  // namespace

const char* VerdictReasonCode(VerdictReason reason) {
  switch (reason) {
    case VerdictReason::Picture:
      return "picture";
    case VerdictReason::NotDriven:
      return "not-driven";
    case VerdictReason::NoClock:
      return "no-clock";
    case VerdictReason::PllNotLocked:
      return "pll-not-locked";
    case VerdictReason::PowerWellOff:
      return "power-well-off";
    case VerdictReason::PanelPowerOff:
      return "panel-power-off";
    case VerdictReason::LinkNotTrained:
      return "link-not-trained";
    case VerdictReason::TranscoderNotRunning:
      return "transcoder-not-running";
    case VerdictReason::PlaneOff:
      return "plane-off";
    case VerdictReason::SignalRefused:
      return "signal-refused";
  }
  return "unknown";
}

// The clock of a port: true when a locked PLL clocks it; else the reason and its text. A port
// with nothing routed is blamed on an enabled PLL that has not locked, routed to no other port
// and set up for a signal the display takes (`hdmi`, `dp`): that is the PLL a sequence that
// waits for lock before it routes the clock was bringing up.
bool Engine::VerdictClock(uint32_t port, bool hdmi, bool dp, TextBuilder& text,
                          VerdictReason* reason, bool* blamed) {
  if (blamed != nullptr) *blamed = false;
  if (PortClockPll(port) >= 0) return true;
  const uint32_t bits = RoutingBits(s_.plls.routing, port);
  const bool routed = (bits & 1) != 0;
  const bool fused = (config_.fuseStraps & reg::kFuseStrapsValid) != 0;
  if (routed && (bits & 8) != 0) {
    *reason = VerdictReason::NoClock;
    text.Put("the clock of port ").Put(PortLetter(port)).Put(" is gated");
    return false;
  }
  if (routed) {
    const uint32_t pll = (bits >> 1) & 3;
    const PllUnit& unit = s_.plls.pll[pll];
    const bool fusedOff = fused && (config_.fuseStraps & reg::kPllFusedOff[pll]);
    *reason = unit.enabled && !fusedOff ? VerdictReason::PllNotLocked : VerdictReason::NoClock;
    text.Put("PLL ").Dec(pll).Put(", routed to port ").Put(PortLetter(port)).Put(", ");
    if (!unit.enabled) {
      text.Put("is off");
    } else if (fusedOff) {
      text.Put("is fused off");
    } else if (!PllConfigured(pll)) {
      text.Put("is enabled but set to no frequency it can make, so it does not lock");
    } else {
      text.Put("is enabled but not locked");
    }
    return false;
  }
  for (uint32_t pll = 0; pll < reg::kPllCount; ++pll) {
    const PllUnit& unit = s_.plls.pll[pll];
    if (!unit.enabled || PllLocked(pll)) continue;
    bool elsewhere = false;
    for (uint32_t p = 0; p < kPortCount; ++p) {
      const uint32_t b = RoutingBits(s_.plls.routing, p);
      if (p != port && (b & 1) && ((b >> 1) & 3) == pll) elsewhere = true;
    }
    const bool hdmiMode = ((s_.plls.control >> (6 * pll)) & reg::kPllFieldHdmi) != 0;
    if (elsewhere || (hdmiMode ? !hdmi : !dp)) continue;
    const bool fusedOff = fused && (config_.fuseStraps & reg::kPllFusedOff[pll]);
    *reason = fusedOff ? VerdictReason::NoClock : VerdictReason::PllNotLocked;
    if (blamed != nullptr) *blamed = true;
    text.Put("no clock reaches port ").Put(PortLetter(port)).Put(": PLL ").Dec(pll);
    if (hdmiMode && PllTmdsKhz(pll) != 0) {
      text.Put(" (HDMI mode, ");
      PutMhz(text, PllTmdsKhz(pll));
      text.Put(")");
    } else if (!hdmiMode && PllLinkKhz(pll) != 0) {
      text.Put(" (DisplayPort mode, ");
      PutRate(text, PllLinkKhz(pll));
      text.Put(")");
    }
    text.Put(fusedOff ? " is enabled but fused off" : " is enabled but not locked");
    text.Put(", and no clock is routed to the port");
    return false;
  }
  *reason = VerdictReason::NoClock;
  text.Put("no PLL is routed to port ").Put(PortLetter(port));
  return false;
}

// The power the port needs: the first and second wells (and their fuses) that the pipes run on,
// and the port's own well. True when nothing requested is missing; a well that was never
// requested is no reason (nothing asked for it).
bool Engine::VerdictPower(uint32_t port, TextBuilder& text, VerdictReason* reason) {
  struct Need {
    uint32_t well;
    const char* name;
  };
  const Need needs[] = {{0, "the first power well"},
                        {1, "the second power well"},
                        {kPortWellUnit[port], "the power well of port "}};
  for (const Need& need : needs) {
    const WellUnit& w = s_.power.wells[need.well];
    const bool pending = w.requested && !WellUp(need.well);
    if (!pending && !history_.wellStuck[need.well]) continue;
    *reason = VerdictReason::PowerWellOff;
    text.Put(need.name);
    if (need.well == kPortWellUnit[port]) text.Put(PortLetter(port));
    text.Put(pending ? " is requested but not up" : " was requested and did not come up");
    return false;
  }
  for (uint32_t fuse = 1; fuse < 3; ++fuse) {
    if (!WellUp(fuse - 1) || FuseReady(fuse)) continue;
    *reason = VerdictReason::PowerWellOff;
    text.Put(fuse == 1 ? "the first" : "the second");
    text.Put(" power well is up but its fuses never read ready");
    return false;
  }
  return true;
}

// A port that nothing drives now.
void Engine::VerdictNotDriven(uint32_t port, TextBuilder& text, VerdictReason* reason) {
  Display* display = displays_[port];
  const PortHistory& ph = history_.ports[port];
  const bool panel = port == config_.panelPort;
  const AuxHistory* aux = port < 4 ? &history_.aux[port] : nullptr;
  const DdcHistory& ddc = history_.ddc[port];
  const bool takesTmds = display->Ddc() != nullptr;
  const bool takesDp = !takesTmds || (aux != nullptr && aux->nativeAck != 0);

  // Driven earlier and never trained, or never powered.
  if (ph.bufferEnables != 0 && takesDp && aux != nullptr && aux->trainings != 0 &&
      aux->bestStage != LinkStage::Trained) {
    *reason = VerdictReason::LinkNotTrained;
    text.Put("port ").Put(PortLetter(port)).Put(" is off now; its sink never reported its link ");
    text.Put("trained in ").Dec(aux->trainings).Put(" training(s) (the best: ");
    text.Put(StageText(aux->bestStage)).Put(")");
    return;
  }
  {
    char powerText[160];
    TextBuilder power(powerText, sizeof powerText);
    if (!VerdictPower(port, power, reason)) {
      text.Put("nothing drives port ").Put(PortLetter(port)).Put("; ").Put(powerText);
      return;
    }
  }
  if (panel && history_.wellStuck[6]) {
    *reason = VerdictReason::PowerWellOff;
    text.Put("nothing drives port ").Put(PortLetter(port));
    text.Put("; the power request was made and did not come up");
    return;
  }
  // Display PLL 0 runs the core display clock, without which no port shows anything.
  const PllUnit& pll0 = s_.plls.pll[0];
  if (pll0.enabled && !PllLocked(0)) {
    const bool fusedOff =
        (config_.fuseStraps & reg::kFuseStrapsValid) && (config_.fuseStraps & reg::kPllFusedOff[0]);
    *reason = fusedOff ? VerdictReason::NoClock : VerdictReason::PllNotLocked;
    text.Put("nothing drives port ").Put(PortLetter(port));
    text.Put("; display PLL 0, which the core display clock runs on, is enabled but ");
    text.Put(fusedOff ? "fused off" : "not locked");
    return;
  }
  // A PLL brought up for it that never locked.
  char clockText[160];
  TextBuilder clock(clockText, sizeof clockText);
  VerdictReason clockReason = VerdictReason::NoClock;
  bool blamed = false;
  if (!VerdictClock(port, takesTmds, takesDp, clock, &clockReason, &blamed) && blamed) {
    *reason = clockReason;
    text.Put(clockText);
    return;
  }

  *reason = VerdictReason::NotDriven;
  text.Put("nothing drives port ").Put(PortLetter(port));
  if (ph.bufferEnables != 0) {
    text.Put(" (its buffer was on ").Dec(ph.bufferEnables).Put(" time(s), last turned off at ");
    text.Dec(ph.lastOffNs / 1000).Put(" us)");
  }
  if (panel && s_.panel.vddOn) text.Put("; the panel's supply (VDD) is on");
  // What the side channels carried: why detection found nothing to drive.
  if (!panel && !display->HotPlugDetect()) text.Put("; its hot-plug line is low");
  bool traffic = false;
  if (aux != nullptr && aux->requests != 0) {
    traffic = true;
    const uint32_t deferred = aux->nativeDefer + aux->i2cDefer;
    const uint32_t refused = aux->nativeNack + aux->i2cNack;
    const uint32_t acknowledged = aux->requests - aux->noReply - deferred - refused;
    if (deferred == aux->requests) {
      text.Put("; every AUX request to it was deferred (").Dec(aux->requests).Put(")");
    } else if (aux->noReply == aux->requests) {
      text.Put("; no AUX request to it was answered (").Dec(aux->requests).Put(")");
    } else if (refused == aux->requests) {
      text.Put("; every AUX request to it was refused (").Dec(aux->requests).Put(")");
    } else {
      text.Put("; AUX: ").Dec(aux->requests).Put(" requests, ").Dec(acknowledged);
      text.Put(" acknowledged, ").Dec(deferred).Put(" deferred, ").Dec(refused);
      text.Put(" refused, ").Dec(aux->noReply).Put(" unanswered");
    }
    if (aux->edidBytes != 0) text.Put("; ").Dec(aux->edidBytes).Put(" EDID bytes read over AUX");
  }
  if (ddc.transactions != 0) {
    traffic = true;
    if (ddc.noAck == ddc.transactions) {
      text.Put("; its DDC address never acknowledged (")
          .Dec(ddc.transactions)
          .Put(" transactions)");
    } else {
      text.Put("; ").Dec(ddc.transactions).Put(" DDC transactions, ").Dec(ddc.edidBytes);
      text.Put(" EDID bytes read");
    }
  }
  if (!traffic) text.Put("; no AUX or DDC traffic reached it");
}

DisplayVerdict Engine::Verdict(uint32_t port) {
  DisplayVerdict verdict = {};
  TextBuilder text(verdict.text, sizeof verdict.text);
  verdict.reason = VerdictReason::NotDriven;
  if (port >= kPortCount || displays_[port] == nullptr) {
    text.Put("no display is plugged in");
    return verdict;
  }
  const ScanOutState s = ScanOut(port);  // brings the engine up to date
  Display* display = displays_[port];
  const PanelPowerState power = s.panelPower;

  // Lit, unless the light or the plane is missing.
  if (s.showing || (s.selfTest && s.width > 0 && s.height > 0)) {
    if (s.lightPerMille == 0) {
      verdict.reason = VerdictReason::PanelPowerOff;
      text.Put("the video runs but the panel's backlight is ");
      text.Put(power.backlight ? "at zero" : "off");
      return verdict;
    }
    if (!s.selfTest && s.pipe >= 0) {
      const PlaneUnit& plane = s_.planes[s.pipe];
      const bool on = (plane.active.control & reg::kPlaneEnable) != 0;
      if (!on) {
        verdict.reason = VerdictReason::PlaneOff;
        text.Put("the video runs but plane ").Dec(static_cast<uint32_t>(s.pipe));
        text.Put(plane.armed && (plane.live.control & reg::kPlaneEnable)
                     ? " is not scanned out: its registers wait for a vertical blank that has "
                       "not come"
                     : " is disabled");
        return verdict;
      }
    }
    verdict.lit = true;
    verdict.reason = VerdictReason::Picture;
    if (s.selfTest) {
      text.Put("shows its own self-test picture");
    } else {
      text.Put("shows ").Dec(s.width).Put(" x ").Dec(s.height).Put(" from pipe ");
      text.Dec(static_cast<uint32_t>(s.pipe)).Put(" through transcoder ");
      text.Dec(static_cast<uint32_t>(s.transcoder));
    }
    return verdict;
  }

  const bool bufferOn = (s_.ports[port].buffer & reg::kBufferEnable) != 0;
  const uint32_t bits = RoutingBits(s_.plls.routing, port);
  const bool clocked = (bits & 1) != 0 && (bits & 8) == 0;
  const int t = s.transcoder;
  const bool panelSequenced = s.panel && (s_.panel.control & reg::kPanelPowerTarget) != 0;
  if (!bufferOn && t < 0 && !clocked && !panelSequenced) {
    VerdictNotDriven(port, text, &verdict.reason);
    return verdict;
  }

  // 1. The panel's power.
  if (s.panel && (!power.vdd || !power.power)) {
    verdict.reason = VerdictReason::PanelPowerOff;
    if (!power.vdd) {
      text.Put("the panel's supply (VDD) is off");
    } else if (s_.panel.phase == PanelPhase::PoweringUp) {
      text.Put("the panel's power sequencer has not finished powering it up");
    } else if (s_.panel.phase == PanelPhase::Cycle || s_.panel.phase == PanelPhase::PoweringDown) {
      text.Put("the panel is being powered down");
    } else {
      text.Put("the panel has its supply (VDD) but its power sequence was not started");
    }
    return verdict;
  }
  // 2. The clock.
  const bool tmds = PortIsTmds(port);
  const bool takesTmds = t >= 0 ? tmds : display->Ddc() != nullptr;
  const bool takesDp = t >= 0 ? !tmds : true;
  if (!VerdictClock(port, takesTmds, takesDp, text, &verdict.reason, nullptr)) return verdict;
  // 3. The power wells and the port's buffer.
  if (!BufferDriving(port) && !VerdictPower(port, text, &verdict.reason)) return verdict;
  // 4. The DisplayPort link.
  const bool dpSink = t >= 0 ? !tmds : display->Ddc() == nullptr;
  if (BufferDriving(port) && dpSink && !display->LinkUp()) {
    verdict.reason = VerdictReason::LinkNotTrained;
    const AuxHistory* aux = port < 4 ? &history_.aux[port] : nullptr;
    text.Put("port ").Put(PortLetter(port)).Put(" sends ").Put(PatternText(s.link.pattern));
    if (s.link.linkKhz != 0) {
      text.Put(" at ");
      PutRate(text, s.link.linkKhz);
      text.Put(" x ").Dec(s.link.lanes).Put(" lane(s)");
    }
    text.Put(" but the sink's link is not trained");
    if (aux != nullptr && aux->laneStatusSeen) {
      text.Put(" (its lane status: ").Put(StageText(aux->lastStage)).Put(")");
    }
    if (aux != nullptr && aux->bestStage == LinkStage::Trained) {
      text.Put("; it was trained earlier and lost it");
    }
    return verdict;
  }
  // 5. The transcoder.
  if (t < 0) {
    verdict.reason = VerdictReason::TranscoderNotRunning;
    text.Put("no transcoder sends video to port ").Put(PortLetter(port));
    if (!bufferOn) text.Put(", and its buffer is off");
    return verdict;
  }
  if (!s.running) {
    verdict.reason = VerdictReason::TranscoderNotRunning;
    const char* why = nullptr;
    TranscoderCanRun(static_cast<uint32_t>(t), &why);
    text.Put("transcoder ").Dec(static_cast<uint32_t>(t)).Put(" is set up for port ");
    text.Put(PortLetter(port)).Put(" but does not run: ");
    if (why != nullptr) {
      text.Put(why);
    } else if ((s_.transcoders[t].config & reg::kTranscoderEnable) == 0) {
      text.Put("its enable is off");
    } else {
      text.Put("its pipe has no source");
    }
    return verdict;
  }
  // 6. What the display makes of the video.
  verdict.reason = VerdictReason::SignalRefused;
  if (!s.signalValid) {
    text.Put("the port sends no coherent video: ");
    text.Put(s.signalProblem != nullptr ? s.signalProblem : "unknown");
  } else {
    text.Put("the display refuses the video: ");
    text.Put(s.refusal != nullptr ? s.refusal : "no reason given");
  }
  return verdict;
}

}  // namespace vhw
