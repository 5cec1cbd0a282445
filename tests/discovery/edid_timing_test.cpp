// Detailed timing decoding, the built-in timings, pixel-clock limits, the choice of an output's
// timing and the colour-depth rule.
#include "discovery/edid_timing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "driver_globals.h"
#include "table_builder.h"

// Found by argument lookup for the driver's global record.
static bool operator==(const DisplayTiming& a, const DisplayTiming& b) {
  return a.PixelClockKhz == b.PixelClockKhz && a.HActive == b.HActive && a.HBlank == b.HBlank &&
         a.HSyncOffset == b.HSyncOffset && a.HSyncWidth == b.HSyncWidth && a.VActive == b.VActive &&
         a.VBlank == b.VBlank && a.VSyncOffset == b.VSyncOffset && a.VSyncWidth == b.VSyncWidth &&
         a.Interlaced == b.Interlaced && a.HSyncPolarity == b.HSyncPolarity &&
         a.VSyncPolarity == b.VSyncPolarity;
}
static void PrintTo(const DisplayTiming& t, std::ostream* os) {
  *os << t.PixelClockKhz << " kHz " << t.HActive << "+" << t.HBlank << " (" << t.HSyncOffset << ","
      << t.HSyncWidth << ") " << t.VActive << "+" << t.VBlank << " (" << t.VSyncOffset << ","
      << t.VSyncWidth << ") i" << int(t.Interlaced) << " pol " << t.HSyncPolarity << "/"
      << t.VSyncPolarity;
}

namespace discovery_test {
namespace {

DisplayTiming Timing(uint32_t clock, uint32_t ha, uint32_t hb, uint32_t ho, uint32_t hw,
                     uint32_t va, uint32_t vb, uint32_t vo, uint32_t vw, uint8_t interlaced,
                     uint32_t hp, uint32_t vp) {
  DisplayTiming t;
  std::memset(&t, 0, sizeof(t));
  t = {clock, ha, hb, ho, hw, va, vb, vo, vw, interlaced, hp, vp};
  return t;
}

// An 18-byte descriptor in EDID encoding, written from the EDID 1.4 layout.
Bytes Descriptor(uint32_t clock10k, uint32_t ha, uint32_t hb, uint32_t ho, uint32_t hw, uint32_t va,
                 uint32_t vb, uint32_t vo, uint32_t vw, uint8_t flags) {
  return {uint8_t(clock10k),
          uint8_t(clock10k >> 8),
          uint8_t(ha),
          uint8_t(hb),
          uint8_t(((ha >> 8) << 4) | (hb >> 8)),
          uint8_t(va),
          uint8_t(vb),
          uint8_t(((va >> 8) << 4) | (vb >> 8)),
          uint8_t(ho),
          uint8_t(hw),
          uint8_t(((vo & 15) << 4) | (vw & 15)),
          uint8_t(((ho >> 8) << 6) | ((hw >> 8) << 4) | ((vo >> 4) << 2) | (vw >> 4)),
          0,
          0,
          0,
          0,
          0,
          flags};
}

TEST(DetailedTiming, DecodesEveryFieldAndItsHighBits) {
  // Field values near the top of their ranges so that each high-bit nibble is exercised.
  const Bytes d = Descriptor(0xFEDC, 0xABC, 0x987, 0x3A5, 0x2B6, 0x876, 0x543, 0x2D, 0x1E, 0x1A);
  DisplayTiming t;
  DecodeDetailedTiming(d.data(), &t);
  EXPECT_EQ(t, Timing(0xFEDC * 10, 0xABC, 0x987, 0x3A5, 0x2B6, 0x876, 0x543, 0x2D, 0x1E, 0,
                      kSyncPolarityPositive, kSyncPolarityNegative));
}

TEST(DetailedTiming, PolaritiesOnlyForDigitalSeparateSync) {
  // Byte 17: bits 4:3 = 11 digital separate; bit 2 vertical positive, bit 1 horizontal positive.
  const struct {
    uint8_t flags;
    uint32_t h, v;
    uint8_t interlaced;
  } cases[] = {
      {0x1E, 2, 2, 0}, {0x18, 1, 1, 0}, {0x1C, 1, 2, 0}, {0x1A, 2, 1, 0},    {0x9E, 2, 2, 0x80},
      {0x10, 0, 0, 0}, {0x08, 0, 0, 0}, {0x06, 0, 0, 0}, {0x80, 0, 0, 0x80},
  };
  for (auto c : cases) {
    DisplayTiming t;
    DecodeDetailedTiming(Descriptor(14850, 1920, 280, 88, 44, 1080, 45, 4, 5, c.flags).data(), &t);
    EXPECT_EQ(t.HSyncPolarity, c.h) << std::hex << int(c.flags);
    EXPECT_EQ(t.VSyncPolarity, c.v) << std::hex << int(c.flags);
    EXPECT_EQ(t.Interlaced, c.interlaced) << std::hex << int(c.flags);
  }
}

TEST(BuiltInTimings, DecodeToTheTabledValues) {
  // The built-in table as decoded values (pixel clock in 10 kHz units as stored).
  const struct {
    uint32_t w, h;
    uint8_t refresh;
    DisplayTiming t;
  } table[] = {
      {640, 480, 60, Timing(25180, 640, 144, 8, 96, 480, 29, 2, 2, 0, 2, 2)},
      {800, 600, 60, Timing(40000, 800, 256, 40, 128, 600, 28, 1, 4, 0, 2, 2)},
      {1024, 768, 60, Timing(65000, 1024, 320, 24, 136, 768, 38, 3, 6, 0, 1, 1)},
      {1024, 768, 75, Timing(78750, 1024, 288, 16, 96, 768, 32, 1, 3, 0, 2, 2)},
      {1280, 1024, 60, Timing(108000, 1280, 408, 48, 112, 1024, 42, 1, 3, 0, 2, 2)},
      {1280, 1024, 75, Timing(135000, 1280, 408, 16, 144, 1024, 42, 1, 3, 0, 2, 2)},
      {1600, 1200, 60, Timing(162000, 1600, 560, 64, 192, 1200, 50, 1, 3, 0, 2, 2)},
      {1920, 1440, 60, Timing(234000, 1920, 680, 128, 208, 1440, 60, 1, 3, 0, 1, 2)},
  };
  for (auto e : table) {
    const UINT8* d = nullptr;
    ASSERT_EQ(FindBuiltInTiming(e.w, e.h, e.refresh, &d), EFI_SUCCESS) << e.w << "x" << e.h;
    DisplayTiming t;
    DecodeDetailedTiming(d, &t);
    EXPECT_EQ(t, e.t) << e.w << "x" << e.h << "@" << int(e.refresh);
  }
  const UINT8* d = nullptr;
  EXPECT_EQ(FindBuiltInTiming(1280, 800, 60, &d), EFI_NOT_FOUND);
  EXPECT_EQ(FindBuiltInTiming(640, 480, 75, &d), EFI_NOT_FOUND);
}

// An EDID base block with established and standard timings and up to four descriptors.
struct EdidBlock {
  Bytes bytes = Bytes(128, 0);
  EdidBlock() {
    const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(bytes.data(), header, 8);
    for (int i = 38; i < 54; i++) bytes[i] = 0x01;  // unused standard timings
  }
  EdidBlock& Established(uint16_t bits) {
    PutU16(bytes, 35, bits);
    return *this;
  }
  EdidBlock& Standard(int k, uint8_t first, uint8_t second) {
    bytes[38 + 2 * k] = first;
    bytes[39 + 2 * k] = second;
    return *this;
  }
  EdidBlock& Dtd(int k, const Bytes& d) {
    std::memcpy(bytes.data() + 54 + 18 * k, d.data(), 18);
    return *this;
  }
  EdidBlock& Depth(uint8_t revision, uint8_t input) {
    bytes[19] = revision;
    bytes[20] = input;
    return *this;
  }
};

class TimingChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDriverGlobals();
    std::memset(&output_, 0, sizeof(output_));
    std::memset(&port_, 0, sizeof(port_));
    std::memset(&panel_, 0, sizeof(panel_));
    gClocks.BootCoreClockMhz = 450;  // eDP limit 445500 kHz
  }
  DisplayOutput* Port(uint32_t connector, EdidBlock* edid = nullptr) {
    output_.Kind = OutputKindPort;
    output_.ConnectorType = connector;
    output_.Config = &port_;
    Attach(edid);
    return &output_;
  }
  DisplayOutput* Panel(EdidBlock* edid = nullptr) {
    output_.Kind = OutputKindPanel;
    output_.ConnectorType = kConnectorEdp;
    output_.Config = &panel_;
    Attach(edid);
    return &output_;
  }
  void Attach(EdidBlock* edid) {
    output_.Edid = edid ? edid->bytes.data() : nullptr;
    output_.EdidSize = edid ? 128 : 0;
    output_.EdidValid = edid ? 1 : 0;
  }
  // The chosen size, or 0 x 0 when the output has no timing.
  std::pair<uint32_t, uint32_t> Choose(DisplayOutput* o) {
    UINT32 w = 7, h = 7;
    const bool chosen = ChooseOutputTiming(o, &w, &h);
    EXPECT_EQ(chosen, w != 0);
    return {w, h};
  }

  DisplayOutput output_;
  PortConfig port_;
  PanelConfig panel_;
};

TEST_F(TimingChoiceTest, PixelClockLimitByConnector) {
  EXPECT_EQ(PixelClockLimit(Panel()), 445500u);
  EXPECT_EQ(PixelClockLimit(Port(kConnectorHdmi)), 300000u);
  EXPECT_EQ(PixelClockLimit(Port(kConnectorDvi)), 165000u);
  EXPECT_EQ(PixelClockLimit(Port(kConnectorNone)), 0u);
  // DisplayPort: lanes x rate x 8 / (depth x 10), capped at the core clock bound.
  const struct {
    uint8_t rate, caps, trained, trainAtDetect;
    uint32_t depth, limit;
  } cases[] = {
      {10, 0x82, 0, 0, 24, 180000},     // 2 x 2700000 x 8 / 240
      {6, 0x01, 0, 0, 18, 72000},       // 1 x 1620000 x 8 / 180
      {20, 0x84, 0, 0, 24, 445500},     // 1440000, lowered to the core clock bound
      {20, 0x84, 0x01, 1, 30, 144000},  // trained to one lane
      {7, 0x84, 0, 0, 24, 0},           // unknown rate code
      {10, 0x82, 0, 0, 0, 180000},      // a depth not yet known counts as 24
  };
  for (auto c : cases) {
    port_.SinkLinkRate = c.rate;
    port_.SinkLaneCaps = c.caps;
    port_.TrainedLanes = c.trained;
    port_.TrainAtDetect = c.trainAtDetect;
    port_.BitsPerPixel = c.depth;
    EXPECT_EQ(PixelClockLimit(Port(kConnectorDisplayPort)), c.limit)
        << int(c.rate) << " " << std::hex << int(c.caps) << std::dec << " " << c.depth;
  }
  gClocks.BootCoreClockMhz = 150;  // 148500 kHz bound below the 180000 link limit
  port_ = {};
  port_.SinkLinkRate = 10;
  port_.SinkLaneCaps = 2;
  port_.BitsPerPixel = 24;
  EXPECT_EQ(PixelClockLimit(Port(kConnectorDisplayPort)), 148500u);
}

TEST_F(TimingChoiceTest, FirstDescriptorWithinTheLimitIsTaken) {
  const Bytes uhd = Descriptor(59400, 3840, 560, 176, 88, 2160, 90, 8, 10, 0x1E);
  const Bytes fhd = Descriptor(14850, 1920, 280, 88, 44, 1080, 45, 4, 5, 0x1E);
  const Bytes display(18, 0);  // a display descriptor: pixel clock 0
  EdidBlock hdmi;
  hdmi.Dtd(0, display).Dtd(1, uhd).Dtd(2, fhd);
  EXPECT_EQ(Choose(Port(kConnectorHdmi, &hdmi)), std::make_pair(1920u, 1080u));
  EXPECT_EQ(output_.Timing, Timing(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2));
  // On the panel the 594 MHz descriptor fits below a 675 MHz core clock's bound (668250 kHz).
  gClocks.BootCoreClockMhz = 675;
  EXPECT_EQ(Choose(Panel(&hdmi)), std::make_pair(3840u, 2160u));
  // A clock exactly at the limit is taken.
  EdidBlock atLimit;
  atLimit.Dtd(0, Descriptor(16500, 1600, 100, 10, 10, 1200, 10, 1, 1, 0x1E));
  EXPECT_EQ(Choose(Port(kConnectorDvi, &atLimit)), std::make_pair(1600u, 1200u));
}

TEST_F(TimingChoiceTest, InterlacedDescriptorContributesTheFrameHeight) {
  EdidBlock tv;
  tv.Dtd(0, Descriptor(7425, 1920, 280, 88, 44, 540, 22, 2, 5, 0x9E));
  EXPECT_EQ(Choose(Port(kConnectorHdmi, &tv)), std::make_pair(1920u, 1080u));
  EXPECT_EQ(output_.Timing.VActive, 540u);
  EXPECT_EQ(output_.Timing.Interlaced, 0x80);
}

TEST_F(TimingChoiceTest, StandardAndEstablishedTimingsPickABuiltInTiming) {
  // Expected sizes from the standard timing formula: width (b0 + 31) x 8, height by the aspect
  // of bits 7:6 (16:10, 4:3, 5:4, 16:9), refresh (b1 & 0x3F) + 60; only built-in keys count.
  const struct {
    const char* name;
    uint16_t established;
    std::vector<std::pair<uint8_t, uint8_t>> standard;
    uint32_t w, h;
  } cases[] = {
      {"1280x800 is not built in", 0, {{0x81, 0x00}}, 0, 0},
      {"1280x1024 at 60", 0, {{0x81, 0x80}}, 1280, 1024},
      {"1920x1080 is not built in", 0, {{0xD1, 0xC0}}, 0, 0},
      {"1920x1200 is not built in", 0, {{0xD1, 0x00}}, 0, 0},
      {"1600x1200 at 60", 0, {{0xA9, 0x40}}, 1600, 1200},
      {"1024x768 at 75 gives the 60 Hz timing", 0, {{0x61, 0x4F}}, 1024, 768},
      {"larger standard timing wins", 1u << 0, {{0x61, 0x40}, {0xA9, 0x40}}, 1600, 1200},
      {"established 1280x1024", 1u << 8, {}, 1280, 1024},
      {"established 1024x768 from bit 11", 1u << 11, {}, 1024, 768},
      {"established 800x600 before 640x480", (1u << 0) | (1u << 5), {}, 800, 600},
      {"smaller standard timing does not replace", 1u << 8, {{0x61, 0x40}}, 1280, 1024},
      {"nothing at all", 0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    EdidBlock edid;
    edid.Established(c.established);
    for (size_t k = 0; k < c.standard.size(); k++) {
      edid.Standard(int(k), c.standard[k].first, c.standard[k].second);
    }
    std::memset(&output_.Timing, 0xEE, sizeof(output_.Timing));
    const DisplayTiming before = output_.Timing;
    EXPECT_EQ(Choose(Port(kConnectorHdmi, &edid)), std::make_pair(c.w, c.h)) << c.name;
    if (c.w == 0) {
      EXPECT_EQ(output_.Timing, before) << c.name << ": timing left unchanged";
    }
  }
}

TEST_F(TimingChoiceTest, TheLimitAppliesToStandardAndEstablishedChoices) {
  // One DisplayPort lane at 1.62 Gbit/s and 24 bits per pixel carries 54000 kHz: 1280x1024
  // (108 MHz) does not fit, 1024x768 (65 MHz) neither, 800x600 (40 MHz) does.
  port_.SinkLinkRate = 6;
  port_.SinkLaneCaps = 1;
  port_.BitsPerPixel = 24;
  EdidBlock edid;
  edid.Established((1u << 8) | (1u << 11) | (1u << 0)).Standard(0, 0xA9, 0x40);
  EXPECT_EQ(Choose(Port(kConnectorDisplayPort, &edid)), std::make_pair(800u, 600u));
  // A descriptor above the limit is skipped in favour of the built-in choice.
  edid.Dtd(0, Descriptor(14850, 1920, 280, 88, 44, 1080, 45, 4, 5, 0x1E));
  EXPECT_EQ(Choose(Port(kConnectorDisplayPort, &edid)), std::make_pair(800u, 600u));
}

TEST_F(TimingChoiceTest, OutputsWithoutAValidatedEdidContributeNoSize) {
  EXPECT_EQ(Choose(Port(kConnectorHdmi)), std::make_pair(0u, 0u));
  EdidBlock edid;
  edid.Established(1u << 8);
  Port(kConnectorHdmi, &edid);
  output_.EdidValid = 0;
  EXPECT_EQ(Choose(&output_), std::make_pair(0u, 0u));
}

TEST_F(TimingChoiceTest, ColourDepthRule) {
  // EDID 1.4 digital input: bits 6:4 of byte 20 give 18..48; 0 and 7 fall back; HDMI and DVI
  // take 18 and 30 as 24.
  const struct {
    uint32_t connector;
    uint8_t revision, input;
    uint32_t depth;
  } cases[] = {
      {kConnectorHdmi, 4, 0xB0, 24},
      {kConnectorDisplayPort, 4, 0xB0, 30},
      {kConnectorDisplayPort, 4, 0xA0, 24},
      {kConnectorDvi, 4, 0x90, 24},
      {kConnectorDisplayPort, 4, 0x90, 18},
      {kConnectorDisplayPort, 4, 0xC0, 36},
      {kConnectorDisplayPort, 4, 0xE0, 48},
      {kConnectorHdmi, 4, 0xD0, 42},
      {kConnectorDisplayPort, 4, 0xF0, 24},
      {kConnectorDisplayPort, 4, 0x80, 24},
      {kConnectorDisplayPort, 3, 0xB0, 24},
      {kConnectorDisplayPort, 4, 0x30, 24},  // analog input: the field means something else
  };
  for (auto c : cases) {
    EdidBlock edid;
    edid.Depth(c.revision, c.input);
    EXPECT_EQ(ColourDepth(Port(c.connector, &edid)), c.depth)
        << c.connector << " " << int(c.revision) << " " << std::hex << int(c.input);
  }
  EXPECT_EQ(ColourDepth(Port(kConnectorDisplayPort)), 24u);
  panel_.BitsPerPixel = 18;
  EXPECT_EQ(ColourDepth(Panel()), 18u);
  EdidBlock fallback;
  fallback.Depth(4, 0x80);
  EXPECT_EQ(ColourDepth(Panel(&fallback)), 18u);
  fallback.Depth(4, 0xC0);
  EXPECT_EQ(ColourDepth(Panel(&fallback)), 36u);
  panel_.BitsPerPixel = 0;  // no depth in the table: driven like a port output
  EXPECT_EQ(ColourDepth(Panel()), 24u);
}

}  // namespace
}  // namespace discovery_test
