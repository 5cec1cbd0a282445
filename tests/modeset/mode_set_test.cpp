// Mode-set orchestration against recorded registers: slots, resources, the display scratch
// register, the core clock step, the plane-only path, the frame-buffer clear and turning off.
// The outputs here have no connector sequence (connector type 0), so the slot logic is seen
// without any port programming and every full enable fails; Light() then marks the slots as
// good, as a successful enable would. The board scenarios light real displays.
#include "modeset/mode_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/hw/engine_model.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"

using fakehw::EngineModel;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

UINT8 gEdid[128];

struct TestOutput {
  DisplayOutput output{};
  PortConfig port{};
  PanelConfig panel{};

  static std::unique_ptr<TestOutput> Port(UINT32 portIndex, UINT64 handleSlot) {
    auto t = std::make_unique<TestOutput>();
    t->output.Kind = OutputKindPort;
    t->output.Port = portIndex;
    t->output.HandleSlot = handleSlot;
    t->output.Edid = gEdid;
    t->output.Config = &t->port;
    t->output.Timing = Timing(1920, 1080);
    return t;
  }
  static std::unique_ptr<TestOutput> Panel() {
    auto t = std::make_unique<TestOutput>();
    t->output.Kind = OutputKindPanel;
    t->output.Port = 0;
    t->output.Config = &t->panel;
    t->output.Timing = Timing(1920, 1080);
    return t;
  }
  static DisplayTiming Timing(UINT32 w, UINT32 h) {
    DisplayTiming t{};
    t.PixelClockKhz = 148500;
    t.HActive = w;
    t.HBlank = 280;
    t.VActive = h;
    t.VBlank = 45;
    return t;
  }
};

class ModeSet : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    engine = EngineModel{};
    engine.Attach(*hw);
    gPlatformInfo.StolenMemoryMb = 64;
    gClocks.BootCoreClockMhz = 450;
    gClocks.CurrentCoreClockMhz = 450;
    hw->regs[regs::kPllEnable[0]] = regs::kPllEnableBit;  // display PLL 0 runs the core clock
    frameBuffer.assign(16u << 20, 0xAA);
    gPlatformInfo.ApertureBase = reinterpret_cast<UINT64>(frameBuffer.data());
  }
  // Vertical blanks come at once on the pipes the test marks as running.
  void PipesRunning() {
    for (uint32_t p = 0; p < 3; p++)
      hw->readHooks[regs::PipeEventStatus(p)] = [](uint32_t) { return 1u; };
  }
  void Light(OutputGroup* group, const ModeRequest& request) {
    ApplyMode(group, &request);
    gModeSet.SlotFailed[0] = gModeSet.SlotFailed[1] = 0;
  }
  EngineModel engine;
  std::vector<UINT8> frameBuffer;
};

const ModeRequest k1080 = {1920, 1080, 60, 4};
const ModeRequest k768 = {1024, 768, 60, 4};

TEST_F(ModeSet, FullEnableAssignsSlotResourcesAndRecordsEvenAFailedOutput) {
  auto primary = TestOutput::Port(1, 2);
  auto secondary = TestOutput::Port(2, 1);
  OutputGroup group = {1, &primary->output, &secondary->output, nullptr, 0};
  // The driver's PLL 2 (the engine's PLL 1) in use: slot 0 gets the next in order, PLL 4.
  hw->regs[regs::kPllEnable[1]] = regs::kPllEnableBit;

  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_DEVICE_ERROR) << "no sequence for connector 0";
  EXPECT_EQ(gModeSet.ActiveOutput[0], &primary->output);
  EXPECT_EQ(gModeSet.ActiveOutput[1], &secondary->output);
  EXPECT_EQ(gModeSet.RequestedOutput[0], nullptr);
  const OutputResources& a = primary->port.Resources;
  const OutputResources& b = secondary->port.Resources;
  EXPECT_EQ((std::vector<UINT32>{a.PipeIndex, a.PlaneIndex, a.TranscoderIndex, a.PllIndex}),
            (std::vector<UINT32>{0, 0, 0, 4}));
  // PLL 4 is still free to the probe (nothing enabled it): the second slot also gets 4.
  EXPECT_EQ((std::vector<UINT32>{b.PipeIndex, b.PlaneIndex, b.TranscoderIndex, b.PllIndex}),
            (std::vector<UINT32>{1, 1, 1, 4}));
  // Handle slot 2 -> 0x20 on plane 0; handle slot 1 -> 0x40 on plane 1.
  EXPECT_EQ(hw->Reg(regs::kDisplayScratch), 0x20u | (0x40u << 8));
  EXPECT_EQ(gModeSet.ShownWidth, 1920u);
  EXPECT_EQ(gModeSet.ShownBitsPerPixel, 32);
  // Frame-buffer layout and watermarks were programmed on both planes before the failure.
  EXPECT_EQ(hw->Reg(regs::Plane(0, regs::kPlaneStride)), 120u);
  EXPECT_EQ(hw->Reg(regs::Plane(1, regs::kPlaneStride)), 120u);
  EXPECT_NE(gModeSet.PipeLineTime[0], 0u);
  EXPECT_NE(gModeSet.PlaneWatermark[1].Blocks, 0u);
}

TEST_F(ModeSet, PllChoiceFollowsOrderFusesAndPanelSpread) {
  struct Case {
    uint32_t enabled;  // PLL enable registers reading bit 31 set
    uint32_t fuse;
    bool panel;
    UINT8 ssc;
    UINT32 pll;
  };
  // The driver's PLLs 1 to 4 are the engine's 0 to 3; PLL 2 enabled, PLL 4 fused off, every
  // port PLL fused off.
  const uint32_t pll2 = regs::kPllEnable[1];
  const uint32_t pll4Off = regs::kPllFusedOff[3];
  const uint32_t portPllsOff = regs::kPllFusedOff[1] | regs::kPllFusedOff[2] | pll4Off;
  const uint32_t valid = regs::kFuseStrapsValid;
  const Case cases[] = {
      {0, 0, false, 0, 2},
      {pll2, 0, false, 0, 4},                // 4 before 3 even when 3 is free
      {pll2, pll4Off | valid, false, 0, 3},  // 4 fused off
      {0, portPllsOff, false, 0, 2},         // marks ignored without the valid bit
      {0, portPllsOff | valid, false, 0, 0},
      {0, 0, true, 0, 1},
      {pll2, 0, true, 1, 4},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.enabled != 0) hw->regs[c.enabled] = regs::kPllEnableBit;
    hw->regs[regs::kFuseStraps] = c.fuse;
    auto out = c.panel ? TestOutput::Panel() : TestOutput::Port(2, 0);
    out->panel.SscInUse = c.ssc;
    hw->log.clear();
    AssignOutputResources(&out->output, 1);
    EXPECT_EQ(ResourcesOf(&out->output)->PllIndex, c.pll);
    if (c.panel && c.ssc == 0) {
      EXPECT_TRUE(hw->log.empty()) << "no probing for PLL 1";
    }
  }
  auto portA = TestOutput::Port(0, 0);
  AssignOutputResources(&portA->output, 1);
  EXPECT_EQ(portA->port.Resources.TranscoderIndex, kTranscoderEdp);
  EXPECT_EQ(portA->port.Resources.PipeIndex, 1u);
}

TEST_F(ModeSet, SameSizeOnSameOutputsTouchesNothing) {
  auto out = TestOutput::Port(1, 0);
  OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
  Light(&group, k1080);
  hw->log.clear();
  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_SUCCESS) << "the core clock step's result";
  for (const fakehw::Access& a : hw->log) {
    EXPECT_FALSE(a.op == Op::MmioWrite) << std::hex << a.address;
  }
}

TEST_F(ModeSet, SizeChangeOnSameOutputUpdatesOnlyThePlane) {
  PipesRunning();
  auto out = TestOutput::Port(3, 0);
  OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
  Light(&group, k1080);
  const OutputResources before = out->port.Resources;
  hw->log.clear();
  hw->regs[regs::Scaler(0, regs::kScalerWindowPosition)] = 0x00100010;

  EXPECT_EQ(ApplyMode(&group, &k768), EFI_SUCCESS);
  EXPECT_EQ(hw->Count(Op::Stall), 2u) << "one vertical blank off, one on";
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerWindowPosition)), 0u) << "window position reset";
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerControl)) & 0x80000000u, 0x80000000u)
      << "scaler on for 1024 x 768";
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerWindowSize)), 0x07800438u);
  EXPECT_EQ(hw->Reg(regs::PipeSourceSize(0)), (1023u << 16) | 767u);
  EXPECT_EQ(hw->Reg(regs::Plane(0, regs::kPlaneSize)), (767u << 16) | 1023u);
  EXPECT_EQ(hw->Reg(regs::Plane(0, regs::kPlaneStride)), 64u);
  EXPECT_EQ(hw->Reg(regs::Plane(0, regs::kPlaneControl)) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(
      hw->Count(Op::MmioWrite, regs::kPllEnable[2]) + hw->Count(Op::MmioWrite, regs::kPllControl),
      0u)
      << "no PLL programming";
  EXPECT_EQ(out->port.Resources.PllIndex, before.PllIndex);

  // Back to the timing's own size: the scaler goes off.
  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerControl)), 0u);
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerWindowSize)), 0u);
}

TEST_F(ModeSet, NoRequestTurnsEverythingOffAndReturnsTheBootClock) {
  auto panel = TestOutput::Panel();
  panel->output.ConnectorType = kConnectorNone;
  panel->panel.CoreClockRaiseAllowed = 1;
  auto port = TestOutput::Port(1, 0);
  OutputGroup group = {1, &panel->output, &port->output, nullptr, 0};
  ApplyMode(&group, &k1080);
  gClocks.CurrentCoreClockMhz = 540;
  EXPECT_EQ(ApplyMode(&group, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gModeSet.ActiveOutput[0], nullptr);
  EXPECT_EQ(gModeSet.ActiveOutput[1], nullptr);
  EXPECT_EQ(hw->Reg(regs::kDisplayScratch), 0u);
  EXPECT_EQ(gModeSet.ShownWidth, 0u);
  EXPECT_EQ(gModeSet.ShownHeight, 0u);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 450u);
  const OutputResources& r = port->port.Resources;
  EXPECT_EQ((std::vector<UINT32>{r.PipeIndex, r.PllIndex, r.PlaneIndex, r.TranscoderIndex}),
            (std::vector<UINT32>{3, 5, 3, 4}));
}

TEST_F(ModeSet, CoreClockRisesOnlyForAnUnclonedPanelThatAllowsIt) {
  struct Case {
    UINT8 allowed;
    UINT32 cloned;
    UINT32 connector;
    UINT32 pixel;
    UINT32 mhz;
  };
  const Case cases[] = {
      {1, 0, kConnectorEdp, 500000, 540},  // 450 * 990 = 445500 < 500000 <= 534599
      {1, 1, kConnectorEdp, 500000, 450},  // cloned: back to boot only
      {0, 0, kConnectorEdp, 500000, 450}, {1, 0, kConnectorNone, 500000, 450},
      {1, 0, kConnectorEdp, 148500, 338},  // a raise may also lower to the smallest fitting
  };
  for (const Case& c : cases) {
    SetUp();
    gClocks.CurrentCoreClockMhz = 450;
    auto panel = TestOutput::Panel();
    panel->panel.CoreClockRaiseAllowed = c.allowed;
    panel->output.ConnectorType = c.connector;
    panel->output.Timing.PixelClockKhz = c.pixel;
    OutputGroup group = {c.cloned, &panel->output, nullptr, nullptr, 0};
    // The eDP sequence fails without hardware, but the clock step runs before it.
    ApplyMode(&group, &k1080);
    EXPECT_EQ(gClocks.CurrentCoreClockMhz, c.mhz) << c.pixel << " cloned " << c.cloned;
  }
}

TEST_F(ModeSet, CoreClockFailureIsReportedWhenNothingIsProgrammed) {
  auto out = TestOutput::Port(1, 0);
  OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
  ApplyMode(&group, &k1080);
  gClocks.CurrentCoreClockMhz = 540;
  engine.faults.mailboxBusy = true;
  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_DEVICE_ERROR);
  EXPECT_EQ(gClocks.CurrentCoreClockMhz, 540u);
}

TEST_F(ModeSet, FrameBufferClearStaysInsideMappedStolenMemory) {
  struct Case {
    UINT32 stolenMb;
    ModeRequest request;
    size_t cleared;
  };
  // Lines are 64-byte multiples: 1366 * 4 = 5464 -> 5504 bytes.
  const Case cases[] = {
      {64, {1366, 768, 60, 4}, 5504u * 768},
      {1, {1920, 1080, 60, 4}, 1u << 20},
      {0, {640, 480, 60, 4}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    gPlatformInfo.StolenMemoryMb = c.stolenMb;
    auto out = TestOutput::Port(1, 0);
    OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
    ApplyMode(&group, &c.request);
    size_t zeros = 0;
    while (zeros < frameBuffer.size() && frameBuffer[zeros] == 0) zeros++;
    EXPECT_EQ(zeros, c.cleared) << c.stolenMb;
    EXPECT_EQ(frameBuffer[c.cleared], 0xAA);
  }
}

TEST_F(ModeSet, OutputLeavingItsSlotIsDisabledFirst) {
  auto first = TestOutput::Port(1, 0);
  auto second = TestOutput::Port(2, 1);
  OutputGroup a = {0, &first->output, nullptr, nullptr, 0};
  OutputGroup b = {0, &second->output, nullptr, nullptr, 0};
  ApplyMode(&a, &k1080);
  ApplyMode(&b, &k1080);
  EXPECT_EQ(first->port.Resources.PllIndex, kPllReleased);
  EXPECT_EQ(gModeSet.ActiveOutput[0], &second->output);
  EXPECT_EQ(hw->Reg(regs::kDisplayScratch), 0x40u)
      << "cleared by the disable, then the new output's code";
  // An output that lost its EDID counts as not present: it is disabled and fully enabled again.
  second->output.Edid = nullptr;
  hw->log.clear();
  ApplyMode(&b, &k1080);
  EXPECT_EQ(hw->Writes(regs::kDisplayScratch).front(), 0u);
}

TEST_F(ModeSet, FailedSlotIsTakenDownAndEnabledAfreshByTheNextSet) {
  auto out = TestOutput::Port(1, 0);
  OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
  ASSERT_EQ(ApplyMode(&group, &k1080), EFI_DEVICE_ERROR);
  EXPECT_EQ(gModeSet.ActiveOutput[0], &out->output) << "recorded although it failed";
  // Same output, same size: not left alone, since its enable failed.
  hw->log.clear();
  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->Writes(regs::kDisplayScratch).front(), 0u) << "disabled first";
  EXPECT_EQ(out->port.Resources.PipeIndex, 0u) << "then assigned again by a full enable";
  EXPECT_EQ(gModeSet.SlotFailed[0], 1);
}

TEST_F(ModeSet, SecondModeSetWhileOneRunsIsRefused) {
  auto out = TestOutput::Port(1, 0);
  OutputGroup group = {0, &out->output, nullptr, nullptr, 0};
  gModeSet.ApplyInProgress = 1;
  EXPECT_EQ(ApplyMode(&group, &k1080), EFI_ALREADY_STARTED);
  EXPECT_TRUE(hw->log.empty());
  EXPECT_EQ(gModeSet.ActiveOutput[0], nullptr);
  gModeSet.ApplyInProgress = 0;
  ApplyMode(&group, &k1080);
  EXPECT_EQ(gModeSet.ApplyInProgress, 0u);
}

}  // namespace
