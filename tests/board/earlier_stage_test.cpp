// A board lit by an earlier boot stage hands the driver a running display: the port shows the
// stage's splash at the display's preferred timing, the display scratch register names the lit
// output, and none of it counts as a violation.
#include <gtest/gtest.h>

#include <string>

#include "sim/board/board_world.h"
#include "sim/board/default_board.h"

namespace board {
namespace {

struct LitCase {
  const char* name;
  uint32_t port;
  uint32_t width, height;  // the stage's frame buffer
  uint32_t scratch;        // output code recorded on plane 0
};

class EarlierStageTest : public ::testing::TestWithParam<LitCase> {};

TEST_P(EarlierStageTest, PortShowsTheSplashAtThePreferredTiming) {
  const LitCase& c = GetParam();
  Board b = DefaultBoard();
  b.litByEarlierStage = EarlierStage{c.port, c.width, c.height};
  BoardWorld world(b);

  Picture shown;
  ASSERT_TRUE(world.Picture(c.port, &shown)) << world.Engine().ScanOut(c.port).signalProblem;
  // All three displays of the laptop prefer 1920 x 1080; a smaller stage picture is stretched.
  EXPECT_EQ(shown.width, 1920u);
  EXPECT_EQ(shown.height, 1080u);
  EXPECT_EQ(shown.pixels[0] & 0xFFFFFF, 0xC0C0C0u) << "frame";
  EXPECT_EQ(shown.pixels[540 * 1920 + 100] & 0xFFFFFF, 0xE04040u) << "first colour of the band";
  EXPECT_EQ(shown.pixels[200 * 1920 + 960] & 0xFFFFFF, 0x101828u) << "background";
  EXPECT_EQ(world.Engine().PeekRegister(0x4F060), c.scratch);
  EXPECT_FALSE(world.Engine().HasViolation("")) << world.Engine().ViolationAt(0).text;
  for (uint32_t other = 0; other < kPortCount; other++) {
    if (other != c.port) {
      EXPECT_FALSE(world.Engine().ScanOut(other).showing) << other;
    }
  }
}

// Panel on A (eDP link, panel power and backlight), HDMI on B (TMDS clock), DisplayPort on C
// (trained link, scaled picture). The codes are the laptop table's: panel 0x08, slots 0x40/0x20.
INSTANTIATE_TEST_SUITE_P(
    Laptop, EarlierStageTest,
    ::testing::Values(LitCase{"PanelOnPortA", 0, 1920, 1080, 0x08},
                      LitCase{"HdmiMonitorOnPortB", 1, 1920, 1080, 0x40},
                      LitCase{"DisplayPortMonitorOnPortCFrom1024x768", 2, 1024, 768, 0x20}),
    [](const ::testing::TestParamInfo<LitCase>& info) { return std::string(info.param.name); });

TEST(EarlierStage, PanelIsLeftPoweredWithItsBacklightOn) {
  Board b = DefaultBoard();
  b.litByEarlierStage = EarlierStage{0, 1920, 1080};
  BoardWorld world(b);
  const vhw::PanelPowerState power = world.Engine().PanelPower();
  EXPECT_TRUE(power.power);
  EXPECT_TRUE(power.backlight);
  EXPECT_GT(power.backlightPeriod, 0u);
}

}  // namespace
}  // namespace board
