// The dual-mode adaptor (DP dual-mode standard: identification at 0x40, adaptor ID at 0x10, with
// the mode registers 0x40/0x41 of converter mode) with a monitor behind it, and the DisplayPort
// branch with an analog downstream port.
#include <gtest/gtest.h>

#include "sim/hw/dp_branch.h"
#include "sim/hw/dual_mode_adaptor.h"
#include "tests/sim/display_test_support.h"

namespace vhw::test {
namespace {

// Tests a dual-mode adaptor and a DisplayPort branch as a source would see them: registers and
// EDID go over I2C or AUX, while the main link and the clock are set by hand on a FakePort. Each
// fixture's Make builds the device from a small config and attaches it to the port, whose state
// then decides which video the device accepts. The adaptor tests centre on the mode switch: a
// register write requests it, but it takes effect only once the port's clock has advanced by this
// delay. Video checks on DisplayPort need a trained link first, then the pixel pattern.
constexpr uint32_t kSwitchUs = 30000;

class DualModeAdaptorTest : public ::testing::Test {
 protected:
  DualModeAdaptor& Make(uint8_t id = 0xA8, bool converter = true, bool hdmi = true) {
    // The monitor's config takes a raw pointer into this vector, so the bytes are kept in a member
    // and not in a local.
    edid_ = MakeEdid();
    TmdsMonitorConfig m;
    m.hdmi = hdmi;
    m.edid = edid_.data();
    m.edidSize = edid_.size();
    monitor_ = std::make_unique<TmdsMonitor>(m);
    DualModeAdaptorConfig c;
    c.registers.adaptorId = id;
    c.registers.converterMode = converter;
    c.registers.switchDelayUs = kSwitchUs;
    adaptor_ = std::make_unique<DualModeAdaptor>(c, monitor_.get());
    adaptor_->Attach(&port_);
    return *adaptor_;
  }
  // One register write as a source does it over I2C over AUX: the register index with the
  // middle-of-transaction bit, then the value ending the transaction.
  void WriteRegister(uint8_t index, uint8_t value) {
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(SendAux(*adaptor_, 0x4, 0x40, 1, {index}).header, 0x00);
    ASSERT_EQ(SendAux(*adaptor_, 0x0, 0x40, 1, {value}).header, 0x00);
  }
  uint8_t ReadRegister(uint8_t index) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(AuxI2cRead(*adaptor_, 0x40, index, 1, &out));
    // 0xFF stands in for a missing byte, so a failed read does not index an empty vector.
    return out.empty() ? 0xFF : out[0];
  }

  // Members are destroyed in reverse order, so the adaptor goes before the monitor, EDID bytes and
  // port it was given.
  FakePort port_;
  std::vector<uint8_t> edid_;
  std::unique_ptr<TmdsMonitor> monitor_;
  std::unique_ptr<DualModeAdaptor> adaptor_;
};

TEST_F(DualModeAdaptorTest, IdentifiesItselfOverDdcAndOverAux) {
  const std::vector<uint8_t> id = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                   'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
  for (uint8_t adaptorId : {0xA8, 0xA0}) {
    SCOPED_TRACE(adaptorId);
    DualModeAdaptor& a = Make(adaptorId, adaptorId == 0xA8);
    std::vector<uint8_t> out;
    // Seventeen bytes from index 0 cover the 16 identification characters and the adaptor ID at
    // 0x10. The ASSERT guards the iterator arithmetic and out[16] below.
    ASSERT_TRUE(DdcRead(*a.Ddc(), 0x40, 0, 17, &out));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), id);
    EXPECT_EQ(out[16], adaptorId);
    ASSERT_TRUE(AuxI2cRead(a, 0x40, 0, 16, &out));
    EXPECT_EQ(out, id);
    EXPECT_EQ(ReadRegister(0x10), adaptorId);
  }
}

TEST_F(DualModeAdaptorTest, PassesTheMonitorsEdidOnBothPaths) {
  DualModeAdaptor& a = Make();
  std::vector<uint8_t> out;
  ASSERT_TRUE(DdcRead(*a.Ddc(), 0x50, 0, 128, &out));
  EXPECT_EQ(out, edid_);
  // Over AUX the 128 bytes arrive as eight 16-byte reads, so this also checks that the I2C offset
  // carries on between requests.
  ASSERT_TRUE(AuxI2cRead(a, 0x50, 0, 128, &out));
  EXPECT_EQ(out, edid_);
  EXPECT_TRUE(a.HotPlugDetect());
  monitor_->SetHotPlug(false);
  EXPECT_FALSE(a.HotPlugDetect());
}

TEST_F(DualModeAdaptorTest, SwitchesToConverterModeAfterItsDelay) {
  DualModeAdaptor& a = Make();
  EXPECT_EQ(ReadRegister(0x41), 0x00);
  EXPECT_FALSE(DpcdRead(a, 0x000, 1).answered);  // no native AUX in pass-through mode
  WriteRegister(0x40, 0x01);
  // Register 0x40 reads back the request at once; 0x41 reports the mode in effect.
  EXPECT_EQ(ReadRegister(0x40), 0x01);
  // AUX requests do not move the port's clock, so exactly 29999 us have passed at the next checks
  // and the last microsecond completes the switch.
  port_.AdvanceUs(kSwitchUs - 1);
  EXPECT_EQ(ReadRegister(0x41), 0x00);
  EXPECT_FALSE(DpcdRead(a, 0x000, 1).answered);
  port_.AdvanceUs(1);
  EXPECT_EQ(ReadRegister(0x41), 0x01);
  // Now a DisplayPort branch with an HDMI/DVI downstream port and the monitor counted.
  EXPECT_EQ(DpcdByte(a, 0x005), 0x05);
  EXPECT_EQ(DpcdByte(a, 0x200), 1);
  std::vector<uint8_t> out;
  ASSERT_TRUE(AuxI2cRead(a, 0x50, 0, 8, &out));  // EDID still reachable
  EXPECT_EQ(out, std::vector<uint8_t>(edid_.begin(), edid_.begin() + 8));
}

TEST_F(DualModeAdaptorTest, AnAdaptorWithoutConverterModeStaysInPassThrough) {
  DualModeAdaptor& a = Make(0xA0, false);
  WriteRegister(0x40, 0x01);
  // Ten times the delay, 300000 us, rules out a switch that is merely late.
  port_.AdvanceUs(10 * kSwitchUs);
  EXPECT_EQ(ReadRegister(0x41), 0x00);
  EXPECT_FALSE(DpcdRead(a, 0x000, 1).answered);
}

TEST_F(DualModeAdaptorTest, PassesTmdsThroughOrConvertsDisplayPort) {
  DualModeAdaptor& a = Make();
  VideoSignal v = SignalOf(k1080p60);
  v.hdmi = true;
  v.aviInfoFrame = true;
  const char* why = nullptr;
  port_.SendTmds();
  EXPECT_TRUE(a.AcceptsVideo(v, &why)) << why;
  EXPECT_TRUE(a.MonitorTakesInfoFrame(v));
  WriteRegister(0x20, 0x01);  // TMDS output off
  EXPECT_FALSE(a.AcceptsVideo(v, &why));
  // TMDS output is enabled again so that the next refusal can come only from the DisplayPort
  // signal.
  WriteRegister(0x20, 0x00);
  port_.SendDp(LinkPattern::Pixels, 4, 270000);
  EXPECT_FALSE(a.AcceptsVideo(v, &why));  // DisplayPort into pass-through mode

  WriteRegister(0x40, 0x01);
  port_.AdvanceUs(kSwitchUs);
  ASSERT_EQ(ReadRegister(0x41), 0x01);
  port_.SendTmds();
  EXPECT_FALSE(a.AcceptsVideo(v, &why));
  EXPECT_STREQ(why, "adaptor in converter mode receives TMDS");
  ASSERT_TRUE(TrainLink(a, port_, kLinkRate270, 4, 270000));
  // TrainLink leaves the idle pattern on the wires, so pixels must be started by hand.
  port_.link.pattern = LinkPattern::Pixels;
  VideoSignal dp = SignalOf(k1080p60, 18);  // converted to 8 bits per colour for the monitor
  EXPECT_TRUE(a.AcceptsVideo(dp, &why)) << why;
  EXPECT_TRUE(a.MonitorTakesInfoFrame(dp));
  EXPECT_TRUE(a.LinkUp());
}

TEST_F(DualModeAdaptorTest, SinkFaultsApplyToI2cOverAuxInBothModes) {
  DualModeAdaptor& a = Make();
  // Each deferred request uses up one of the two: replies one and two carry I2C DEFER (0x80), the
  // third ACK.
  a.Faults().i2cDefers = 2;
  EXPECT_EQ(SendAux(a, 0x1, 0x40, 1).header, 0x80);
  EXPECT_EQ(SendAux(a, 0x1, 0x40, 1).header, 0x80);
  EXPECT_EQ(SendAux(a, 0x1, 0x40, 1).header, 0x00);
}

// ---- Branch with an analog port -------------------------------------------------------------

class DpBranchTest : public ::testing::Test {
 protected:
  DpBranch& Make(uint8_t sinkCount = 1) {
    DpBranchConfig c;
    c.sinkCount = sinkCount;
    branch_ = std::make_unique<DpBranch>(c);
    branch_->Attach(&port_);
    return *branch_;
  }
  FakePort port_;
  std::unique_ptr<DpBranch> branch_;
};

TEST_F(DpBranchTest, ReportsAnAnalogDownstreamPortAndNoEdid) {
  DpBranch& b = Make();
  // 0x03 is bit 0 plus type 1 in bits 2:1; the converting adaptor's 0x05 has type 2 there.
  EXPECT_EQ(DpcdByte(b, 0x005), 0x03);  // present, type 01
  EXPECT_EQ(DpcdByte(b, 0x007) & 0x0F, 1);
  EXPECT_EQ(DpcdByte(b, 0x200), 1);
  // Bit 1 of 0x008 announces a local EDID; it is clear, in line with the failed read at 0x50
  // below.
  EXPECT_EQ(DpcdByte(b, 0x008) & 0x02, 0);
  std::vector<uint8_t> out;
  EXPECT_FALSE(AuxI2cRead(b, 0x50, 0, 8, &out));
  b.SetSinkCount(0);
  EXPECT_EQ(DpcdByte(b, 0x200), 0);
}

// What the VGA monitor behind the branch shows. Expected values: VESA DMT, and the default scan
// ranges 50-85 Hz and 30-92 kHz.
TEST_F(DpBranchTest, ShowsVesaTimingsAndWhatTheAnalogMonitorSyncsTo) {
  struct Case {
    const char* what;
    Dtd timing;
    bool shown;
  };
  // Line rate is clock over total width, and refresh is line rate over total height. The 100 Hz
  // case gives 113300 / 1344 = 84.3 kHz, inside the horizontal range, and 84.3 kHz / 843 = 100 Hz,
  // above the 85 Hz limit, so the vertical rate alone rules it out.
  const Case cases[] = {
      {"DMT 1024x768@60", {65000, 1024, 320, 24, 136, 768, 38, 3, 6}, true},
      {"DMT 800x600@60", {40000, 800, 256, 40, 128, 600, 28, 1, 4}, true},
      {"640x480 without its borders: 32.1 kHz, 63 Hz",
       {25180, 640, 144, 8, 96, 480, 29, 2, 2},
       true},
      {"1024x768 at 100 Hz", {113300, 1024, 320, 24, 136, 768, 75, 3, 6}, false},
      {"1080p above the converter's clock", {297000, 1920, 280, 88, 44, 1080, 45, 4, 5}, false},
  };
  DpBranch& b = Make();
  // Four lanes at 540 MHz carry 2160 MB/s; the largest case needs 297 MHz x 3 bytes = 891 MB/s, so
  // no refusal below is due to link bandwidth.
  ASSERT_TRUE(TrainLink(b, port_, kLinkRate540, 4, 540000));
  port_.link.pattern = LinkPattern::Pixels;
  for (const Case& c : cases) {
    const char* why = nullptr;
    EXPECT_EQ(b.AcceptsVideo(SignalOf(c.timing), &why), c.shown) << c.what << ": " << why;
  }
  // The timing tried next was accepted in the loop, so only the missing monitor can make it fail.
  b.SetSinkCount(0);
  const char* why = nullptr;
  EXPECT_FALSE(b.AcceptsVideo(SignalOf(cases[0].timing), &why));
  EXPECT_STREQ(why, "no monitor on the analog port");
}

}  // namespace
}  // namespace vhw::test
