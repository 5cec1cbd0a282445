// Pipes, transcoders, primary planes and pipe scalers.
//
// Transcoders 0..2 take their pixels from the pipe of the same number and drive the port their
// clock select and port function name; transcoder 3 drives port 0 from the pipe its input
// field selects. An enabled transcoder runs while its pipes' wells are up, its port function
// is enabled, it has a clock (the port's routed PLL locked) and its port sends: a DisplayPort
// link enabled on a driving buffer, or a driving buffer for TMDS. A running transcoder makes a
// vertical blank every frame, at the rate its timing and pixel clock give (a field of an
// interlaced frame counts as one); the pipe latches it in its event status while unmasked.
// Clearing the enable stops the transcoder 200 us later.
//
// Plane registers are double-buffered: a write of the surface address arms them, and the
// plane takes all its written values at the next vertical blank (at once while its pipe does
// not run).
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint64_t kStopNs = 200000;
constexpr uint32_t kTimingWords = 18;
// One flag per 32-bit word, so the 18 entries span offsets 0x00 to 0x47. TranscoderAccess skips a
// word marked false here and goes on to its other register checks.
constexpr bool kOwnedTimingWord[kTimingWords] = {
    true,  true,  true,  true,  true, true,   // 0x00-0x14 totals, blanks, syncs
    false, false, false, false, true, false,  // 0x28 vertical sync shift
    true,  true,  false, false, true, true,   // 0x30, 0x34 data M/N; 0x40, 0x44 link M/N
};
// Words from this index on are the M/N values, which software may change on a running transcoder
// without a report; the words below it are the timing proper.
constexpr uint32_t kFirstMnWord = reg::kDataM / 4;

// Totals are stored minus one in the upper half word: 0x0897 there means 2199 + 1 = 2200. The
// result is at least 1, even for a register still at zero.
uint32_t Hi(uint32_t v) { return (v >> 16) + 1; }

}  // namespace

// ---- Topology ---------------------------------------------------------------------------------

int Engine::TranscoderPort(uint32_t t) {
  const uint32_t function = s_.transcoders[t].function;
  if ((function & reg::kFunctionEnable) == 0) return -1;
  // The port field is ignored for transcoder 3, but the enable test above still applies to it.
  if (t == 3) return 0;
  const uint32_t port = (function >> reg::kFunctionPortShift) & 7;
  // Code 0 is refused because port 0 belongs to transcoder 3, and codes 5 to 7 name no port.
  // Callers index port arrays with the result once they have ruled out -1.
  return port >= 1 && port <= 4 ? static_cast<int>(port) : -1;
}

int Engine::TranscoderPipe(uint32_t t) {
  if (t < 3) return static_cast<int>(t);
  const uint32_t pipe =
      reg::kInputPipeByCode[(s_.transcoders[3].function >> reg::kFunctionInputPipeShift) & 7];
  // 0xFF in the table marks an input code that selects no pipe; callers must test for -1 before
  // they index pipes or planes.
  return pipe == 0xFF ? -1 : static_cast<int>(pipe);
}

// The transcoder that takes its pixels from `pipe`: the panel's transcoder when it is enabled
// on that pipe, else the pipe's own.
int Engine::PipeTranscoder(uint32_t pipe) {
  const TranscoderUnit& panel = s_.transcoders[3];
  // Both tests are needed: `running` keeps the pipe with the panel during the stop delay after the
  // enable is cleared, and the enable bit claims it before the transcoder has started.
  const bool panelOn = panel.running || (panel.config & reg::kTranscoderEnable);
  if (panelOn && TranscoderPipe(3) == static_cast<int>(pipe)) return 3;
  return static_cast<int>(pipe);
}

// Reads the flag that SyncPipes maintains, so the answer is as fresh as the last sync.
bool Engine::PipeRunning(uint32_t pipe) { return s_.transcoders[PipeTranscoder(pipe)].running; }

// Names the first condition that fails, in the order tested. The port test has to come before the
// later ones, which use the port as an array index. `why` may be null; otherwise it receives null
// when the transcoder can run.
bool Engine::TranscoderCanRun(uint32_t t, const char** why) {
  const TranscoderUnit& tr = s_.transcoders[t];
  const int port = TranscoderPort(t);
  const char* problem = nullptr;
  if (!PipesUp()) {
    problem = "the pipes' power wells are off";
  } else if (port < 0) {
    problem = "its port function is not enabled";
  } else if (t < 3 &&
             (tr.clockSelect >> reg::kClockSelectShift) != static_cast<uint32_t>(port) + 1) {
    problem = "its clock select does not name its port";
  } else if (PortClockPll(static_cast<uint32_t>(port)) < 0) {
    problem = "its port has no locked PLL routed to it";
  } else if (!BufferDriving(static_cast<uint32_t>(port))) {
    problem = "its port's buffer does not drive";
  } else if (!PortIsTmds(static_cast<uint32_t>(port)) &&
             (s_.ports[port].link & reg::kLinkEnable) == 0) {
    problem = "its port's DisplayPort link is off";
  }
  if (why != nullptr) *why = problem;
  return problem == nullptr;
}

// Yields the pixel clock in kHz. Each early failure returns 0 and leaves a reason in `problem`,
// which must not be null. It looks only at clocks and mode, not at whether the transcoder is
// enabled.
uint32_t Engine::TranscoderPixelKhz(uint32_t t, const char** problem) {
  const TranscoderUnit& tr = s_.transcoders[t];
  const int port = TranscoderPort(t);
  const int pll = port >= 0 ? PortClockPll(static_cast<uint32_t>(port)) : -1;
  *problem = nullptr;
  if (pll < 0) {
    *problem = "no clock";
    return 0;
  }
  const uint32_t mode = (tr.function >> reg::kFunctionModeShift) & 7;
  // In TMDS modes the pixel clock is the PLL's own output, so link M/N play no part.
  if (mode == reg::kModeHdmi || mode == reg::kModeDvi) {
    const uint32_t khz = PllTmdsKhz(static_cast<uint32_t>(pll));
    if (khz == 0) *problem = "TMDS port clocked by a PLL not in HDMI mode";
    return khz;
  }
  const uint64_t link = PllLinkKhz(static_cast<uint32_t>(pll));
  if (link == 0) {
    *problem = "DisplayPort port clocked by a PLL not in DisplayPort mode";
    return 0;
  }
  const uint64_t m = tr.timing[reg::kLinkM / 4] & reg::kDataMMask;
  const uint64_t n = tr.timing[reg::kLinkN / 4] & reg::kDataMMask;
  // A zero N would divide by zero below, and a zero M would give no pixel clock.
  if (m == 0 || n == 0) {
    *problem = "link M/N not programmed";
    return 0;
  }
  // A down-spread clock runs on average 0.25 % below its nominal rate.
  const uint32_t field = (s_.plls.control >> (6 * pll)) & reg::kPllFieldMask;
  // Example: a 270000 kHz link with M/N of 11/20 gives 148500 kHz; with spread the average is
  // 269325 kHz and the result 148128, rounded down.
  const uint64_t average = (field & reg::kPllFieldSpread) ? link * 9975 / 10000 : link;
  return static_cast<uint32_t>(average * m / n);
}

// Pixels per frame divided by kHz, scaled by 1000000, gives nanoseconds: 2200 x 1125 at 148500 kHz
// is 16666666 ns. Zero means no usable clock, and SyncPipes then counts no frames.
uint64_t Engine::FramePeriodNs(uint32_t t) {
  const TranscoderUnit& tr = s_.transcoders[t];
  const char* problem = nullptr;
  const uint64_t khz = TranscoderPixelKhz(t, &problem);
  if (khz == 0) return 0;
  const uint64_t hTotal = Hi(tr.timing[reg::kHTotal / 4]);
  uint64_t lines = Hi(tr.timing[reg::kVTotal / 4]);
  // A field has half the lines, rounded down, so 1125 becomes 562. A total of one line becomes 0
  // and makes the period 0, which SyncPipes skips instead of dividing by it.
  if (((tr.config >> reg::kInterlaceShift) & 3) == 1) lines /= 2;
  return hTotal * lines * 1000000 / khz;
}

// ---- Registers --------------------------------------------------------------------------------

bool Engine::TranscoderAccess(uint32_t offset, bool write, uint32_t* value) {
  for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
    TranscoderUnit& tr = s_.transcoders[t];
    const uint32_t base = reg::kTimingBase[t];
    if (offset >= base && offset < base + 4 * kTimingWords &&
        kOwnedTimingWord[(offset - base) / 4]) {
      const uint32_t word = (offset - base) / 4;
      if (write) {
        // The comparison must precede the store. Writing back the same value is not reported, and
        // a reported write still takes effect.
        if (Checking() && tr.running && word < kFirstMnWord && tr.timing[word] != *value) {
          Reportf(offset, "timing of transcoder %u rewritten while it runs", t);
        }
        tr.timing[word] = *value;
      }
      *value = tr.timing[word];
      return true;
    }
    if (offset == base + reg::kFunctionControl) {
      if (write) {
        // Only a change in the top eight bits is reported; the lower bits may change while the
        // transcoder runs.
        if (Checking() && tr.running && (tr.function ^ *value) & 0xFF000000u) {
          Reportf(offset, "port function of transcoder %u changed while it runs", t);
        }
        tr.function = *value;
      }
      *value = tr.function;
      return true;
    }
    if (offset == base + reg::kStreamAttributes) {
      if (write) tr.stream = *value;
      *value = tr.stream;
      return true;
    }
    if (offset == reg::kTranscoderConfig[t]) {
      if (write) WriteTranscoderConfig(t, *value);
      *value = (tr.config & ~reg::kTranscoderRunning) | (tr.running ? reg::kTranscoderRunning : 0);
      return true;
    }
    if (t < 3 && offset == reg::kTranscoderClockSelect + 4 * t) {
      if (write) {
        if (Checking() && tr.running && tr.clockSelect != *value) {
          Reportf(offset, "clock select of transcoder %u changed while it runs", t);
        }
        tr.clockSelect = *value;
      }
      *value = tr.clockSelect;
      return true;
    }
  }
  return false;
}

// Acts on edges of the enable bit. A rising edge does not start the transcoder: SyncPipes does
// that once TranscoderCanRun agrees, so the checks here only report a wrong order of programming.
void Engine::WriteTranscoderConfig(uint32_t t, uint32_t value) {
  TranscoderUnit& tr = s_.transcoders[t];
  const bool wasOn = (tr.config & reg::kTranscoderEnable) != 0;
  const bool on = (value & reg::kTranscoderEnable) != 0;
  tr.config = value & ~reg::kTranscoderRunning;
  if (on && !wasOn) {
    // Enabling again before the stop time cancels the pending stop, and the transcoder runs on
    // with its old start time and frame count.
    tr.stopping = false;
    if (!Checking()) return;
    const int port = TranscoderPort(t);
    if (!PipesUp()) {
      Reportf(reg::kTranscoderConfig[t], "transcoder %u enabled while the pipes' wells are off", t);
    }
    if (port < 0) {
      Reportf(reg::kTranscoderConfig[t], "transcoder %u enabled before its port function", t);
    } else if (t < 3 && (tr.clockSelect >> reg::kClockSelectShift) == 0) {
      Reportf(reg::kTranscoderConfig[t], "transcoder %u enabled before its clock is selected", t);
    } else if (PortClockPll(static_cast<uint32_t>(port)) < 0) {
      Reportf(reg::kTranscoderConfig[t], "transcoder %u enabled before a locked PLL clocks port %u",
              t, port);
    }
    return;
  }
  // A transcoder that had not started needs no stop delay. Requiring `wasOn` also keeps a repeated
  // clear from pushing the stop time back.
  if (!on && wasOn && tr.running) {
    tr.stopping = true;
    tr.stopNs = Later(clock_->NowNs(), kStopNs, Arm(FaultKind::TranscoderStop, t));
    const int pipe = TranscoderPipe(t);
    // Tests the plane's last written control value, which may not have been latched yet.
    if (Checking() && pipe >= 0 && (s_.planes[pipe].live.control & reg::kPlaneEnable)) {
      Reportf(reg::kTranscoderConfig[t], "transcoder %u stopped while plane %u is enabled", t,
              pipe);
    }
  }
}

bool Engine::PipeAccess(uint32_t offset, bool write, uint32_t* value) {
  for (uint32_t p = 0; p < reg::kPipeCount; ++p) {
    PipeUnit& pipe = s_.pipes[p];
    // Plain storage registers only set this pointer and share the read and write code at the end
    // of the loop. The event status has side effects and returns on its own.
    uint32_t* r = nullptr;
    const uint32_t aviBase = reg::kAviControl + reg::kUnitStride * p;
    if (offset == reg::kPipeSourceSize + reg::kUnitStride * p)
      r = &pipe.source;
    else if (offset == reg::kPipeColour + reg::kUnitStride * p)
      r = &pipe.colour;
    else if (offset == reg::kLineTime + 4 * p)
      r = &pipe.lineTime;
    else if (offset == reg::kPipeEventMask + reg::kPipeEventStride * p)
      r = &pipe.eventMask;
    else if (offset == reg::kScalerControl + reg::kScalerStride * p)
      r = &pipe.scalerControl;
    else if (offset == reg::kScalerWindowPosition + reg::kScalerStride * p)
      r = &pipe.scalerPosition;
    else if (offset == reg::kScalerWindowSize + reg::kScalerStride * p)
      r = &pipe.scalerSize;
    else if (offset == aviBase)
      r = &pipe.aviControl;
    else if (offset >= aviBase + reg::kAviData && offset < aviBase + reg::kAviData + 32) {
      // The data area is 32 bytes, addressed as eight words.
      r = &pipe.avi[(offset - aviBase - reg::kAviData) / 4];
      if (write && Checking() && (pipe.aviControl & reg::kAviSend) && *r != *value) {
        Reportf(offset, "AVI InfoFrame of pipe %u rewritten while it is being sent", p);
      }
    } else if (offset == reg::kPipeEventStatus + reg::kPipeEventStride * p) {
      // Writing a one to the blank bit clears it; a write without that bit changes nothing. Each
      // clear also sets the time before which SyncPipes drops new blanks.
      if (write && (*value & reg::kVerticalBlankEvent)) {
        pipe.eventStatus &= ~reg::kVerticalBlankEvent;
        pipe.deadUntilNs = Later(clock_->NowNs(), 0, Arm(FaultKind::VerticalBlank, p));
      }
      *value = pipe.eventStatus;
      return true;
    }
    if (r != nullptr) {
      if (write) *r = *value;
      *value = *r;
      return true;
    }
  }
  return false;
}

bool Engine::PlaneAccess(uint32_t offset, bool write, uint32_t* value) {
  for (uint32_t n = 0; n < reg::kPipeCount; ++n) {
    PlaneUnit& plane = s_.planes[n];
    if (offset == reg::kPlaneWatermark + reg::kUnitStride * n) {
      // The watermark lies outside the double-buffered set, so it applies without a surface write.
      if (write) plane.watermark = *value;
      *value = plane.watermark;
      return true;
    }
    const uint32_t base = reg::kPlaneBase + reg::kUnitStride * n;
    uint32_t* r = nullptr;
    if (offset == base + reg::kPlaneControl)
      r = &plane.live.control;
    else if (offset == base + reg::kPlaneOffset)
      r = &plane.live.offset;
    else if (offset == base + reg::kPlaneStride)
      r = &plane.live.stride;
    else if (offset == base + reg::kPlaneSize)
      r = &plane.live.size;
    else if (offset == base + reg::kPlaneSurface)
      r = &plane.live.surface;
    if (r == nullptr) continue;
    if (write) {
      // Must be worked out before the store below, which overwrites the old enable bit.
      const bool enabling = r == &plane.live.control && (*value & reg::kPlaneEnable) &&
                            !(plane.live.control & reg::kPlaneEnable);
      if (enabling && Checking() && !PipeRunning(n)) {
        Reportf(offset, "plane %u enabled on pipe %u, which is not running", n, n);
      }
      if (enabling && Checking() && !(plane.watermark & reg::kWatermarkEnable)) {
        Reportf(offset, "plane %u enabled without its watermark", n);
      }
      *r = *value;
      // Only the surface address arms the plane. Values written after it but before the blank are
      // latched too, because LatchPlane copies the whole live set.
      if (r == &plane.live.surface) {
        plane.armed = true;
        // Without a running transcoder no blank would come to take the values.
        if (!PipeRunning(n)) LatchPlane(n);
      }
    }
    *value = *r;
    // Reads return the last written value, not the one the plane is using.
    return true;
  }
  return false;
}

void Engine::LatchPlane(uint32_t n) {
  PlaneUnit& plane = s_.planes[n];
  plane.active = plane.live;
  plane.armed = false;
  CheckPlanePages(n);
}

// ---- Time -------------------------------------------------------------------------------------

void Engine::SyncPipes() {
  const uint64_t now = clock_->NowNs();
  for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
    TranscoderUnit& tr = s_.transcoders[t];
    const int pipe = TranscoderPipe(t);
    const bool canRun = TranscoderCanRun(t, nullptr);
    if (tr.running && tr.stopping && now >= tr.stopNs) {
      tr.running = tr.stopping = false;
    } else if (tr.running && !canRun) {
      tr.running = tr.stopping = false;
    } else if (!tr.running && canRun && (tr.config & reg::kTranscoderEnable) && pipe >= 0) {
      tr.running = true;
      // Frames are counted from this sync, so the pipe's count has to restart with it; `vblanks`
      // is a running total and is kept.
      tr.startNs = now;
      s_.pipes[pipe].framesSeen = 0;
    }
  }
  for (uint32_t p = 0; p < reg::kPipeCount; ++p) {
    PipeUnit& pipe = s_.pipes[p];
    const uint32_t t = static_cast<uint32_t>(PipeTranscoder(p));
    const TranscoderUnit& tr = s_.transcoders[t];
    if (!tr.running) continue;
    const uint64_t period = FramePeriodNs(t);
    if (period == 0) continue;
    const uint64_t frames = (now - tr.startNs) / period;
    // Also covers a count that falls because the timing was changed to a longer period; the
    // unsigned subtraction below would wrap otherwise.
    if (frames <= pipe.framesSeen) continue;
    // Several frames may have passed since the last sync: with 3 complete and 1 seen, 2 are added.
    pipe.vblanks += frames - pipe.framesSeen;
    pipe.framesSeen = frames;
    const bool dead =
        now < pipe.deadUntilNs || (persistent_[Index(FaultKind::VerticalBlank)] & (1u << p)) != 0;
    // Dropped blanks are already counted and are not delivered later. An armed plane stays armed
    // until a blank that gets through.
    if (dead) continue;
    // A set mask bit blocks the event. A blank that comes while masked is not remembered, but it
    // still latches an armed plane below.
    if ((pipe.eventMask & reg::kVerticalBlankEvent) == 0) {
      pipe.eventStatus |= reg::kVerticalBlankEvent;
    }
    if (s_.planes[p].armed) LatchPlane(p);
  }
}

}  // namespace vhw
