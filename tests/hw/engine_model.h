// Scripted behaviour of the engine-wide registers on a FakeHardware, with fault knobs: fuse
// ready bits, power wells whose state follows their request, the power request, display PLL 0
// locking once enabled, and the power controller mailbox. Just enough for the power-up and
// clock unit tests.
#pragma once

#include "tests/hw/fake_hardware.h"

namespace fakehw {

struct EngineFaults {
  bool fuseFirstWell = false;    // 0x42000 bit 27 never set
  bool fuseSecondSetup = false;  // bit 26 never set
  bool fuseSecondWell = false;   // bit 25 never set
  bool firstWell = false;        // 0x45400 bits 28/0 never follow
  bool secondWell = false;       // bit 30 never follows
  bool portWells = false;        // port well states never follow
  bool powerRequest = false;     // 0x45008 bit 30 never follows
  bool pllLock = false;          // PLL 0 never locks
  bool mailboxBusy = false;      // the mailbox never finishes
  int clockChangeNotReady = 0;   // command 7 with data 3 answers "not ready" this many times
};

struct EngineModel {
  EngineFaults faults;
  uint32_t latencyWord0 = 0x0A0B0C02;
  uint32_t latencyWord1 = 0x11223344;
  std::vector<uint32_t> clockLevels;  // levels sent with command 7
  bool readyGiven = false;

  void Attach(FakeHardware& hw) {
    hw.readHooks[0x42000] = [this](uint32_t) {
      uint32_t v = 0;
      if (!faults.fuseFirstWell) v |= 1u << 27;
      if (!faults.fuseSecondSetup) v |= 1u << 26;
      if (!faults.fuseSecondWell) v |= 1u << 25;
      return v;
    };
    hw.writeHooks[0x45400] = [this](uint32_t v) {
      v &= 0xAAAAAAAAu;  // requests are the odd bits; each state is the bit below
      uint32_t states = v >> 1;
      if (faults.firstWell) states &= ~((1u << 28) | 1u);
      if (faults.secondWell) states &= ~(1u << 30);
      if (faults.portWells) states &= ~0x154u;
      return v | states;
    };
    hw.writeHooks[0x45008] = [this](uint32_t v) {
      return (v & (1u << 31)) && !faults.powerRequest ? v | (1u << 30) : v & ~(1u << 30);
    };
    hw.readHooks[0x6C060] = [this, &hw](uint32_t) {
      return (hw.Reg(0x46010) & (1u << 31)) && !faults.pllLock ? 1u : 0u;
    };
    hw.writeHooks[0x138124] = [this, &hw](uint32_t v) {
      if (faults.mailboxBusy) return v;
      const uint32_t command = v & 0xFF;
      uint32_t& d0 = hw.regs[0x138128];
      if (command == 6) d0 = hw.Reg(0x138128) == 0 ? latencyWord0 : latencyWord1;
      // Command 7 with data 3 asks for readiness; after a ready answer the next one is a level.
      if (command == 7 && readyGiven) {
        clockLevels.push_back(d0);
        readyGiven = false;
      } else if (command == 7 && d0 == 3) {
        readyGiven = faults.clockChangeNotReady <= 0;
        if (!readyGiven) faults.clockChangeNotReady--;
        d0 = readyGiven ? 1u : 0u;
      }
      return v & ~(1u << 31);
    };
  }
};

}  // namespace fakehw
