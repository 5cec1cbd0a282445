// The core display clock: its bring-up on display PLL 0, changes negotiated with the power
// controller, and the boot and current values the mode sets work with.
#include "hw/core_display_clock.h"

#include "clock_state.h"
#include "firmware_services.h"
#include "hw/engine_power.h"
#include "hw/platform_identification.h"
#include "hw/register_access.h"
#include "hw/registers/core_clock.h"
#include "hw/registers/plls.h"
#include "hw/registers/power.h"
#include "hw/registers/scratch.h"

namespace {

// PLL 1 (the engine's display PLL 0) feeds the core clock.
constexpr UINT32 kCorePll = 1;
constexpr UINT32 kCorePllEnable = kPllRegisters[kCorePll - 1].Enable;
constexpr UINT32 kCorePllLocked = PllLockBit(kCorePll);
constexpr UINT32 kPllSettleUs = 5000;
constexpr UINT32 kPllLockPolls = 50;
constexpr UINT32 kPllLockPollUs = 100;

// The clock the PLL comes up on before the boot frequency is restored: 338 MHz, select 2.
constexpr UINT32 kBringUpClockBits = (2u << kCoreClockSelectShift) | 673;

// The mailbox's clock-change handshake.
constexpr UINT32 kClockChangeBudgetUs = 150;
constexpr UINT32 kClockChangeRetryUs = 10;
constexpr UINT32 kClockLevelTimeoutUs = 100;
constexpr UINT32 kClockSwitchSettleUs = 10;

// The pixel clock must stay below 99 % of the core clock: MHz * 990 > kHz.
constexpr UINT32 kPixelClockKhzPerCoreMhz = 990;

struct CoreClockCode {
  UINT32 Code;
  UINT32 Megahertz;
};
constexpr CoreClockCode kCoreClockCodes[] = {{673, 338}, {898, 450}, {1078, 540}, {1348, 675}};

struct CoreClockSetting {
  UINT32 Megahertz;
  UINT32 Code;
  UINT32 Select;
  UINT32 Level;
};
constexpr CoreClockSetting kCoreClockSettings[] = {
    {309, 615, 2, 0},  {338, 673, 2, 0},  {432, 862, 0, 1},  {450, 898, 0, 1},
    {540, 1078, 1, 2}, {618, 1232, 3, 3}, {675, 1348, 3, 3},
};

const CoreClockSetting* FindSetting(UINT32 megahertz) {
  for (const CoreClockSetting& setting : kCoreClockSettings) {
    if (setting.Megahertz == megahertz) return &setting;
  }
  return nullptr;
}

// Asks the power controller until it reports ready for a clock change; one budget for all tries.
bool WaitClockChangeReady() {
  UINT32 budget = kClockChangeBudgetUs;
  for (;;) {
    UINT32 data0 = kClockChangePrepare;
    UINT32 data1 = 0;
    if (!PowerControllerRequest(kMailboxClockChange, &data0, &data1, &budget)) return false;
    if ((data0 & kClockChangeReady) != 0) return true;
    Stall(kClockChangeRetryUs);
    budget = budget > kClockChangeRetryUs ? budget - kClockChangeRetryUs : 0;
    if (budget == 0) return false;
  }
}

bool SendClockLevel(UINT32 level) {
  UINT32 data0 = level;
  UINT32 data1 = 0;
  UINT32 timeout = kClockLevelTimeoutUs;
  return PowerControllerRequest(kMailboxClockChange, &data0, &data1, &timeout);
}

// The smallest listed core clock that keeps the pixel clock under 99 %; 0 when none does.
UINT32 CoreClockForPixelClock(UINT32 pixelClockKhz) {
  for (const CoreClockCode& entry : kCoreClockCodes) {
    if (static_cast<UINT64>(entry.Megahertz) * kPixelClockKhzPerCoreMhz > pixelClockKhz) {
      return entry.Megahertz;
    }
  }
  return 0;
}

EFI_STATUS SwitchTo(UINT32 megahertz) {
  if (megahertz == gClocks.CurrentCoreClockMhz) return EFI_SUCCESS;
  return EFI_ERROR(SetCoreDisplayClock(megahertz)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

UINT32 CoreClockMhzForCode(UINT32 code) {
  for (const CoreClockCode& entry : kCoreClockCodes) {
    if (entry.Code == code) return entry.Megahertz;
  }
  return 0;
}

EFI_STATUS InitializeDisplayClock() {
  const UINT32 boot = MmioRead32(kCoreClockControl);
  MmioAndThenOr32(kBootClockScratch, ~kCoreClockCodeMask, boot);
  const UINT32 target = CoreClockMhzForCode(boot & kCoreClockCodeMask);
  if (target == 0) return EFI_UNSUPPORTED;

  MmioAndThenOr32(kCoreClockControl, kCoreClockFieldsMask, kBringUpClockBits);
  // A start on an engine that an earlier start brought up (its outputs since turned off) finds
  // display PLL 0 still running, perhaps at the panel's link rate: it is switched off before
  // its control field changes, as the hardware requires, and locks again below.
  if ((MmioRead32(kCorePllEnable) & kPllEnableBit) != 0) MmioAnd32(kCorePllEnable, ~kPllEnableBit);
  MmioAndThenOr32(kPllControl, ~kPll1LinkFieldMask, kPll1BootField);
  MmioRead32(kPllControl);
  MmioOr32(kCorePllEnable, kPllEnableBit);
  Stall(kPllSettleUs);
  for (UINT32 i = 0; i < kPllLockPolls; i++) {
    Stall(kPllLockPollUs);
    if ((MmioRead32(kPllStatus) & kCorePllLocked) != 0) {
      SetCoreDisplayClock(target);  // the engine runs at the bring-up clock if this fails
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SetCoreDisplayClock(UINT32 megahertz) {
  // Only the listed frequencies have a code; anything else is refused before any access.
  const CoreClockSetting* setting = FindSetting(megahertz);
  if (setting == nullptr) return EFI_INVALID_PARAMETER;
  // The core clock runs from display PLL 0: while that PLL is not locked (the panel's link
  // reprogrammed it and it did not lock again) the clock is left as it is.
  if ((MmioRead32(kPllStatus) & kCorePllLocked) == 0) return EFI_DEVICE_ERROR;
  if (!WaitClockChangeReady()) return EFI_DEVICE_ERROR;
  MmioAndThenOr32(kCoreClockControl, kCoreClockFieldsMask,
                  (setting->Select << kCoreClockSelectShift) | setting->Code);
  Stall(kClockSwitchSettleUs);
  if (!SendClockLevel(setting->Level)) return EFI_DEVICE_ERROR;
  gClocks.CurrentCoreClockMhz = megahertz;
  return EFI_SUCCESS;
}

EFI_STATUS AdjustCoreDisplayClock(bool raise, const UINT32* pixelClockKhz) {
  if (!raise) {
    // A boot clock outside the table (0) gives nothing to return to; the clock stays.
    if (gClocks.BootCoreClockMhz == 0) return EFI_SUCCESS;
    return SwitchTo(gClocks.BootCoreClockMhz);
  }
  if (pixelClockKhz == nullptr) return EFI_INVALID_PARAMETER;
  // A pixel clock beyond every core clock cannot be shown reliably; the clock stays as it is.
  const UINT32 target = CoreClockForPixelClock(*pixelClockKhz);
  if (target == 0) return EFI_UNSUPPORTED;
  return SwitchTo(target);
}

void ReadDisplayClockState() {
  const UINT32 current = CoreClockMhzForCode(MmioRead32(kCoreClockControl) & kCoreClockCodeMask);
  const bool lit = DisplayLitByEarlierStage();
  gClocks.BootCoreClockMhz =
      lit ? CoreClockMhzForCode(MmioRead32(kBootClockScratch) & kCoreClockCodeMask) : current;
  gClocks.CurrentCoreClockMhz = current;
}
