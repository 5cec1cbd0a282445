// The brightness and panel self-test protocols of the panel's child on a board: the level range,
// the backlight duty it gives, and the self-test switch over the AUX channel.
#include <gtest/gtest.h>

#include "sim/hw/edp_panel.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

constexpr uint32_t kPortA = 0;

// Each test builds its board through StartPanel, which fills the two protocol pointers below, then
// calls those protocols and compares their answers with the state of the simulated engine or
// panel. ExpectCleanEnd comes last because it shuts the driver down.
class CorePanelProtocols : public BoardTest {
 protected:
  // The self-test capability is written into the board description before Start, since the
  // simulated board is built from it. The function returns void because the ASSERT macros require
  // that.
  void StartPanel(bool selfTest = true) {
    board::Board b = BoardFile("panel-only.json");
    b.ports[kPortA].display->selfTest = selfTest;
    Start(b);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    EFI_HANDLE child = Harness().ConsoleChild();
    brightness =
        Harness().Protocol<DisplayBrightnessProtocol>(child, DISPLAY_BRIGHTNESS_PROTOCOL_GUID);
    selfTestProtocol =
        Harness().Protocol<PanelSelfTestProtocol>(child, PANEL_SELF_TEST_PROTOCOL_GUID);
    // Both protocols must be present even when the panel has no self-test: the refusal then comes
    // from the call, not from a missing protocol.
    ASSERT_NE(brightness, nullptr);
    ASSERT_NE(selfTestProtocol, nullptr);
  }
  vhw::EdpPanel& Panel() {
    // The board's display on port A is the panel (the engine's classes carry no RTTI).
    return *static_cast<vhw::EdpPanel*>(Harness().World().DisplayOn(kPortA)->Display());
  }
  void ExpectCleanEnd() {
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
  }

  DisplayBrightnessProtocol* brightness = nullptr;
  PanelSelfTestProtocol* selfTestProtocol = nullptr;
};

TEST_F(CorePanelProtocols, LevelsRunFromZeroToTheFullPwmPeriod) {
  StartPanel();
  UINT32 level = 0;
  ASSERT_EQ(brightness->GetMaxLevel(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 255u);
  // The video table's level is the one at start.
  ASSERT_EQ(brightness->GetLevel(brightness, &level), EFI_SUCCESS);
  // The expected level is read from the board file, so the test follows a change of the table.
  EXPECT_EQ(level, BoardFile("panel-only.json").table.panel.backlightLevel);

  ASSERT_EQ(brightness->SetLevel(brightness, 128), EFI_SUCCESS);
  ASSERT_EQ(brightness->GetLevel(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 128u);
  // 256 is the first value above the maximum of 255. Reading the level again shows that the
  // rejected call left 128 in place.
  EXPECT_EQ(brightness->SetLevel(brightness, 256), EFI_INVALID_PARAMETER);
  ASSERT_EQ(brightness->GetLevel(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 128u);

  ASSERT_EQ(brightness->SetLevel(brightness, 255), EFI_SUCCESS);
  vhw::PanelPowerState power = Harness().Engine().PanelPower();
  // With a period of 0, a duty of 0 would pass the full-duty comparison below although the
  // backlight is off.
  ASSERT_NE(power.backlightPeriod, 0u);
  EXPECT_EQ(power.backlightDuty, power.backlightPeriod);
  ASSERT_EQ(brightness->SetLevel(brightness, 0), EFI_SUCCESS);
  // The engine is asked again because power is a copy taken at level 255.
  EXPECT_EQ(Harness().Engine().PanelPower().backlightDuty, 0u);

  EXPECT_EQ(brightness->GetMaxLevel(nullptr, &level), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->GetMaxLevel(brightness, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->GetLevel(nullptr, &level), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->GetLevel(brightness, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->SetLevel(nullptr, 10), EFI_INVALID_PARAMETER);
  ExpectCleanEnd();
}

TEST_F(CorePanelProtocols, SelfTestSwitchesOnAndOffOverAux) {
  StartPanel();
  ASSERT_EQ(selfTestProtocol->EnablePanelSelfTest(selfTestProtocol), EFI_SUCCESS);
  // The panel's own state is checked, so a success that never reached it would fail here.
  EXPECT_TRUE(Panel().SelfTestEnabled());
  ASSERT_EQ(selfTestProtocol->DisablePanelSelfTest(selfTestProtocol), EFI_SUCCESS);
  EXPECT_FALSE(Panel().SelfTestEnabled());
  EXPECT_EQ(selfTestProtocol->EnablePanelSelfTest(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(selfTestProtocol->DisablePanelSelfTest(nullptr), EFI_INVALID_PARAMETER);
  ExpectCleanEnd();
}

TEST_F(CorePanelProtocols, APanelWithoutSelfTestRefusesItAndIsLeftAlone) {
  StartPanel(/*selfTest=*/false);
  EXPECT_EQ(selfTestProtocol->EnablePanelSelfTest(selfTestProtocol), EFI_UNSUPPORTED);
  EXPECT_FALSE(Panel().SelfTestEnabled());
  ExpectCleanEnd();
}

TEST_F(CorePanelProtocols, SwitchingSelfTestOffSucceedsEvenWhenAuxFails) {
  StartPanel();
  ASSERT_EQ(selfTestProtocol->EnablePanelSelfTest(selfTestProtocol), EFI_SUCCESS);
  // The mask has one bit per port: 1u << 0 selects port A. The fault is persistent, so a retry
  // fails as well, and it is set only after enabling has succeeded.
  Harness().Engine().SetPersistentFault(vhw::FaultKind::AuxError, 1u << kPortA);
  EXPECT_EQ(selfTestProtocol->DisablePanelSelfTest(selfTestProtocol), EFI_SUCCESS);
  // An empty mask ends the fault, so the shutdown checks run with a working AUX channel.
  Harness().Engine().SetPersistentFault(vhw::FaultKind::AuxError, 0);
  ExpectCleanEnd();
}

}  // namespace
}  // namespace gop_test
