// Power wells, fuse distribution, display PLL 0, the core display clock and the power
// controller mailbox, checked against the waits their users allow.
#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

using EnginePowerTest = EngineTest;

TEST_F(EnginePowerTest, PowerUpInHardwareOrderCompletesWithinEveryWait) {
  PowerUp();
  // The low 11 bits of 0x46000 hold twice the number that is one less than the clock in MHz: 1078
  // / 2 + 1 = 540. The codes used further down follow the same rule: 1348 gives 675, and 0x2A1 =
  // 673 gives 337.5, reported as 338.
  EXPECT_EQ(E().CoreClockMhz(), 540u);  // the board's hand-over code 1078
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EnginePowerTest, WellStateFollowsItsRequestAfterADelay) {
  // Two requests go out in one write; the state of each is the bit just below it, 28 for 29 and 0
  // for 1.
  Or(0x45400, (1u << 29) | (1u << 1));
  EXPECT_EQ(Read(0x45400) & ((1u << 28) | 1u), 0u);  // not at once
  EXPECT_EQ(Read(0x42000) & (1u << 26), 0u);
  // Poll gives the number of reads it took, or 0 if the bits never matched, so a result of 2 or
  // more shows the well was still off at the first read.
  const uint32_t reads = Poll(0x45400, (1u << 28) | 1u, (1u << 28) | 1u, 5, 2);
  EXPECT_GE(reads, 2u);
  Clear(0x45400, (1u << 29) | (1u << 1));
  EXPECT_EQ(Read(0x45400) & ((1u << 28) | 1u), 0u);  // switched off at once
}

// Each wait of the power-up meets a fault of its own and then never completes.
struct WaitFault {
  const char* name;
  FaultKind kind;
  // Counted within its kind and turned into a mask by 1u << unit; the request in 0x45008 counts as
  // power well 6, so its mask is 0x40.
  uint32_t unit;
  uint32_t offset, mask;
};
class EnginePowerFaultTest : public EngineTest, public ::testing::WithParamInterface<WaitFault> {};

TEST_P(EnginePowerFaultTest, FaultedEventNeverHappens) {
  const WaitFault& f = GetParam();
  Build();
  E().SetPersistentFault(f.kind, 1u << f.unit);
  // The power-up is written blindly, without checking any step, because one of them is bound to
  // fail. The later steps run all the same, which is why violations are not checked here.
  Or(0x46408, 0x10);
  Or(0x45400, (1u << 29) | (1u << 1));
  StallUs(20);
  Or(0x45400, 1u << 31);
  Or(0x45008, 1u << 31);
  Write(0x6C058, 5);
  Or(0x46010, 1u << 31);
  StallUs(100000);
  EXPECT_EQ(Read(f.offset) & f.mask, 0u) << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EnginePowerFaultTest,
    ::testing::Values(WaitFault{"first well", FaultKind::PowerWell, 0, 0x45400, 1u << 28},
                      WaitFault{"second well", FaultKind::PowerWell, 1, 0x45400, 1u << 30},
                      WaitFault{"power request", FaultKind::PowerWell, 6, 0x45008, 1u << 30},
                      WaitFault{"always-on fuses", FaultKind::FuseReady, 0, 0x42000, 1u << 27},
                      WaitFault{"first-well fuses", FaultKind::FuseReady, 1, 0x42000, 1u << 26},
                      WaitFault{"PLL 0 lock", FaultKind::PllLock, 0, 0x6C060, 1}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "PLL 0 lock" becomes
      // "PLL_0_lock". The cast matters because isalnum is undefined for negative char values.
      for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(EnginePowerTest, OneShotFaultHitsOnlyTheNthEventAndEventsAreCounted) {
  Build();
  E().FailEvent(FaultKind::PowerWell, 2);  // the second well request of the run
  // Bits 29 and 1 set in one write count as one event: the final count of 3 is this request, the
  // failed one for bit 31 and its repeat.
  Or(0x45400, (1u << 29) | (1u << 1));
  EXPECT_NE(Poll(0x45400, 1u << 28, 1u << 28, 5, 2), 0u);
  StallUs(10);
  Or(0x45400, 1u << 31);
  EXPECT_EQ(Poll(0x45400, 1u << 30, 1u << 30, 20, 1), 0u);
  // Bit 31 is still set from the failed request, so without this step the next Or would leave the
  // register unchanged and ask for nothing new.
  Clear(0x45400, 1u << 31);
  Or(0x45400, 1u << 31);  // asked again: the third event succeeds
  EXPECT_NE(Poll(0x45400, 1u << 30, 1u << 30, 20, 1), 0u);
  EXPECT_EQ(E().EventCount(FaultKind::PowerWell), 3u);
}

TEST_F(EnginePowerTest, OneShotFaultHoldsItsEventBackBeyondAnyWaitThenTheUnitGoesOn) {
  Build();
  E().FailEvent(FaultKind::Mailbox, 1);
  Write(0x138128, 0);
  Write(0x138124, 0x80000006);
  // This ends 1 ms before the hold does and the 2000 us below end 1 ms after it, so the two reads
  // of the busy bit bracket the release.
  StallUs(kFaultHoldNs / 1000 - 1000);
  EXPECT_EQ(Read(0x138124) >> 31, 1u);
  StallUs(2000);
  EXPECT_EQ(Read(0x138124) >> 31, 0u);
  EXPECT_EQ(Read(0x138128), config.memoryLatency[0]);
}

TEST_F(EnginePowerTest, SecondWellBeforeFirstWellFusesIsAViolation) {
  Or(0x45400, (1u << 29) | (1u << 1) | (1u << 31));
  EXPECT_TRUE(E().HasViolation("before the first well's fuses are distributed"));
}

TEST_F(EnginePowerTest, PllZeroLocksOnlyWhenEnabledAndConfigured) {
  PowerUp();
  Clear(0x46010, 1u << 31);
  EXPECT_EQ(Read(0x6C060) & 1, 0u);
  Write(0x6C058, 0);  // no use-settings bit: no frequency
  Or(0x46010, 1u << 31);
  StallUs(20000);
  EXPECT_EQ(Read(0x6C060) & 1, 0u);
  EXPECT_EQ(E().CoreClockMhz(), 0u);
}

TEST_F(EnginePowerTest, CoreClockMayBeSetUpBeforePllZeroFirstRunsButNotWhileItPauses) {
  Build();
  // The mask clears the select in bits 26-27 and the frequency code in bits 0-10 and keeps the
  // rest; 0x080002A1 then puts in select 2 and code 673.
  Write(0x46000, (Read(0x46000) & 0xF3FFF800u) | 0x080002A1);  // before PLL 0 ever ran
  PowerUp();
  EXPECT_EQ(E().CoreClockMhz(), 338u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
  Clear(0x46010, 1u << 31);  // PLL 0 paused (as for reprogramming its link rate): allowed
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
  Write(0x46000, (Read(0x46000) & 0xF3FFF800u) | (2u << 26) | 615);
  EXPECT_TRUE(E().HasViolation("core clock changed while display PLL 0 is off"));
}

// The clock-change handshake: request with data 3 until the controller grants, change the
// clock, send the level for the new frequency.
TEST_F(EnginePowerTest, ClockChangeHandshakeGrantsAfterAFewRequestsThenTakesTheLevel) {
  PowerUp();
  uint32_t requests = 0;
  for (;;) {
    ++requests;
    // The data register carries both the request and the answer, so 3 is written anew in every
    // round. Since 3 itself has bit 0 set, the grant can be read only once the busy bit 31 has
    // dropped; before that the test could see its own request.
    Write(0x138128, 3);
    Write(0x13812C, 0);
    Write(0x138124, 0x80000007);
    ASSERT_NE(Poll(0x138124, 1u << 31, 0, 10, 10), 0u);
    if (Read(0x138128) & 1) break;
    StallUs(10);
    ASSERT_LT(requests, 10u);
  }
  EXPECT_EQ(requests, 3u);
  Write(0x46000, (Read(0x46000) & 0xF3FFF800u) | (3u << 26) | 1348);
  // Same command and data as the request, but after the grant and the clock change the 3 is taken
  // as the voltage level that goes with 675 MHz.
  Write(0x138128, 3);
  Write(0x138124, 0x80000007);
  ASSERT_NE(Poll(0x138124, 1u << 31, 0, 10, 10), 0u);
  EXPECT_EQ(E().CoreClockMhz(), 675u);
  EXPECT_EQ(E().VoltageLevel(), 3u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EnginePowerTest, RaisingTheClockWithoutTheHandshakeExceedsTheVoltageLevel) {
  PowerUp();  // 540 MHz at level 2
  Write(0x46000, (Read(0x46000) & 0xF3FFF800u) | (3u << 26) | 1348);
  EXPECT_TRUE(E().HasViolation("core clock raised to 675 MHz at voltage level 2"));
}

TEST_F(EnginePowerTest, MailboxAnswersMemoryLatencyAndCanStayBusy) {
  config.memoryLatency[0] = 0x0A0B0C0D;
  config.memoryLatency[1] = 0x01020304;
  for (uint32_t word = 0; word < 2; ++word) {
    Write(0x138128, word);
    Write(0x13812C, 0);
    Write(0x138124, 0x80000006);
    EXPECT_EQ(Read(0x138124) >> 31, 1u);
    ASSERT_NE(Poll(0x138124, 1u << 31, 0, 10, 10), 0u);
    EXPECT_EQ(Read(0x138128), config.memoryLatency[word]);
  }
  E().SetPersistentFault(FaultKind::Mailbox, kAllUnits);
  Write(0x138124, 0x80000006);
  EXPECT_EQ(Poll(0x138124, 1u << 31, 0, 1000, 10), 0u);
}

TEST_F(EnginePowerTest, UnownedRegisterIsAViolationEvenWhenOnlyRead) {
  Read(0x4F064);
  Write(0x45404, 1);
  EXPECT_TRUE(E().HasViolation("read of register 0x4F064, which no unit owns"));
  EXPECT_TRUE(E().HasViolation("write of register 0x45404, which no unit owns"));
}

TEST_F(EnginePowerTest, EveryAccessCostsVirtualTime) {
  Build();
  const uint64_t before = clock.NowNs();
  Read(0x4F060);
  Cfg(0, 2, 0, 0, 4);
  // The configuration read costs two port accesses, one to write the address and one to read the
  // data.
  EXPECT_EQ(clock.NowNs() - before, kMmioAccessNs + 2 * kPortIoAccessNs);
}

}  // namespace
}  // namespace vhw::test
