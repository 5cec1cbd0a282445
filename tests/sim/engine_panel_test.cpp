// The panel power sequencer and the backlight PWM.
#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

class EnginePanelTest : public EngineTest {
 protected:
  EnginePanelTest() {
    config.panelPort = 0;
    config.panelPowerUpUs = 30000;
  }
  void SetUp() override {
    PowerUp();
    Write(0xC720C, 500u << 16);      // power-down delay: 500 units
    Write(0xC7210, 1199u << 8 | 6);  // 100 us units at 24 MHz; power cycle (6 - 1) x 100 ms
  }
  // Microseconds until (status & mask) == want, polling every 100 us; 0 when beyond `limitUs`.
  uint64_t UsUntil(uint32_t mask, uint32_t want, uint64_t limitUs) {
    for (uint64_t us = 0; us <= limitUs; us += 100) {
      if ((Read(0xC7200) & mask) == want) return us ? us : 1;
      StallUs(100);
    }
    return 0;
  }
};

TEST_F(EnginePanelTest, PowerSequencingTakesThePanelsTimes) {
  EXPECT_FALSE(E().PanelPower().vdd);
  Or(0xC7204, 1);  // power on
  EXPECT_TRUE(E().PanelPower().vdd);
  EXPECT_EQ(Read(0xC7200), 1u << 28);  // powering up
  EXPECT_NEAR(static_cast<double>(UsUntil(1u << 31, 1u << 31, 100000)), 30000, 200);
  EXPECT_TRUE(E().PanelPower().power);
  Clear(0xC7204, 1);  // power off: 500 x 100 us, then the power cycle delay
  EXPECT_EQ(Read(0xC7200), (1u << 31) | (1u << 29));
  EXPECT_NEAR(static_cast<double>(UsUntil(0xB0000000u, 0, 200000)), 50000, 200);
  EXPECT_EQ(Read(0xC7200), 1u << 27);
  EXPECT_NEAR(static_cast<double>(UsUntil(0x38000000u, 0, 1000000)), 500000, 200);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EnginePanelTest, PowerOnDuringThePowerCycleWaitsAndIsRecorded) {
  Or(0xC7204, 1);
  StallUs(40000);
  Clear(0xC7204, 1);
  StallUs(60000);  // in the power cycle delay now
  Or(0xC7204, 1);
  EXPECT_TRUE(E().HasViolation("panel power switched on while the sequencer is not idle"));
  EXPECT_NE(UsUntil(1u << 31, 1u << 31, 1000000), 0u);  // honoured once idle
}

TEST_F(EnginePanelTest, VddForceSuppliesThePanelWithoutPower) {
  Or(0xC7204, 1u << 3);
  const PanelPowerState s = E().PanelPower();
  EXPECT_TRUE(s.vdd);
  EXPECT_FALSE(s.power);
}

TEST_F(EnginePanelTest, BacklightFollowsItsEnableOnlyOnceThePanelIsOn) {
  Or(0xC7204, 1u << 2);
  EXPECT_TRUE(E().HasViolation("backlight enabled while panel power is off"));
  E().ClearViolations();
  Write(0xC7204, 1 | 1u << 2);  // enabled with power: held until the panel is on
  EXPECT_FALSE(E().PanelPower().backlight);
  StallUs(31000);
  EXPECT_TRUE(E().PanelPower().backlight);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EnginePanelTest, PowerOffNeedsTheBacklightAndThePortBufferOffFirst) {
  Or(0x45400, 1u << 3);
  StallUs(10);
  Write(0xC7204, 1 | 1u << 2);
  StallUs(31000);
  Or(0x64000, 1u << 31);
  Write(0xC7204, 1u << 2);  // power off, backlight still enabled, port 0 still driving
  EXPECT_TRUE(E().HasViolation("panel power switched off with the backlight enabled"));
  EXPECT_TRUE(E().HasViolation("panel power switched off while the panel's port buffer is on"));
}

TEST_F(EnginePanelTest, BacklightPwmNeedsBothControlsAndCanBeInverted) {
  // 24 MHz / 200 Hz / 128 = 937 counts; level 128 of 255 gives 470.
  Write(0x48254, 0x03A901D6);
  Write(0xC8254, 0x03A901D6);
  Write(0x48250, 1u << 31);
  EXPECT_EQ(E().PanelPower().backlightPeriod, 0u);
  Write(0xC8250, 1u << 31);
  EXPECT_EQ(E().PanelPower().backlightPeriod, 937u);
  EXPECT_EQ(E().PanelPower().backlightDuty, 470u);
  Write(0xC8250, (1u << 31) | (1u << 29));
  EXPECT_EQ(E().PanelPower().backlightDuty, 937u - 470u);
}

TEST_F(EnginePanelTest, SequencerFaultNeverFinishesPowerUp) {
  E().SetPersistentFault(FaultKind::PanelSequencer, kAllUnits);
  Or(0xC7204, 1);
  EXPECT_EQ(UsUntil(1u << 31, 1u << 31, 500000), 0u);
}

}  // namespace
}  // namespace vhw::test
