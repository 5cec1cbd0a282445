// The engine's plumbing: the seam entry points, address decoding, the register dispatch to the
// units, the catch-up of timed behaviour at every access, violations, faults and the trace.
#include "sim/hw/engine.h"

#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {

Engine::Engine(const EngineConfig& config, const EngineMemory& memory)
    : config_(config),
      clock_(memory.clock),
      stolen_(memory.stolen),
      stolenBytes_(memory.stolenBytes),
      pageTable_(memory.pageTable),
      pageTableEntries_(memory.pageTableEntries),
      trace_(memory.trace) {
  // The page table is the caller's memory and starts with every entry zero.
  for (uint32_t i = 0; i < pageTableEntries_; ++i) pageTable_[i] = 0;
  for (uint32_t p = 0; p < kPortCount; ++p) ports_[p].Bind(this, p);

  s_.pci.command = config.pciCommand;
  s_.pci.hide = config.sidebandBridgeHidden ? 1 : 0;

  PowerUnit& power = s_.power;
  // A time of kNever means that nothing is due: wells are down and PLLs unlocked until a request
  // sets a real time. Fuse 0 is different: it counts as ready from time 0 unless a persistent
  // fault holds it.
  for (WellUnit& well : power.wells) well.upNs = kNever;
  power.fuseNs[0] = (persistent_[Index(FaultKind::FuseReady)] & 1) ? kNever : 0;
  power.fuseNs[1] = power.fuseNs[2] = kNever;
  power.coreClock = config.coreClockControl;
  power.clockScratch = config.clockScratch;
  power.displayScratch = config.displayScratch;
  power.bufferSetScratch = config.bufferSetScratch;
  for (const reg::CoreClockEntry& entry : reg::kCoreClocks) {
    if (entry.code == (config.coreClockControl & reg::kCoreClockCodeMask)) {
      // The voltage level follows the configured clock: 540 MHz gives level 2 and 617 MHz still
      // does, while 618 MHz gives 3. A code that is not in the table leaves the level unchanged.
      voltageLevel_ = entry.mhz >= 618 ? 3 : entry.mhz >= 540 ? 2 : entry.mhz >= 432 ? 1 : 0;
    }
  }
  for (PllUnit& pll : s_.plls.pll) pll.lockNs = kNever;

  s_.i2c.readyNs = s_.i2c.endNs = kNever;
  s_.hotPlug.imr = 0xFFFFFFFF;
  s_.panel.phaseEndNs = kNever;
  for (PipeUnit& pipe : s_.pipes) pipe.eventMask = reg::kVerticalBlankEvent;
}

Engine::~Engine() {
  // Displays were attached with pointers into ports_, so they must be detached before the engine
  // goes away.
  for (uint32_t p = 0; p < kPortCount; ++p) Unplug(p);
}

// ---- Time and the catch-up of timed behaviour -------------------------------------------------

void Engine::Tick(uint64_t ns) { clock_->AdvanceNs(ns); }

void Engine::Sync() {
  // A unit's catch-up may reach an entry point that syncs again; the nested call returns at once,
  // so no unit is stepped while another is halfway through.
  if (syncing_) return;
  syncing_ = true;
  // This latches: once PLL 0 has been seen locked, a later unlock does not clear it here.
  if (!s_.power.coreClockRan && PllLocked(0)) s_.power.coreClockRan = true;
  SyncSideband();
  SyncMailbox();
  SyncAux();
  SyncI2c();
  SyncHotPlug();
  SyncPanel();
  SyncPipes();
  syncing_ = false;
}

// ---- Seam entry points ------------------------------------------------------------------------

bool Engine::DecodeMmio(uint64_t address, uint32_t* offset) {
  // Bit 1 of the PCI command register enables memory decoding. On failure the offset is left
  // untouched, so a caller's 0 ends up in its trace record.
  if ((s_.pci.command & 0x2) == 0) {
    Reportf(0, "MMIO at %x while the graphics controller's memory decoding is off", address);
    return false;
  }
  if (address < config_.registerBar ||
      address - config_.registerBar >= reg::kRegisterApertureBytes) {
    Reportf(0, "MMIO at %x, outside the register aperture", address);
    return false;
  }
  *offset = static_cast<uint32_t>(address - config_.registerBar);
  return true;
}

uint32_t Engine::MmioRead32(uint64_t address) {
  // Time moves first and the units catch up second, so the access sees everything that fell due
  // during its own duration. Polling loops make progress this way.
  Tick(kMmioAccessNs);
  Sync();
  path_ = Path::Mmio;
  uint32_t offset = 0;
  // An access that nothing decodes reads as all ones, as on a PCI bus.
  uint32_t value = 0xFFFFFFFF;
  if (DecodeMmio(address, &offset)) {
    if (offset < reg::kRegisterSpaceEnd) {
      value = RegisterRead(offset, Path::Mmio);
    } else {
      // Entries are 8 bytes, read here in halves: byte 0xC of the table is entry 1, and bit 2 of
      // the offset selects its upper 32 bits.
      const uint32_t index = (offset - reg::kPageTableBase) >> 3;
      if (index < pageTableEntries_ && (offset & 3) == 0) {
        value = static_cast<uint32_t>(pageTable_[index] >> ((offset & 4) ? 32 : 0));
      } else {
        Reportf(offset, "read of page-table offset %x beyond the table", offset);
      }
    }
  }
  Trace(TraceKind::MmioRead, 4, offset, value, nullptr);
  return value;
}

void Engine::MmioWrite32(uint64_t address, uint32_t value) {
  Tick(kMmioAccessNs);
  Sync();
  path_ = Path::Mmio;
  uint32_t offset = 0;
  if (DecodeMmio(address, &offset)) {
    // Traced before the write takes effect, so violations it causes follow it in the trace.
    Trace(TraceKind::MmioWrite, 4, offset, value, nullptr);
    if (offset < reg::kRegisterSpaceEnd) {
      RegisterWrite(offset, value, Path::Mmio);
    } else {
      const uint32_t index = (offset - reg::kPageTableBase) >> 3;
      if (index < pageTableEntries_ && (offset & 3) == 0) {
        const uint32_t shift = (offset & 4) ? 32 : 0;
        // Clears only the addressed half and keeps the other, so an entry written in two steps
        // holds a mix of old and new between them.
        pageTable_[index] = (pageTable_[index] & ~(0xFFFFFFFFull << shift)) |
                            (static_cast<uint64_t>(value) << shift);
      } else {
        Reportf(offset, "write of page-table offset %x beyond the table", offset);
      }
    }
  }
  // A second catch-up lets effects of this write that are already due show now rather than at the
  // next access.
  Sync();
}

void Engine::MmioWrite64(uint64_t address, uint64_t value) {
  Tick(kMmioAccessNs);
  Sync();
  path_ = Path::Mmio;
  uint32_t offset = 0;
  if (DecodeMmio(address, &offset)) {
    Trace(TraceKind::MmioWrite64, 8, offset, value, nullptr);
    const uint32_t index = (offset - reg::kPageTableBase) >> 3;
    // This test has to come before the index is used: below the table base the subtraction above
    // wraps and the index means nothing.
    if (offset < reg::kPageTableBase) {
      Reportf(offset, "64-bit store to register %x; registers take 32-bit accesses", offset);
    } else if ((offset & 7) != 0 || index >= pageTableEntries_) {
      Reportf(offset, "64-bit store to page-table offset %x, not an entry of the table", offset);
    } else {
      pageTable_[index] = value;
    }
  }
}

// ---- Registers --------------------------------------------------------------------------------

uint32_t Engine::RegisterRead(uint32_t offset, Path path) {
  // Accesses nest, so the previous path is put back at the end. The path decides whether Report,
  // Arm and Trace act at all.
  const Path saved = path_;
  path_ = path;
  uint32_t value = 0;
  if ((offset & 3) != 0) {
    if (Checking()) Reportf(offset, "unaligned register read at %x", offset);
  } else if (path == Path::Mmio && config_.southBehindBridge &&
             (offset & reg::kSouthBandMask) == reg::kSouthBand) {
    Reportf(offset, "MMIO read of south register %x, which lives behind the sideband bridge",
            offset);
  } else if (!Dispatch(offset, false, &value)) {
    if (Checking()) Reportf(offset, "read of register %x, which no unit owns", offset);
    value = 0;
  }
  path_ = saved;
  return value;
}

void Engine::RegisterWrite(uint32_t offset, uint32_t value, Path path) {
  const Path saved = path_;
  path_ = path;
  if ((offset & 3) != 0) {
    if (Checking()) Reportf(offset, "unaligned register write at %x", offset);
  } else if (path == Path::Mmio && config_.southBehindBridge &&
             (offset & reg::kSouthBandMask) == reg::kSouthBand) {
    Reportf(offset, "MMIO write of south register %x, which lives behind the sideband bridge",
            offset);
  } else if (!Dispatch(offset, true, &value)) {
    if (Checking()) Reportf(offset, "write of register %x, which no unit owns", offset);
  }
  path_ = saved;
}

bool Engine::Dispatch(uint32_t offset, bool write, uint32_t* value) {
  // Units are asked in this order and the first to return true owns the offset; the rest are not
  // called. For a write, value carries the input, for a read the result. False from all ten means
  // that no unit owns the register.
  return PowerAccess(offset, write, value) || PllAccess(offset, write, value) ||
         PortAccess(offset, write, value) || AuxAccess(offset, write, value) ||
         I2cAccess(offset, write, value) || HotPlugAccess(offset, write, value) ||
         PanelAccess(offset, write, value) || PipeAccess(offset, write, value) ||
         TranscoderAccess(offset, write, value) || PlaneAccess(offset, write, value);
}

// ---- Violations, faults, trace ----------------------------------------------------------------

void Engine::Report(uint32_t offset, const char* text) {
  // The earlier boot stage is never judged. A Peek, by contrast, can still add a violation, though
  // Trace drops its record.
  if (path_ == Path::Boot) return;
  for (uint32_t i = 0; i < violationCount_; ++i) {
    // Equal offset and text count as one violation: three identical reports leave one entry with
    // repeats 2 and a single trace record.
    if (violations_[i].offset == offset && TextEquals(violations_[i].text, text)) {
      ++violations_[i].repeats;
      return;
    }
  }
  Trace(TraceKind::Violation, 0, offset, 0, text);
  // The trace record is already made at this point, so a violation that no longer fits is still
  // traced. It is not stored, so each recurrence counts as dropped again.
  if (violationCount_ == kViolationCapacity) {
    ++violationsDropped_;
    return;
  }
  Violation& v = violations_[violationCount_++];
  v.timeNs = clock_->NowNs();
  v.offset = offset;
  v.repeats = 0;
  TextBuilder(v.text, sizeof v.text).Put(text);
}

void Engine::Reportf(uint32_t offset, const char* format, uint64_t a, uint64_t b) {
  if (path_ == Path::Boot) return;
  // The same size as the stored text, so a long message is cut before Report compares it and still
  // matches its earlier entry.
  char text[sizeof(Violation::text)];
  TextBuilder(text, sizeof text).Format(format, a, b);
  Report(offset, text);
}

void Engine::ClearViolations() {
  // Forgetting the entries also restarts the duplicate check, so a repeated violation is stored
  // and traced as new.
  violationCount_ = 0;
  violationsDropped_ = 0;
}

bool Engine::HasViolation(const char* needle) const {
  for (uint32_t i = 0; i < violationCount_; ++i) {
    if (TextContains(violations_[i].text, needle)) return true;
  }
  return false;
}

// Returns the extra delay for a timed event that is starting: 0 for normal, kFaultHoldNs for a
// one-shot fault, kNever for a persistent one. Boot events are neither delayed nor counted.
uint64_t Engine::Arm(FaultKind kind, uint32_t unit) {
  if (path_ == Path::Boot) return 0;
  const uint32_t k = Index(kind);
  // The count is per kind, across all units, and advances even when a persistent fault applies.
  // After FailEvent(kind, 3), the event that brings the count to 3 is held, whichever unit starts
  // it.
  const uint32_t n = ++eventCount_[k];
  if (unit < 32 && (persistent_[k] & (1u << unit)) != 0) return kNever;
  for (uint32_t& at : failAt_[k]) {
    if (at == n) {
      // Zero marks a free slot, so the fault fires once and FailEvent can use the slot again.
      at = 0;
      return kFaultHoldNs;
    }
  }
  return 0;
}

void Engine::SetPersistentFault(FaultKind kind, uint32_t unitMask) {
  // The mask replaces the previous one, with bit n standing for unit n. Arm reads it when an event
  // starts, so events already running keep their times, apart from the two kinds handled below.
  persistent_[Index(kind)] = unitMask;
  if (kind == FaultKind::FuseReady) {
    // Fuse 0 gets its time at construction rather than from a request, so a change of its fault
    // has to be applied directly.
    s_.power.fuseNs[0] = (unitMask & 1) ? kNever : 0;
  }
  if (kind == FaultKind::AuxBusy) {
    for (uint32_t c = 0; c < reg::kAuxChannels; ++c) {
      if (unitMask & (1u << c)) s_.aux[c].stuck = true;
    }
  }
}

void Engine::FailEvent(FaultKind kind, uint32_t n) {
  for (uint32_t& at : failAt_[Index(kind)]) {
    // With no free slot the request has no effect.
    if (at == 0) {
      at = n;
      return;
    }
  }
}

void Engine::Trace(TraceKind kind, uint8_t width, uint64_t address, uint64_t value,
                   const char* text) {
  // Boot and Peek accesses leave no records, so looking at a register from the host does not alter
  // the trace.
  if (trace_ == nullptr || path_ == Path::Boot || path_ == Path::Peek) return;
  trace_->Record(TraceRecord{clock_->NowNs(), kind, width, address, value, text});
}

// ---- Displays ---------------------------------------------------------------------------------

// The hot-plug sense logic sees a plug or an unplug as the edge of its line at the moment it
// happens: the port's line is sampled before and after the change, so that a display pulled out
// and plugged back between two register accesses still latches both edges.
void Engine::Plug(uint32_t port, Display* display) {
  if (port >= kPortCount) return;
  // The old display leaves first, so a port never holds two; a null display makes this a plain
  // unplug.
  Unplug(port);
  SampleHotPlugLine(port);
  displays_[port] = display;
  if (display != nullptr) display->Attach(&ports_[port]);
  SampleHotPlugLine(port);
}

void Engine::Unplug(uint32_t port) {
  if (port >= kPortCount || displays_[port] == nullptr) return;
  SampleHotPlugLine(port);
  Display* display = displays_[port];
  // Cleared before the second sample, so that the sample finds the port empty.
  displays_[port] = nullptr;
  // A transaction in flight on the display's DDC pins loses its slave with it.
  if (s_.i2c.active && s_.i2c.bus == display->Ddc()) s_.i2c.bus = nullptr;
  display->Detach();
  SampleHotPlugLine(port);
}

Display* Engine::DisplayOn(uint32_t port) const {
  return port < kPortCount ? displays_[port] : nullptr;
}

MainLinkState EnginePort::MainLink() const { return engine_->ComputeMainLink(port_); }

PanelPowerState EnginePort::PanelPower() const {
  // Only the configured panel port carries the panel supply; a display on another port gets the
  // default state.
  if (port_ != engine_->config_.panelPort) return PanelPowerState{};
  return engine_->ComputePanelPower();
}

const VirtualClock& EnginePort::Clock() const { return *engine_->clock_; }

void EnginePort::ReportViolation(const char* what) {
  char text[sizeof(Violation::text)];
  TextBuilder(text, sizeof text).Put("display on port ").Dec(port_).Put(": ").Put(what);
  // The port number stands in for the register offset, which keeps equal messages from different
  // ports apart.
  engine_->Report(port_, text);
}

// ---- Host inspection and the earlier boot stage -----------------------------------------------

uint32_t Engine::PeekRegister(uint32_t offset) {
  const Path saved = path_;
  path_ = Path::Peek;
  // Catches up to the present without a Tick, so peeking costs no simulated time.
  Sync();
  const uint32_t value = RegisterRead(offset, Path::Peek);
  path_ = saved;
  return value;
}

uint64_t Engine::PeekPageTableEntry(uint32_t index) const {
  return index < pageTableEntries_ ? pageTable_[index] : 0;
}

uint32_t Engine::PeekConfig(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                            uint8_t width) {
  const Path saved = path_;
  path_ = Path::Peek;
  const uint32_t value = ConfigAccess(bus, device, function, offset, width, false, 0);
  path_ = saved;
  return value;
}

MainLinkState Engine::PortLink(uint32_t port) {
  const Path saved = path_;
  // Peek covers the catch-up only, to keep its records out of the trace; the caller's path is back
  // before the link is computed.
  path_ = Path::Peek;
  Sync();
  path_ = saved;
  return port < kPortCount ? ComputeMainLink(port) : MainLinkState{};
}

PanelPowerState Engine::PanelPower() {
  const Path saved = path_;
  path_ = Path::Peek;
  Sync();
  path_ = saved;
  return ComputePanelPower();
}

uint64_t Engine::VerticalBlankCount(uint32_t pipe) {
  const Path saved = path_;
  path_ = Path::Peek;
  // Without the catch-up, blanks since the last access would be missing from the count.
  Sync();
  path_ = saved;
  return pipe < reg::kPipeCount ? s_.pipes[pipe].vblanks : 0;
}

void Engine::BootWrite(uint32_t offset, uint32_t value) {
  const Path saved = path_;
  // Under the Boot path the write goes through the normal unit code, but Report and Trace stay
  // silent and Arm adds no fault delay. The clock does not move, so timed effects stay pending
  // until BootSettle or later accesses.
  path_ = Path::Boot;
  RegisterWrite(offset, value, Path::Boot);
  path_ = saved;
}

void Engine::BootWritePageTable(uint32_t index, uint64_t entry) {
  if (index < pageTableEntries_) pageTable_[index] = entry;
}

void Engine::BootConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                             uint8_t width, uint32_t value) {
  const Path saved = path_;
  path_ = Path::Boot;
  ConfigAccess(bus, device, function, offset, width, true, value);
  path_ = saved;
}

// Ends the boot stage by pulling pending completion times to the present instead of advancing the
// clock. A time of kNever is left alone throughout, so whatever a persistent fault holds back
// stays held back.
void Engine::BootSettle() {
  const Path saved = path_;
  path_ = Path::Boot;
  const uint64_t now = clock_->NowNs();
  PowerUnit& power = s_.power;
  for (WellUnit& well : power.wells) {
    // A well that is already up keeps its earlier time; one due at 900 when now is 500 becomes up
    // at 500.
    if (well.requested && well.upNs != kNever && well.upNs > now) well.upNs = now;
  }
  // Starts at 1 because fuse 0 is set by the constructor and SetPersistentFault.
  for (uint32_t fuse = 1; fuse < 3; ++fuse) {
    if (power.fuseNs[fuse] != kNever && power.fuseNs[fuse] > now) power.fuseNs[fuse] = now;
  }
  for (PllUnit& pll : s_.plls.pll) {
    if (pll.enabled && pll.lockNs != kNever) pll.lockNs = now;
  }
  if (power.mailboxBusy && power.mailboxDoneNs != kNever) power.mailboxDoneNs = now;
  if (s_.pci.messageBusy && s_.pci.messageDoneNs != kNever) s_.pci.messageDoneNs = now;
  PanelUnit& panel = s_.panel;
  // A timed phase jumps straight to the state that the power target bit asks for, and Off and On
  // are brought into line with it too. A transition with no end time is stuck and stays so.
  if (panel.phaseEndNs != kNever || panel.phase == PanelPhase::Off ||
      panel.phase == PanelPhase::On) {
    panel.phase = (panel.control & reg::kPanelPowerTarget) ? PanelPhase::On : PanelPhase::Off;
    panel.phaseEndNs = kNever;
  }
  // Has to precede the hot-plug lines below, since an eDP panel raises its line only when its
  // supply has been on long enough.
  SettlePanelSupply();
  for (uint32_t p = 0; p < kPortCount; ++p) {
    // Set directly rather than through SampleHotPlugLine, so a display present since boot is the
    // starting level and not a fresh plug.
    s_.hotPlug.line[p] = displays_[p] != nullptr && displays_[p]->HotPlugDetect();
  }
  Sync();
  for (uint32_t n = 0; n < reg::kPipeCount; ++n) LatchPlane(n);
  path_ = saved;
}

}  // namespace vhw
