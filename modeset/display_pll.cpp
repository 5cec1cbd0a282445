// Display PLLs 1 to 4: link-rate programming for DisplayPort and eDP, the wide-range oscillator
// and divider search for HDMI and DVI, port clock routing and gating, and release.
#include "modeset/display_pll.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/register_access.h"
#include "hw/registers/fuses.h"
#include "hw/registers/plls.h"

namespace {

// Gives a display output its port clock: it sets up one of four PLLs, points the port at it and
// later gates or releases it. The PLL index comes from the output's resources, so those must be
// assigned first. ProgramPll writes the shared control register, enables the PLL and waits for
// lock, while RoutePllToPort selects the same PLL for the port. DisplayPort and eDP use a
// link-rate code; HDMI and DVI derive oscillator and divider values from the pixel clock. No
// reservation is kept in software: PllIsFree judges by the fuses and the hardware enable bit.
constexpr UINT32 kLockSettleUs = 3000;
constexpr UINT32 kLockPolls = 30;
constexpr UINT32 kLockPollUs = 100;

const PllRegisters* PllOf(UINT32 pll) {
  return pll >= 1 && pll <= kPllCount ? &kPllRegisters[pll - 1] : nullptr;
}

// HDMI/DVI divider search.
constexpr UINT64 kCentralFrequenciesHz[] = {8400000000ull, 9000000000ull, 9600000000ull};
// Parallel to kCentralFrequenciesHz by index (8.4 GHz is 3, 9.0 GHz is 1, 9.6 GHz is 0), so the
// two tables must change together.
constexpr UINT32 kCentralFrequencyCodes[] = {3, 1, 0};
constexpr UINT32 kEvenDividers[] = {4,  6,  8,  10, 12, 14, 16, 18, 20, 24, 28, 30,
                                    32, 36, 40, 42, 44, 48, 52, 54, 56, 60, 64, 66,
                                    68, 70, 72, 76, 78, 80, 84, 88, 90, 92, 96, 98};
constexpr UINT32 kOddDividers[] = {3, 5, 7, 9, 15, 21, 35};
// Equal to the looser of the two limits, so the first qualifying candidate replaces it.
constexpr UINT64 kStartDeviation = 600;
constexpr UINT64 kMaxPositiveDeviation = 100;  // under +1 %
constexpr UINT64 kMaxNegativeDeviation = 600;  // under -6 %
constexpr UINT64 kDcoReferenceHz = 24000000;

struct SearchResult {
  UINT32 Divider;
  UINT32 Centre;  // index into kCentralFrequenciesHz
};

// Deviation of a DCO frequency from a centre in 1/10000, or a value above every limit.
bool Qualifies(UINT64 dco, UINT64 centre, UINT64* deviation) {
  // The limits are lopsided and exclusive: against 9.0 GHz, 8.91 GHz is 100 below and passes,
  // while 9.09 GHz is 100 above and fails.
  if (dco > centre) {
    *deviation = (dco - centre) * 10000 / centre;
    return *deviation < kMaxPositiveDeviation;
  }
  *deviation = (centre - dco) * 10000 / centre;
  return *deviation < kMaxNegativeDeviation;
}

// Among equal deviations the later centre, then the later divider, wins.
template <UINTN N>
SearchResult SearchDividers(UINT64 afeHz, const UINT32 (&dividers)[N]) {
  // A divider of 0 survives only if no candidate qualifies, and the caller tests for that.
  SearchResult best = {0, 0};
  UINT64 bestDeviation = kStartDeviation;
  for (UINT32 c = 0; c < CountOf(kCentralFrequenciesHz); c++) {
    for (UINT32 d : dividers) {
      UINT64 deviation = 0;
      if (Qualifies(d * afeHz, kCentralFrequenciesHz[c], &deviation) &&
          deviation <= bestDeviation) {
        bestDeviation = deviation;
        best = {d, c};
      }
    }
  }
  return best;
}

// Factors the divider so that P * Q * K equals it; Q exceeds 1 only together with K = 2. The odd
// table has to cover each entry of kOddDividers, because the code after it assumes an even value.
void SplitDivider(UINT32 d, HdmiDividers* out) {
  struct Odd {
    UINT32 D, P, Q, K;
  };
  constexpr Odd kOdd[] = {{3, 3, 1, 1},  {5, 5, 1, 1},  {7, 7, 1, 1}, {9, 3, 1, 3},
                          {15, 3, 1, 5}, {21, 7, 1, 3}, {35, 7, 1, 5}};
  for (const Odd& o : kOdd) {
    if (o.D == d) {
      *out = {d, o.P, o.Q, o.K, 0, 0, 0};
      return;
    }
  }
  // Examples: 10 becomes 2*1*5, 12 becomes 2*3*2, 18 becomes 3*3*2 and 70 becomes 7*5*2. The last
  // branch is exact only for multiples of 14, so a new even divider such as 22 would need its own
  // case.
  const UINT32 half = d / 2;
  if (half == 2 || half == 3 || half == 5) {
    *out = {d, 2, 1, half, 0, 0, 0};
  } else if (d % 4 == 0) {
    *out = {d, 2, d / 4, 2, 0, 0, 0};
  } else if (half % 3 == 0) {
    *out = {d, 3, d / 6, 2, 0, 0, 0};
  } else {
    *out = {d, 7, d / 14, 2, 0, 0, 0};
  }
}

UINT32 PCode(UINT32 p) {
  switch (p) {
    case 2:
      return 1;
    case 3:
      return 2;
    case 7:
      return 4;
    default:
      return 0;
  }
}

// K = 5 takes the default and is encoded as 0.
UINT32 KCode(UINT32 k) {
  switch (k) {
    case 2:
      return 1;
    case 3:
      return 2;
    case 1:
      return 3;
    default:
      return 0;
  }
}

UINT32 CentreCode(UINT64 centreHz) {
  for (UINT32 c = 0; c < CountOf(kCentralFrequenciesHz); c++) {
    if (kCentralFrequenciesHz[c] == centreHz) return kCentralFrequencyCodes[c];
  }
  return 0;
}

void ProgramHdmiConfiguration(const PllRegisters& pll, UINT32 pixelClockKhz) {
  const HdmiDividers div = ComputeHdmiDividers(pixelClockKhz);
  const UINT32 first =
      kPllConfigFrequencyValid | (div.DcoFraction << kPllConfigFractionShift) | div.DcoInteger;
  MmioAndThenOr32(pll.Config1, kPllConfigFirstKeptMask, first);
  // Reading the register back makes sure the write has reached the device before the next step.
  MmioRead32(pll.Config1);
  UINT32 second = (div.Q << kPllConfigQRatioShift) | (KCode(div.K) << kPllConfigKShift) |
                  (PCode(div.P) << kPllConfigPShift) | CentreCode(div.CentralFrequencyHz);
  UINT32 kept = kPllConfigSecondKeptMask;
  if (div.Q > 1) {
    second |= kPllConfigQUsed;
  } else {
    kept |= kPllConfigQUsed;  // Q = 1 leaves the bit as it was
  }
  MmioAndThenOr32(pll.Config2, kept, second);
  MmioRead32(pll.Config2);
}

bool SpreadSpectrumWanted(DisplayOutput* output) {
  if (output->Kind == OutputKindPort) {
    const UINT32 type = output->ConnectorType;
    return type != kConnectorHdmi && type != kConnectorDvi && PortConfigOf(output)->SscInUse != 0;
  }
  return output->Kind == OutputKindPanel && PanelConfigOf(output)->SscInUse != 0;
}

bool IsTmds(const DisplayOutput* output) {
  return output->ConnectorType == kConnectorHdmi || output->ConnectorType == kConnectorDvi;
}

void ProgramControlField(DisplayOutput* output, UINT32 pll, UINT32 code, UINT32 pixelClockKhz) {
  // PLL 1 is switched off before its rate changes, and ProgramPll turns it on again. This path
  // sets neither the spread nor the HDMI bit.
  if (pll == 1) {
    MmioAnd32(kPllRegisters[0].Enable, ~kPllEnableBit);
    MmioAndThenOr32(kPllControl, ~kPll1LinkFieldMask, (code << kPllFieldRateShift) | kPllFieldUse);
    return;
  }
  const UINT32 b = PllFieldShift(pll);
  UINT32 settings = kPllFieldUse << b;
  if (SpreadSpectrumWanted(output)) settings |= kPllFieldSpread << b;
  if (IsTmds(output)) {
    settings |= kPllFieldHdmi << b;
    // The rate bits are left alone here, since the HDMI frequency comes from the PLL's two
    // configuration registers.
    const UINT32 cleared = (kPllFieldUse | kPllFieldSpread | kPllFieldHdmi) << b;
    MmioAndThenOr32(kPllControl, ~cleared, settings);
    ProgramHdmiConfiguration(*PllOf(pll), pixelClockKhz);
  } else {
    settings |= code << (b + kPllFieldRateShift);
    MmioAndThenOr32(kPllControl, ~(kPllFieldMask << b), settings);
  }
}

// Allows about 6 ms in total: a fixed 3 ms settling time, then up to 30 polls 100 us apart.
bool WaitPllLock(UINT32 pll) {
  const UINT32 lockBit = PllLockBit(pll);
  Stall(kLockSettleUs);
  return WaitForRegister(kPllStatus, lockBit, lockBit, kLockPolls, kLockPollUs);
}

UINT32 PortOf(const DisplayOutput* output, bool* valid) {
  *valid = output->Port <= 4;
  return output->Port;
}

}  // namespace

UINT32 PllEnableRegister(UINT32 pll) {
  const PllRegisters* regs = PllOf(pll);
  return regs == nullptr ? 0 : regs->Enable;
}

bool PllIsFree(UINT32 enableRegister) {
  UINT32 fuseBit = 0;
  for (UINT32 i = 0; i < kPllCount; i++) {
    if (kPllRegisters[i].Enable == enableRegister) fuseBit = kPllFusedOffBit[i];
  }
  // An address that matches no PLL, including the 0 that PllEnableRegister returns for a bad
  // index, counts as not free.
  if (fuseBit == 0) return false;
  const UINT32 fuse = MmioRead32(kFuseStraps);
  // The fuse bits count only when the register marks itself valid; otherwise the enable bit alone
  // decides.
  if ((fuse & kFuseStrapsValid) != 0 && (fuse & fuseBit) != 0) return false;
  return (MmioRead32(enableRegister) & kPllEnableBit) == 0;
}

UINT32 LinkRateCodeForClock(UINT32 linkClockKhz) {
  for (const PllLinkRate& rate : kPllLinkRates) {
    if (rate.LinkClockKhz == linkClockKhz) return rate.Code;
  }
  return 0;
}

// For 148500 kHz the AFE clock is 742.5 MHz. Divider 12 gives 8.91 GHz, 1 % below the 9.0 GHz
// centre, and splits into 2*3*2. In units of 24 MHz that is 371.25, so DcoInteger is 371 and
// DcoFraction is 8192. A zero clock, or one no divider suits, returns all zeros.
HdmiDividers ComputeHdmiDividers(UINT32 pixelClockKhz) {
  HdmiDividers out = {};
  const UINT64 afeHz = static_cast<UINT64>(pixelClockKhz) * 5000;
  if (afeHz == 0) return out;
  SearchResult best = SearchDividers(afeHz, kEvenDividers);
  // Odd dividers are only a fallback: 594000 kHz finds no even match, but 3 gives 8.91 GHz.
  if (best.Divider == 0) best = SearchDividers(afeHz, kOddDividers);
  if (best.Divider == 0) return out;
  SplitDivider(best.Divider, &out);
  out.CentralFrequencyHz = kCentralFrequenciesHz[best.Centre];
  const UINT64 dco = best.Divider * afeHz;
  out.DcoInteger = static_cast<UINT32>(dco / kDcoReferenceHz);
  // The remainder is scaled to 1/32768 and stays below 32768; the 64-bit type keeps the shift from
  // overflowing.
  out.DcoFraction = static_cast<UINT32>(((dco % kDcoReferenceHz) << 15) / kDcoReferenceHz);
  return out;
}

// A PLL that does not lock is left enabled and reported; the port shut-down releases it.
EFI_STATUS ProgramPll(DisplayOutput* output, UINT32 pixelClockKhz, UINT32 linkClockKhz) {
  const UINT32 pll = ResourcesOf(output)->PllIndex;
  const PllRegisters* regs = PllOf(pll);
  if (regs == nullptr) return EFI_SUCCESS;
  ProgramControlField(output, pll, LinkRateCodeForClock(linkClockKhz), pixelClockKhz);
  // The settings must be in place before the enable bit is set, hence the read-back.
  MmioRead32(kPllControl);
  MmioOr32(regs->Enable, kPllEnableBit);
  return WaitPllLock(pll) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

void RoutePllToPort(DisplayOutput* output) {
  bool valid = false;
  const UINT32 p = PortOf(output, &valid);
  if (!valid) return;
  const UINT32 pll = ResourcesOf(output)->PllIndex;
  // The select field counts from 0, so PLL 3 is written as 2; an index outside 1 to 4 selects
  // source 0.
  const UINT32 select = pll >= 1 && pll <= 4 ? pll - 1 : 0;
  const UINT32 software = PortClockSoftwareBit(p);
  const UINT32 selectMask = kPortClockSelectMask << PortClockSelectShift(p);
  const UINT32 clockOff = PortClockOffBit(p);
  MmioAnd32(kPortClockRouting, ~(software | selectMask | clockOff));
  // The source is written together with the clock-off bit, and the last write lifts that bit once
  // the selection is in place.
  MmioOr32(kPortClockRouting, software | (select << PortClockSelectShift(p)) | clockOff);
  MmioAnd32(kPortClockRouting, ~clockOff);
}

// Leaves the source selection intact, so PllRoutedToPort still names the PLL while it runs.
void GatePortClock(DisplayOutput* output) {
  bool valid = false;
  const UINT32 p = PortOf(output, &valid);
  if (!valid) return;
  MmioOr32(kPortClockRouting, PortClockOffBit(p));
}

UINT32 PllRoutedToPort(UINT32 port) {
  const UINT32 source =
      (MmioRead32(kPortClockRouting) >> PortClockSelectShift(port)) & kPortClockSelectMask;
  const UINT32 pll = source + 1;
  return (MmioRead32(PllEnableRegister(pll)) & kPllEnableBit) != 0 ? pll : kPllNone;
}

// Needs the index still held in the output's resources, so it must run before
// ReleaseOutputResources overwrites it.
void ReleasePll(DisplayOutput* output) {
  const UINT32 pll = ResourcesOf(output)->PllIndex;
  if (pll < 2 || pll > 4) return;  // PLL 1 also feeds the core clock and stays on
  MmioAnd32(PllOf(pll)->Enable, ~kPllEnableBit);
}
