// The backlight PWM arithmetic shared by the panel power-up and the brightness protocol.
#include <gtest/gtest.h>

#include "modeset/panel_power.h"

namespace {

TEST(PanelPowerBacklightPwm, PeriodAndDutyFromClockFrequencyAndLevel) {
  // Period = (reference MHz x 1000000 / Hz) >> 7, duty = level x period / 255.
  const struct {
    uint32_t mhz, hz, level, period, duty;
  } cases[] = {
      {24, 200, 128, 937, 470},  // register value 0x03A901D6
      {24, 200, 0, 937, 0},      // level 0 keeps the period
      {24, 200, 255, 937, 937},
      {125, 1000, 64, 976, 244},  // 125000000 / 1000 = 125000 >> 7 = 976
      {24, 200, 1000, 937, 937},  // a level above 255 is taken as 255
      // Too slow for 16 bits: 24000000 / 10 >> 7 = 18750 fits; 125 MHz at 10 Hz does not.
      {24, 10, 255, 18750, 18750},
      {125, 10, 255, 0xFFFF, 0xFFFF},
      {125, 10, 128, 0xFFFF, 32896},
  };
  for (auto c : cases) {
    const BacklightPwmValue v = ComputeBacklightPwm(c.mhz, c.hz, c.level);
    EXPECT_TRUE(v.Programmed) << c.mhz << " MHz " << c.hz << " Hz";
    EXPECT_EQ(v.Period, c.period) << c.mhz << " MHz " << c.hz << " Hz";
    EXPECT_EQ(v.Duty, c.duty) << c.mhz << " MHz " << c.hz << " Hz level " << c.level;
  }
  const BacklightPwmValue example = ComputeBacklightPwm(24, 200, 128);
  EXPECT_EQ(example.Duty | (example.Period << 16), 0x03A901D6u);
}

TEST(PanelPowerBacklightPwm, NoFrequencyOrNoPeriodLeavesThePwmUnprogrammed) {
  EXPECT_FALSE(ComputeBacklightPwm(24, 0, 128).Programmed);
  // 24000000 / 200000 = 120 >> 7 = 0: no period to program.
  EXPECT_FALSE(ComputeBacklightPwm(24, 200000, 128).Programmed);
}

}  // namespace
