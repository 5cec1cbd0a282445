// The display side's own EDID reader against EDID 1.4 and CTA-861: the fields a display's
// acceptance depends on, and reads that stay inside the bytes given.
#include <gtest/gtest.h>

#include "sim/hw/edid_info.h"
#include "tests/sim/display_test_support.h"

namespace vhw::test {
namespace {

// Range limits offsets (EDID 1.4 section 3.10.3.1, byte 4 of the descriptor): bits 1:0 for the
// vertical rates, bits 3:2 for the horizontal rates; 10 adds 255 to the maximum, 11 to both.
TEST(EdidInfoTest, RangeLimitOffsetsAreApplied) {
  struct Case {
    uint8_t flags;
    uint32_t minV, maxV, minH, maxH;
  };
  const Case cases[] = {
      {0x00, 56, 76, 30, 83},  {0x02, 56, 331, 30, 83},  {0x03, 311, 331, 30, 83},
      {0x08, 56, 76, 30, 338}, {0x0C, 56, 76, 285, 338},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> e = MakeEdid();
    e[72 + 4] = c.flags;
    EdidInfo info = ReadEdidInfo(e.data(), e.size());
    ASSERT_TRUE(info.range.present);
    EXPECT_EQ(info.range.minVerticalHz, c.minV) << (int)c.flags;
    EXPECT_EQ(info.range.maxVerticalHz, c.maxV) << (int)c.flags;
    EXPECT_EQ(info.range.minHorizontalKhz, c.minH) << (int)c.flags;
    EXPECT_EQ(info.range.maxHorizontalKhz, c.maxH) << (int)c.flags;
    EXPECT_EQ(info.range.maxPixelClockKhz, 170000u);
  }
}

// An interlaced descriptor gives one field (1920 x 540, 562.5 lines); the wire carries frames of
// 1080 active lines and 1125 in total.
TEST(EdidInfoTest, InterlacedDescriptorMatchesTheFrameOnTheWire) {
  std::vector<uint8_t> e = MakeEdid({74250, 1920, 280, 88, 44, 540, 22, 2, 5, true});
  EdidInfo info = ReadEdidInfo(e.data(), e.size());
  ASSERT_EQ(info.detailedCount, 1u);
  const TimingInfo& t = info.detailed[0];
  EXPECT_TRUE(t.interlaced);
  EXPECT_EQ(t.vActive, 1080u);
  EXPECT_EQ(t.vTotal, 1125u);
  EXPECT_EQ(RefreshMilliHz(t) / 1000, 60u);  // fields per second
  TimingInfo wire = t;
  wire.vTotal = 1124;  // counted without the half lines
  EXPECT_TRUE(SameTiming(t, wire));
  wire.interlaced = false;
  EXPECT_FALSE(SameTiming(t, wire));
}

// Standard timings (EDID 1.4 section 3.9): aspect code 00 is 16:10 from EDID 1.3 on, 1:1 before;
// sizes the DMT table knows become full timings.
TEST(EdidInfoTest, StandardTimingsUseTheAspectRulesOfTheEdidVersion) {
  std::vector<uint8_t> e = MakeEdid();
  e[38] = 0x81;
  e[39] = 0x00;  // 1280 wide, aspect 00, 60 Hz
  e[40] = 0xD1;
  e[41] = 0xC0;  // 1920 x 1080 at 60 Hz
  EdidInfo v14 = ReadEdidInfo(e.data(), e.size());
  ASSERT_EQ(v14.listedCount, 2u);
  EXPECT_EQ(v14.listed[0].vActive, 800u);
  EXPECT_EQ(v14.listed[0].pixelClockKhz, 83500u);  // DMT 1280x800@60
  EXPECT_EQ(v14.listed[1].vActive, 1080u);
  e[19] = 2;
  EdidInfo v12 = ReadEdidInfo(e.data(), e.size());
  ASSERT_EQ(v12.sizedCount, 1u);  // 1280 x 1280 is no DMT timing
  EXPECT_EQ(v12.sized[0].height, 1280u);
}

TEST(EdidInfoTest, ReadsNothingPastTheBytesGiven) {
  std::vector<uint8_t> e = MakeEdid();
  EXPECT_FALSE(ReadEdidInfo(e.data(), 127).valid);
  AddCtaExtension(e, {0x23, 0x09, 0x07, 0x07});
  // The extension count says one more block, but only two bytes of it are given.
  EdidInfo cut = ReadEdidInfo(e.data(), 130);
  EXPECT_TRUE(cut.valid);
  EXPECT_FALSE(cut.cta);
  // A data block whose length runs past the descriptor offset is not read.
  std::vector<uint8_t> bad = MakeEdid();
  AddCtaExtension(bad, {0x2F, 0x09});
  EdidInfo overrun = ReadEdidInfo(bad.data(), bad.size());
  EXPECT_TRUE(overrun.cta);
  EXPECT_FALSE(overrun.ctaAudio);
  EdidInfo full = ReadEdidInfo(e.data(), e.size());
  EXPECT_TRUE(full.ctaAudio);
}

}  // namespace
}  // namespace vhw::test
