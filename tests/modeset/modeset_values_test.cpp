// The arithmetic of mode setting by value: timing register words, colour depth fields, link and
// data M/N, the bandwidth check, link-rate codes, the HDMI divider search, PLL programming and
// port clock routing, plane and scaler words, watermarks and line times.
#include <gtest/gtest.h>

#include <memory>

#include "hw/registers/dpcd.h"
#include "modeset/connector_sequences.h"
#include "modeset/display_pll.h"
#include "modeset/mode_set.h"
#include "modeset/plane_scaler.h"
#include "modeset/transcoder_timing.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"

using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// The 1920 x 1080 at 60 Hz timing of CTA-861 (VIC 16).
DisplayTiming Timing1080p() {
  // Blanking and sync are lengths, not positions: a line is 1920 + 280 = 2200 pixels, a frame 1080
  // + 45 = 1125 lines, and sync begins 88 pixels or 4 lines after the active part.
  DisplayTiming t{};
  t.PixelClockKhz = 148500;
  t.HActive = 1920;
  t.HBlank = 280;
  t.HSyncOffset = 88;
  t.HSyncWidth = 44;
  t.VActive = 1080;
  t.VBlank = 45;
  t.VSyncOffset = 4;
  t.VSyncWidth = 5;
  t.HSyncPolarity = kSyncPolarityPositive;
  t.VSyncPolarity = kSyncPolarityPositive;
  return t;
}

// Calls the single programming steps directly, with units filled in by each test, so that one
// register word can be checked at a time without a connector sequence around it. No engine model
// is attached here: a test that needs a status bit to appear or to stick installs its own read or
// write hook.
class ModesetValues : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    units = {};
  }
  DisplayUnits units{};  // the pipe, plane and transcoder each step is given
};

TEST_F(ModesetValues, TimingWordsOf1080pOnEachTranscoder) {
  const DisplayTiming t = Timing1080p();
  DisplayOutput out{};
  for (UINT32 transcoder : {0u, 2u, 3u}) {
    units.Transcoder = transcoder;
    const uint32_t config = regs::kTranscoderConfig[transcoder];
    // Programming must keep the enable bit and clear the interlace field in bits 22:21, so this
    // value has to end as 0x80000000.
    hw->regs[config] = 0x80600000;  // enable and a stale interlace field
    ProgramTranscoderTimings(units, &out, nullptr, &t);
    const auto word = [&](uint32_t w) { return hw->Reg(regs::Transcoder(transcoder, w)); };
    // The high half is the end minus one and the low half the active size minus one: 2200 - 1 =
    // 0x897 and 1920 - 1 = 0x77F. Blanking runs from the end of the active part to the end of the
    // line, so the next word is the same.
    EXPECT_EQ(word(regs::kHTotal), 0x0897077Fu);
    EXPECT_EQ(word(regs::kHBlank), 0x0897077Fu);
    // Start 1920 + 88 - 1 = 2007 = 0x7D7; end 2007 + 44 = 2051 = 0x803.
    EXPECT_EQ(word(regs::kHSync), 0x080307D7u);  // sync 2007..2051
    EXPECT_EQ(word(regs::kVTotal), 0x04640437u);
    EXPECT_EQ(word(regs::kVBlank), 0x04640437u);
    // Start 1080 + 4 - 1 = 1083 = 0x43B; end 1083 + 5 = 1088 = 0x440.
    EXPECT_EQ(word(regs::kVSync), 0x0440043Bu);
    EXPECT_EQ(hw->Reg(config), 0x80000000u) << "progressive";
  }
}

TEST_F(ModesetValues, InterlacedTimingDoublesOnlyVerticalValues) {
  DisplayTiming t = Timing1080p();
  // An interlaced timing describes one field, so these line counts are half of the frame's.
  t.VActive = 540;
  t.VBlank = 22;
  t.VSyncOffset = 2;
  t.VSyncWidth = 5;
  t.Interlaced = kTimingInterlaced;
  t.PixelClockKhz = 74250;
  DisplayOutput out{};
  units.Transcoder = 1;
  ProgramTranscoderTimings(units, &out, nullptr, &t);
  EXPECT_EQ(hw->Reg(regs::Transcoder(1, regs::kHTotal)), 0x0897077Fu);
  // The doubling comes before the minus one: 2 x 540 - 1 = 1079, then 2 x 22 = 44 lines of
  // blanking. Doubling 539 instead would lose a line.
  EXPECT_EQ(hw->Reg(regs::Transcoder(1, regs::kVTotal)), ((1079u + 44) << 16) | 1079u);
  EXPECT_EQ(hw->Reg(regs::Transcoder(1, regs::kVSync)), ((1079u + 4 + 10) << 16) | (1079u + 4));
  // The second field's sync moves by half a line: 2007 - (2199 >> 1) = 2007 - 1099 = 908.
  EXPECT_EQ(hw->Reg(regs::Transcoder(1, regs::kVSyncShift)), (1919u + 88) - ((1919u + 280) >> 1));
  EXPECT_EQ(hw->Reg(regs::kTranscoderConfig[1]) & (3u << 21), 1u << 21);
  // The scaler window doubles the lines too.
  units.Pipe = 1;
  ScalerOn(units, &t);
  EXPECT_EQ(hw->Reg(regs::Scaler(1, regs::kScalerWindowSize)), (1920u << 16) | 1080u);
}

TEST_F(ModesetValues, FunctionControlFieldsByConnectorPortPipeAndLanes) {
  struct Case {
    UINT32 connector, port, transcoder, pipe, lanes;
    uint32_t expected;  // bits 31:28 enable/port, 26:24 mode, 14:12 input pipe, 3:1 lanes
  };
  // Lanes are stored minus one from bit 1, so 4 lanes give 6 and 1 lane gives 0; the 0 lanes of
  // HDMI and DVI must also give 0 and not wrap. Only the eDP transcoder names its input pipe,
  // 0x5000 for pipe 1 and 0x6000 for pipe 2. DisplayPort on pipe 1 leaves that field 0.
  const Case cases[] = {
      {kConnectorEdp, 0, 3, 0, 4, 0x82000006},  {kConnectorEdp, 0, 3, 1, 2, 0x82005002},
      {kConnectorEdp, 0, 3, 2, 1, 0x82006000},  {kConnectorDisplayPort, 2, 1, 1, 4, 0xA2000006},
      {kConnectorHdmi, 1, 0, 0, 0, 0x90000000}, {kConnectorDvi, 4, 2, 2, 0, 0xC1000000},
  };
  for (const Case& c : cases) {
    DisplayOutput out{};
    out.ConnectorType = c.connector;
    out.Port = c.port;
    units.Transcoder = c.transcoder;
    units.Pipe = c.pipe;
    const uint32_t reg = regs::Transcoder(c.transcoder, regs::kFunctionControl);
    hw->regs[reg] = 0;
    ProgramFunctionControl(units, &out, nullptr, nullptr, c.lanes);
    EXPECT_EQ(hw->Reg(reg), c.expected) << c.connector << "/" << c.port;
  }
}

TEST_F(ModesetValues, SyncPolarityAndDepthFields) {
  units.Transcoder = 0;
  units.Pipe = 0;
  const uint32_t kFunction = regs::Transcoder(0, regs::kFunctionControl);
  const uint32_t kStream = regs::Transcoder(0, regs::kStreamAttributes);
  struct Polarity {
    UINT32 h, v;
    uint32_t before, after;
  };
  // 1 = negative, 2 = positive; a 0 on either side leaves both bits.
  const Polarity polarities[] = {{1, 2, 0x10000, 0x20000},
                                 {2, 1, 0x20000, 0x10000},
                                 {2, 2, 0, 0x30000},
                                 {0, 2, 0x10000, 0x10000},
                                 {1, 0, 0x30000, 0x30000}};
  // Horizontal polarity is bit 16 and vertical bit 17. The first two cases start from the opposite
  // setting, so both setting and clearing are seen on each bit.
  for (const Polarity& p : polarities) {
    hw->regs[kFunction] = p.before;
    DisplayTiming t{};
    t.HSyncPolarity = p.h;
    t.VSyncPolarity = p.v;
    ProgramSyncPolarity(units, &t);
    EXPECT_EQ(hw->Reg(kFunction), p.after);
  }
  struct Depth {
    UINT32 bpp;
    uint32_t function, pipe, stream;
  };
  // Function control and pipe share one code: 24 bits is 0, 30 is 1, 18 is 2 and 36 is 3. The
  // stream code instead rises with the depth, from 0 for 18 to 3 for 36, next to a bit 0 that is
  // set in each row. A depth of 16 is not known and falls to code 0 in all three.
  const Depth depths[] = {{18, 2, 0x50, 0x01},
                          {24, 0, 0x00, 0x21},
                          {30, 1, 0x30, 0x41},
                          {36, 3, 0x70, 0x61},
                          {16, 0, 0x10, 0x01}};
  DisplayOutput out{};
  for (const Depth& d : depths) {
    // The function and pipe registers start with stale bits, which shows that the old field is
    // cleared before the new code goes in.
    hw->regs[kFunction] = 0x00700000;
    hw->regs[regs::PipeColour(0)] = 0x0000000C;
    hw->regs[kStream] = 0;
    ProgramFunctionDepth(units, d.bpp);
    ProgramPipeDepth(units, &out, d.bpp);
    ProgramStreamDepth(units, &out, d.bpp);
    EXPECT_EQ(hw->Reg(kFunction), d.function << 20) << d.bpp;
    EXPECT_EQ(hw->Reg(regs::PipeColour(0)), d.pipe) << d.bpp << " (bit 4 set for all but 24)";
    EXPECT_EQ(hw->Reg(kStream), d.stream) << d.bpp;
  }
}

TEST_F(ModesetValues, LinkAndDataMN) {
  struct Case {
    UINT32 pixel, link, lanes, bpp;
    bool spread;
    uint32_t linkM, dataM;
  };
  // link M = (P*10 << 19) / (R*10); data M = ((b * P*10 << 23) / (n * R*10)) >> 3, with P*10
  // raised by 0.25 % under spread.
  const Case cases[] = {
      {148500, 270000, 4, 24, false, 288358, 3460300},
      {148500, 270000, 4, 24, true, 289079, 3468950},
      {148500, 540000, 2, 24, false, 144179, 3460300},
      {138500, 270000, 2, 18, false, 268940, 4840925},
  };
  for (const Case& c : cases) {
    // First case: 148500 / 270000 = 0.55, and 0.55 x 524288 = 288358.4, cut down to 288358. The
    // shifted products are far beyond 32 bits, so the function has to calculate in 64.
    const LinkMNValues mn = ComputeLinkMN(c.pixel, c.link, c.lanes, c.bpp, c.spread);
    EXPECT_EQ(mn.LinkM, c.linkM) << c.pixel << "@" << c.link;
    EXPECT_EQ(mn.DataM, c.dataM) << c.pixel << "@" << c.link;
    // Both N values are fixed, at 2^19 and 2^23, so the ratio is carried by M alone.
    EXPECT_EQ(mn.LinkN, 0x80000u);
    EXPECT_EQ(mn.DataN, 0x800000u);
  }
  units.Transcoder = 3;
  ProgramLinkMN(units, 148500, 270000, 4, 24, false);
  // Comparing the list of writes also proves that data M is written once, with the 0x7E000000
  // field already in the same word.
  EXPECT_EQ(hw->Writes(regs::Transcoder(3, regs::kDataM)),
            std::vector<uint32_t>{3460300u | 0x7E000000u});
  EXPECT_EQ(hw->Reg(regs::Transcoder(3, regs::kDataN)), 0x800000u);
  EXPECT_EQ(hw->Reg(regs::Transcoder(3, regs::kLinkM)), 288358u);
  EXPECT_EQ(hw->Reg(regs::Transcoder(3, regs::kLinkN)), 0x80000u);
  EXPECT_EQ(ComputeLinkMN(148500, 0, 4, 24, false).LinkM, 0u) << "no link clock, no division";
}

TEST_F(ModesetValues, BandwidthCheckLowersDepthUntilTheModeFits) {
  struct Case {
    UINT32 pixel, lanes, link, bpp;
    EFI_STATUS status;
    UINT32 depth;
  };
  // Capacity n * R * 8; a depth d fits when P <= capacity / d.
  const Case cases[] = {
      {148500, 1, 162000, 24, EFI_UNSUPPORTED, 18},  // 54000 and 72000 < 148500
      {148500, 4, 270000, 24, EFI_SUCCESS, 24},
      {148500, 4, 270000, 36, EFI_SUCCESS, 36},      // 8640000 / 36 = 240000
      {600000, 4, 540000, 30, EFI_SUCCESS, 24},      // 576000 < 600000 <= 720000
      {148500, 2, 270000, 36, EFI_SUCCESS, 24},      // 4320000 / 30 = 144000 < 148500
      {148500, 4, 270000, 32, EFI_UNSUPPORTED, 32},  // not a depth: refused at once
      {0, 4, 0, 18, EFI_SUCCESS, 18},
  };
  for (const Case& c : cases) {
    DisplayTiming t{};
    t.PixelClockKhz = c.pixel;
    // A copy, because CheckLinkBandwidth lowers the depth in place, in steps of 6 bits.
    UINT32 bpp = c.bpp;
    EXPECT_EQ(CheckLinkBandwidth(&t, c.lanes, c.link, &bpp), c.status) << c.pixel;
    // The depth comes back changed even when the mode is refused: the first case ends at 18, the
    // last depth tried. A depth outside the known ones comes back as it was.
    EXPECT_EQ(bpp, c.depth) << c.pixel;
  }
}

TEST_F(ModesetValues, LinkRateCodesAndLinkClocks) {
  // Code 0 stands for 540000 kHz and is also the answer for an unknown clock, so a caller cannot
  // use it to detect an error.
  const std::pair<UINT32, UINT32> codes[] = {{162000, 2}, {216000, 4}, {270000, 1}, {324000, 3},
                                             {432000, 5}, {540000, 0}, {0, 0},      {148500, 0}};
  for (auto [clock, code] : codes) EXPECT_EQ(LinkRateCodeForClock(clock), code) << clock;
  // The clock is the code times 27000 kHz, but just 6, 10 and 20 are accepted here; other codes
  // give 0 even where the product would look plausible, as with 30.
  const std::pair<UINT32, UINT32> clocks[] = {{6, 162000}, {10, 270000}, {20, 540000},
                                              {0, 0},      {7, 0},       {30, 0}};
  for (auto [code, clock] : clocks) EXPECT_EQ(LinkClockForCode(code), clock) << code;
}

TEST_F(ModesetValues, HdmiDividerSearch) {
  struct Case {
    UINT32 pixel;
    UINT32 divider, p, q, k;
    UINT64 centre;
    UINT32 dcoInteger, dcoFraction;
  };
  // 148500: DCO 12 x 742.5 MHz = 8910 MHz, 1.00 % below the 9000 MHz centre; 8910 / 24 = 371.25.
  // 297000: 6 x 1485 MHz = 8910 MHz at 9000 MHz.
  // 594000: AFE 2970 MHz; every even divider overshoots, the odd fall-back 3 gives 8910 MHz.
  // 84000: AFE 420 MHz; 20 x 420 = 8400 MHz exactly at the 8400 MHz centre.
  // 30000: AFE 150 MHz; 56 x 150 = 8400 and 64 x 150 = 9600 both deviate 0: the later centre
  // (9600 MHz) wins the tie.
  const Case cases[] = {
      {148500, 12, 2, 3, 2, 9000000000ull, 371, 8192},
      {297000, 6, 2, 1, 3, 9000000000ull, 371, 8192},
      {594000, 3, 3, 1, 1, 9000000000ull, 371, 8192},
      {84000, 20, 2, 5, 2, 8400000000ull, 350, 0},
      {30000, 64, 2, 16, 2, 9600000000ull, 400, 0},
  };
  for (const Case& c : cases) {
    const HdmiDividers d = ComputeHdmiDividers(c.pixel);
    // The divider is the product of the three stages below: 2 x 3 x 2 = 12 for 148500 kHz and 2 x
    // 16 x 2 = 64 for 30000 kHz.
    EXPECT_EQ(d.Divider, c.divider) << c.pixel;
    EXPECT_EQ(d.P, c.p) << c.pixel;
    EXPECT_EQ(d.Q, c.q) << c.pixel;
    EXPECT_EQ(d.K, c.k) << c.pixel;
    EXPECT_EQ(d.CentralFrequencyHz, c.centre) << c.pixel;
    // The DCO is counted in units of 24 MHz, with the fraction in 1/32768: 371.25 gives 371 and
    // 0.25 x 32768 = 8192.
    EXPECT_EQ(d.DcoInteger, c.dcoInteger) << c.pixel;
    EXPECT_EQ(d.DcoFraction, c.dcoFraction) << c.pixel;
  }
  // Nothing qualifies: every field 0.
  const HdmiDividers none = ComputeHdmiDividers(5000000);
  // The AFE clock is five times the pixel clock, here 25000 MHz, which is above the 9600 MHz
  // centre before any divider is applied.
  EXPECT_EQ(none.Divider, 0u);
  EXPECT_EQ(none.DcoInteger, 0u);
  EXPECT_EQ(ComputeHdmiDividers(0).Divider, 0u);
}

TEST_F(ModesetValues, HdmiPllProgrammingKeepsLinkRateBitsAndSetsConfigWords) {
  DisplayOutput out{};
  PortConfig config{};
  config.SscInUse = 1;  // not used for TMDS
  config.Resources.PllIndex = 3;
  out.Kind = OutputKindPort;
  out.ConnectorType = kConnectorHdmi;
  out.Config = &config;
  // The driver's PLL 3 is the engine's PLL 2: its field is bits 17:12 of the PLL control.
  hw->regs[regs::kPllControl] = 0x0000E000;  // link-rate bits 15:13 of the field set
  // Bits 30:24 start set and must survive; programming adds bit 31 and replaces the DCO fields
  // below.
  hw->regs[regs::PllConfig(2, 0)] = 0x7F000000;
  // The upper half must survive, while the divider fields in the lower half are rebuilt.
  hw->regs[regs::PllConfig(2, 1)] = 0xABCD0080;
  // The lock bits are eight apart, so the driver's PLL 3 reports at bit 16.
  hw->readHooks[regs::kPllStatus] = [](uint32_t) { return 1u << 16; };
  ProgramPll(&out, 148500, 0);
  // In a PLL's field, bit 0 means in use and bit 5 HDMI, which are bits 12 and 17 here. The spread
  // bit, 16, stays clear although SscInUse is 1.
  EXPECT_EQ(hw->Reg(regs::kPllControl), 0x0000E000u | (1u << 12) | (1u << 17))
      << "no spread for TMDS";
  EXPECT_EQ(hw->Reg(regs::PllConfig(2, 0)), 0xFF000000u | (8192u << 9) | 371u);
  // Q 3 (bit 7 used), K 2 -> 1, P 2 -> 1, centre 9000 -> 1.
  EXPECT_EQ(hw->Reg(regs::PllConfig(2, 1)),
            0xABCD0000u | (3u << 8) | 0x80 | (1u << 5) | (1u << 2) | 1u);
  EXPECT_EQ(hw->Reg(regs::kPllEnable[2]), 0x80000000u);
}

TEST_F(ModesetValues, DisplayPortPllFieldsAndLockWait) {
  struct Case {
    UINT64 kind;
    UINT32 connector, pll, link;
    UINT8 ssc;
    uint32_t field;  // value of the PLL's 6-bit field
  };
  const Case cases[] = {
      {OutputKindPort, kConnectorDisplayPort, 2, 270000, 1, 0x13},  // use, code 1, spread
      {OutputKindPort, kConnectorDisplayPort, 4, 540000, 0, 0x01},  // code 0
      {OutputKindPanel, kConnectorEdp, 3, 162000, 1, 0x15},
  };
  for (const Case& c : cases) {
    hw->regs[regs::kPllControl] = 0;
    DisplayOutput out{};
    PortConfig port{};
    PanelConfig panel{};
    out.Kind = c.kind;
    out.ConnectorType = c.connector;
    if (c.kind == OutputKindPort) {
      port.SscInUse = c.ssc;
      port.Resources.PllIndex = c.pll;
      out.Config = &port;
    } else {
      panel.SscInUse = c.ssc;
      panel.Resources.PllIndex = c.pll;
      out.Config = &panel;
    }
    // StalledUs adds up the logged waits, so the log has to start empty for each case.
    hw->log.clear();
    ProgramPll(&out, 0, c.link);
    // Each PLL has six bits, in the order of the driver's numbers from 1: the 0x15 of PLL 3 lands
    // at bit 12 as 0x15000.
    EXPECT_EQ(hw->Reg(regs::kPllControl), c.field << (6 * (c.pll - 1))) << c.pll;
    // Never locks here: 3000 us, then 30 polls of 100 us; not reported.
    EXPECT_EQ(hw->StalledUs(), 6000u);
  }
}

TEST_F(ModesetValues, PllOneKeepsSpreadBitsAndIsNeverReleased) {
  DisplayOutput out{};
  PanelConfig panel{};
  panel.Resources.PllIndex = 1;
  out.Kind = OutputKindPanel;
  out.ConnectorType = kConnectorEdp;
  out.Config = &panel;
  hw->regs[regs::kPllControl] = 0x35;  // HDMI and spread bits of PLL 1 set, code 2
  hw->regs[regs::kPllEnable[0]] = 0x80000000;
  hw->readHooks[regs::kPllStatus] = [](uint32_t) { return 1u; };
  ProgramPll(&out, 0, 270000);
  // Only the link-rate code changes, from 2 to 1. Bits 4 and 5 stay set, even though the panel
  // does not ask for spread.
  EXPECT_EQ(hw->Reg(regs::kPllControl), 0x33u);
  EXPECT_EQ(hw->Writes(regs::kPllEnable[0]).front(), 0u) << "switched off before reprogramming";
  ReleasePll(&out);
  // The core clock runs from this PLL, so releasing an output must leave it on.
  EXPECT_EQ(hw->Reg(regs::kPllEnable[0]), 0x80000000u);
  panel.Resources.PllIndex = 2;
  hw->regs[regs::kPllEnable[1]] = 0x80000000;
  ReleasePll(&out);
  EXPECT_EQ(hw->Reg(regs::kPllEnable[1]), 0u);
  // An output can carry 0 or 5 when it has no PLL. Both lie outside 1 to 4 and must not be used to
  // index the PLL registers.
  for (UINT32 none : {0u, 5u}) {
    panel.Resources.PllIndex = none;
    hw->log.clear();
    ProgramPll(&out, 0, 270000);
    ReleasePll(&out);
    EXPECT_TRUE(hw->log.empty());
  }
}

TEST_F(ModesetValues, PortClockRoutingAndGating) {
  DisplayOutput out{};
  PortConfig config{};
  out.Config = &config;
  out.Port = 3;
  config.Resources.PllIndex = 4;
  // Starts with the clock off at bit 18 and the routing bits already set, so the end state differs
  // from the start only in the clock.
  hw->regs[regs::kPortClockRouting] = 0x00000E00 | (1u << 18);
  RoutePllToPort(&out);
  // Bits 9 (software), 11:10 = 3 (PLL 4), clock on (bit 18 clear at the end), three writes.
  EXPECT_EQ(hw->Reg(regs::kPortClockRouting), (1u << 9) | (3u << 10));
  EXPECT_EQ(hw->Writes(regs::kPortClockRouting).size(), 3u);
  // The second write still has the clock off and the third lets it through, so the port gets its
  // clock only once the routing is in place.
  EXPECT_NE(hw->Writes(regs::kPortClockRouting)[1] & (1u << 18), 0u);
  GatePortClock(&out);
  EXPECT_NE(hw->Reg(regs::kPortClockRouting) & (1u << 18), 0u);
  out.Port = 7;
  hw->log.clear();
  RoutePllToPort(&out);
  GatePortClock(&out);
  EXPECT_TRUE(hw->log.empty()) << "no routing bits for a port outside 0..4";
}

TEST_F(ModesetValues, PlaneAndScalerWords) {
  units.Plane = 1;
  units.Pipe = 1;
  ModeRequest request = {1366, 768, 60, 4};
  const auto plane = [](uint32_t word) { return regs::Plane(1, word); };
  hw->regs[plane(regs::kPlaneSurface)] = 0x00123000;
  hw->regs[plane(regs::kPlaneControl)] = 0x0A000000;
  SetFrameBufferLayout(units, &request);
  ProgramPlaneSize(units, 1366, 768);
  // 1366 x 4 = 5464 bytes are rounded up to 5504, and the stride counts units of 64 bytes: 5504 /
  // 64 = 86.
  EXPECT_EQ(hw->Reg(plane(regs::kPlaneStride)), 86u);  // 5504 bytes per line
  EXPECT_EQ(hw->Reg(plane(regs::kPlaneOffset)), 0u);
  EXPECT_EQ(hw->Reg(plane(regs::kPlaneSize)), (767u << 16) | 1365u);
  // The old format has to be cleared first: 0x0A000000 with 0x04000000 merely added would leave
  // 0x0E000000.
  EXPECT_EQ(hw->Reg(plane(regs::kPlaneControl)), 0x04000000u) << "format 4, enable untouched";
  // The surface address is written back unchanged because that write makes the plane take over its
  // other new settings.
  EXPECT_EQ(hw->Writes(plane(regs::kPlaneSurface)), std::vector<uint32_t>{0x00123000u})
      << "re-armed in place";

  const DisplayTiming t = Timing1080p();
  const uint32_t control = regs::Scaler(1, regs::kScalerControl);
  const uint32_t position = regs::Scaler(1, regs::kScalerWindowPosition);
  const uint32_t size = regs::Scaler(1, regs::kScalerWindowSize);
  hw->regs[control] = 0x0E000000;
  ScalerOn(units, &t);
  EXPECT_EQ(hw->Reg(control), 0x90800000u);
  // The window is the timing's 1920 x 1080, width in the high half, and not the request's 1366 x
  // 768: the scaler fills the whole screen.
  EXPECT_EQ(hw->Reg(size), 0x07800438u);
  ScalerOff(units);
  EXPECT_EQ(hw->Reg(position), 0u);
  EXPECT_EQ(hw->Reg(control), 0u);
  EXPECT_EQ(hw->Reg(size), 0u);
}

TEST_F(ModesetValues, PlaneEnableAndDisableWaitOneVerticalBlank) {
  units.Plane = 0;
  units.Pipe = 0;
  // 9 blocks and 2 lines. EnablePlane takes the watermark from gModeSet, so it must be computed
  // before the plane is enabled.
  gModeSet.PlaneWatermark[0] = {9, 2};
  int reads = 0;
  // The blank shows on the third read. Each read follows a wait of 1000 us, which gives the 3000
  // us expected below.
  hw->readHooks[regs::PipeEventStatus(0)] = [&](uint32_t) { return ++reads >= 3 ? 1u : 0u; };
  EnablePlane(units);
  EXPECT_EQ(hw->Reg(regs::PlaneWatermark(0)), 0x80000000u | (2u << 14) | 9u);
  EXPECT_EQ(hw->Reg(regs::Plane(0, regs::kPlaneControl)) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(hw->StalledUs(), 3000u);
  // A pipe that never gives a vertical blank: 500 ms, and the sequence goes on.
  hw->readHooks[regs::PipeEventStatus(0)] = [](uint32_t) { return 0u; };
  hw->log.clear();
  DisablePlane(units);
  EXPECT_EQ(hw->StalledUs(), 500000u);
  EXPECT_EQ(hw->Reg(regs::PlaneWatermark(0)) & 0x80000000u, 0u);
  units.Pipe = 3;
  // The pipes are 0 to 2, and pipe 3 is refused instead of being polled.
  EXPECT_EQ(WaitVerticalBlank(units), EFI_INVALID_PARAMETER);
}

TEST_F(ModesetValues, TranscoderStopWaitIsBoundedAndUnreported) {
  units.Transcoder = 2;
  hw->regs[regs::kTranscoderConfig[2]] = 0xC0000000;
  // The transcoder keeps running.
  hw->writeHooks[regs::kTranscoderConfig[2]] = [](uint32_t v) { return v | 0x40000000; };
  DisableTranscoder(units);
  // One read to clear the enable bit, then 21 polls with 1000 us each, which makes the 21000 us
  // below.
  EXPECT_EQ(hw->Count(Op::MmioRead, regs::kTranscoderConfig[2]), 1u + 21u);
  EXPECT_EQ(hw->StalledUs(), 21000u);
  // Transcoder 4 is the value for none assigned, so neither call may touch a register.
  units.Transcoder = 4;
  hw->log.clear();
  DisableTranscoder(units);
  EnableTranscoder(units);
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(ModesetValues, TranscoderClockSelects) {
  DisplayOutput port{}, panel{};
  port.Kind = OutputKindPort;
  port.Port = 2;
  panel.Kind = OutputKindPanel;
  panel.Port = 3;
  units.Transcoder = 1;
  const uint32_t select = regs::TranscoderClock(1);
  SelectTranscoderClock(units, &port);
  // Bits 31:29 hold the port number plus one, because 0 means no clock: port 2 gives 3.
  EXPECT_EQ(hw->Reg(select), 3u << 29);
  SelectTranscoderClock(units, &panel);
  EXPECT_EQ(hw->Reg(select), 4u << 29);
  DeselectTranscoderClock(units, &panel);
  EXPECT_EQ(hw->Reg(select), 4u << 29) << "the panel's select stays";
  DeselectTranscoderClock(units, &port);
  EXPECT_EQ(hw->Reg(select), 0u);
  // The eDP transcoder has no clock select of its own, so the call must do nothing.
  units.Transcoder = 3;
  hw->log.clear();
  SelectTranscoderClock(units, &port);
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(ModesetValues, WatermarksAndLineTimes) {
  struct Case {
    ModeRequest request;
    DisplayTiming timing;
    UINT32 latency;
    UINT32 lineTime, blocks, lines;
  };
  DisplayTiming t1080 = Timing1080p();
  DisplayTiming interlaced = t1080;
  // The pixel clock of one field is half that of the progressive mode; the calculation has to
  // double it to reach the same line time.
  interlaced.PixelClockKhz = 74250;
  interlaced.Interlaced = kTimingInterlaced;
  // The vertical values stay 0, since the formulas use only the pixel clock, the line length and
  // the request.
  DisplayTiming t768{};
  t768.PixelClockKhz = 65000;
  t768.HActive = 1024;
  t768.HBlank = 320;
  // Line time = ceil(T * 8000 / P); B = min(b*P*L/1000, ceil(P*L/(T*1000)) * S);
  // blocks = ((B + 511) >> 9) + 1; lines = ceil(B / S).
  const Case cases[] = {
      // 2200 * 8000 / 148500 = 118.5 -> 119; method 1 = 1188, method 2 = 1 * 7680.
      {{1920, 1080, 60, 4}, t1080, 2, 119, 4, 1},
      // Interlaced doubles the clock: the same numbers as above.
      {{1920, 1080, 60, 4}, interlaced, 2, 119, 4, 1},
      // 1344 * 8000 / 65000 = 165.4 -> 166; method 1 = 4 * 65000 * 12 / 1000 = 3120.
      {{1024, 768, 60, 4}, t768, 12, 166, 8, 1},
      // A mode narrower than the timing: S = 2560 (640 * 4), method 1 = 8910 < 3 * 2560? no:
      // ceil(148500 * 15 / 2200000) = 2 lines -> 5120 < 8910, so 5120: 11 blocks, 2 lines.
      {{640, 480, 60, 4}, t1080, 15, 119, 11, 2},
  };
  for (const Case& c : cases) {
    const WatermarkResult r = ComputeWatermarks(&c.request, &c.timing, c.latency);
    // The line time is in eighths of a microsecond: 2200 pixels at 148.5 MHz take 14.8 us, and
    // 14.8 x 8 = 118.5 is rounded up to 119.
    EXPECT_EQ(r.LineTime, c.lineTime) << c.request.Width;
    // A block is 512 bytes, and one is added on top of the rounded-up count: (1188 + 511) >> 9 =
    // 3, plus 1 = 4.
    EXPECT_EQ(r.Watermark.Blocks, c.blocks) << c.request.Width;
    EXPECT_EQ(r.Watermark.Lines, c.lines) << c.request.Width;
  }
  // A timing without a pixel clock or a line gives no watermark and no division by zero.
  const ModeRequest request = {1024, 768, 60, 4};
  const DisplayTiming empty{};
  EXPECT_EQ(ComputeWatermarks(&request, &empty, 2).LineTime, 0u);
}

TEST_F(ModesetValues, BufferBoostLevelFieldsAndAviInfoFrame) {
  hw->regs[regs::kBufferBoostLevels] = 0xFFFFFFFF;
  SetBufferBoostLevel(0, 2);
  // Each port has a three-bit field, and port 2's starts at bit 14. Level 0 clears all three and
  // must leave the neighbours' ones alone.
  EXPECT_EQ(hw->Reg(regs::kBufferBoostLevels), ~(7u << 14));
  SetBufferBoostLevel(3, 2);
  // Level 3 sets the lower two bits of the field, so only bit 16 stays clear.
  EXPECT_EQ(hw->Reg(regs::kBufferBoostLevels), ~(4u << 14));
  hw->regs[regs::kBufferBoostLevels] = 0;
  SetBufferBoostLevel(0xF, 0);  // a level wider than the field cannot reach port 1's bits
  EXPECT_EQ(hw->Reg(regs::kBufferBoostLevels), 7u << 8);

  units.Pipe = 1;
  const uint32_t avi = regs::Avi(1), data = avi + regs::kAviData;
  hw->regs[avi] = regs::kAviSend;
  SendAviInfoFrame(units);
  EXPECT_EQ(hw->Writes(avi).front(), 0u) << "sending stopped before the data changes";
  EXPECT_EQ(hw->Reg(avi), regs::kAviSend);
  // The header with its lowest byte first: type 0x82 (AVI), version 2, length 13.
  EXPECT_EQ(hw->Reg(data), 0x000D0282u);
  EXPECT_EQ(hw->Reg(data + 4), 0x0003006Cu);
  // The remaining words are written as 0, so nothing of an earlier frame is sent along.
  for (uint32_t i = 2; i < regs::kAviWords; i++) EXPECT_EQ(hw->Reg(data + 4 * i), 0u);
  // The InfoFrame bytes sum to 0 modulo 256 (CTA-861 checksum).
  uint32_t sum = 0;
  for (uint32_t w : {0x000D0282u, 0x0003006Cu}) {
    for (int b = 0; b < 4; b++) sum += (w >> (8 * b)) & 0xFF;
  }
  // 0x82 + 0x02 + 0x0D + 0x6C + 0x03 = 256. The checksum 0x6C is fixed in the expected word, so a
  // change to any other byte needs a new one.
  EXPECT_EQ(sum % 256, 0u);
}

}  // namespace
