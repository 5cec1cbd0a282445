// The DisplayPort sink against the DisplayPort standard: DPCD receiver capabilities, the link
// training protocol (DP 1.2 section 3.5.1.2), AUX replies and I2C over AUX. The test plays the
// source: it sets the port's wires by hand and sends AUX requests as a source would.
#include <gtest/gtest.h>

#include "sim/hw/dp_sink.h"
#include "tests/sim/display_test_support.h"

namespace vhw::test {
namespace {

constexpr uint32_t k270 = 270000;
constexpr uint32_t k162 = 162000;
constexpr uint32_t k540 = 540000;

class DpSinkTest : public ::testing::Test {
 protected:
  void Make(const DpSinkConfig& config) {
    sink_ = std::make_unique<DpSink>(config);
    sink_->Attach(&port_);
  }
  DpSink& sink() { return *sink_; }

  void ConfigureLink(uint8_t rate, uint8_t lanes, bool enhanced = true) {
    DpcdWrite(sink(), 0x100, {rate, (uint8_t)(lanes | (enhanced ? 0x80 : 0))});
  }
  // Sets the drive on the wires, tells the sink, and waits a training interval.
  void Drive(uint8_t swing, uint8_t pre, uint32_t lanes) {
    port_.link.swing = swing;
    port_.link.preEmphasis = pre;
    DpcdWrite(sink(), 0x103, std::vector<uint8_t>(lanes, (uint8_t)(pre << 3 | swing)));
    port_.AdvanceUs(100);
  }
  uint16_t LaneStatus() {
    AuxReply r = DpcdRead(sink(), 0x202, 2);
    return (uint16_t)(r.data[0] | r.data[1] << 8);
  }
  bool Train(uint8_t rate, uint32_t lanes, uint32_t linkKhz) {
    return TrainLink(sink(), port_, rate, lanes, linkKhz);
  }

  FakePort port_;
  std::unique_ptr<DpSink> sink_;
};

TEST_F(DpSinkTest, ReceiverCapabilitiesFollowTheSettings) {
  DpSinkConfig c;
  c.dpcdRevision = 0x12;
  c.maxLinkRate = kLinkRate270;
  c.maxLanes = 2;
  c.enhancedFraming = true;
  c.tps3 = true;
  c.downspread = true;
  c.noAuxHandshake = true;
  c.trainingInterval = 1;
  Make(c);
  AuxReply caps = DpcdRead(sink(), 0x000, 16);
  ASSERT_EQ(caps.data.size(), 16u);
  EXPECT_EQ(caps.data[0x0], 0x12);
  EXPECT_EQ(caps.data[0x1], 0x0A);
  EXPECT_EQ(caps.data[0x2], 0xC2);  // 2 lanes, TPS3 (bit 6), enhanced framing (bit 7)
  EXPECT_EQ(caps.data[0x3], 0x41);  // down-spread (bit 0), no AUX handshake (bit 6)
  EXPECT_EQ(caps.data[0x5], 0x00);  // no downstream port
  EXPECT_EQ(caps.data[0xE], 0x01);
  EXPECT_EQ(DpcdByte(sink(), 0x200), 1);  // sink count
  EXPECT_EQ(DpcdByte(sink(), 0x600), 1);  // D0 after plug-in
  // A DP 1.1 sink offers no TPS3 and has no stream mode control register.
  c.dpcdRevision = 0x11;
  Make(c);
  EXPECT_EQ(DpcdByte(sink(), 0x002), 0x82);
  EXPECT_EQ(DpcdWrite(sink(), 0x111, {0x00}).header, 0x00);
  EXPECT_EQ(DpcdByte(sink(), 0x111), 0);
}

TEST_F(DpSinkTest, UnknownAddressesReadZeroAndAcceptWrites) {
  Make({});
  AuxReply w = DpcdWrite(sink(), 0x3000, {0x55, 0x66});
  EXPECT_TRUE(w.answered);
  EXPECT_EQ(w.header, 0x00);
  AuxReply r = DpcdRead(sink(), 0x3000, 2);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(port_.violations.empty());
}

TEST_F(DpSinkTest, LinkConfigurationAndPowerStateReadBack) {
  Make({});
  DpcdWrite(sink(), 0x100, {0x0A, 0x82, 0x21, 0x01, 0x02, 0x03, 0x04});
  AuxReply r = DpcdRead(sink(), 0x100, 7);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x0A, 0x82, 0x21, 0x01, 0x02, 0x03, 0x04}));
  DpcdWrite(sink(), 0x600, {0x02});
  EXPECT_EQ(DpcdByte(sink(), 0x600), 0x02);
  EXPECT_TRUE(port_.violations.empty());
}

// Clock recovery locks only while the wires carry pattern 1 at the configured rate and lanes and
// DPCD 0x102 says pattern 1 (DP 1.2 section 3.5.1.2.2).
TEST_F(DpSinkTest, ClockRecoveryNeedsPatternOneOnBothSides) {
  struct Case {
    const char* what;
    LinkPattern wire;
    uint8_t dpcdPattern;
    uint32_t wireLanes;
    uint32_t wireKhz;
    bool buffer;
    bool locks;
  };
  const Case cases[] = {
      {"pattern 1 on both sides", LinkPattern::Tps1, 0x21, 2, k270, true, true},
      {"wire sends pattern 2", LinkPattern::Tps2, 0x21, 2, k270, true, false},
      {"wire idle", LinkPattern::Idle, 0x21, 2, k270, true, false},
      {"DPCD says pattern 2", LinkPattern::Tps1, 0x22, 2, k270, true, false},
      {"DPCD says training off", LinkPattern::Tps1, 0x00, 2, k270, true, false},
      {"wire at 1.62 Gbit/s, DPCD 2.7", LinkPattern::Tps1, 0x21, 2, k162, true, false},
      {"wire on 4 lanes, DPCD 2", LinkPattern::Tps1, 0x21, 4, k270, true, false},
      {"buffer off", LinkPattern::Tps1, 0x21, 2, k270, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({});
    ConfigureLink(kLinkRate270, 2);
    port_.SendDp(c.wire, c.wireLanes, c.wireKhz);
    port_.link.buffer = c.buffer;
    DpcdWrite(sink(), 0x102, {c.dpcdPattern});
    Drive(0, 0, 2);
    EXPECT_EQ(LaneStatus() & 0x11, c.locks ? 0x11 : 0x00);
  }
}

TEST_F(DpSinkTest, LockNeedsTheSignalForAWhile) {
  DpSinkConfig c;
  c.lockUs = 50;
  Make(c);
  ConfigureLink(kLinkRate270, 1);
  port_.SendDp(LinkPattern::Tps1, 1, k270);
  DpcdWrite(sink(), 0x102, {0x21});
  EXPECT_EQ(LaneStatus() & 0x1, 0);  // read at once
  port_.AdvanceUs(50);
  EXPECT_EQ(LaneStatus() & 0x1, 1);
}

TEST_F(DpSinkTest, AsksForHigherDriveLevelsUntilItGetsThem) {
  DpSinkConfig c;
  c.requiredSwing = 2;
  c.requiredPreEmphasis = 1;
  Make(c);
  ConfigureLink(kLinkRate270, 4);
  port_.SendDp(LinkPattern::Tps1, 4, k270);
  DpcdWrite(sink(), 0x102, {0x21});
  Drive(0, 0, 4);
  EXPECT_EQ(LaneStatus(), 0x0000);
  AuxReply adjust = DpcdRead(sink(), 0x206, 2);
  EXPECT_EQ(adjust.data, (std::vector<uint8_t>{0x66, 0x66}));  // swing 2, pre-emphasis 1
  Drive(1, 0, 4);
  EXPECT_EQ(LaneStatus(), 0x0000);
  // What counts is the drive on the wires, not what DPCD 0x103 claims: a port whose selected
  // translation entry was never loaded drives nothing the sink can lock to.
  port_.link.swing = port_.link.preEmphasis = 0xFF;
  DpcdWrite(sink(), 0x103, std::vector<uint8_t>(4, 0x0A));
  port_.AdvanceUs(100);
  EXPECT_EQ(LaneStatus(), 0x0000);
  Drive(2, 0, 4);  // the swing asked for gives clock recovery
  EXPECT_EQ(LaneStatus(), 0x1111);
  port_.link.pattern = LinkPattern::Tps2;
  DpcdWrite(sink(), 0x102, {0x22});
  Drive(2, 0, 4);  // equalisation still needs the pre-emphasis
  EXPECT_EQ(LaneStatus(), 0x1111);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 0);
  Drive(2, 1, 4);
  EXPECT_EQ(LaneStatus(), 0x7777);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 1);
  // Dropping the swing during equalisation loses the clock.
  Drive(1, 1, 4);
  EXPECT_EQ(LaneStatus(), 0x0000);
}

TEST_F(DpSinkTest, AlignmentOnlyAfterEqualisationAndLinkUpOnlyAfterTraining) {
  Make({});
  ConfigureLink(kLinkRate270, 2);
  port_.SendDp(LinkPattern::Tps1, 2, k270);
  DpcdWrite(sink(), 0x102, {0x21});
  Drive(0, 0, 2);
  EXPECT_EQ(LaneStatus(), 0x11);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 0);
  EXPECT_FALSE(sink().LinkUp());
  // Pattern 2 in DPCD while the wire still sends pattern 1: no equalisation yet.
  DpcdWrite(sink(), 0x102, {0x22});
  Drive(0, 0, 2);
  EXPECT_EQ(LaneStatus(), 0x11);
  port_.link.pattern = LinkPattern::Tps2;
  Drive(0, 0, 2);
  EXPECT_EQ(LaneStatus(), 0x77);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 1);
  EXPECT_FALSE(sink().LinkUp());  // still training
  DpcdWrite(sink(), 0x102, {0x00});
  port_.link.pattern = LinkPattern::Idle;
  EXPECT_TRUE(sink().LinkUp());
  port_.link.pattern = LinkPattern::Pixels;
  EXPECT_TRUE(sink().LinkUp());
  // The link is gone once the port changes rate or stops.
  port_.link.linkKhz = k162;
  EXPECT_FALSE(sink().LinkUp());
  port_.link.linkKhz = k270;
  EXPECT_FALSE(sink().LinkUp());  // needs training again
}

TEST_F(DpSinkTest, PatternThreeOnlyWhenOffered) {
  DpSinkConfig c;
  c.tps3 = false;
  Make(c);
  ConfigureLink(kLinkRate540, 4);
  port_.SendDp(LinkPattern::Tps1, 4, k540);
  DpcdWrite(sink(), 0x102, {0x21});
  Drive(0, 0, 4);
  ASSERT_EQ(LaneStatus(), 0x1111);
  port_.link.pattern = LinkPattern::Tps3;
  DpcdWrite(sink(), 0x102, {0x23});
  Drive(0, 0, 4);
  EXPECT_EQ(LaneStatus(), 0x1111);
  ASSERT_EQ(port_.violations.size(), 1u);
  EXPECT_NE(port_.violations[0].find("0x102"), std::string::npos);
}

TEST_F(DpSinkTest, FailsAtChosenRatesAndLaneCounts) {
  DpSinkConfig c;
  c.failRates = kFailAt540 | kFailAt270;
  c.failLaneCounts = 4 | 2;
  Make(c);
  EXPECT_FALSE(Train(kLinkRate540, 1, k540));
  EXPECT_FALSE(Train(kLinkRate270, 1, k270));
  EXPECT_FALSE(Train(kLinkRate162, 4, k162));
  EXPECT_FALSE(Train(kLinkRate162, 2, k162));
  EXPECT_TRUE(Train(kLinkRate162, 1, k162));
}

TEST_F(DpSinkTest, LaneReversalMustMatchTheWiring) {
  DpSinkConfig c;
  c.wiredReversed = true;
  Make(c);
  EXPECT_FALSE(Train(kLinkRate270, 4, k270));
  ConfigureLink(kLinkRate270, 4);
  port_.SendDp(LinkPattern::Tps1, 4, k270);
  port_.link.laneReversal = true;
  DpcdWrite(sink(), 0x102, {0x21});
  Drive(0, 0, 4);
  EXPECT_EQ(LaneStatus(), 0x1111);
}

// A sink that loses alignment some time after training shows it once; after a new training the
// link holds.
TEST_F(DpSinkTest, LosesAlignmentOnceAfterTraining) {
  DpSinkConfig c;
  c.loseAlignmentAfterUs = 100000;
  Make(c);
  ASSERT_TRUE(Train(kLinkRate540, 4, k540));
  port_.AdvanceUs(99000);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 1);
  port_.AdvanceUs(121000);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 0);
  EXPECT_FALSE(sink().LinkUp());
  ASSERT_TRUE(Train(kLinkRate540, 4, k540));
  port_.AdvanceUs(1000000);
  EXPECT_EQ(DpcdByte(sink(), 0x204) & 1, 1);
  EXPECT_TRUE(sink().LinkUp());
  EXPECT_EQ(sink().AlignmentLosses(), 1u);
}

TEST_F(DpSinkTest, PowerDownDropsTheLink) {
  Make({});
  ASSERT_TRUE(Train(kLinkRate270, 2, k270));
  DpcdWrite(sink(), 0x600, {0x02});
  EXPECT_FALSE(sink().LinkUp());
}

TEST_F(DpSinkTest, SourceBreachesAreRecorded) {
  DpSinkConfig c;
  c.maxLinkRate = kLinkRate270;
  c.maxLanes = 2;
  c.enhancedFraming = false;
  Make(c);
  DpcdWrite(sink(), 0x100, {0x14});
  DpcdWrite(sink(), 0x101, {0x84});
  EXPECT_EQ(port_.violations.size(), 3u);  // rate, lane count, enhanced framing
  port_.violations.clear();
  // Malformed: a native request without its length byte, and write data not matching it.
  const uint8_t noLength[3] = {0x90, 0x00, 0x00};
  uint8_t reply[kAuxMessageMax];
  uint32_t size = 0;
  ASSERT_TRUE(sink().Aux(noLength, 3, reply, &size));
  EXPECT_EQ(reply[0], kAuxReplyNack);
  const uint8_t shortWrite[5] = {0x80, 0x01, 0x00, 0x01, 0x0A};
  ASSERT_TRUE(sink().Aux(shortWrite, 5, reply, &size));
  EXPECT_EQ(reply[0], kAuxReplyNack);
  EXPECT_EQ(port_.violations.size(), 2u);
}

// ---- AUX faults -------------------------------------------------------------------------------

TEST_F(DpSinkTest, DefersAndNacksAsManyTimesAsAsked) {
  DpSinkConfig c;
  c.faults.nativeDefers = 2;
  c.faults.nativeNacks = 1;
  Make(c);
  EXPECT_EQ(DpcdRead(sink(), 0, 1).header, kAuxReplyDefer);
  EXPECT_EQ(DpcdRead(sink(), 0, 1).header, kAuxReplyDefer);
  EXPECT_EQ(DpcdRead(sink(), 0, 1).header, kAuxReplyNack);
  AuxReply ok = DpcdRead(sink(), 0, 1);
  EXPECT_EQ(ok.header, kAuxReplyAck);
  EXPECT_EQ(ok.data, (std::vector<uint8_t>{0x12}));
  sink().Faults().i2cDefers = AuxFaults::kAlways;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(SendAux(sink(), 0x1, 0x50, 1).header, 0x80);
}

TEST_F(DpSinkTest, ShortAndLongReadReplies) {
  std::vector<uint8_t> edid = MakeEdid();
  DpSinkConfig c;
  c.edid = edid.data();
  c.edidSize = edid.size();
  Make(c);
  sink().Faults().shortReads = 1;
  sink().Faults().shortReadBytes = 8;
  AuxReply cut = DpcdRead(sink(), 0x000, 16);
  EXPECT_EQ(cut.data.size(), 8u);
  sink().Faults().longReads = 1;
  sink().Faults().longReadExtra = 3;
  AuxReply extra = DpcdRead(sink(), 0x000, 16);
  EXPECT_EQ(extra.data.size(), 19u);  // 16 asked for and 3 more
  EXPECT_EQ(extra.data[0], 0x12);
  // An I2C read cut short leaves the transaction open; asking for the rest continues it.
  SendAux(sink(), 0x4, 0x50, 1, {0x00});
  sink().Faults().shortReads = 1;
  AuxReply first = SendAux(sink(), 0x1, 0x50, 16);
  ASSERT_EQ(first.data.size(), 8u);
  AuxReply rest = SendAux(sink(), 0x1, 0x50, 8);
  ASSERT_EQ(rest.data.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(rest.data.begin(), rest.data.end()),
            std::vector<uint8_t>(edid.begin() + 8, edid.begin() + 16));
}

// ---- I2C over AUX -----------------------------------------------------------------------------

TEST_F(DpSinkTest, EdidReadsInSixteenBytePiecesWithMiddleOfTransaction) {
  std::vector<uint8_t> edid = MakeEdid();
  AddCtaExtension(edid, {0x23, 0x09, 0x07, 0x07});
  DpSinkConfig c;
  c.edid = edid.data();
  c.edidSize = edid.size();
  Make(c);
  std::vector<uint8_t> base, ext;
  ASSERT_TRUE(AuxI2cRead(sink(), 0x50, 0, 128, &base));
  EXPECT_EQ(base, std::vector<uint8_t>(edid.begin(), edid.begin() + 128));
  ASSERT_TRUE(AuxI2cRead(sink(), 0x50, 128, 128, &ext));
  EXPECT_EQ(ext, std::vector<uint8_t>(edid.begin() + 128, edid.end()));
  // Without a new offset, a read after the STOP goes on from where the last one ended.
  AuxReply next = SendAux(sink(), 0x1, 0x50, 1);
  EXPECT_EQ(next.data, (std::vector<uint8_t>{edid[0]}));  // the offset wrapped at 256
  EXPECT_EQ(DpcdByte(sink(), 0x008) & 0x02, 0x02);        // local EDID present
}

TEST_F(DpSinkTest, AbsentI2cAddressIsNacked) {
  std::vector<uint8_t> edid = MakeEdid();
  DpSinkConfig c;
  c.edid = edid.data();
  c.edidSize = edid.size();
  Make(c);
  AuxReply start = SendAux(sink(), 0x4, 0x40, 0, {}, true);  // address-only START
  EXPECT_EQ(start.header, kI2cReplyNack);
  EXPECT_EQ(SendAux(sink(), 0x4, 0x40, 1, {0x10}).header, kI2cReplyNack);
  EXPECT_EQ(SendAux(sink(), 0x1, 0x37, 1).header, kI2cReplyNack);
  // The STOP that ends a failed transaction is acknowledged.
  EXPECT_EQ(SendAux(sink(), 0x0, 0x40, 0, {}, true).header, kAuxReplyAck);
  // A sink without EDID answers nothing at 0x50.
  Make({});
  std::vector<uint8_t> out;
  EXPECT_FALSE(AuxI2cRead(sink(), 0x50, 0, 8, &out));
}

TEST_F(DpSinkTest, AddressOnlyRequestsOpenAndCloseTheTransaction) {
  std::vector<uint8_t> edid = MakeEdid();
  DpSinkConfig c;
  c.edid = edid.data();
  c.edidSize = edid.size();
  Make(c);
  EXPECT_EQ(SendAux(sink(), 0x4, 0x50, 0, {}, true).header, kAuxReplyAck);  // START, write
  EXPECT_EQ(SendAux(sink(), 0x4, 0x50, 1, {0x08}).header, kAuxReplyAck);    // offset 8
  EXPECT_EQ(SendAux(sink(), 0x5, 0x50, 0, {}, true).header, kAuxReplyAck);  // repeated START
  AuxReply r = SendAux(sink(), 0x5, 0x50, 2);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{edid[8], edid[9]}));
  EXPECT_EQ(SendAux(sink(), 0x1, 0x50, 0, {}, true).header, kAuxReplyAck);  // STOP
}

// ---- Video ------------------------------------------------------------------------------------

TEST_F(DpSinkTest, ShowsVideoOnlyOnATrainedLinkThatCarriesIt) {
  std::vector<uint8_t> edid = MakeEdid();
  DpSinkConfig c;
  c.edid = edid.data();
  c.edidSize = edid.size();
  Make(c);
  VideoSignal v = SignalOf(k1080p60);
  const char* why = nullptr;
  EXPECT_FALSE(sink().AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "DisplayPort link not trained");
  ASSERT_TRUE(Train(kLinkRate270, 4, k270));
  port_.link.pattern = LinkPattern::Pixels;
  EXPECT_TRUE(sink().AcceptsVideo(v, &why)) << why;
  // 148.5 MHz x 24 bits = 3.56 Gbit/s do not fit two lanes at 1.62 Gbit/s (2.59 Gbit/s).
  ASSERT_TRUE(Train(kLinkRate162, 2, k162));
  port_.link.pattern = LinkPattern::Pixels;
  EXPECT_FALSE(sink().AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "stream exceeds the link bandwidth");
  ASSERT_TRUE(Train(kLinkRate270, 4, k270));
  port_.link.pattern = LinkPattern::Pixels;
  port_.link.enhancedFraming = false;
  EXPECT_FALSE(sink().AcceptsVideo(v, &why));
  port_.link.enhancedFraming = true;
  v.bitsPerPixel = 36;  // the EDID says 8 bits per colour
  EXPECT_FALSE(sink().AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "colour depth not supported");
}

}  // namespace
}  // namespace vhw::test
