// Mode setting on whole boards: each scenario lights displays through the Graphics Output
// Protocol (or the driver's own first mode set) and ends with every lit display showing the
// frame buffer as the mode and scaler present it, and no violation recorded by the engine.
#include <gtest/gtest.h>

#include "driver_globals.h"
#include "modeset/panel_power.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

using vhw::FaultKind;

constexpr uint32_t kPortA = 0, kPortB = 1, kPortC = 2;

class ModesetScenario : public BoardTest {
 protected:
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return Harness().Gop(); }

  // The mode number of a size in the console child's list, or -1.
  int ModeOf(uint32_t width, uint32_t height) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
    for (UINT32 n = 0; gop != nullptr && n < gop->Mode->MaxMode; n++) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      if (EFI_ERROR(gop->QueryMode(gop, n, &size, &info))) continue;
      const bool match = info->HorizontalResolution == width && info->VerticalResolution == height;
      Harness().Firmware().BootServices()->FreePool(info);
      if (match) return static_cast<int>(n);
    }
    return -1;
  }
  EFI_STATUS SetSize(uint32_t width, uint32_t height) {
    const int mode = ModeOf(width, height);
    if (mode < 0) return EFI_NOT_FOUND;
    return Gop()->SetMode(Gop(), static_cast<UINT32>(mode));
  }
  // Draws a pattern through Blt so that the picture check compares real content.
  void DrawPattern() {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
    const UINT32 w = gop->Mode->Info->HorizontalResolution;
    const UINT32 h = gop->Mode->Info->VerticalResolution;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colours[3] = {{0xFF, 0, 0, 0}, {0, 0xFF, 0, 0}, {0, 0, 0xFF, 0}};
    for (UINT32 band = 0; band < 3; band++) {
      gop->Blt(gop, &colours[band], EfiBltVideoFill, 0, 0, band * w / 3, 0, w / 3, h, 0);
    }
  }
  vhw::Engine& Engine() { return Harness().Engine(); }
  void ExpectCleanEnd(std::initializer_list<uint32_t> litPorts) {
    for (uint32_t port : litPorts) {
      EXPECT_TRUE(Harness().ShowsFrameBuffer(port)) << "port " << char('A' + port);
    }
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
  }
};

board::Board WithoutDisplayOn(board::Board b, uint32_t port) {
  b.ports[port].display.reset();
  return b;
}

TEST_F(ModesetScenario, PanelLightsAtItsNativeModeWithBacklight) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_EQ(Gop()->Mode->Info->HorizontalResolution, 1920u);
  DrawPattern();
  const vhw::ScanOutState scan = Engine().ScanOut(kPortA);
  EXPECT_TRUE(scan.showing);
  EXPECT_EQ(scan.width, 1920u);
  EXPECT_TRUE(scan.panelPower.power);
  EXPECT_TRUE(scan.panelPower.backlight);
  EXPECT_FALSE(Engine().PeekRegister(0x68180) & 0x80000000u) << "no scaling at the native size";
  // The backlight runs at the period and duty the panel's table values give.
  for (LIST_ENTRY* e = FirstListEntry(&gDisplay.DetectedList); e != nullptr;
       e = NextListEntry(&gDisplay.DetectedList, e)) {
    DisplayOutput* output = OutputFromLink(e);
    if (!IsPanelOutput(output)) continue;
    const PanelConfig* config = PanelConfigOf(output);
    const BacklightPwmValue pwm = ComputeBacklightPwm(
        gPlatformInfo.ReferenceClockMhz, config->BacklightPwmHz, config->BacklightLevel);
    EXPECT_EQ(scan.panelPower.backlightPeriod, pwm.Period);
    EXPECT_EQ(scan.panelPower.backlightDuty, pwm.Duty);
  }
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, PanelShowsASmallerModeThroughTheScaler) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  DrawPattern();
  EXPECT_EQ(Engine().ScanOut(kPortA).width, 1920u) << "the panel still receives its timing";
  EXPECT_EQ(Engine().PeekRegister(0x68174), 0x07800438u);
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, PanelClonedWithAnHdmiMonitor) {
  Start("laptop.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  EXPECT_TRUE(Engine().ScanOut(kPortB).video.aviInfoFrame);
  ExpectCleanEnd({kPortA, kPortB});
}

TEST_F(ModesetScenario, PanelWithPresetLinkTrainsWithoutTheHandshake) {
  Start("panel-preset-link.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::MainLinkState link = Engine().PortLink(kPortA);
  EXPECT_EQ(link.linkKhz, 270000u);
  EXPECT_EQ(link.lanes, 4u);
  ExpectCleanEnd({kPortA});
}

// The panel's power sequencer and backlight sit in the south block, reached only through the
// sideband bridge on this chipset; the bridge stays visible after the mode set.
TEST_F(ModesetScenario, PanelLightsOnAChipsetWhoseSouthBlockIsBehindTheBridge) {
  Start("sideband-chipset.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  EXPECT_TRUE(Engine().PanelPower().backlight);
  EXPECT_EQ(Engine().PeekConfig(0, 31, 1, 0xE1, 1) & 1u, 0u);
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, PanelLightsOnAClass4Gpu) {
  Start("gpu-class4.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, DisplayLitByAnEarlierStageIsAdoptedWithoutReprogramming) {
  Start("lit-by-firmware.json");
  const uint32_t locks = Engine().EventCount(FaultKind::PllLock);
  const uint32_t blanks = Engine().EventCount(FaultKind::VerticalBlank);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_EQ(Engine().EventCount(FaultKind::PllLock), locks) << "no PLL was reprogrammed";
  EXPECT_EQ(Engine().EventCount(FaultKind::VerticalBlank), blanks) << "nor the plane";
  EXPECT_TRUE(Engine().ScanOut(kPortA).showing);
  DrawPattern();
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, HdmiMonitorGetsItsAviInfoFrame) {
  Start(WithoutDisplayOn(BoardFile("hdmi-dvi.json"), kPortC));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::ScanOutState scan = Engine().ScanOut(kPortB);
  EXPECT_TRUE(scan.showing);
  EXPECT_TRUE(scan.video.hdmi);
  EXPECT_TRUE(scan.video.aviInfoFrame);
  ExpectCleanEnd({kPortB});
}

TEST_F(ModesetScenario, DviMonitorGetsNoInfoFrame) {
  Start(WithoutDisplayOn(BoardFile("hdmi-dvi.json"), kPortB));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::ScanOutState scan = Engine().ScanOut(kPortC);
  EXPECT_TRUE(scan.showing);
  EXPECT_FALSE(scan.video.hdmi);
  EXPECT_FALSE(scan.video.aviInfoFrame);
  ExpectCleanEnd({kPortC});
}

TEST_F(ModesetScenario, RecognisedDualModeAdaptorIsDrivenAsDisplayPort) {
  Start("dual-mode-adaptor.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  EXPECT_EQ(Engine().PortLink(kPortB).pattern, vhw::LinkPattern::Pixels);
  ExpectCleanEnd({kPortB});
}

// An adaptor the detection does not take for a DisplayPort converter is driven as HDMI or DVI;
// its identification on the DDC pins earns the monitor behind it the InfoFrame either way.
class AdaptorScenario : public ModesetScenario,
                        public ::testing::WithParamInterface<board::DisplayKind> {};

TEST_P(AdaptorScenario, MonitorBehindAnHdmiAdaptorGetsTheInfoFrame) {
  board::Board b = BoardFile("adaptor-unrecognised.json");
  b.ports[kPortB].display->monitor[0].kind = GetParam();
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::ScanOutState scan = Engine().ScanOut(kPortB);
  EXPECT_TRUE(scan.showing);
  EXPECT_TRUE(scan.video.aviInfoFrame);
  ExpectCleanEnd({kPortB});
}

INSTANTIATE_TEST_SUITE_P(HdmiAndDvi, AdaptorScenario,
                         ::testing::Values(board::DisplayKind::Hdmi, board::DisplayKind::Dvi),
                         [](const ::testing::TestParamInfo<board::DisplayKind>& info) {
                           return info.param == board::DisplayKind::Hdmi ? "Hdmi" : "Dvi";
                         });

TEST_F(ModesetScenario, DisplayPortMonitorTrainsAtItsBestRate) {
  board::Board b = BoardFile("dp-fallback.json");
  b.ports[kPortC].display->failRates.clear();
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::MainLinkState link = Engine().PortLink(kPortC);
  EXPECT_EQ(link.linkKhz, 540000u);
  EXPECT_EQ(link.lanes, 4u);
  EXPECT_EQ(Engine().EventCount(FaultKind::PllLock), 2u) << "core clock, then one link attempt";
  EXPECT_EQ(link.pattern, vhw::LinkPattern::Pixels);
  ExpectCleanEnd({kPortC});
}

TEST_F(ModesetScenario, DisplayPortMonitorFallsBackTo162AfterTwoShutDowns) {
  Start("dp-fallback.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  EXPECT_EQ(Engine().PortLink(kPortC).linkKhz, 162000u);
  // The core clock's lock, then one per attempt: each failed attempt shut the port down and
  // released its PLL (reprogramming a running PLL would have been a violation).
  EXPECT_EQ(Engine().EventCount(FaultKind::PllLock), 4u);
  ExpectCleanEnd({kPortC});
}

TEST_F(ModesetScenario, SizeChangeOnSameOutputTakesThePlaneOnlyPath) {
  Start(WithoutDisplayOn(BoardFile("hdmi-dvi.json"), kPortC));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  const uint32_t locks = Engine().EventCount(FaultKind::PllLock);
  const uint32_t blanks = Engine().EventCount(FaultKind::VerticalBlank);
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  DrawPattern();
  EXPECT_EQ(Engine().EventCount(FaultKind::PllLock), locks) << "the PLL was not touched";
  EXPECT_EQ(Engine().EventCount(FaultKind::VerticalBlank), blanks + 2);
  EXPECT_TRUE(Engine().ScanOut(kPortB).showing);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortB)) << "1024 x 768 stretched by the scaler";

  // The same size again does no output programming at all.
  const uint32_t blanksAfter = Engine().EventCount(FaultKind::VerticalBlank);
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  EXPECT_EQ(Engine().EventCount(FaultKind::VerticalBlank), blanksAfter);
  ExpectCleanEnd({kPortB});
}

TEST_F(ModesetScenario, DetectionTimeProbeEndsOnOneLaneAndTheModeSetUsesIt) {
  board::Board b = BoardFile("dp-train-at-detect.json");
  b.ports[kPortC].display->failLanes = {4, 2};
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  const vhw::MainLinkState link = Engine().PortLink(kPortC);
  EXPECT_EQ(link.lanes, 1u);
  EXPECT_EQ(link.pattern, vhw::LinkPattern::Pixels);
  ExpectCleanEnd({kPortC});
}

TEST_F(ModesetScenario, TurningEverythingOffLeavesNoDisplayLit) {
  Start(WithoutDisplayOn(BoardFile("hdmi-dvi.json"), kPortC));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_TRUE(Engine().ScanOut(kPortB).showing);
  ASSERT_EQ(Harness().Disconnect(), EFI_SUCCESS);
  EXPECT_FALSE(Engine().ScanOut(kPortB).showing);
  EXPECT_EQ(Engine().PeekRegister(0x4F060), 0u);
  for (uint32_t pll = 1; pll < 4; pll++) EXPECT_FALSE(Engine().Pll(pll).enabled) << pll;
  EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
  EXPECT_EQ(Harness().Unload(), EFI_SUCCESS);
  EXPECT_TRUE(Harness().NoPoolLeft());
}

TEST_F(ModesetScenario, PllThatNeverLocksFailsTheSetAndTheNextSetRecovers) {
  board::Board b = WithoutDisplayOn(BoardFile("hdmi-dvi.json"), kPortC);
  Start(b);
  Engine().SetPersistentFault(FaultKind::PllLock, 0xE);  // the port PLLs
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortB).showing);
  Engine().SetPersistentFault(FaultKind::PllLock, 0);
  EXPECT_TRUE(Harness().NoViolations()) << "the failure itself breaks no rule";
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  ExpectCleanEnd({kPortB});
}

TEST_F(ModesetScenario, PanelPllThatNeverLocksFailsTheSetAndTheNextSetRecovers) {
  Start("panel-only.json");
  // Lock 1 is the core clock's at power-up; locks 2 and 3 are the panel link's at 2.7 and at
  // 1.62 Gbit/s in the first mode set.
  Engine().FailEvent(FaultKind::PllLock, 2);
  Engine().FailEvent(FaultKind::PllLock, 3);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortA).showing);
  EXPECT_FALSE(Engine().PanelPower().backlight);
  EXPECT_TRUE(Harness().NoViolations()) << "the failure itself breaks no rule";
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  DrawPattern();
  EXPECT_TRUE(Engine().PanelPower().backlight);
  ExpectCleanEnd({kPortA});
}

TEST_F(ModesetScenario, PortPowerThatNeverComesFailsTheSetAndTheNextSetRecovers) {
  board::Board b = BoardFile("dp-fallback.json");
  b.ports[kPortC].display->failRates.clear();
  Start(b);
  Engine().SetPersistentFault(FaultKind::PowerWell, 1u << 4);  // the well of port C
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortC).showing);
  Engine().SetPersistentFault(FaultKind::PowerWell, 0);
  EXPECT_TRUE(Harness().NoViolations()) << "the failure itself breaks no rule";
  ASSERT_EQ(SetSize(1024, 768), EFI_SUCCESS);
  DrawPattern();
  ExpectCleanEnd({kPortC});
}

// A mode the link cannot carry after a fall-back still has its transcoder and plane programmed,
// without a trained link: the set fails (the first one is not examined by the child start; a
// later one reports EFI_DEVICE_ERROR) and the engine sees exactly the transcoder started without
// a clock and the plane enabled on the pipe that therefore does not run.
TEST_F(ModesetScenario, DisplayPortModeTooLargeAfterFallBackRunsTheTranscoderWithoutALink) {
  board::Board b = BoardFile("dp-fallback.json");
  b.ports[kPortC].display->maxLanes = 1;  // 1 x 5.4 Gbit/s carries 1080p; 1 x 2.7 does not
  b.ports[kPortC].display->failRates = {0x14};
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortC).showing);
  const std::vector<std::string> clockless = {"transcoder 0 enabled before a locked PLL",
                                              "plane 0 enabled on pipe 0, which is not running"};
  EXPECT_TRUE(Harness().ViolationsAre(clockless)) << Harness().ViolationReport();
  // The engine counts a repeat of the same breach on its first record.
  EXPECT_EQ(SetSize(1024, 768), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Harness().ViolationsAre(clockless)) << Harness().ViolationReport();
  EXPECT_EQ(Harness().Disconnect(), EFI_SUCCESS);
  EXPECT_EQ(Harness().Unload(), EFI_SUCCESS);
  EXPECT_TRUE(Harness().NoPoolLeft());
  EXPECT_TRUE(Harness().NoMisuse());
  EXPECT_TRUE(Harness().ViolationsAre(clockless)) << "turning it off breaks no further rule";
}

// Stop turns every output off and clears the display scratch register, so the next start
// brings the engine up again while display PLL 0 still runs (at the panel's link rate): it is
// switched off before its control field changes, and the panel lights again.
TEST_F(ModesetScenario, SecondStartAfterStopBringsTheEngineUpAgainWithinItsRules) {
  Start(board::DefaultBoard());
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_TRUE(Engine().ScanOut(kPortA).showing);
  ASSERT_EQ(Harness().Disconnect(), EFI_SUCCESS);
  EXPECT_FALSE(Engine().ScanOut(kPortA).showing);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  DrawPattern();
  ExpectCleanEnd({kPortA});
}

// An I2C transaction that hangs during detection times out; the controller is reset before it
// is released, so the next transaction (the next candidate's EDID read) is taken: the first
// monitor is lost to the fault, the second still lights.
TEST_F(ModesetScenario, HungI2cTransactionIsResetSoTheNextReadWorks) {
  Start("hdmi-dvi.json");
  Engine().FailEvent(FaultKind::I2c, 1);  // the HDMI monitor's first EDID read
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(Harness().Children().size(), 1u) << "the DVI monitor alone";
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortB).showing);
  DrawPattern();
  ExpectCleanEnd({kPortC});
}

TEST_F(ModesetScenario, LinkThatTrainsAtNoRateLeavesTheMonitorDarkAndReportsIt) {
  board::Board b = BoardFile("dp-fallback.json");
  b.ports[kPortC].display->failRates = {0x06, 0x0A, 0x14};
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_NE(Gop(), nullptr);
  EXPECT_FALSE(Engine().ScanOut(kPortC).showing);
  EXPECT_EQ(SetSize(1024, 768), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Engine().PortLink(kPortC).buffer) << "the port is shut down after the last rate";
  EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
  EXPECT_TRUE(Harness().ShutDownCleanly());
}

}  // namespace
}  // namespace gop_test
