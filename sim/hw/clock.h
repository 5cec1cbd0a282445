// The virtual clock shared by the fake firmware and the virtual display engine. Stall advances
// it by its argument; every register or configuration access advances it by a small fixed cost,
// so that loops that poll without a stall still see the hardware progress.
#pragma once

#include <stdint.h>

namespace vhw {

struct VirtualClock {
  uint64_t nowNs = 0;

  uint64_t NowNs() const { return nowNs; }
  uint64_t NowUs() const { return nowNs / 1000; }
  void AdvanceNs(uint64_t ns) { nowNs += ns; }
  void AdvanceUs(uint64_t us) { nowNs += us * 1000; }
};

}  // namespace vhw
