// The EDID made from the video table for a panel that offers none.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "tests/hw/register_test.h"

namespace discovery_test {
namespace {

// The timing and identity are passed as arguments, so the output needs only its kind and
// connector; its Config stays null.
class SynthesizedEdidTest : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    std::memset(&output_, 0, sizeof(output_));
    output_.Kind = OutputKindPanel;
    output_.ConnectorType = kConnectorEdp;
  }
  void TearDown() override {
    FreePool(output_.Edid);
    EXPECT_EQ(LiveAllocations(), 0u);
    RegisterTest::TearDown();
  }
  // The zero-totals test calls this repeatedly on the same output without freeing in between,
  // while TearDown still expects no live allocation. An earlier buffer must therefore not be left
  // behind, and a pointer from an earlier call must not be used after the next one.
  const UINT8* Synthesize(const UINT8* dtd) {
    EXPECT_EQ(SynthesizePanelEdid(&output_, dtd, kIdentity, 24), EFI_SUCCESS);
    EXPECT_EQ(output_.EdidSize, 128u);
    EXPECT_EQ(output_.EdidValid, 1u);
    return output_.Edid;
  }

  static constexpr UINT8 kIdentity[10] = {0x4C, 0x83, 0x41, 0x41, 1, 2, 3, 4, 10, 30};
  DisplayOutput output_;
};

// 1920 x 1080, 148.5 MHz, horizontal total 2200, vertical total 1125.
constexpr UINT8 kPanel1080[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                  0x2C, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E};

TEST_F(SynthesizedEdidTest, BlockCarriesThePanelTimingIdentityAndRangeLimits) {
  const UINT8* e = Synthesize(kPanel1080);
  const UINT8 header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(0, std::memcmp(e, header, 8));
  EXPECT_EQ(0, std::memcmp(e + 8, kIdentity, 10));
  EXPECT_EQ(e[18], 1);
  EXPECT_EQ(e[19], 3);
  EXPECT_EQ(e[20], 0x80);
  EXPECT_EQ(e[21] | e[22], 0);
  EXPECT_EQ(e[23], 0xFF);
  EXPECT_EQ(e[24], 0x2F);
  const UINT8 colour[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};
  EXPECT_EQ(0, std::memcmp(e + 25, colour, 10));
  EXPECT_EQ(e[35] | e[36] | e[37], 0);
  // Pairs of 0x01 are the EDID mark for an unused standard timing; the 16 bytes cover all eight
  // slots.
  for (int i = 38; i < 54; i++) EXPECT_EQ(e[i], 0x01) << i;
  EXPECT_EQ(0, std::memcmp(e + 54, kPanel1080, 18));
  EXPECT_EQ(e[75], 0xFC);
  EXPECT_EQ(0, std::memcmp(e + 77, "NotebookPanel", 13));
  // The third descriptor starts at 54 + 2 x 18 = 90, with its tag at 93 and the range values from
  // 95.
  EXPECT_EQ(e[93], 0xFD);
  // 148500000 / (2200 x 1125) = 60 Hz; 14850 x 10 / 2200 = 67 kHz; 14850 / 1000 + 1 = 15.
  const UINT8 range[6] = {60, 61, 67, 68, 15, 1};
  EXPECT_EQ(0, std::memcmp(e + 95, range, 6));
  EXPECT_EQ(e[111], 0x10);
  EXPECT_EQ(e[126], 0);
  UINT8 sum = 0;
  for (int i = 0; i < 128; i++) sum = UINT8(sum + e[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(ValidateEdidHeader(e), EFI_SUCCESS);

  // The timing choice reads it like a display's own EDID.
  gClocks.BootCoreClockMhz = 450;
  UINT32 w = 0, h = 0;
  EXPECT_TRUE(ChooseOutputTiming(&output_, &w, &h));
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
}

TEST_F(SynthesizedEdidTest, ZeroTotalsGiveNoRatesInsteadOfDividingByZero) {
  const struct {
    const char* name;
    // Short initialisers leave the remaining bytes 0. In the second case the total comes from
    // 0x780 active plus 0x118 blank, 1920 + 280 = 2200, whose upper digits share the byte 0x71.
    UINT8 dtd[18];
    UINT8 range[5];
  } cases[] = {
      {"no timing at all", {}, {0, 1, 0, 1, 1}},
      // Horizontal total 2200, vertical total 0: the horizontal rate still exists.
      {"zero vertical total", {0x02, 0x3A, 0x80, 0x18, 0x71}, {0, 1, 67, 68, 15}},
      // Horizontal total 0, vertical total 1125.
      {"zero horizontal total", {0x02, 0x3A, 0, 0, 0, 0x38, 0x2D, 0x40}, {0, 1, 0, 1, 15}},
  };
  for (const auto& c : cases) {
    const UINT8* e = Synthesize(c.dtd);
    // Each maximum is its minimum plus one, so a missing rate reads 0, 1. The fifth byte depends
    // on the clock alone: 14850 / 1000 + 1 = 15 even with a zero total, and 0 / 1000 + 1 = 1
    // without a clock.
    EXPECT_EQ(0, std::memcmp(e + 95, c.range, 5)) << c.name;
    UINT8 sum = 0;
    for (int i = 0; i < 128; i++) sum = UINT8(sum + e[i]);
    EXPECT_EQ(sum, 0) << c.name;
  }
}

TEST_F(SynthesizedEdidTest, OutOfMemoryLeavesTheOutputWithoutEdid) {
  // With 0 allocations allowed, the very first one fails, and the output must stay without a
  // buffer or a valid mark.
  FailAllocationsAfter(0);
  EXPECT_EQ(SynthesizePanelEdid(&output_, kPanel1080, kIdentity, 24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(output_.Edid, nullptr);
  EXPECT_EQ(output_.EdidValid, 0u);
}

}  // namespace
}  // namespace discovery_test
