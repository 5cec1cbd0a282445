// The eDP panel: life on the panel supply (eDP power sequencing T3), the eDP DPCD registers
// (eDP 1.4 section 3.2: 0x700 revision, 0x701 capabilities, 0x10A configuration), its native
// timing and its backlight.
#include <gtest/gtest.h>

#include "sim/hw/edp_panel.h"
#include "tests/sim/display_test_support.h"

namespace vhw::test {
namespace {

constexpr uint32_t kDelayUs = 90000;

class EdpPanelTest : public ::testing::Test {
 protected:
  EdpPanel& Make(EdpPanelConfig config = {}, bool withEdid = true) {
    edid_ = MakeEdid();
    if (withEdid) {
      config.link.edid = edid_.data();
      config.link.edidSize = edid_.size();
    }
    config.powerOnDelayUs = kDelayUs;
    panel_ = std::make_unique<EdpPanel>(config);
    panel_->Attach(&port_);
    return *panel_;
  }
  void VddOn() {
    port_.panel.vdd = true;
    port_.panel.vddOnSinceNs = port_.clock.NowNs();
  }
  void VddOff() { port_.panel = {}; }
  // Power up, wait the delay, train and send pixels at the native timing.
  void Light() {
    VddOn();
    port_.AdvanceUs(kDelayUs);
    port_.panel.power = true;
    ASSERT_TRUE(TrainLink(*panel_, port_, kLinkRate270, 4, 270000));
    port_.link.pattern = LinkPattern::Pixels;
  }

  FakePort port_;
  std::vector<uint8_t> edid_;
  std::unique_ptr<EdpPanel> panel_;
};

TEST_F(EdpPanelTest, AnswersOnlyWithVddAndAfterItsPowerOnDelay) {
  EdpPanel& panel = Make();
  port_.AdvanceUs(1000000);
  EXPECT_FALSE(DpcdRead(panel, 0x000, 1).answered);
  EXPECT_FALSE(panel.HotPlugDetect());
  VddOn();
  port_.AdvanceUs(kDelayUs - 1);
  EXPECT_FALSE(DpcdRead(panel, 0x000, 1).answered);
  EXPECT_FALSE(panel.HotPlugDetect());
  port_.AdvanceUs(1);
  EXPECT_TRUE(panel.HotPlugDetect());
  EXPECT_EQ(DpcdByte(panel, 0x000), 0x12);
  std::vector<uint8_t> base;
  EXPECT_TRUE(AuxI2cRead(panel, 0x50, 0, 128, &base));
  VddOff();
  EXPECT_FALSE(DpcdRead(panel, 0x000, 1).answered);
  EXPECT_FALSE(panel.HotPlugDetect());
}

TEST_F(EdpPanelTest, APanelThatNeverAnswersStaysSilent) {
  EdpPanelConfig c;
  c.answersAux = false;
  EdpPanel& panel = Make(c);
  VddOn();
  port_.AdvanceUs(10 * kDelayUs);
  EXPECT_FALSE(DpcdRead(panel, 0x000, 1).answered);
}

TEST_F(EdpPanelTest, PowerCycleForgetsWhatWasWritten) {
  EdpPanel& panel = Make();
  Light();
  DpcdWrite(panel, 0x10A, {0x80});
  EXPECT_TRUE(panel.LinkUp());
  VddOff();
  EXPECT_FALSE(panel.LinkUp());
  VddOn();
  port_.panel.power = true;
  port_.AdvanceUs(kDelayUs);
  EXPECT_FALSE(panel.LinkUp());  // the wires still carry the old link; the panel has forgotten it
  EXPECT_EQ(DpcdByte(panel, 0x10A), 0x00);
  EXPECT_EQ(DpcdByte(panel, 0x100), 0x00);
}

TEST_F(EdpPanelTest, ReportsEdpRevisionCapabilitiesAndFastTraining) {
  EdpPanelConfig c;
  c.edpRevision = 0x02;
  c.link.noAuxHandshake = true;
  EdpPanel& panel = Make(c);
  VddOn();
  port_.AdvanceUs(kDelayUs);
  EXPECT_EQ(DpcdByte(panel, 0x700), 0x02);
  EXPECT_EQ(DpcdByte(panel, 0x701) & 0x10, 0x10);
  EXPECT_EQ(DpcdByte(panel, 0x003) & 0x40, 0x40);
}

// The self test (eDP DPCD 0x10A bit 7) shows the panel's own picture while the panel is lit;
// the other configuration bits are kept as written.
TEST_F(EdpPanelTest, SelfTestShowsOnlyOnAPoweredPanelThatOffersIt) {
  EdpPanel& panel = Make();
  VddOn();
  port_.AdvanceUs(kDelayUs);
  DpcdWrite(panel, 0x10A, {0x81});
  EXPECT_EQ(DpcdByte(panel, 0x10A), 0x81);
  EXPECT_FALSE(panel.ShowsSelfTest());  // VDD alone lights nothing
  port_.panel.power = true;
  EXPECT_TRUE(panel.ShowsSelfTest());
  DpcdWrite(panel, 0x10A, {0x01});
  EXPECT_FALSE(panel.ShowsSelfTest());
  EXPECT_TRUE(port_.violations.empty());

  EdpPanelConfig c;
  c.selfTest = false;
  EdpPanel& plain = Make(c);
  VddOn();
  port_.AdvanceUs(kDelayUs);
  EXPECT_EQ(DpcdByte(plain, 0x701) & 0x10, 0);
  DpcdWrite(plain, 0x10A, {0x80});
  EXPECT_FALSE(plain.ShowsSelfTest());
  EXPECT_EQ(port_.violations.size(), 1u);
}

TEST_F(EdpPanelTest, ShowsOnlyItsNativeTimingWithPanelPower) {
  EdpPanel& panel = Make();
  Light();
  const char* why = nullptr;
  EXPECT_TRUE(panel.AcceptsVideo(SignalOf(k1080p60), &why)) << why;
  EXPECT_FALSE(panel.AcceptsVideo(SignalOf({65000, 1024, 320, 24, 136, 768, 38, 3, 6}), &why));
  EXPECT_STREQ(why, "not the panel's native timing");
  // Inside the range limits of its EDID still is not the native timing.
  EXPECT_FALSE(panel.AcceptsVideo(SignalOf({138500, 1920, 160, 48, 32, 1080, 31, 3, 5}), &why));
  port_.panel.power = false;
  EXPECT_FALSE(panel.AcceptsVideo(SignalOf(k1080p60), &why));
  EXPECT_STREQ(why, "panel power off");
}

TEST_F(EdpPanelTest, WithoutEdidTheGivenDescriptorIsNative) {
  uint8_t descriptor[18] = {};
  const Dtd native = {76300, 1366, 160, 48, 32, 768, 22, 3, 5};
  PutDtd(descriptor, native);
  EdpPanelConfig c;
  c.nativeDescriptor = descriptor;
  EdpPanel& panel = Make(c, false);
  ASSERT_TRUE(panel.HasNativeTiming());
  Light();
  std::vector<uint8_t> out;
  EXPECT_FALSE(AuxI2cRead(panel, 0x50, 0, 8, &out));  // no EDID on AUX
  const char* why = nullptr;
  EXPECT_TRUE(panel.AcceptsVideo(SignalOf(native), &why)) << why;
  EXPECT_FALSE(panel.AcceptsVideo(SignalOf(k1080p60), &why));
}

TEST_F(EdpPanelTest, LightFollowsTheBacklight) {
  EdpPanel& panel = Make();
  Light();
  port_.panel.backlightPeriod = 937;
  port_.panel.backlightDuty = 470;
  EXPECT_EQ(panel.LightPerMille(), 0u);  // backlight enable line still low
  port_.panel.backlight = true;
  EXPECT_EQ(panel.LightPerMille(), 501u);
  port_.panel.backlightDuty = 0;
  EXPECT_EQ(panel.LightPerMille(), 0u);
  port_.panel.backlightDuty = 937;
  port_.panel.power = false;
  EXPECT_EQ(panel.LightPerMille(), 0u);
}

}  // namespace
}  // namespace vhw::test
