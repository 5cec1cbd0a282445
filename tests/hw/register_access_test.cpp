// Register access: the sideband route, the sideband message, configuration access through the
// port pair and the bridge bracket.
#include "hw/register_access.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"

using fakehw::Access;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// The tests choose a chipset with Route(), call one register helper and then compare the fake's
// access log with the expected route. Sideband and plain memory accesses are logged as different
// operations, so a correct value that arrived by the wrong path still fails.
class RegisterAccess : public fakehw::RegisterTest {
 protected:
  // Kind and revision decide both the sideband route and whether the bridge bracket does anything,
  // so this must run before the call under test.
  void Route(UINT32 kind, UINT8 revision) {
    gPlatformInfo.ChipsetKind = kind;
    gPlatformInfo.ChipsetRevision = revision;
  }
};

TEST_F(RegisterAccess, SouthBandIsRoutedOnlyOnKinds4And5AtRevision0) {
  struct Case {
    UINT32 kind;
    UINT8 revision;
    UINT32 offset;
    bool routed;
  };
  // The band's first and last registers and its neighbours; only bits 19:16 of the offset are
  // looked at, so the band repeats 1 MiB higher.
  constexpr UINT32 kFirst = regs::kSouthBand, kLast = regs::kSouthBand + 0xFFFC;
  constexpr UINT32 kBelow = regs::kSouthBand - 4, kAbove = regs::kSouthBand + 0x10000;
  // Adding 0x100000 leaves bits 19:16 unchanged, which is why this offset counts as routed, while
  // kBelow and kAbove change those bits and do not.
  constexpr UINT32 kHigher = regs::kSouthBand + 0x100000;
  const Case cases[] = {
      {4, 0, kFirst, true},           {5, 0, kLast, true},   {4, 0, kBelow, false},
      {5, 0, kAbove, false},          {5, 0, kHigher, true}, {4, 1, kFirst, false},
      {5, 2, regs::kSouthIsr, false}, {1, 0, kFirst, false}, {2, 0, kFirst, false},
      {3, 0, kFirst, false},          {6, 0, kFirst, false}, {0, 0, kFirst, false},
  };
  for (const Case& c : cases) {
    Route(c.kind, c.revision);
    EXPECT_EQ(IsSidebandRouted(c.offset), c.routed)
        << "kind " << c.kind << " rev " << int(c.revision) << " offset " << std::hex << c.offset;
  }
}

TEST_F(RegisterAccess, OrOnRoutedOffsetIsOneSidebandReadAndOneWrite) {
  Route(5, 0);
  hw->regs[regs::kPanelControl] = 0x10;
  // The helper returns the value it wrote, 0x10 | 0x3 = 0x13, so the test can check the result
  // without another read appearing in the log.
  EXPECT_EQ(MmioOr32(regs::kPanelControl, 0x3), 0x13u);
  EXPECT_EQ(hw->Count(Op::SbRead, regs::kPanelControl), 1u);
  EXPECT_EQ(hw->Count(Op::SbWrite, regs::kPanelControl), 1u);
  EXPECT_EQ(hw->Count(Op::MmioRead) + hw->Count(Op::MmioWrite), 0u);
  EXPECT_EQ(hw->Reg(regs::kPanelControl), 0x13u);
  // The message fields as the bridge received them for the write.
  const uint8_t* sb = hw->config[FakeHardware::kSideband];
  EXPECT_EQ(sb[0xD3], 0xA0);
  EXPECT_EQ(sb[0xD9], 1);
  EXPECT_EQ(sb[0xDA] | (sb[0xDB] << 8), 0xF000);
  // The offset is split over the message: its upper bits go here and its low 16 bits go to 0xD0
  // and 0xD1.
  EXPECT_EQ(sb[0xDC], regs::kPanelControl >> 16);
}

TEST_F(RegisterAccess, UnroutedOffsetIsPlainMemoryAccess) {
  Route(1, 0);
  hw->regs[regs::kPanelControl] = 0x10;
  // The mask is applied before the OR: 0x10 & ~0x10 is 0, and 0 | 0x1 is 1.
  EXPECT_EQ(MmioAndThenOr32(regs::kPanelControl, ~0x10u, 0x1), 0x1u);
  EXPECT_EQ(hw->Count(Op::MmioRead, regs::kPanelControl), 1u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPanelControl), 1u);
  // Sideband messages travel through the configuration ports, so no port write means that no
  // message was prepared.
  EXPECT_EQ(hw->Count(Op::PortWrite), 0u);
}

TEST_F(RegisterAccess, SidebandThatNeverCompletesIsAbandonedAndNothingIsSentOverIt) {
  Route(4, 0);
  hw->sidebandNeverDone = true;
  // A nonzero register value makes the expected 0 meaningful: it can only come from the timeout
  // path.
  hw->regs[regs::kSouthIsr] = 0xABCD;
  // 500 polls of 10 us; a read that never completes reads as 0, not as the data register.
  EXPECT_EQ(SidebandRead32(regs::kSouthIsr), 0u);
  EXPECT_EQ(hw->StalledUs(), 5000u);
  EXPECT_EQ(hw->Count(Op::Stall), 500u);
  EXPECT_EQ(hw->Count(Op::SbRead, regs::kSouthIsr), 1u);
  // The bridge still holds that request: the next ones wait out their budget and are not
  // started over it, so its message registers keep what it was sent with.
  const uint8_t* sb = hw->config[FakeHardware::kSideband];
  SidebandWrite32(regs::kSouthImr, 0x1234);
  EXPECT_EQ(SidebandRead32(regs::kSouthIir), 0u);
  // The write and the second read each wait another 5000 us for the bridge, on top of the first
  // 5000. Neither is sent, so the log still holds a single sideband read.
  EXPECT_EQ(hw->StalledUs(), 15000u);
  EXPECT_EQ(hw->Count(Op::SbWrite), 0u);
  EXPECT_EQ(hw->Count(Op::SbRead), 1u);
  EXPECT_EQ(sb[0xD0] | (sb[0xD1] << 8), regs::kSouthIsr & 0xFFFF);
  EXPECT_EQ(hw->Reg(regs::kSouthImr), 0u);
}

// The address port and data port are used in two steps, so an interrupt in between could change
// the address. The helpers therefore switch interrupts off, but must put back the caller's state,
// even when they were off already, along with the address another user had left in the port.
TEST_F(RegisterAccess, ConfigAccessRestoresAddressPortAndInterruptFlag) {
  for (bool enabled : {true, false}) {
    hw->interrupts = enabled;
    hw->cf8 = 0x8000F0A4;
    PciConfigWrite8(kPciGraphics + 0x50, 0x12);
    PciConfigRead32(kPciLpcBridge + 0x00);
    EXPECT_EQ(hw->interrupts, enabled);
    EXPECT_EQ(hw->cf8, 0x8000F0A4u);
  }
}

TEST_F(RegisterAccess, ConfigAddressAndDataPortByteLanes) {
  struct Case {
    UINT32 address;
    int width;
    uint16_t port;
    uint32_t addressValue;  // bus 23:16, device 15:11, function 10:8, dword register 7:2
  };
  // The address drops the low two bits and the data port adds them back. Offset 0xE1 of device 31,
  // function 1 selects register 0xE0 through 0x8000F9E0 and reads its byte at 0xCFC + 1 = 0xCFD.
  const Case cases[] = {
      {kPciGraphics + 0x03, 1, 0xCFF, 0x80001000},
      {kPciGraphics + 0x02, 2, 0xCFE, 0x80001000},
      {kPciLpcBridge + 0x08, 1, 0xCFC, 0x8000F808},
      {kPciSidebandBridge + 0xE1, 1, 0xCFD, 0x8000F9E0},
      {kPciSidebandBridge + 0xDC, 4, 0xCFC, 0x8000F9DC},
  };
  for (const Case& c : cases) {
    hw->log.clear();
    if (c.width == 1) PciConfigRead8(c.address);
    if (c.width == 2) PciConfigRead16(c.address);
    if (c.width == 4) PciConfigRead32(c.address);
    std::vector<Access> writes, reads;
    // Everything that is not a port write lands in reads, so a stray access of another kind breaks
    // the count of two below.
    for (const Access& a : hw->log) (a.op == Op::PortWrite ? writes : reads).push_back(a);
    ASSERT_EQ(writes.size(), 2u);  // the address, then the saved value back
    EXPECT_EQ(writes[0].value, c.addressValue) << std::hex << c.address;
    ASSERT_EQ(reads.size(), 2u);  // the saved address, then the data
    EXPECT_EQ(reads[1].address, c.port);
    EXPECT_EQ(reads[1].width, c.width);
  }
}

TEST_F(RegisterAccess, ConfigReadsAndWritesReachTheRightDevice) {
  hw->SetConfig16(FakeHardware::kLpc, 0x02, 0x3402);
  EXPECT_EQ(PciConfigRead16(kPciLpcBridge + 0x02), 0x3402);
  // Offset 0x52 is the upper half of its dword. The low byte 0xEF must land at 0x52 and 0xBE at
  // 0x53.
  PciConfigWrite16(kPciGraphics + 0x52, 0xBEEF);
  EXPECT_EQ(hw->config[FakeHardware::kGraphics][0x52], 0xEF);
  EXPECT_EQ(hw->config[FakeHardware::kGraphics][0x53], 0xBE);
}

TEST_F(RegisterAccess, BridgeBracketTogglesHideBitOnlyAtRevision0) {
  uint8_t& hide = hw->config[FakeHardware::kSideband][0xE1];
  // Bit 7 is set as well, to show that the bracket changes only bit 0 and keeps the rest of the
  // byte.
  hide = 0x81;
  Route(6, 0);
  BeginBridgeAccess();
  EXPECT_EQ(hide, 0x80);
  EndBridgeAccess();
  EXPECT_EQ(hide, 0x81);

  Route(5, 1);
  hw->log.clear();
  hide = 0x81;
  BeginBridgeAccess();
  EndBridgeAccess();
  EXPECT_EQ(hide, 0x81);
  // At other revisions the bracket must not even read the bridge, so an unchanged byte alone would
  // not be enough.
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(RegisterAccess, WaitForRegisterStallsAfterEachFailingRead) {
  int reads = 0;
  constexpr uint32_t kReady = regs::kFuseReadyFirstAlwaysOn;
  // The bit appears on the third read. Two failed reads stall 2 us each, and the successful one
  // returns without a stall, giving 4 us.
  hw->readHooks[regs::kFuseStatus] = [&](uint32_t) { return ++reads >= 3 ? kReady : 0u; };
  EXPECT_TRUE(WaitForBitsSet(regs::kFuseStatus, kReady, 5, 2));
  EXPECT_EQ(hw->StalledUs(), 4u);
  // Starting this low keeps the bit clear for all five reads. The last failed read is also
  // followed by a stall, so the total is 5 * 2 = 10 us.
  reads = -100;
  hw->log.clear();
  EXPECT_FALSE(WaitForBitsSet(regs::kFuseStatus, kReady, 5, 2));
  EXPECT_EQ(hw->Count(Op::MmioRead, regs::kFuseStatus), 5u);
  EXPECT_EQ(hw->StalledUs(), 10u);
}

}  // namespace
