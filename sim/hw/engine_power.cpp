// Power wells, fuse distribution, the power request, the core display clock, the power
// controller mailbox and the plain scratch and control registers.
//
// The first well powers the display core (core clock, PLLs, ports, AUX); the second well adds
// the pipes, transcoders and planes. A well's state bit follows its request after a delay, and
// the fuses of a well are distributed shortly after it comes up (0x42000). The south block and
// the mailbox are always powered.
//
// The core clock divides display PLL 0's output. Before that PLL first runs there is no core
// clock yet and its control register may be set up freely; once it runs, a frequency change
// needs display PLL 0 running. The power controller keeps a voltage level: a clock-change
// request that it grants raises it to the top level for the change, and the level sent after
// the change must suit the new frequency.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint32_t kFirstWell = 0, kSecondWell = 1, kPowerRequestWell = 6;
constexpr uint32_t kPortWellUnit[kPortCount] = {2, 3, 4, 5, 2};
constexpr uint64_t kWellUpNs[7] = {3000, 5000, 5000, 5000, 5000, 5000, 3000};
constexpr uint64_t kFuseNs = 1000;
constexpr uint64_t kMailboxNs = 10000;
constexpr uint32_t kFuseBits[3] = {reg::kFuseReadyFirstAlwaysOn, reg::kFuseReadyFirstWell,
                                   reg::kFuseReadySecondWell};

uint32_t CoreClockMhzOf(uint32_t control) {
  for (const reg::CoreClockEntry& entry : reg::kCoreClocks) {
    if (entry.code == (control & reg::kCoreClockCodeMask)) return entry.mhz;
  }
  return 0;
}

// Lowest voltage level at which the core clock may run at `mhz`.
uint32_t LevelFor(uint32_t mhz) { return mhz >= 618 ? 3 : mhz >= 540 ? 2 : mhz >= 432 ? 1 : 0; }

struct PlainRegister {
  uint32_t offset;
  uint32_t PowerUnit::*field;
};
constexpr PlainRegister kPlainRegisters[] = {
    {reg::kDisplayControl, &PowerUnit::displayControl},
    {reg::kClockScratch, &PowerUnit::clockScratch},
    {reg::kDisplayScratch, &PowerUnit::displayScratch},
    {reg::kBufferSetScratch, &PowerUnit::bufferSetScratch},
    {reg::kSouthControl0, &PowerUnit::southControl0},
    {reg::kSouthControl1, &PowerUnit::southControl1},
};

}  // namespace

bool Engine::WellUp(uint32_t well) {
  const WellUnit& w = s_.power.wells[well];
  return w.requested && clock_->NowNs() >= w.upNs;
}

bool Engine::FuseReady(uint32_t bit) {
  const uint64_t now = clock_->NowNs();
  if (now < s_.power.fuseNs[bit]) return false;
  return bit == 0 || WellUp(bit - 1);
}

bool Engine::PowerAccess(uint32_t offset, bool write, uint32_t* value) {
  PowerUnit& power = s_.power;
  for (const PlainRegister& plain : kPlainRegisters) {
    if (plain.offset == offset) {
      if (write) power.*plain.field = *value;
      *value = power.*plain.field;
      return true;
    }
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (offset == reg::kPlaneBufferSplit[i]) {
      if (write) power.planeSplit[i] = *value;
      *value = power.planeSplit[i];
      return true;
    }
  }
  if (offset >= reg::kPortClockRegister && offset < reg::kPortClockRegister + 4 * kPortCount) {
    uint32_t& r = power.portClock[(offset - reg::kPortClockRegister) / 4];
    if (write) r = *value;
    *value = r;
    return true;
  }
  switch (offset) {
    case reg::kFuseStatus: {
      uint32_t v = 0;
      for (uint32_t b = 0; b < 3; ++b) {
        if (FuseReady(b)) v |= kFuseBits[b];
      }
      *value = v;
      return true;
    }
    case reg::kPowerWellControl: {
      if (write) WriteWells(*value);
      uint32_t v = power.wellRequests;
      if (WellUp(kFirstWell)) {
        v |= (v & reg::kFirstWellA.request) ? reg::kFirstWellA.state : 0;
        v |= (v & reg::kFirstWellB.request) ? reg::kFirstWellB.state : 0;
      }
      if (WellUp(kSecondWell)) v |= reg::kSecondWell.state;
      for (uint32_t p = 0; p < 4; ++p) {
        if (WellUp(kPortWellUnit[p])) v |= reg::kPortWells[p].state;
      }
      *value = v;
      return true;
    }
    case reg::kPowerRequest: {
      if (write) {
        const bool on = (*value & reg::kPowerRequestBits.request) != 0;
        WellUnit& w = power.wells[kPowerRequestWell];
        if (on && !w.requested) {
          w.upNs = Later(clock_->NowNs(), kWellUpNs[kPowerRequestWell],
                         Arm(FaultKind::PowerWell, kPowerRequestWell));
        }
        NoteWellRequest(kPowerRequestWell, w.requested, on);
        w.requested = on;
        power.powerRequest = *value & ~reg::kPowerRequestBits.state;
      }
      *value = power.powerRequest | (WellUp(kPowerRequestWell) ? reg::kPowerRequestBits.state : 0);
      return true;
    }
    case reg::kFuseStraps:
      *value = config_.fuseStraps;
      return true;
    case reg::kPresenceStraps:
      *value = config_.presenceStraps;
      return true;
    case reg::kCoreClockControl:
      if (write) WriteCoreClock(*value);
      *value = power.coreClock;
      return true;
    case reg::kMailboxCommand:
      if (write) MailboxCommand(*value);
      *value =
          (power.mailboxCommand & ~reg::kMailboxBusy) | (power.mailboxBusy ? reg::kMailboxBusy : 0);
      return true;
    case reg::kMailboxData0:
    case reg::kMailboxData1: {
      uint32_t& r = power.mailboxData[offset == reg::kMailboxData1 ? 1 : 0];
      if (write) {
        if (power.mailboxBusy && Checking()) {
          Reportf(offset, "mailbox data %x written while a command is in flight", offset);
        } else {
          r = *value;
        }
      }
      *value = r;
      return true;
    }
    default:
      return false;
  }
}

// Each well's state follows its request; a well switched off drops at once.
void Engine::WriteWells(uint32_t value) {
  PowerUnit& power = s_.power;
  const uint64_t now = clock_->NowNs();
  constexpr uint32_t kFirstRequests = reg::kFirstWellA.request | reg::kFirstWellB.request;
  struct Request {
    uint32_t well;
    bool on;
  };
  const Request requests[] = {
      {kFirstWell, (value & kFirstRequests) == kFirstRequests},
      {kSecondWell, (value & reg::kSecondWell.request) != 0},
      {2, (value & reg::kPortWells[0].request) != 0},
      {3, (value & reg::kPortWells[1].request) != 0},
      {4, (value & reg::kPortWells[2].request) != 0},
      {5, (value & reg::kPortWells[3].request) != 0},
  };
  for (const Request& r : requests) {
    WellUnit& w = power.wells[r.well];
    if (r.on && !w.requested) {
      if (Checking() && r.well == kSecondWell && !FuseReady(1)) {
        Report(reg::kPowerWellControl,
               "second power well requested before the first well's fuses are distributed");
      }
      if (Checking() && r.well >= 2 && !WellUp(kFirstWell)) {
        Report(reg::kPowerWellControl, "port power well requested while the first well is off");
      }
      w.upNs = Later(now, kWellUpNs[r.well], Arm(FaultKind::PowerWell, r.well));
      if (r.well == kFirstWell || r.well == kSecondWell) {
        const uint32_t fuse = r.well + 1;
        power.fuseNs[fuse] =
            w.upNs == kNever ? kNever : Later(w.upNs, kFuseNs, Arm(FaultKind::FuseReady, fuse));
      }
    }
    if (!r.on && w.requested && Checking() && r.well >= 2) {
      for (uint32_t p = 0; p < kPortCount; ++p) {
        if (kPortWellUnit[p] == r.well && (s_.ports[p].buffer & reg::kBufferEnable)) {
          Reportf(reg::kPowerWellControl,
                  "power well of port %u switched off under its enabled buffer", p);
        }
      }
    }
    NoteWellRequest(r.well, w.requested, r.on);
    w.requested = r.on;
  }
  power.wellRequests =
      value & ~(reg::kFirstWellA.state | reg::kFirstWellB.state | reg::kSecondWell.state |
                reg::kPortWells[0].state | reg::kPortWells[1].state | reg::kPortWells[2].state |
                reg::kPortWells[3].state);
}

void Engine::WriteCoreClock(uint32_t value) {
  PowerUnit& power = s_.power;
  const bool changed = ((power.coreClock ^ value) & reg::kCoreClockFields) != 0;
  if (changed && Checking() && power.coreClockRan) {
    if (!PllLocked(0)) {
      Report(reg::kCoreClockControl, "core clock changed while display PLL 0 is off");
    }
    const uint32_t mhz = CoreClockMhzOf(value);
    if (LevelFor(mhz) > voltageLevel_) {
      Reportf(reg::kCoreClockControl, "core clock raised to %u MHz at voltage level %u", mhz,
              voltageLevel_);
    }
  }
  power.coreClock = value;
}

uint32_t Engine::CoreClockMhz() {
  const Path saved = path_;
  path_ = Path::Peek;
  Sync();
  path_ = saved;
  return PllLocked(0) ? CoreClockMhzOf(s_.power.coreClock) : 0;
}

void Engine::MailboxCommand(uint32_t value) {
  PowerUnit& power = s_.power;
  if (power.mailboxBusy) {
    if (Checking()) Report(reg::kMailboxCommand, "mailbox command written while busy");
    return;
  }
  power.mailboxCommand = value;
  if ((value & reg::kMailboxBusy) == 0) return;
  power.mailboxBusy = true;
  power.mailboxDoneNs = Later(clock_->NowNs(), kMailboxNs, Arm(FaultKind::Mailbox, 0));
}

// Carries out a command that is due and writes its answer into the data registers.
void Engine::SyncMailbox() {
  PowerUnit& power = s_.power;
  if (!power.mailboxBusy || clock_->NowNs() < power.mailboxDoneNs) {
    return;
  }
  power.mailboxBusy = false;
  const uint32_t command = power.mailboxCommand & reg::kMailboxCommandMask;
  uint32_t& data0 = power.mailboxData[0];
  if (command == reg::kMailboxReadLatency) {
    data0 = config_.memoryLatency[data0 == 0 ? 0 : 1];
    power.mailboxData[1] = 0;
  } else if (command == reg::kMailboxClockChange) {
    if (!power.clockChangeGranted && data0 == reg::kClockChangeRequest) {
      ++power.clockChangeAsks;
      data0 = 0;
      if (power.clockChangeAsks >= config_.clockChangeGrantAfter) {
        power.clockChangeAsks = 0;
        power.clockChangeGranted = true;
        voltageLevel_ = 3;
        data0 = reg::kClockChangeReady;
      }
    } else {
      const uint32_t level = data0 & 3;
      const uint32_t mhz = CoreClockMhzOf(power.coreClock);
      if (level < LevelFor(mhz)) {
        Reportf(reg::kMailboxData0, "voltage level %u set for a %u MHz core clock", level, mhz);
      }
      voltageLevel_ = level;
      power.clockChangeGranted = false;
      data0 = 0;
    }
  } else {
    Reportf(reg::kMailboxCommand, "mailbox command %u, which the power controller does not know",
            command);
  }
  power.mailboxCommand &= ~reg::kMailboxBusy;
}

}  // namespace vhw
