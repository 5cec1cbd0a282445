// Pipes, transcoders, planes, the scaler and scan-out through the page table: a display shows
// the frame buffer only when timing, clock, port and plane are all programmed, and the engine
// records the steps the hardware's ordering does not allow.
#include <cstring>

#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

// A display that takes any video; a DisplayPort one counts its link up while the port sends
// pixel data at the rate and lanes it was told.
class AnyDisplay final : public Display {
 public:
  explicit AnyDisplay(bool tmds, uint32_t linkKhz = 0, uint32_t lanes = 0)
      : tmds_(tmds), linkKhz_(linkKhz), lanes_(lanes) {}
  void Attach(PortSide* port) override { port_ = port; }
  void Detach() override { port_ = nullptr; }
  const char* Name() const override { return "any"; }
  bool HotPlugDetect() const override { return true; }
  bool Aux(const uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return false; }
  I2cBus* Ddc() override { return nullptr; }
  // Calls through port_ before it looks at tmds_, so a port must be attached even for a TMDS
  // display, whose answer is then false whatever the port sends.
  bool LinkUp() const override {
    const MainLinkState link = port_->MainLink();
    return !tmds_ && link.pattern == LinkPattern::Pixels && link.linkKhz == linkKhz_ &&
           link.lanes == lanes_;
  }
  bool AcceptsVideo(const VideoSignal& video, const char**) const override {
    last = video;
    return true;
  }
  mutable VideoSignal last{};

 private:
  PortSide* port_ = nullptr;
  bool tmds_;
  uint32_t linkKhz_, lanes_;
};

// 1920 x 1080 at 148.5 MHz (CTA-861 VIC 16): totals 2200 x 1125, sync 2008-2052, 1084-1089.
constexpr uint32_t kHTotal = 0x0897077F, kHSync = 0x080307D7;
// Each half-word holds its value less one, the active size or sync start low and the total or sync
// end high: 0x0464 = 1124 for 1125 lines, 0x0437 = 1079 for 1080, and 0x0440 and 0x043B for a sync
// from 1084 to 1089.
constexpr uint32_t kVTotal = 0x04640437, kVSync = 0x0440043B;
constexpr uint32_t kWidth = 1920, kHeight = 1080;

class EngineScanOutTest : public EngineTest {
 protected:
  void SetUp() override {
    PowerUp();
    for (uint32_t k = 0; k < pageTable.size(); ++k) {
      // Entry k maps page k to the k-th page of stolen memory, with bit 0 marking it present.
      // Plane address 0 is therefore the first byte of memory.stolen, which lets the tests compare
      // pixels with that buffer directly.
      E().MmioWrite64(config.registerBar + 0x800000 + 8ull * k,
                      (config.stolenBase + 4096ull * k) | 1);
    }
    uint8_t* fb = memory.stolen;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = fb + y * kWidth * 4 + x * 4;
        p[0] = static_cast<uint8_t>(x);      // blue
        p[1] = static_cast<uint8_t>(y);      // green
        p[2] = static_cast<uint8_t>(x + y);  // red
      }
    }
  }
  // The colour SetUp stored at (x, y), as red, green and blue from the high byte down, each modulo
  // 256: (1000, 539) gives 3, 27 and 232, so 0x031BE8.
  uint32_t Expected(uint32_t x, uint32_t y) {
    return static_cast<uint32_t>(static_cast<uint8_t>(x + y)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(y)) << 8 | static_cast<uint8_t>(x);
  }

  // Configures first and enables last, since changing the configuration of an enabled PLL is
  // recorded as a violation. Every PLL has a 6-bit field in 0x6C058 and a lock bit 8 * index in
  // 0x6C060; PLL 0 has no configuration pair, so cfg0 and cfg1 are ignored for it. PLL 2, for
  // example, uses bits 12-17, registers 0x6C048 and 0x6C04C, and lock bit 16.
  void LockPll(uint32_t index, uint32_t field, uint32_t cfg0, uint32_t cfg1) {
    const uint32_t enable[] = {0x46010, 0x46014, 0x46040, 0x46060};
    // The other fields have to survive: PLL 0 keeps its settings here, and the core clock runs
    // from it.
    Write(0x6C058, (Read(0x6C058) & ~(0x3Fu << (6 * index))) | field << (6 * index));
    if (index > 0) {
      Write(0x6C040 + 8 * (index - 1), cfg0);
      Write(0x6C044 + 8 * (index - 1), cfg1);
    }
    Or(enable[index], 1u << 31);
    StallUs(3000);
    ASSERT_NE(Poll(0x6C060, 1u << (8 * index), 1u << (8 * index), 30, 100), 0u);
  }
  // Three bits per port: the lowest is set and the upper two take the PLL number. Port 2 on PLL 2
  // gives 1 << 6 | 2 << 7 = 0x140.
  void RoutePort(uint32_t port, uint32_t pll) {
    Write(0x6C05C,
          (Read(0x6C05C) & ~(7u << (3 * port))) | (1u << (3 * port)) | pll << (3 * port + 1));
  }
  // The state bit sits one below the request, as for the other wells; ports 0 and 4 share one
  // request bit.
  void PowerPort(uint32_t port) {
    const uint32_t request[] = {1u << 3, 1u << 5, 1u << 7, 1u << 9, 1u << 3};
    Or(0x45400, request[port]);
    ASSERT_NE(Poll(0x45400, request[port] >> 1, request[port] >> 1, 20, 1), 0u);
  }
  void Timings(uint32_t base) {
    const uint32_t words[] = {kHTotal, kHTotal, kHSync, kVTotal, kVTotal, kVSync};
    for (uint32_t i = 0; i < 6; ++i) Write(base + 4 * i, words[i]);
  }
  // The pipe source size has the width in its high half, the plane size has the height there, and
  // both are stored less one. The stride counts 64-byte units, rounded up: 1920 * 4 = 7680 bytes
  // give 120.
  void SourceAndPlane(uint32_t pipe, uint32_t w, uint32_t h) {
    Write(0x6001C + 0x1000 * pipe, (w - 1) << 16 | (h - 1));
    Write(0x70188 + 0x1000 * pipe, (w * 4 + 63) >> 6);
    Write(0x70190 + 0x1000 * pipe, (h - 1) << 16 | (w - 1));
    Clear(0x44404 + 0x10 * pipe, 1);  // vertical blank unmasked
  }
  bool WaitVerticalBlank(uint32_t pipe) {
    // Drops a blank recorded earlier, so that only a new one can end the wait of up to 500 ms. The
    // bit must have been unmasked by SourceAndPlane.
    Write(0x44408 + 0x10 * pipe, 1);
    return Poll(0x44408 + 0x10 * pipe, 1, 1, 500, 1000) != 0;
  }
  void EnablePlane(uint32_t pipe) {
    // The watermark goes in before the enable bit, as enabling a plane without it is a violation.
    Write(0x70240 + 0x1000 * pipe, 1u << 31 | 2u << 14 | 16);  // level-0 watermark
    Or(0x70180 + 0x1000 * pipe, (1u << 31) | 4u << 24);
    // Writing the surface register back unchanged arms the plane's new settings, which take effect
    // at the next vertical blank; hence the wait that follows.
    Write(0x7019C + 0x1000 * pipe, Read(0x7019C + 0x1000 * pipe));
    ASSERT_TRUE(WaitVerticalBlank(pipe));
  }

  // HDMI on port 1 from PLL 1 at 148.5 MHz: DCO 8910 MHz (371 + 8192/32768 of 24 MHz) at the
  // 9000 MHz centre, P 2, Q 3, K 2.
  void ProgramHdmi(bool routeClock = true) {
    // 8910 MHz / (2 * 3 * 2) = 742.5 MHz, five times the pixel clock of 148.5 MHz.
    LockPll(1, 0x21, 1u << 31 | 8192u << 9 | 371, 3u << 8 | 1u << 7 | 1u << 5 | 1u << 2 | 1);
    if (routeClock) RoutePort(1, 1);
    PowerPort(1);
    Write(0x64EA8, 0x00003015);  // translation entry 9 of port 1
    Write(0x64EAC, 0x000000C7);
    // The clock select is the port number plus one, so 2 names port 1; the DisplayPort test writes
    // 3 for port 2.
    Write(0x46140, 2u << 29);
    Timings(0x60000);
    SourceAndPlane(0, kWidth, kHeight);
    Write(0x60400, 1u << 31 | 1u << 28 | 0u << 24 | 3u << 16);
    Or(0x70008, 1u << 31);
    Or(0x64100, 1u << 31);
  }

  std::vector<uint32_t> Render(uint32_t port, uint32_t* w, uint32_t* h) {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(E().RenderPicture(port, pixels.data(), pixels.size(), w, h));
    return pixels;
  }
};

TEST_F(EngineScanOutTest, ProgrammedHdmiPipeShowsTheFrameBuffer) {
  AnyDisplay monitor(true);
  // Declared after the monitor, so the guard is destroyed before the display it refers to.
  const PlugGuard plugged = Plugged(1, &monitor);
  ProgramHdmi();
  EnablePlane(0);
  EXPECT_EQ(Read(0x70008) & (1u << 30), 1u << 30);  // running
  const ScanOutState s = E().ScanOut(1);
  ASSERT_TRUE(s.showing) << (s.signalProblem ? s.signalProblem : "");
  EXPECT_EQ(s.video.pixelClockKhz, 148500u);
  EXPECT_EQ(s.video.hTotal, 2200u);
  EXPECT_EQ(s.video.hSyncStart, 2008u);
  EXPECT_EQ(s.video.vSyncEnd, 1089u);
  EXPECT_TRUE(s.video.hSyncPositive && s.video.vSyncPositive && s.video.hdmi);
  EXPECT_EQ(E().PortLink(1).swing, 3u);  // entry 9 stands for swing 3, pre-emphasis 0
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> picture = Render(1, &w, &h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  for (uint32_t y : {0u, 1u, 539u, 1079u}) {
    for (uint32_t x : {0u, 7u, 1000u, 1919u}) EXPECT_EQ(picture[y * w + x], Expected(x, y));
  }
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EngineScanOutTest, VerticalBlanksComeAtTheFrameRate) {
  ProgramHdmi();
  EnablePlane(0);
  const uint64_t before = E().VerticalBlankCount(0);
  StallUs(1000000);
  // 148.5 MHz / (2200 x 1125) = 60 frames per second.
  EXPECT_NEAR(static_cast<double>(E().VerticalBlankCount(0) - before), 60.0, 1.0);
}

TEST_F(EngineScanOutTest, TranscoderWithoutARoutedClockNeverRunsAndNoVerticalBlankComes) {
  AnyDisplay monitor(true);
  const PlugGuard plugged = Plugged(1, &monitor);
  ProgramHdmi(/*routeClock=*/false);
  EXPECT_TRUE(E().HasViolation("transcoder 0 enabled before a locked PLL clocks port 1"));
  EXPECT_EQ(Read(0x70008) & (1u << 30), 0u);
  EXPECT_FALSE(WaitVerticalBlank(0));
  EXPECT_FALSE(E().ScanOut(1).showing);
}

TEST_F(EngineScanOutTest, ScalerStretchesTheSourceIntoItsWindow) {
  AnyDisplay monitor(true);
  const PlugGuard plugged = Plugged(1, &monitor);
  ProgramHdmi();
  // Replaces the full-size source while the plane is still off. The timings stay at 1920 x 1080,
  // so the scaler has to double both directions.
  SourceAndPlane(0, 960, 540);
  Write(0x68180, 0x80800000 | 1u << 28);
  Write(0x68170, 0);
  // The window size is written as it is, not less one as in the source size registers.
  Write(0x68174, kWidth << 16 | kHeight);
  EnablePlane(0);
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> picture = Render(1, &w, &h);
  // Frame-buffer lines are 960 pixels apart now; output (x, y) shows source (x / 2, y / 2).
  auto source = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = memory.stolen + y * 960 * 4 + x * 4;
    return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
  };
  for (uint32_t y : {0u, 3u, 1079u}) {
    for (uint32_t x : {0u, 5u, 1919u}) EXPECT_EQ(picture[y * w + x], source(x / 2, y / 2));
  }
}

TEST_F(EngineScanOutTest, MissingPageTableEntryShowsBlackAndIsRecorded) {
  AnyDisplay monitor(true);
  const PlugGuard plugged = Plugged(1, &monitor);
  ProgramHdmi();
  const uint32_t page = (100 * kWidth * 4) / 4096;  // holds line 100
  E().MmioWrite64(config.registerBar + 0x800000 + 8ull * page, 0);
  EnablePlane(0);
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> picture = Render(1, &w, &h);
  EXPECT_EQ(picture[100 * w + 10], 0u);
  EXPECT_EQ(picture[200 * w + 10], Expected(10, 200));
  EXPECT_TRUE(E().HasViolation("missing page-table entry")) << Violations();
}

// DisplayPort on port 2 from PLL 2 at 2.7 Gbit/s on 4 lanes, 24 bits per pixel.
TEST_F(EngineScanOutTest, DisplayPortStreamNeedsCoherentMnAndShowsThePicture) {
  AnyDisplay monitor(false, 270000, 4);
  const PlugGuard plugged = Plugged(2, &monitor);
  LockPll(2, 1u | 1u << 1, 0, 0);
  RoutePort(2, 2);
  PowerPort(2);
  Write(0x64200, 1u << 31 | 3u << 1);  // buffer on, 4 lanes
  Write(0x64240, 1u << 31 | 3u << 8);  // link on, pixel data
  Write(0x46144, 3u << 29);
  Timings(0x61000);
  SourceAndPlane(1, kWidth, kHeight);
  // Both in units of 100 Hz, 148.5 MHz and 270 MHz; only their ratio counts. They are 64-bit
  // because the shifts below overflow 32 bits.
  const uint64_t p = 1485000, r = 2700000;
  // Data M over N is the share of the link the pixels fill: 24 * 148.5 / (8 * 4 * 270) = 0.4125,
  // times 2^23 = 3460300 rounded down.
  Write(0x61030, 0x7E000000 | static_cast<uint32_t>(((24 * p << 23) / (4 * r)) >> 3));
  Write(0x61034, 0x800000);
  // Link M over N is pixel clock over link clock, 0.55, times 2^19 = 288358 rounded down. The
  // rounding gives back about 148499.8 kHz, hence the tolerance of 2 kHz below.
  Write(0x61040, static_cast<uint32_t>((p << 19) / r));
  Write(0x61044, 0x80000);
  Write(0x61410, 1u << 5 | 1);
  Write(0x61400, 1u << 31 | 2u << 28 | 2u << 24 | 3u << 1);
  Or(0x71008, 1u << 31);
  EnablePlane(1);
  ScanOutState s = E().ScanOut(2);
  ASSERT_TRUE(s.showing) << (s.signalProblem ? s.signalProblem : "");
  EXPECT_NEAR(s.video.pixelClockKhz, 148500.0, 2.0);
  EXPECT_EQ(s.video.bitsPerPixel, 24u);

  // Only the attributes change, so they contradict the port function. That spoils the signal but
  // is no breach of ordering, and the violation count stays 0.
  Write(0x61410, 2u << 5 | 1);  // stream attributes now say 30 bits per pixel
  s = E().ScanOut(2);
  EXPECT_FALSE(s.signalValid);
  EXPECT_STREQ(s.signalProblem,
               "stream attributes give another colour depth than the port function");
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

// Steps the hardware's ordering does not allow, each recorded with its register.
TEST_F(EngineScanOutTest, OrderingBreachesAreRecorded) {
  Or(0x70180, 1u << 31);  // plane 0 on a pipe that does not run
  EXPECT_TRUE(E().HasViolation("plane 0 enabled on pipe 0, which is not running"));
  EXPECT_TRUE(E().HasViolation("plane 0 enabled without its watermark"));

  LockPll(1, 0x21, 1u << 31 | 8192u << 9 | 371, 0x3A5);
  Write(0x6C040, 1u << 31 | 371);  // reprogrammed while it runs
  EXPECT_TRUE(E().HasViolation("configuration of PLL 1 changed while it is enabled"));

  ProgramHdmi();
  // The plane is still enabled from the first step, so it is switched off and on again now that
  // its pipe runs.
  Clear(0x70180, 1u << 31);
  Or(0x70180, 1u << 31);
  Write(0x7019C, 0);
  ASSERT_TRUE(WaitVerticalBlank(0));
  Clear(0x70008, 1u << 31);  // transcoder stopped under its plane
  EXPECT_TRUE(E().HasViolation("transcoder 0 stopped while plane 0 is enabled"));
  // The clock gate of a port is bit 15 + port, in the same register as its routing.
  Or(0x6C05C, 1u << 16);  // port 1 clock gated under its enabled buffer
  EXPECT_TRUE(E().HasViolation("clock of port 1 gated while its buffer is on"));
}

TEST_F(EngineScanOutTest, DisablingTheTranscoderStopsItWithinAMillisecond) {
  ProgramHdmi();
  Clear(0x70008, 1u << 31);
  EXPECT_NE(Poll(0x70008, 1u << 30, 0, 21, 1000), 0u);
  EXPECT_LE(Poll(0x70008, 1u << 30, 0, 21, 1000), 1u);
}

TEST_F(EngineScanOutTest, VerticalBlankFaultLosesTheAwaitedBlankOnly) {
  ProgramHdmi();
  EnablePlane(0);
  // Events are numbered from the engine's start and EnablePlane has already used some, so the next
  // blank is the count so far plus one.
  E().FailEvent(FaultKind::VerticalBlank, E().EventCount(FaultKind::VerticalBlank) + 1);
  // Some 30 frames fit into this 500 ms wait, so the fault must hold back more than a single blank
  // for it to fail; the second wait then finds the blanks coming again.
  EXPECT_FALSE(WaitVerticalBlank(0));
  EXPECT_TRUE(WaitVerticalBlank(0));
}

}  // namespace
}  // namespace vhw::test
