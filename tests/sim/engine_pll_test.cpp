// Port PLLs lock only on a frequency they can make, and feed their port's clock.
#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

// HDMI-mode words for an oscillator of `integer` + `fraction` / 32768 times 24 MHz.
constexpr uint32_t Cfg0(uint32_t integer, uint32_t fraction) {
  return 1u << 31 | fraction << 9 | integer;
}
constexpr uint32_t Cfg1(uint32_t q, uint32_t kCode, uint32_t pCode, uint32_t central) {
  return q << 8 | (q > 1 ? 1u << 7 : 0) | kCode << 5 | pCode << 2 | central;
}

struct LockCase {
  const char* name;
  uint32_t field;  // PLL 1's 6-bit field of 0x6C058
  uint32_t cfg0, cfg1;
  bool locks;
  uint32_t linkKhz, tmdsKhz;
};

// Expected clocks: DisplayPort rate codes 1 = 270000, 2 = 162000 kHz symbol clock; TMDS
// pixel clock = oscillator / (P x Q x K) / 5, e.g. 8910 MHz / (2 x 3 x 2) / 5 = 148.5 MHz.
const LockCase kLockCases[] = {
    {"dp_270", 0x01 | 1 << 1, 0, 0, true, 270000, 0},
    {"dp_162_spread", 0x01 | 2 << 1 | 0x10, 0, 0, true, 162000, 0},
    {"dp_rate_code_6", 0x01 | 6 << 1, 0, 0, false, 0, 0},
    {"no_use_bit", 1 << 1, 0, 0, false, 0, 0},
    {"hdmi_148500", 0x21, Cfg0(371, 8192), Cfg1(3, 1, 1, 1), true, 0, 148500},
    {"hdmi_frequency_not_valid", 0x21, Cfg0(371, 8192) & ~(1u << 31), Cfg1(3, 1, 1, 1), false, 0,
     0},
    {"hdmi_7_percent_below_centre", 0x21, Cfg0(348, 0), Cfg1(3, 1, 1, 1), false, 0, 0},
    {"hdmi_2_percent_above_centre", 0x21, Cfg0(383, 0), Cfg1(3, 1, 1, 1), false, 0, 0},
    {"hdmi_p_code_3", 0x21, Cfg0(371, 8192), Cfg1(3, 1, 3, 1), false, 0, 0},
    {"hdmi_q_used_ratio_0", 0x21, Cfg0(371, 8192), 1u << 7 | 1 << 5 | 1 << 2 | 1, false, 0, 0},
};

class EnginePllLockTest : public EngineTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(EnginePllLockTest, LocksOnlyOnAFrequencyItCanMake) {
  const LockCase& c = GetParam();
  PowerUp();
  Write(0x6C058, (Read(0x6C058) & ~(0x3Fu << 6)) | c.field << 6);
  Write(0x6C040, c.cfg0);
  Write(0x6C044, c.cfg1);
  Or(0x46014, 1u << 31);
  StallUs(3000);
  EXPECT_EQ(Read(0x6C060) & (1u << 8), c.locks ? 1u << 8 : 0u);
  const PllState s = E().Pll(1);
  EXPECT_EQ(s.linkKhz, c.linkKhz);
  EXPECT_EQ(s.tmdsPixelKhz, c.tmdsKhz);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

INSTANTIATE_TEST_SUITE_P(Settings, EnginePllLockTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FusedOffPllNeverLocksAndEnablingItIsRecorded) {
  config.fuseStraps = 1 | 1u << 15;  // PLL 2 (0x46040) unavailable
  PowerUp();
  Write(0x6C058, Read(0x6C058) | (0x01u | 1u << 1) << 12);
  Or(0x46040, 1u << 31);
  StallUs(10000);
  EXPECT_EQ(Read(0x6C060) & (1u << 16), 0u);
  EXPECT_TRUE(E().HasViolation("PLL 2 enabled though it is fused off"));
}

TEST_F(EngineTest, PortIsClockedOnlyThroughSoftwareRoutingWithItsGateOpen) {
  PowerUp();
  Write(0x6C058, Read(0x6C058) | (0x01u | 1u << 1) << 18);  // PLL 3 at 270000 kHz
  Or(0x46060, 1u << 31);
  StallUs(3000);
  Or(0x45400, 1u << 9);
  StallUs(10);
  Write(0x64340, 1u << 31);
  // Routing changes with the buffer off, then a look at what the port sends.
  auto linkWith = [&](uint32_t routing) {
    Write(0x64300, 0);
    Write(0x6C05C, routing);
    Write(0x64300, 1u << 31 | 3u << 1);
    return E().PortLink(3).linkKhz;
  };
  EXPECT_EQ(linkWith(3u << 10), 0u);                       // software routing bit clear
  EXPECT_EQ(linkWith(1u << 9 | 3u << 10 | 1u << 18), 0u);  // gate closed
  EXPECT_EQ(linkWith(1u << 9 | 3u << 10), 270000u);
  EXPECT_EQ(E().PortLink(3).lanes, 4u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

}  // namespace
}  // namespace vhw::test
