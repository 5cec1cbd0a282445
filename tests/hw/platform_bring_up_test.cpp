// Platform identification, the page-table fill, the engine power-up, the core display clock,
// the mailbox and port power.
#include <gtest/gtest.h>

#include <memory>

#include "hw/core_display_clock.h"
#include "hw/engine_power.h"
#include "hw/platform_identification.h"
#include "hw/register_access.h"
#include "tests/hw/engine_model.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"

using fakehw::EngineModel;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// The fixture writes this base to graphics configuration offset 0x5C with bit 0 set, and the
// page-table entries are expected to start from it.
constexpr uint32_t kStolenBase = 0x7C000000;
// An absolute address, because stores64 is keyed by the full address of a store while hw->regs
// takes offsets from the register base.
constexpr uint32_t kPageTable = fakehw::kRegisterBase + regs::kPageTableBase;

// Each test starts from one healthy, unlit machine and changes only what its case is about. The
// code under test reads the fake configuration space and registers, and the engine model answers
// as the hardware would; tests then check gPlatformInfo, gClocks, the register contents and the
// access log. Table-driven tests that need a clean machine for every row call SetUp() again inside
// their loop.
class PlatformBringUp : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    gPlatformInfo.RegisterBase = 0;  // identification finds it
    // A new model drops the faults and recorded clock levels of the previous row when a test calls
    // SetUp() again, so faults have to be set after SetUp().
    engine = EngineModel{};
    engine.Attach(*hw);
    // A class 3 GPU on a kind 6 chipset, 64 MiB stolen, nothing lit, boot clock 450 MHz.
    hw->SetConfig32(G, 0x04, 0x00000006);
    // The low bits 0x4 mark a 64-bit memory BAR. They have to be masked off, since the test
    // expects RegisterBase to equal kRegisterBase exactly.
    hw->SetConfig32(G, 0x10, static_cast<uint32_t>(fakehw::kRegisterBase) | 0x4);
    hw->SetConfig32(G, 0x14, 0);
    // Together with the upper half at 0x1C this gives 0x1C000000C; without the four flag bits the
    // aperture is 0x1C0000000.
    hw->SetConfig32(G, 0x18, 0xC000000C);
    hw->SetConfig32(G, 0x1C, 0x1);
    hw->SetConfig16(G, 0x02, 0x2201);
    hw->config[G][0x08] = 0x02;
    hw->SetConfig16(G, 0x50, 0x0200);
    hw->SetConfig32(G, 0x5C, kStolenBase | 0x1);
    hw->SetConfig16(L, 0x02, 0x3600);
    hw->config[L][0x08] = 0x01;
    // The clock codes used in these tests fit twice the frequency minus two: 898 / 2 + 1 = 450
    // MHz, and 673 gives 337.5, reported as 338.
    hw->regs[regs::kCoreClockControl] = 898;
  }
  // Display PLL 0 enabled, so that it reports its lock: the core clock runs from it.
  void Pll0Running() { hw->regs[regs::kPllEnable[0]] = regs::kPllEnableBit; }
  // Static constants can be used without a capture, which lets the lambdas in the case tables
  // convert to plain function pointers.
  static constexpr int G = FakeHardware::kGraphics, L = FakeHardware::kLpc;
  EngineModel engine;
};

// Runs the whole start-up path on an unlit display, so identification, the table fill and the
// power-up each have to leave their result behind.
TEST_F(PlatformBringUp, FreshStartIdentifiesMapsStolenMemoryAndPowersUp) {
  ASSERT_EQ(InitializePlatform(), EFI_SUCCESS);
  EXPECT_EQ(gPlatformInfo.RegisterBase, fakehw::kRegisterBase);
  EXPECT_EQ(gPlatformInfo.ApertureBase, 0x1C0000000ull);
  EXPECT_EQ(gPlatformInfo.GpuClass, 3u);
  EXPECT_EQ(gPlatformInfo.GpuRevision, 2);
  EXPECT_EQ(gPlatformInfo.ChipsetKind, 6u);
  EXPECT_EQ(gPlatformInfo.ReferenceClockMhz, 24u);
  EXPECT_EQ(gPlatformInfo.StolenMemoryMb, 64u);
  EXPECT_EQ(gPlatformInfo.BufferTableSet, 1u);
  // Code 0x02: 16384 entries, the last at +0x1FFF8 pointing at the last stolen page.
  EXPECT_EQ(hw->store64Count, 16384u);
  // 16384 entries of 8 bytes fill 0x20000 bytes, and 16384 pages of 4 KiB are 64 MiB, so the last
  // page starts at 0x4000000 - 0x1000 = 0x3FFF000. Bit 0 is set in both entries checked.
  EXPECT_EQ(hw->stores64[kPageTable], kStolenBase | 1ull);
  EXPECT_EQ(hw->stores64[kPageTable + 0x1FFF8], (kStolenBase + 0x3FFF000ull) | 1);
  // Power-up ran: both wells, the power request, the plane-block ranges, the clock restored.
  EXPECT_EQ(hw->Reg(regs::kPowerWellControl) & 0xF0000003u, 0xF0000003u);
  // The two ranges must meet without overlapping: the first ends at 0x1BD and the second runs from
  // 0x1BE to 0x37B, which is 446 blocks each.
  EXPECT_EQ(hw->Reg(regs::kPlaneBufferSplit[0]), 0x01BD0000u);
  EXPECT_EQ(hw->Reg(regs::kPlaneBufferSplit[1]), 0x037B01BEu);
  EXPECT_EQ(hw->Reg(regs::kSouthControl1) & 0x1000u, 0x1000u);
  EXPECT_EQ(gClocks.BootCoreClockMhz, 450u);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 450u);
  // Compared with the model's own words, so this shows that the mailbox reply reached gClocks and
  // not merely that some value was stored.
  EXPECT_EQ(gClocks.MemoryLatencyWord0, engine.latencyWord0);
  EXPECT_EQ(gClocks.MemoryLatencyWord1, engine.latencyWord1);
}

// Each row breaks one thing on an otherwise healthy machine. Besides the status, the test requires
// that no register was touched, because identification has to fail before the register base is
// used.
TEST_F(PlatformBringUp, IdentificationFailuresAreDeviceErrors) {
  struct Case {
    const char* name;
    void (*breakIt)(FakeHardware&);
  };
  // Command value 0x5 leaves bit 1, memory decoding, clear where the fixture's 0x6 has it set. A
  // BAR of 0x4 holds only type bits, so its address is zero once they are masked.
  const Case cases[] = {
      {"memory decode off", [](FakeHardware& h) { h.SetConfig32(G, 0x04, 0x5); }},
      {"BAR 0 all ones",
       [](FakeHardware& h) {
         h.SetConfig32(G, 0x10, 0xFFFFFFFF);
         h.SetConfig32(G, 0x14, 0xFFFFFFFF);
       }},
      {"BAR 0 zero", [](FakeHardware& h) { h.SetConfig32(G, 0x10, 0x4); }},
      {"unknown graphics ID", [](FakeHardware& h) { h.SetConfig16(G, 0x02, 0x1234); }},
      {"unknown chipset ID", [](FakeHardware& h) { h.SetConfig16(L, 0x02, 0x3700); }},
  };
  for (const Case& c : cases) {
    // Undoes the previous row's damage; without it the faults would pile up and a later row could
    // fail for an earlier row's reason.
    SetUp();
    c.breakIt(*hw);
    EXPECT_EQ(InitializePlatform(), EFI_DEVICE_ERROR) << c.name;
    EXPECT_EQ(hw->Count(Op::MmioRead) + hw->Count(Op::MmioWrite), 0u) << c.name;
  }
}

// Calls the two identification steps directly. No new SetUp() is needed between rows because each
// row overwrites both device IDs. Of the kinds listed, only kind 2 expects a 125 MHz reference
// clock.
TEST_F(PlatformBringUp, GpuClassesAndChipsetKindsFromTheIdentityTable) {
  struct Case {
    uint16_t gpu;
    uint32_t gpuClass;
    uint16_t lpc;
    uint32_t kind;
    uint32_t referenceMhz;
  };
  const Case cases[] = {
      {0x2100, 2, 0x3100, 1, 24}, {0x2116, 2, 0x3225, 2, 125}, {0x220B, 3, 0x3308, 3, 24},
      {0x2300, 4, 0x3400, 4, 24}, {0x2304, 4, 0x3510, 5, 24},  {0x2200, 3, 0x3618, 6, 24},
  };
  for (const Case& c : cases) {
    hw->SetConfig16(G, 0x02, c.gpu);
    hw->SetConfig16(L, 0x02, c.lpc);
    ASSERT_EQ(IdentifyGpu(), EFI_SUCCESS);
    ASSERT_EQ(IdentifyChipset(), EFI_SUCCESS);
    EXPECT_EQ(gPlatformInfo.GpuClass, c.gpuClass);
    EXPECT_EQ(gPlatformInfo.ChipsetKind, c.kind);
    EXPECT_EQ(gPlatformInfo.ReferenceClockMhz, c.referenceMhz);
  }
}

TEST_F(PlatformBringUp, StolenSizeCodes) {
  struct Case {
    uint8_t code;
    bool known;
    uint32_t mb;
  };
  // Codes up to 0x40 count units of 32 MiB, so 0x10 gives 16 * 32 = 512. Codes from 0xF0 count
  // units of 4 MiB starting at one: 0xFE gives (14 + 1) * 4 = 60. The gaps, such as 0x11, and 0xFF
  // are rejected.
  const Case cases[] = {{0x00, true, 0},    {0x01, true, 32},   {0x10, true, 512},
                        {0x20, true, 1024}, {0x40, true, 2048}, {0xF0, true, 4},
                        {0xFE, true, 60},   {0x11, false, 0},   {0xFF, false, 0}};
  for (const Case& c : cases) {
    // Starts at zero, so a rejected code must not leave a size behind.
    UINT32 mb = 0;
    EXPECT_EQ(StolenMemorySizeMb(c.code, &mb), c.known) << int(c.code);
    EXPECT_EQ(mb, c.mb) << int(c.code);
  }
}

TEST_F(PlatformBringUp, UnknownStolenCodeOnFreshStartMapsNothing) {
  // The size code is the upper byte of this word, here 0x11, which has no size. Start-up still
  // succeeds, with zero stolen memory and no page-table stores.
  hw->SetConfig16(G, 0x50, 0x1100);
  ASSERT_EQ(InitializePlatform(), EFI_SUCCESS);
  EXPECT_EQ(gPlatformInfo.StolenMemoryMb, 0u);
  EXPECT_EQ(hw->store64Count, 0u);
}

// When the display is already lit, start-up must only read the clock state, since refilling the
// table or restarting the PLL would disturb the running picture.
TEST_F(PlatformBringUp, LitDisplayIsNeitherMappedNorPoweredUp) {
  hw->regs[regs::kDisplayScratch] = 0x000008;
  // The boot clock comes from the scratch register and the current clock from the control
  // register. Different codes, 540 MHz and 338 MHz, reveal a mix-up of the two.
  hw->regs[regs::kClockScratch] = 1078;
  hw->regs[regs::kCoreClockControl] = 673;
  ASSERT_EQ(InitializePlatform(), EFI_SUCCESS);
  EXPECT_EQ(hw->store64Count, 0u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPowerWellControl), 0u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPllEnable[0]), 0u);
  EXPECT_EQ(gClocks.BootCoreClockMhz, 540u);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 338u);
}

TEST_F(PlatformBringUp, BufferTableSetOfClass4FollowsStrap) {
  struct Case {
    uint32_t strap;
    uint32_t previous;
    uint32_t expected;
  };
  // Straps 0 and 1 start from the opposite value, so the set must really be written. Straps 2 and
  // 3 are expected to keep the value that was there before.
  const Case cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {3, 0, 0}};
  for (const Case& c : cases) {
    SetUp();
    hw->SetConfig16(G, 0x02, 0x2302);
    hw->regs[regs::kBufferSetScratch] = c.strap;
    gPlatformInfo.BufferTableSet = c.previous;
    ASSERT_EQ(InitializePlatform(), EFI_SUCCESS);
    EXPECT_EQ(gPlatformInfo.BufferTableSet, c.expected) << c.strap;
  }
}

// ---- engine power-up ----

TEST_F(PlatformBringUp, PowerUpAtEachBootClockCode) {
  struct Case {
    uint32_t code;
    EFI_STATUS status;
    uint32_t mhz;
    int level;  // mailbox level after lock, -1 when none is sent
  };
  // Codes and levels from the core clock table and the frequency table.
  const Case cases[] = {
      {673, EFI_SUCCESS, 338, 0},  {898, EFI_SUCCESS, 450, 1},      {1078, EFI_SUCCESS, 540, 2},
      {1348, EFI_SUCCESS, 675, 3}, {0x123, EFI_UNSUPPORTED, 0, -1},
  };
  for (const Case& c : cases) {
    SetUp();
    // Identification is skipped here and SetUp() cleared the base, so the register helpers need it
    // set by hand.
    gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
    // The extra bit lies in the select field, bits 27:26, outside the 11-bit code. It must not
    // leak into the saved value.
    hw->regs[regs::kCoreClockControl] = 0x04000000 | c.code;
    EXPECT_EQ(InitializeDisplayEngine(), c.status) << c.code;
    EXPECT_EQ(hw->Reg(regs::kClockScratch) & 0x7FF, c.code);
    if (c.level < 0) {
      EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPllEnable[0]), 0u) << "PLL untouched";
      continue;
    }
    // The clock is forced to 338 MHz while the PLL comes up, then set to the boot value.
    const std::vector<uint32_t> writes = hw->Writes(regs::kCoreClockControl);
    ASSERT_GE(writes.size(), 1u);
    // Select 2 with code 0x2A1, which is 673 or 338 MHz. Only the first write is checked here; the
    // later ones bring back the boot clock.
    EXPECT_EQ(writes.front() & 0x0C0007FF, 0x080002A1u);
    EXPECT_EQ(hw->Reg(regs::kPllControl) & 0xF, 5u);
    // Exactly one level request may be sent, so the temporary 338 MHz setting must not produce one
    // of its own.
    ASSERT_EQ(engine.clockLevels.size(), 1u) << c.code;
    EXPECT_EQ(engine.clockLevels[0], uint32_t(c.level));
    EXPECT_EQ(gClocks.CurrentCoreClockMhz, c.mhz);
    ReadDisplayClockState();
    EXPECT_EQ(gClocks.BootCoreClockMhz, c.mhz);
  }
}

// Makes one wait at a time run out. The second plane-block register serves as a marker of how far
// the sequence got: a failed well, fuse or PLL stops before it, a failed power request does not.
TEST_F(PlatformBringUp, PowerUpTimeoutsAndTheirResults) {
  struct Case {
    const char* name;
    void (*fault)(fakehw::EngineFaults&);
    EFI_STATUS status;
    bool planeBlocksWritten;
  };
  const Case cases[] = {
      {"fuse bit 27", [](fakehw::EngineFaults& f) { f.fuseFirstWell = true; }, EFI_DEVICE_ERROR,
       false},
      {"first well", [](fakehw::EngineFaults& f) { f.firstWell = true; }, EFI_DEVICE_ERROR, false},
      {"fuse bit 26", [](fakehw::EngineFaults& f) { f.fuseSecondSetup = true; }, EFI_DEVICE_ERROR,
       false},
      {"second well", [](fakehw::EngineFaults& f) { f.secondWell = true; }, EFI_DEVICE_ERROR,
       false},
      {"fuse bit 25", [](fakehw::EngineFaults& f) { f.fuseSecondWell = true; }, EFI_DEVICE_ERROR,
       false},
      {"PLL lock", [](fakehw::EngineFaults& f) { f.pllLock = true; }, EFI_DEVICE_ERROR, false},
      // The power request only marks the result; the sequence finishes.
      {"power request", [](fakehw::EngineFaults& f) { f.powerRequest = true; }, EFI_DEVICE_ERROR,
       true},
  };
  for (const Case& c : cases) {
    SetUp();
    gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
    gPlatformInfo.ChipsetRevision = 0;
    // Bit 0 set means hidden, and at chipset revision 0 the sequence may clear it for a while.
    // Every exit, including the early error returns, has to set it again.
    hw->config[FakeHardware::kSideband][0xE1] = 0x01;
    c.fault(engine.faults);
    EXPECT_EQ(InitializeDisplayEngine(), c.status) << c.name;
    EXPECT_EQ(hw->Reg(regs::kPlaneBufferSplit[1]) == 0x037B01BEu, c.planeBlocksWritten) << c.name;
    EXPECT_EQ(hw->config[FakeHardware::kSideband][0xE1], 0x01) << c.name << ": bridge hidden";
  }
}

// Fixes the worst-case wait: 5000 us to settle plus 50 polls of 100 us make 10000 us, with one
// status read per poll.
TEST_F(PlatformBringUp, PllThatNeverLocksFailsAfterSettleAndFiftyPolls) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  engine.faults.pllLock = true;
  EXPECT_EQ(InitializeDisplayClock(), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->StalledUs(), 5000u + 50 * 100u);
  EXPECT_EQ(hw->Count(Op::MmioRead, regs::kPllStatus), 50u);
}

// ---- core clock changes ----

TEST_F(PlatformBringUp, RaiseChoosesSmallestCoreClockAbove99PercentOfPixelClock) {
  struct Case {
    uint32_t pixelKhz;
    uint32_t mhz;
  };
  // 338 * 990 = 334620 and 540 * 990 = 534600: the pixel clock must be strictly below.
  const Case cases[] = {{334619, 338}, {334620, 450}, {534599, 540}, {534600, 675}};
  for (const Case& c : cases) {
    SetUp();
    Pll0Running();
    gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
    // 309 matches none of the clocks in the table, so every row needs a real change, including the
    // one that ends at 338.
    gClocks.CurrentCoreClockMhz = 309;
    EXPECT_EQ(AdjustCoreDisplayClock(true, &c.pixelKhz), EFI_SUCCESS);
    EXPECT_EQ(gClocks.CurrentCoreClockMhz, c.mhz) << c.pixelKhz;
  }
}

TEST_F(PlatformBringUp, AdjustLeavesMatchingClockAloneAndReturnsToBoot) {
  Pll0Running();
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  gClocks.BootCoreClockMhz = 450;
  gClocks.CurrentCoreClockMhz = 540;
  // 500000 lies above 450 * 990 = 445500 and below 540 * 990 = 534600, so the wanted clock is the
  // current 540 and no mailbox request may be sent.
  const UINT32 pixel = 500000;
  EXPECT_EQ(AdjustCoreDisplayClock(true, &pixel), EFI_SUCCESS);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kMailboxCommand), 0u);
  // Going back to the boot clock needs no pixel clock, hence the null pointer.
  EXPECT_EQ(AdjustCoreDisplayClock(false, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 450u);
  EXPECT_EQ(hw->Reg(regs::kCoreClockControl) & 0x0C0007FF, 898u);  // select 0, code 898
}

TEST_F(PlatformBringUp, RaiseBeyondEveryCoreClockLeavesTheClock) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  gClocks.CurrentCoreClockMhz = 450;
  // 668250 equals the limit of the highest clock and the comparison is strict, so no clock fits.
  // The empty log shows that this is decided before any hardware access.
  const UINT32 pixel = 675 * 990;
  EXPECT_EQ(AdjustCoreDisplayClock(true, &pixel), EFI_UNSUPPORTED);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 450u);
  EXPECT_TRUE(hw->log.empty());
}

// The steps build on each other: the clock stays at 338 through two failures, moves to 540 once,
// and must still be 540 after the last two failures.
TEST_F(PlatformBringUp, ClockChangeFailuresKeepCurrentClock) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  gClocks.CurrentCoreClockMhz = 338;
  // Display PLL 0 not locked: nothing is asked of the power controller and the clock stays.
  EXPECT_EQ(SetCoreDisplayClock(540), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kMailboxCommand), 0u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kCoreClockControl), 0u);
  Pll0Running();
  // Not ready within the shared 150 us budget.
  engine.faults.clockChangeNotReady = 1000;
  EXPECT_EQ(SetCoreDisplayClock(540), EFI_DEVICE_ERROR);
  // The log has not been cleared, so this total also includes any stall of the first call.
  EXPECT_LE(hw->StalledUs(), 150u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kCoreClockControl), 0u);
  // Ready after two refusals: the change goes through.
  engine.faults.clockChangeNotReady = 2;
  EXPECT_EQ(SetCoreDisplayClock(540), EFI_SUCCESS);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 540u);
  // A mailbox that never answers, and a frequency without a code.
  engine.faults.mailboxBusy = true;
  EXPECT_EQ(SetCoreDisplayClock(675), EFI_DEVICE_ERROR);
  // A frequency without a code gets its own status even while the mailbox is still stuck.
  EXPECT_EQ(SetCoreDisplayClock(500), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 540u);
}

// ---- mailbox ----

TEST_F(PlatformBringUp, MailboxTimeoutIsRoundedUpToWholePolls) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  engine.faults.mailboxBusy = true;
  struct Case {
    uint32_t timeout;
    size_t polls;
  };
  const Case cases[] = {{95, 10}, {100, 10}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    hw->log.clear();
    // The previous row left the busy bit set, and a busy mailbox takes no new request, so it has
    // to be cleared first.
    hw->regs[regs::kMailboxCommand] = 0;  // idle when asked, then never finishes
    UINT32 d0 = 0, d1 = 0, t = c.timeout;
    EXPECT_FALSE(PowerControllerRequest(6, &d0, &d1, &t));
    EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kMailboxCommand), 1u) << "request written";
    // One look at the busy bit before the request, then the polls of the budget.
    EXPECT_EQ(hw->Count(Op::MmioRead, regs::kMailboxCommand), c.polls + 1) << c.timeout;
    EXPECT_EQ(hw->StalledUs(), 10 * c.polls) << c.timeout;
    EXPECT_EQ(t, 0u);
  }
}

// The first call leaves its request pending. The second must give up at once, without stalling,
// because writing new data would corrupt a request still in progress.
TEST_F(PlatformBringUp, MailboxStillBusyWithAnEarlierRequestTakesNoNewOne) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  engine.faults.mailboxBusy = true;
  UINT32 d0 = 0, d1 = 0, t = 100;
  EXPECT_FALSE(PowerControllerRequest(6, &d0, &d1, &t)) << "the first request never finishes";
  hw->log.clear();
  d0 = 1;
  t = 100;
  EXPECT_FALSE(PowerControllerRequest(6, &d0, &d1, &t));
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kMailboxCommand), 0u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kMailboxData0), 0u)
      << "the earlier request's data stays";
  EXPECT_EQ(hw->StalledUs(), 0u);
}

TEST_F(PlatformBringUp, MemoryLatencyFailureLeavesZeros) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  // Nonzero values beforehand prove that the failure path clears both words instead of leaving old
  // ones in place.
  gClocks.MemoryLatencyWord0 = 7;
  gClocks.MemoryLatencyWord1 = 8;
  engine.faults.mailboxBusy = true;
  EXPECT_FALSE(ReadMemoryLatency());
  EXPECT_EQ(gClocks.MemoryLatencyWord0, 0u);
  EXPECT_EQ(gClocks.MemoryLatencyWord1, 0u);
}

// ---- port power ----

TEST_F(PlatformBringUp, PortPowerRequestAndStateBits) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  struct Case {
    uint32_t port;
    uint32_t request;
  };
  // Ports 0 to 3 use request bit 3 + 2 * port, and port 4 shares the well of port 0. The state bit
  // sits just below the request bit, so port 3 ends with 0x200 | 0x100 = 0x300.
  const Case cases[] = {{0, 1u << 3}, {1, 1u << 5}, {2, 1u << 7}, {3, 1u << 9}, {4, 1u << 3}};
  for (const Case& c : cases) {
    hw->regs[regs::kPowerWellControl] = 0;
    EXPECT_EQ(EnablePortPower(c.port), EFI_SUCCESS);
    EXPECT_EQ(hw->Reg(regs::kPowerWellControl), c.request | (c.request >> 1)) << c.port;
  }
  EXPECT_EQ(EnablePortPower(5), EFI_DEVICE_ERROR);
  engine.faults.portWells = true;
  hw->log.clear();
  // The loop's last row zeroed the register and powered only port 4, so port 2 is still off and
  // its state bit never appears. The wait gives up after 20 us.
  EXPECT_EQ(EnablePortPower(2), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->StalledUs(), 20u);
}

TEST_F(PlatformBringUp, SharedPortWellStaysOnWhileBothSlotsUseIt) {
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  struct Case {
    SlotPorts driven;
    bool wellStays;
  };
  // Ports 0 and 4 share one well, so turning off port 0 may clear its request only if the slots do
  // not drive both, in either order.
  const Case cases[] = {{{{4, 0}}, true},
                        {{{0, 4}}, true},
                        {{{0, 1}}, false},
                        {{{0, kNoSlotPort}}, false},
                        {{{kNoSlotPort, kNoSlotPort}}, false}};
  for (const Case& k : cases) {
    hw->regs[regs::kPowerWellControl] = 0x20C;
    DisablePortPower(0, k.driven);
    EXPECT_EQ((hw->Reg(regs::kPowerWellControl) & 0x8) != 0, k.wellStays);
  }
  const SlotPorts none = {{kNoSlotPort, kNoSlotPort}};
  // Request bits 3, 5, 7 and 9 are all set here; port 3 owns bit 9, 0x200. Port 7 does not exist
  // and must cause no access at all.
  hw->regs[regs::kPowerWellControl] = 0x2AC;
  DisablePortPower(3, none);
  EXPECT_EQ(hw->Reg(regs::kPowerWellControl) & 0x200, 0u);
  hw->log.clear();
  DisablePortPower(7, none);
  EXPECT_TRUE(hw->log.empty());
}

}  // namespace
