// Display PLLs and port clocks.
//
// A PLL locks a while after it is enabled, provided the display core is powered, it is not
// fused off, and its control field (and in HDMI mode its configuration words) name a frequency
// it can make: a DisplayPort link-rate code, or an oscillator within the band of its central
// frequency (-6 % to +1 %) with valid P, Q and K dividers. A port is clocked by the PLL its
// routing selects, once routing is set by software and the port's clock is not gated.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

// Nanoseconds from the enable write: 2 ms for PLL 0 and 1 ms for the others.
constexpr uint64_t kLockNs[reg::kPllCount] = {2000000, 1000000, 1000000, 1000000};

// Each PLL has its own group in the shared control register, six bits apart, so that of PLL 2
// starts at bit 12.
uint32_t Field(uint32_t control, uint32_t pll) {
  return (control >> (6 * pll)) & reg::kPllFieldMask;
}

// Gathers a port's scattered bits: bit 0 says routing is set, bits 1 and 2 hold the PLL number and
// bit 3 is the clock gate. For port 2 they come from register bits 6 to 8 and bit 17.
uint32_t RoutingBits(uint32_t routing, uint32_t port) {
  return ((routing >> (3 * port)) & 7) | (((routing >> (15 + port)) & 1) << 3);
}

}  // namespace

bool Engine::PllAccess(uint32_t offset, bool write, uint32_t* value) {
  PllBlock& block = s_.plls;
  for (uint32_t k = 0; k < reg::kPllCount; ++k) {
    if (offset != reg::kPllEnable[k]) continue;
    const bool on = (*value & reg::kPllEnableBit) != 0;
    // Only a change of the enable bit counts; writing it again while set does not restart the lock
    // time.
    if (write && on != block.pll[k].enabled) PllEnableChanged(k, on);
    *value = block.pll[k].enabled ? reg::kPllEnableBit : 0;
    return true;
  }
  if (offset >= reg::kPllConfigBase && offset < reg::kPllConfigEnd) {
    uint32_t& word = block.config[(offset - reg::kPllConfigBase) / 4];
    if (write && word != *value) {
      word = *value;
      // Each PLL from 1 up has two words, eight bytes in all, so offset 8 from the base belongs to
      // PLL 2.
      PllConfigChanged(1 + (offset - reg::kPllConfigBase) / 8, offset);
    }
    *value = word;
    return true;
  }
  switch (offset) {
    case reg::kPllControl:
      if (write && block.control != *value) {
        const uint32_t old = block.control;
        block.control = *value;
        for (uint32_t k = 0; k < reg::kPllCount; ++k) {
          // The PLLs share this register, so only those whose own field differs are treated as
          // changed.
          if (Field(old, k) != Field(*value, k)) PllConfigChanged(k, offset);
        }
      }
      *value = block.control;
      return true;
    case reg::kPllStatus: {
      uint32_t v = 0;
      for (uint32_t k = 0; k < reg::kPllCount; ++k) {
        // Lock flags sit eight bits apart, PLL 2's at bit 16. They are computed on each access and
        // writes are ignored.
        if (PllLocked(k)) v |= 1u << (8 * k);
      }
      *value = v;
      return true;
    }
    case reg::kPortClockRouting:
      if (write) {
        for (uint32_t p = 0; p < kPortCount && Checking(); ++p) {
          const uint32_t before = RoutingBits(block.routing, p);
          const uint32_t after = RoutingBits(*value, p);
          // Ports are judged one by one: rerouting a port whose buffer is off is normal setup and
          // is not reported.
          if (before == after || (s_.ports[p].buffer & reg::kBufferEnable) == 0) continue;
          Reportf(reg::kPortClockRouting,
                  (after & 8) && !(before & 8) ? "clock of port %u gated while its buffer is on"
                                               : "clock of port %u rerouted while its buffer is on",
                  p);
        }
        block.routing = *value;
      }
      *value = block.routing;
      return true;
    case reg::kBufferBoostLevels:
      if (write) block.boost = *value;
      *value = block.boost;
      return true;
    default:
      return false;
  }
}

void Engine::PllEnableChanged(uint32_t pll, bool on) {
  PllUnit& unit = s_.plls.pll[pll];
  unit.enabled = on;
  if (!on) {
    // Enabling again sets a new lock time, so a PLL that was switched off has to go through the
    // whole wait once more.
    unit.lockNs = kNever;
    if (!Checking() || pll == 0) return;  // PLL 0 may pause: the hardware allows it
    for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
      const int port = TranscoderPort(t);
      if (!s_.transcoders[t].running || port < 0) continue;
      const uint32_t routing = s_.plls.routing;
      // Takes the PLL number straight from the routing register: for port 2 it is bits 7 and 8.
      if (((routing >> (3 * port + 1)) & 3) == pll) {
        Reportf(reg::kPllEnable[pll], "PLL %u switched off under running transcoder %u", pll, t);
      }
    }
    return;
  }
  if (Checking()) {
    if ((config_.fuseStraps & reg::kFuseStrapsValid) &&
        (config_.fuseStraps & reg::kPllFusedOff[pll])) {
      Reportf(reg::kPllEnable[pll], "PLL %u enabled though it is fused off", pll);
    }
    if (!CoreUp()) {
      Reportf(reg::kPllEnable[pll], "PLL %u enabled while the display core is powered down", pll);
    }
  }
  // The wait starts even if the PLL is fused off, unpowered or not yet configured. PllLocked tests
  // those conditions each time it is asked.
  unit.lockNs = Later(clock_->NowNs(), kLockNs[pll], Arm(FaultKind::PllLock, pll));
}

// Only reports. The new value is already stored and takes effect at once, since frequency and lock
// are worked out from the registers on each query.
void Engine::PllConfigChanged(uint32_t pll, uint32_t offset) {
  if (Checking() && s_.plls.pll[pll].enabled) {
    Reportf(offset, "configuration of PLL %u changed while it is enabled", pll);
  }
}

bool Engine::PllConfigured(uint32_t pll) {
  const uint32_t field = Field(s_.plls.control, pll);
  if ((field & reg::kPllFieldUse) == 0) return false;
  if ((field & reg::kPllFieldHdmi) == 0) {
    // A zero in the rate table marks a code that gives no link rate.
    return reg::kLinkRateKhz[(field >> reg::kPllFieldRateShift) & 7] != 0;
  }
  if (pll == 0) return false;  // display PLL 0 has no HDMI configuration words
  // The second of the PLL's two words; for PLL 3 the pair is words 4 and 5.
  const uint32_t cfg1 = s_.plls.config[2 * (pll - 1) + 1];
  const uint64_t central = reg::kCentralMhzByCode[cfg1 & reg::kCfg1CentralMask] * 1000;
  const uint32_t p = reg::kPByCode[(cfg1 >> reg::kCfg1PShift) & 7];
  // Q counts as 1 unless its flag is set; then the eight-bit ratio applies, and a ratio of 0 is
  // refused below.
  const uint32_t q = (cfg1 & reg::kCfg1QUsed) ? (cfg1 >> reg::kCfg1QRatioShift) & 0xFF : 1;
  const uint64_t dco = PllDcoKhz(pll);
  if (central == 0 || p == 0 || q == 0 || dco == 0) return false;
  // Scaling by 100 keeps the band test in integers. A central frequency of 9000000 kHz admits
  // 8460000 to 9090000 kHz, ends included.
  return dco * 100 >= central * 94 && dco * 100 <= central * 101;
}

// The multiplier is an integer plus a fraction in units of 1/32768. With a 24000 kHz reference,
// integer 337 and fraction 16384 it gives 8088000 + 12000 = 8100000 kHz. Zero means the PLL has no
// valid setting.
uint64_t Engine::PllDcoKhz(uint32_t pll) {
  if (pll == 0) return 0;
  const uint32_t cfg0 = s_.plls.config[2 * (pll - 1)];
  if ((cfg0 & reg::kCfg0FrequencyValid) == 0) return 0;
  const uint64_t integer = cfg0 & reg::kCfg0IntegerMask;
  const uint64_t fraction = (cfg0 >> reg::kCfg0FractionShift) & 0x7FFF;
  return (integer * reg::kPllReferenceKhz) + ((fraction * reg::kPllReferenceKhz) >> 15);
}

uint32_t Engine::PllTmdsKhz(uint32_t pll) {
  const uint32_t field = Field(s_.plls.control, pll);
  // PllConfigured has to pass before the division below, as it rules out a zero P or Q.
  if (pll == 0 || (field & reg::kPllFieldHdmi) == 0 || !PllConfigured(pll)) return 0;
  const uint32_t cfg1 = s_.plls.config[2 * (pll - 1) + 1];
  const uint32_t p = reg::kPByCode[(cfg1 >> reg::kCfg1PShift) & 7];
  const uint32_t q = (cfg1 & reg::kCfg1QUsed) ? (cfg1 >> reg::kCfg1QRatioShift) & 0xFF : 1;
  const uint32_t k = reg::kKByCode[(cfg1 >> reg::kCfg1KShift) & 3];
  // Example: an oscillator at 8910000 kHz with P x Q x K = 12 gives 8910000 / 60 = 148500 kHz.
  return static_cast<uint32_t>(PllDcoKhz(pll) / (static_cast<uint64_t>(p) * q * k * 5));
}

// The counterpart of PllTmdsKhz: the HDMI bit decides which of the two can be nonzero, and callers
// use a zero to detect a PLL in the wrong mode.
uint32_t Engine::PllLinkKhz(uint32_t pll) {
  const uint32_t field = Field(s_.plls.control, pll);
  if ((field & reg::kPllFieldHdmi) != 0 || !PllConfigured(pll)) return 0;
  return reg::kLinkRateKhz[(field >> reg::kPllFieldRateShift) & 7];
}

// Lock is not stored but derived from the clock and the current registers, so it is lost as soon
// as power or a valid configuration goes.
bool Engine::PllLocked(uint32_t pll) {
  const PllUnit& unit = s_.plls.pll[pll];
  if (!unit.enabled || clock_->NowNs() < unit.lockNs) return false;
  if ((config_.fuseStraps & reg::kFuseStrapsValid) &&
      (config_.fuseStraps & reg::kPllFusedOff[pll])) {
    return false;
  }
  return CoreUp() && PllConfigured(pll);
}

int Engine::PortClockPll(uint32_t port) {
  const uint32_t bits = RoutingBits(s_.plls.routing, port);
  // Example: bits 0101 mean routing is set, PLL 2 is chosen and the clock is not gated. PLL 0 is a
  // valid result, so callers must test for a negative value.
  if ((bits & 1) == 0 || (bits & 8) != 0) return -1;
  const uint32_t pll = (bits >> 1) & 3;
  return PllLocked(pll) ? static_cast<int>(pll) : -1;
}

PllState Engine::Pll(uint32_t index) {
  const Path saved = path_;
  // The path is changed only for the sync and put back afterwards, so the caller's own setting
  // survives.
  path_ = Path::Peek;
  Sync();
  path_ = saved;
  PllState state = {};
  // An index out of range gives an all-zero state.
  if (index >= reg::kPllCount) return state;
  const uint32_t field = Field(s_.plls.control, index);
  state.enabled = s_.plls.pll[index].enabled;
  state.fusedOff = (config_.fuseStraps & reg::kFuseStrapsValid) &&
                   (config_.fuseStraps & reg::kPllFusedOff[index]);
  state.configured = PllConfigured(index);
  state.locked = PllLocked(index);
  state.hdmiMode = (field & reg::kPllFieldHdmi) != 0;
  state.spread = (field & reg::kPllFieldSpread) != 0;
  // The frequencies follow from the configuration alone and can be nonzero for a PLL that is
  // disabled or not yet locked.
  state.linkKhz = PllLinkKhz(index);
  state.tmdsPixelKhz = PllTmdsKhz(index);
  state.dcoKhz = PllDcoKhz(index);
  return state;
}

}  // namespace vhw
