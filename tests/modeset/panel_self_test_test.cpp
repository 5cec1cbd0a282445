// The eDP panel self-test switch over AUX: the capability checks and the configuration write.
#include "modeset/panel_self_test.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using auxtest::ScriptedSink;
using fakehw::FakeHardware;

namespace {

class PanelSelfTest : public fakehw::RegisterTest {
 protected:
  // The sink starts as a panel that passes both capability checks with the self-test off: 0x701
  // has bit 4 set, and 0x10A holds 0x01, so bit 7 is clear and bit 0 is there to be preserved.
  void SetUp() override {
    RegisterTest::SetUp();
    aux = std::make_unique<ScriptedAux>(*hw, regs::AuxControl(0));
    aux->respond = sink.Responder();
    output.Kind = OutputKindPanel;
    output.ConnectorType = kConnectorEdp;
    output.Config = &panel;
    panel.AuxChannel = 0x40;
    sink.dpcd[0x700] = 0x03;
    sink.dpcd[0x701] = 0x10;
    sink.dpcd[0x10A] = 0x01;
  }
  ScriptedSink sink;
  std::unique_ptr<ScriptedAux> aux;
  DisplayOutput output{};
  PanelConfig panel{};
};

TEST_F(PanelSelfTest, EnablingWritesBit7EachTimeKeepingTheOtherBits) {
  EXPECT_EQ(PanelSelfTestOn(&output), EFI_SUCCESS);
  EXPECT_EQ(PanelSelfTestOn(&output), EFI_SUCCESS);
  // Two enables must give two writes, although the first has already set bit 7.
  ASSERT_EQ(sink.WritesTo(0x10A).size(), 2u);
  // The stored 0x01 with bit 7 added is 0x01 | 0x80 = 0x81.
  EXPECT_EQ(sink.WritesTo(0x10A)[1], std::vector<uint8_t>{0x81});
  EXPECT_EQ(PanelSelfTestOff(&output), EFI_SUCCESS);
  EXPECT_EQ(sink.dpcd[0x10A], 0x01);
}

TEST_F(PanelSelfTest, DisablingWhenAlreadyOffReadsThreeTimesAndWritesNothing) {
  EXPECT_EQ(PanelSelfTestOff(&output), EFI_SUCCESS);
  // Both capability bytes are read before the configuration byte, and bit 7 of 0x01 is already
  // clear, so no write follows.
  EXPECT_EQ(sink.reads, (std::vector<uint16_t>{0x700, 0x701, 0x10A}));
  EXPECT_TRUE(sink.writes.empty());
}

TEST_F(PanelSelfTest, PanelsWithoutTheSwitchAreRefused) {
  struct Case {
    uint8_t revision, caps;
    EFI_STATUS status;
  };
  // Any nonzero eDP revision passes; bit 4 of 0x701 says the switch works over AUX.
  const Case cases[] = {{0x00, 0x10, EFI_UNSUPPORTED},
                        {0x80, 0x10, EFI_SUCCESS},
                        {0x03, 0x00, EFI_UNSUPPORTED},
                        {0x03, 0xEF, EFI_UNSUPPORTED}};
  // The last case, 0xEF, sets every bit except bit 4, so no other capability bit may stand in for
  // it.
  for (const Case& c : cases) {
    sink.dpcd[0x700] = c.revision;
    sink.dpcd[0x701] = c.caps;
    // The write log builds up across cases, so a leftover write would spoil the check that
    // refusals write nothing.
    sink.writes.clear();
    EXPECT_EQ(PanelSelfTestOn(&output), c.status) << int(c.revision) << "/" << int(c.caps);
    EXPECT_EQ(sink.writes.empty(), c.status != EFI_SUCCESS);
  }
  // A failed AUX read is passed up; an output that is not the eDP panel is refused.
  aux->respond = [](const Bytes&) { return Reply{false, {}}; };
  EXPECT_TRUE(EFI_ERROR(PanelSelfTestOn(&output)));
  output.ConnectorType = kConnectorDisplayPort;
  EXPECT_EQ(PanelSelfTestOff(&output), EFI_UNSUPPORTED);
  EXPECT_EQ(PanelSelfTestOn(nullptr), EFI_UNSUPPORTED);
}

}  // namespace
