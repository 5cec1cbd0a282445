// Configuration access through 0xCF8/0xCFC, the graphics controller's configuration space, the
// hidden sideband bridge and its message interface to the south block.
#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

class EnginePciTest : public EngineTest {
 protected:
  EnginePciTest() {
    config.graphics = {0x5A5A, 0x1234, 0x07};
    config.lpcBridge = {0x5A5A, 0x4321, 0x00};
    config.sidebandBridge = {0x5A5A, 0x4322, 0x00};
    config.stolenSizeCode = 0x02;
  }

  // One sideband message as the bridge's users send it: offset, target, data, operation,
  // byte enables and high offset, then the start bit, then a poll of the busy bit.
  uint32_t Message(uint32_t offset, bool write, uint32_t data, uint32_t* polls) {
    CfgWrite(0, 31, 1, 0xD3, 1, 0xA0);
    CfgWrite(0, 31, 1, 0xD0, 2, offset & 0xFFFF);
    CfgWrite(0, 31, 1, 0xD4, 4, write ? data : 0x12345678);
    CfgWrite(0, 31, 1, 0xD8, 2, write ? 0x0100 : 0x0000);
    CfgWrite(0, 31, 1, 0xDA, 2, 0xF000);
    CfgWrite(0, 31, 1, 0xDC, 4, offset >> 16);
    CfgWrite(0, 31, 1, 0xD8, write ? 1 : 2, 1);
    *polls = 0;
    for (uint32_t budget = 5000; budget != 0; budget -= 10) {
      ++*polls;
      const uint32_t busy = Cfg(0, 31, 1, 0xD8, 1);
      StallUs(10);
      if (busy == 0) break;
    }
    return Cfg(0, 31, 1, 0xD4, 4);
  }
};

TEST_F(EnginePciTest, ConfigurationPortsDecodeBusDeviceFunctionRegisterAndByteLanes) {
  EXPECT_EQ(Cfg(0, 2, 0, 0x00, 4), 0x12345A5Au);
  EXPECT_EQ(Cfg(0, 2, 0, 0x02, 2), 0x1234u);  // data port 0xCFE
  EXPECT_EQ(Cfg(0, 2, 0, 0x03, 1), 0x12u);    // data port 0xCFF
  EXPECT_EQ(Cfg(0, 2, 0, 0x08, 4), 0x03000007u);
  EXPECT_EQ(Cfg(0, 2, 0, 0x51, 1), 0x02u);  // stolen-size code in word 0x50 bits 15:8
  EXPECT_EQ(Cfg(0, 2, 0, 0x10, 4), static_cast<uint32_t>(config.registerBar) | 0x4);
  EXPECT_EQ(Cfg(0, 31, 0, 0x00, 4), 0x43215A5Au);
  EXPECT_EQ(Cfg(0, 3, 0, 0x00, 4), 0xFFFFFFFFu);  // an absent function: normal, no violation
  EXPECT_EQ(Cfg(1, 2, 0, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(E().PortRead(0xCF8, 4), 0x80000000u | 1u << 16 | 2u << 11);  // as last written
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EnginePciTest, DataPortWithEnableBitClearReachesNothing) {
  E().PortWrite(0xCF8, 4, 2u << 11);  // device 2, enable bit clear
  EXPECT_EQ(E().PortRead(0xCFC, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(E().HasViolation("enable bit of 0xCF8 clear"));
}

TEST_F(EnginePciTest, CommandRegisterGatesRegisterDecoding) {
  config.pciCommand = 0;
  CfgWrite(0, 2, 0, 0x04, 2, 0xFFFF);
  EXPECT_EQ(Cfg(0, 2, 0, 0x04, 2), 0x0407u);  // only the decode, master and INTx bits stick
  CfgWrite(0, 2, 0, 0x04, 2, 0);
  EXPECT_EQ(Read(0x4F060), 0xFFFFFFFFu);
  EXPECT_TRUE(E().HasViolation("memory decoding is off"));
}

TEST_F(EnginePciTest, HiddenBridgeShowsOnlyItsHideByteUntilUnhidden) {
  EXPECT_EQ(Cfg(0, 31, 1, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Cfg(0, 31, 1, 0xE0, 4), 0xFFFF01FFu);
  const uint32_t hide = Cfg(0, 31, 1, 0xE1, 1);
  EXPECT_EQ(hide, 1u);
  CfgWrite(0, 31, 1, 0xE1, 1, hide & ~1u);
  EXPECT_EQ(Cfg(0, 31, 1, 0xE1, 1), 0u);
  EXPECT_EQ(Cfg(0, 31, 1, 0x00, 4), 0x43225A5Au);
  CfgWrite(0, 31, 1, 0xE1, 1, 1);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
  CfgWrite(0, 31, 1, 0xD4, 4, 0x1);  // part of a message to a hidden bridge
  EXPECT_TRUE(E().HasViolation("while the bridge is hidden"));
}

TEST_F(EnginePciTest, SidebandMessagesReachSouthRegistersBehindTheBridge) {
  config.southBehindBridge = true;
  CfgWrite(0, 31, 1, 0xE1, 1, 0);
  uint32_t polls = 0;
  Message(0xC7210, true, 0x0004AF06, &polls);
  EXPECT_GE(polls, 2u);   // the request takes its time ...
  EXPECT_LE(polls, 10u);  // ... well inside the 500 polls its users allow
  EXPECT_EQ(Message(0xC7210, false, 0, &polls), 0x0004AF06u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();

  EXPECT_EQ(Read(0xC7210), 0u);  // MMIO does not reach the south block on this board
  EXPECT_TRUE(E().HasViolation("behind the sideband bridge"));
}

TEST_F(EnginePciTest, SidebandMessageThatNeverCompletesStaysBusy) {
  E().SetPersistentFault(FaultKind::Sideband, kAllUnits);
  CfgWrite(0, 31, 1, 0xE1, 1, 0);
  uint32_t polls = 0;
  EXPECT_EQ(Message(0xC7210, false, 0, &polls), 0x12345678u);  // the filler stays
  EXPECT_EQ(polls, 500u);
}

}  // namespace
}  // namespace vhw::test
