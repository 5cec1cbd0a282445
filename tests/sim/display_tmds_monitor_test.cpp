// HDMI and DVI monitors: EDID on the DDC pins (VESA E-DDC), and which TMDS video they show
// (EDID 1.4 timings and range limits, CTA-861 video codes, HDMI deep colour and TMDS clock).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/hw/tmds_monitor.h"
#include "tests/sim/display_test_support.h"

namespace vhw::test {
namespace {

class TmdsMonitorTest : public ::testing::Test {
 protected:
  TmdsMonitor& Make(const std::vector<uint8_t>& edid, bool hdmi = true) {
    edid_ = edid;
    TmdsMonitorConfig c;
    c.hdmi = hdmi;
    c.edid = edid_.empty() ? nullptr : edid_.data();
    c.edidSize = edid_.size();
    monitor_ = std::make_unique<TmdsMonitor>(c);
    monitor_->Attach(&port_);
    port_.SendTmds();
    return *monitor_;
  }

  FakePort port_;
  std::vector<uint8_t> edid_;
  std::unique_ptr<TmdsMonitor> monitor_;
};

TEST_F(TmdsMonitorTest, DdcGivesTheBaseBlockAndExtensionsByIndex) {
  std::vector<uint8_t> edid = MakeEdid();
  AddCtaExtension(edid, {0x23, 0x09, 0x07, 0x07});
  TmdsMonitor& m = Make(edid);
  std::vector<uint8_t> out;
  ASSERT_TRUE(DdcRead(*m.Ddc(), 0x50, 0, 128, &out));
  EXPECT_EQ(out, std::vector<uint8_t>(edid.begin(), edid.begin() + 128));
  ASSERT_TRUE(DdcRead(*m.Ddc(), 0x50, 130, 1, &out));
  EXPECT_EQ(out[0], edid[130]);
  EXPECT_TRUE(m.HotPlugDetect());
  // Two blocks need no segment pointer, and this monitor has none.
  EXPECT_FALSE(m.Ddc()->Start(0x30, false));
  m.Ddc()->Stop();
}

TEST_F(TmdsMonitorTest, SegmentPointerReachesBlocksTwoAndThreeUntilStop) {
  std::vector<uint8_t> edid(512);
  for (size_t i = 0; i < edid.size(); ++i) edid[i] = (uint8_t)(i / 128 + 0x10);
  TmdsMonitor& m = Make(edid);
  std::vector<uint8_t> out;
  ASSERT_TRUE(DdcRead(*m.Ddc(), 0x50, 0x80, 1, &out, 1));
  EXPECT_EQ(out[0], 0x13);  // segment 1, offset 0x80: block 3
  ASSERT_TRUE(DdcRead(*m.Ddc(), 0x50, 0x80, 1, &out));
  EXPECT_EQ(out[0], 0x11);  // the STOP put the segment back to 0
}

TEST_F(TmdsMonitorTest, NothingAnswersWithoutEdidOrAtOtherAddresses) {
  TmdsMonitor& m = Make({});
  EXPECT_FALSE(m.Ddc()->Start(0x50, false));
  m.Ddc()->Stop();
  TmdsMonitor& withEdid = Make(MakeEdid());
  EXPECT_FALSE(withEdid.Ddc()->Start(0x40, false));  // no dual-mode adaptor here
  withEdid.Ddc()->Stop();
  uint8_t reply[kAuxMessageMax];
  uint32_t size = 0;
  const uint8_t request[4] = {0x90, 0, 0, 0};
  EXPECT_FALSE(withEdid.Aux(request, 4, reply, &size));  // no AUX channel
}

// Which timings a monitor with a 1080p60 descriptor, 800x600@60 established, 1280x1024@60 as a
// standard timing, CTA video code 4 (720p60) and range limits 56-76 Hz / 30-83 kHz / 170 MHz
// shows. Expected values: the EDID 1.4 and CTA-861 meaning of those fields, VESA DMT timings.
TEST_F(TmdsMonitorTest, AcceptsTimingsTheEdidListsOrItsRangeCovers) {
  std::vector<uint8_t> edid = MakeEdid();
  edid[35] = 0x01;  // 800x600@60
  edid[38] = 0x81;  // 1280x1024@60: (0x81 + 31) * 8 = 1280, 5:4, 60 Hz
  edid[39] = 0x80;
  FixChecksum(edid, 0);
  AddCtaExtension(edid, {0x41, 0x04});  // video block: VIC 4
  struct Case {
    const char* what;
    Dtd timing;
    bool shown;
  };
  const Case cases[] = {
      {"the descriptor's own timing", k1080p60, true},
      {"descriptor at 59.94 Hz (clock 0.1% lower)",
       {148352, 1920, 280, 88, 44, 1080, 45, 4, 5},
       true},
      {"established 800x600@60 (DMT)", {40000, 800, 256, 40, 128, 600, 28, 1, 4}, true},
      {"standard 1280x1024@60 (DMT)", {108000, 1280, 408, 48, 112, 1024, 42, 1, 3}, true},
      {"CTA VIC 4, 720p60", {74250, 1280, 370, 110, 40, 720, 30, 5, 5}, true},
      {"unlisted 1024x768@70, inside the range", {75000, 1024, 304, 24, 136, 768, 38, 3, 6}, true},
      {"unlisted 1080p at 85 Hz, above 76 Hz", {210375, 1920, 280, 88, 44, 1080, 45, 4, 5}, false},
      {"unlisted 640x480 at 25 kHz lines", {20000, 640, 160, 16, 96, 480, 45, 10, 2}, false},
      {"sync pulse outside the blanking", {148500, 1920, 280, 270, 44, 1080, 45, 4, 5}, false},
  };
  TmdsMonitor& m = Make(edid);
  for (const Case& c : cases) {
    const char* why = nullptr;
    EXPECT_EQ(m.AcceptsVideo(SignalOf(c.timing), &why), c.shown) << c.what << ": " << why;
  }
}

TEST_F(TmdsMonitorTest, WithoutRangeLimitsOnlyListedTimingsAreShown) {
  TmdsMonitor& m = Make(MakeEdid(k1080p60, false));
  const char* why = nullptr;
  EXPECT_TRUE(m.AcceptsVideo(SignalOf(k1080p60), &why));
  EXPECT_FALSE(m.AcceptsVideo(SignalOf({65000, 1024, 320, 24, 136, 768, 38, 3, 6}), &why));
  EXPECT_STREQ(why, "timing not listed in the EDID");
}

TEST_F(TmdsMonitorTest, NeedsATmdsSignal) {
  TmdsMonitor& m = Make(MakeEdid());
  port_.SendDp(LinkPattern::Pixels, 4, 270000);
  const char* why = nullptr;
  EXPECT_FALSE(m.AcceptsVideo(SignalOf(k1080p60), &why));
  EXPECT_STREQ(why, "no TMDS signal");
  port_.SendTmds();
  port_.link.laneReversal = true;
  EXPECT_FALSE(m.AcceptsVideo(SignalOf(k1080p60), &why));
}

// Deep colour and InfoFrames (HDMI 1.4 sections 6.5.2 and 8.2): an HDMI monitor with the HDMI
// block's 30-bit flag and a 225 MHz limit; a DVI monitor with the same EDID.
TEST_F(TmdsMonitorTest, DeepColourInfoFramesAndTmdsClockFollowHdmiRules) {
  std::vector<uint8_t> edid = MakeEdid();
  AddCtaExtension(edid, {0x67, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x10, 45});  // VSDB, DC_30bit, 225 MHz
  TmdsMonitor& hdmi = Make(edid, true);
  VideoSignal v = SignalOf(k1080p60, 30);
  v.hdmi = true;
  v.aviInfoFrame = true;
  const char* why = nullptr;
  EXPECT_TRUE(hdmi.AcceptsVideo(v, &why)) << why;  // 148.5 x 30 / 24 = 185.6 MHz
  EXPECT_TRUE(hdmi.TakesInfoFrame(v));
  v.bitsPerPixel = 36;
  EXPECT_FALSE(hdmi.AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "deep colour the EDID does not offer");
  v.bitsPerPixel = 30;
  v.hdmi = false;
  EXPECT_FALSE(hdmi.AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "deep colour without HDMI signalling");

  TmdsMonitor& dvi = Make(edid, false);
  v = SignalOf(k1080p60, 24);
  v.hdmi = true;
  v.aviInfoFrame = true;
  EXPECT_TRUE(dvi.AcceptsVideo(v, &why)) << why;
  EXPECT_FALSE(dvi.TakesInfoFrame(v));
  v.bitsPerPixel = 30;
  EXPECT_FALSE(dvi.AcceptsVideo(v, &why));
  v.bitsPerPixel = 18;
  EXPECT_FALSE(dvi.AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "colour depth not carried over TMDS");
}

// Every real monitor shows the timings its own base block describes (up to a TMDS clock it can
// take), and reading its EDID never goes past the bytes it has.
TEST(RealEdidTest, EveryMonitorShowsItsOwnDetailedTimings) {
  namespace fs = std::filesystem;
  fs::path dir;
  for (const char* candidate : {"/tests/data/edid", "/../shared/edid", "/../../shared/edid"}) {
    fs::path p = fs::path(GOP_SOURCE_DIR + std::string(candidate));
    if (fs::is_directory(p)) {
      dir = p;
      break;
    }
  }
  if (dir.empty()) GTEST_SKIP() << "no EDID collection found";
  int monitors = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 128) continue;
    TmdsMonitorConfig c;
    c.edid = bytes.data();
    c.edidSize = bytes.size();
    c.maxTmdsKhz = 1000000;
    TmdsMonitor m(c);
    FakePort port;
    port.SendTmds();
    m.Attach(&port);
    ++monitors;
    for (uint32_t i = 0; i < m.Edid().detailedCount && i < 4; ++i) {
      const TimingInfo& t = m.Edid().detailed[i];
      if (CheckTimingShape(t) != nullptr) continue;  // a few real descriptors are malformed
      VideoSignal v{};
      v.pixelClockKhz = t.pixelClockKhz;
      v.hActive = t.hActive;
      v.hTotal = t.hTotal;
      v.hSyncStart = t.hSyncStart;
      v.hSyncEnd = t.hSyncEnd;
      v.vActive = t.vActive;
      v.vTotal = t.vTotal;
      v.vSyncStart = t.vSyncStart;
      v.vSyncEnd = t.vSyncEnd;
      v.interlaced = t.interlaced;
      v.bitsPerPixel = 24;
      const char* why = nullptr;
      EXPECT_TRUE(m.AcceptsVideo(v, &why)) << entry.path().filename() << " descriptor " << i;
    }
  }
  EXPECT_GT(monitors, 1000);
}

}  // namespace
}  // namespace vhw::test
