// Scripted behaviour of the engine-wide registers on a FakeHardware, with fault knobs: fuse
// ready bits, power wells whose state follows their request, the power request, display PLL 0
// locking once enabled, and the power controller mailbox. Just enough for the power-up and
// clock unit tests.
#pragma once

#include "sim/hw/register_map.h"
#include "tests/hw/fake_hardware.h"

namespace fakehw {

struct EngineFaults {
  bool fuseFirstWell = false;    // fuse status bit 27 (ready for the first well) never set
  bool fuseSecondSetup = false;  // bit 26 never set
  bool fuseSecondWell = false;   // bit 25 never set
  bool firstWell = false;        // the first well's two states never follow
  bool secondWell = false;       // the second well's state never follows
  bool portWells = false;        // port well states never follow
  bool powerRequest = false;     // the power request's state never follows
  bool pllLock = false;          // PLL 0 never locks
  bool mailboxBusy = false;      // the mailbox never finishes
  int clockChangeNotReady = 0;   // a clock-change request answers "not ready" this many times
};

struct EngineModel {
  EngineFaults faults;
  uint32_t latencyWord0 = 0x0A0B0C02;
  uint32_t latencyWord1 = 0x11223344;
  std::vector<uint32_t> clockLevels;  // levels sent with the clock-change command
  bool readyGiven = false;

  void Attach(FakeHardware& hw) {
    namespace reg = vhw::reg;
    hw.readHooks[reg::kFuseStatus] = [this](uint32_t) {
      uint32_t v = 0;
      if (!faults.fuseFirstWell) v |= reg::kFuseReadyFirstAlwaysOn;
      if (!faults.fuseSecondSetup) v |= reg::kFuseReadyFirstWell;
      if (!faults.fuseSecondWell) v |= reg::kFuseReadySecondWell;
      return v;
    };
    hw.writeHooks[reg::kPowerWellControl] = [this](uint32_t v) {
      v &= 0xAAAAAAAAu;  // requests are the odd bits; each state is the bit below
      uint32_t states = v >> 1;
      if (faults.firstWell) states &= ~(reg::kFirstWellA.state | reg::kFirstWellB.state);
      if (faults.secondWell) states &= ~reg::kSecondWell.state;
      if (faults.portWells) {
        for (const reg::WellBits& well : reg::kPortWells) states &= ~well.state;
      }
      return v | states;
    };
    hw.writeHooks[reg::kPowerRequest] = [this](uint32_t v) {
      const reg::WellBits bits = reg::kPowerRequestBits;
      return (v & bits.request) && !faults.powerRequest ? v | bits.state : v & ~bits.state;
    };
    hw.readHooks[reg::kPllStatus] = [this, &hw](uint32_t) {
      return (hw.Reg(reg::kPllEnable[0]) & reg::kPllEnableBit) && !faults.pllLock ? 1u : 0u;
    };
    hw.writeHooks[reg::kMailboxCommand] = [this, &hw](uint32_t v) {
      if (faults.mailboxBusy) return v;
      const uint32_t command = v & reg::kMailboxCommandMask;
      uint32_t& d0 = hw.regs[reg::kMailboxData0];
      if (command == reg::kMailboxReadLatency) d0 = d0 == 0 ? latencyWord0 : latencyWord1;
      // A clock change first asks for readiness; after a ready answer the next one is a level.
      if (command == reg::kMailboxClockChange && readyGiven) {
        clockLevels.push_back(d0);
        readyGiven = false;
      } else if (command == reg::kMailboxClockChange && d0 == reg::kClockChangeRequest) {
        readyGiven = faults.clockChangeNotReady <= 0;
        if (!readyGiven) faults.clockChangeNotReady--;
        d0 = readyGiven ? reg::kClockChangeReady : 0u;
      }
      return v & ~reg::kMailboxBusy;
    };
  }
};

}  // namespace fakehw
