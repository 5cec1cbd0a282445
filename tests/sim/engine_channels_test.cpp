// The display side channels as the hardware runs them: AUX transactions (DisplayPort AUX
// request/reply encoding, DP 1.2 section 2.7), the I2C controller on the DDC pins, and the
// hot-plug logic.
#include <cstring>

#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

// An EEPROM at 0x50 with a register index, as on a DDC bus (E-DDC).
class Eeprom final : public I2cBus {
 public:
  bool Start(uint8_t address, bool) override { return address == 0x50; }
  bool WriteByte(uint8_t value) override {
    index = value;
    return true;
  }
  uint8_t ReadByte() override { return static_cast<uint8_t>(index++ ^ 0x5A); }
  void Stop() override {}
  uint8_t index = 0;
};

// A display that answers AUX with a canned reply and records the last request.
class ChannelDisplay final : public Display {
 public:
  void Attach(PortSide*) override {}
  void Detach() override {}
  const char* Name() const override { return "channel"; }
  bool HotPlugDetect() const override { return hpd; }
  bool Aux(const uint8_t* request, uint32_t size, uint8_t* reply, uint32_t* replySize) override {
    std::memcpy(lastRequest, request, size);
    lastSize = size;
    if (!answers) return false;
    std::memcpy(reply, canned, cannedSize);
    *replySize = cannedSize;
    return true;
  }
  I2cBus* Ddc() override { return &eeprom; }
  bool LinkUp() const override { return false; }
  bool AcceptsVideo(const VideoSignal&, const char**) const override { return false; }

  bool hpd = true;
  bool answers = true;
  uint8_t canned[20] = {0x00, 0x12, 0x34};
  uint32_t cannedSize = 3;
  uint8_t lastRequest[20] = {};
  uint32_t lastSize = 0;
  Eeprom eeprom;
};

class EngineChannelsTest : public EngineTest {
 protected:
  void SetUp() override {
    config.ddcPin[1] = 5;
    PowerUp();
    E().Plug(1, &display);
  }
  // The display is the fixture's and goes before the engine does.
  void TearDown() override { E().Unplug(1); }

  // One AUX transaction on channel B as its users run it: wait idle, load, send, wait done.
  // Returns the control value at completion, or 0 when it never completed in 20 polls.
  uint32_t AuxTransaction(const uint32_t (&words)[5], uint32_t size) {
    for (uint32_t i = 0; i < 5; ++i) Write(0x64114 + 4 * i, words[i]);
    Write(0x64110, (Read(0x64110) & ~(0x1Fu << 20)) | 1u << 31 | 1u << 26 | size << 20 | 0x1F);
    for (uint32_t n = 0; n < 20; ++n) {
      const uint32_t v = Read(0x64110);
      StallUs(100);
      if (v & (1u << 30)) return v;
    }
    return 0;
  }

  // An I2C read as its users run it; returns false when the slave did not acknowledge.
  bool I2cRead(uint32_t pin, uint32_t index, uint32_t count, uint8_t* out) {
    uint32_t polls = 0;
    while ((Read(0xC5108) & 0x8000) && ++polls < 150000) {
    }
    if (polls == 150000) return false;
    Write(0xC5100, pin);
    Write(0xC5104, 0x4E000001 | count << 16 | index << 8 | 0xA0);
    bool ok = true;
    for (uint32_t got = 0; got < count && ok;) {
      uint32_t n = 0;
      while ((Read(0xC5108) & (1u << 11)) == 0 && ++n < 150000) {
      }
      if (n == 150000 || (Read(0xC5108) & (1u << 10))) {
        ok = false;
        break;
      }
      const uint32_t data = Read(0xC510C);
      for (uint32_t b = 0; b < 4 && got < count; ++b)
        out[got++] = static_cast<uint8_t>(data >> (8 * b));
    }
    for (uint32_t n = 0; (Read(0xC5108) & (1u << 9)) && n < 150000; ++n) {
    }
    if (!ok) {
      Write(0xC5104, 0x80000000);
      Write(0xC5104, 0);
    }
    Write(0xC5100, 0);
    Write(0xC5108, 0x8000);
    return ok;
  }

  ChannelDisplay display;
};

TEST_F(EngineChannelsTest, AuxRequestIsPackedBigEndianAndTheReplyComesBackWithItsSize) {
  // Native read of two bytes at DPCD 0x202: 0x90 0x02 0x02 0x01.
  const uint32_t control = AuxTransaction({0x90020201, 0, 0, 0, 0}, 4);
  ASSERT_NE(control, 0u);
  EXPECT_EQ(display.lastSize, 4u);
  EXPECT_EQ(std::memcmp(display.lastRequest, "\x90\x02\x02\x01", 4), 0);
  EXPECT_EQ((control >> 20) & 0x1F, 3u);
  EXPECT_EQ(control & ((1u << 31) | (1u << 28) | (1u << 25)), 0u);
  EXPECT_EQ(Read(0x64114) >> 8, 0x001234u);
  Write(0x64110, control | (1u << 30));  // done clears by writing 1
  EXPECT_EQ(Read(0x64110) & (1u << 30), 0u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EngineChannelsTest, AuxWithoutAnAnswerEndsInTimeOutWithinTheCompletionWait) {
  display.answers = false;
  const uint32_t control = AuxTransaction({0x90000000, 0, 0, 0, 0}, 4);
  ASSERT_NE(control, 0u);
  EXPECT_NE(control & (1u << 28), 0u);
  Write(0x64110, control | 0x52000000);
  EXPECT_EQ(Read(0x64110) & 0x52000000, 0u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();  // an empty port is normal
}

// AUX faults: the transaction that meets one is told apart by what the channel shows.
TEST_F(EngineChannelsTest, AuxFaultsShowAsBusyLostOrFlagged) {
  E().FailEvent(FaultKind::AuxError, E().EventCount(FaultKind::AuxError) + 1);
  uint32_t control = AuxTransaction({0x90000000, 0, 0, 0, 0}, 4);
  EXPECT_NE(control & (1u << 28), 0u);  // error flag although the display answered
  Write(0x64110, control | 0x52000000);

  E().FailEvent(FaultKind::AuxCompletion, E().EventCount(FaultKind::AuxCompletion) + 1);
  EXPECT_EQ(AuxTransaction({0x90000000, 0, 0, 0, 0}, 4), 0u);  // never done ...
  EXPECT_EQ(Read(0x64110) & (1u << 31), 0u);                   // ... but idle again
  EXPECT_NE(AuxTransaction({0x90000000, 0, 0, 0, 0}, 4), 0u);  // the next one works

  E().SetPersistentFault(FaultKind::AuxBusy, 1u << 1);
  EXPECT_NE(Read(0x64110) & (1u << 31), 0u);
  StallUs(100000);
  EXPECT_NE(Read(0x64110) & (1u << 31), 0u);
  EXPECT_EQ(Read(0x64010) & (1u << 31), 0u);  // channel A is not affected
}

TEST_F(EngineChannelsTest, I2cReadsIndexedBytesFourPerDataRegister) {
  uint8_t bytes[128] = {};
  ASSERT_TRUE(I2cRead(5, 0x10, 5, bytes));
  const uint8_t want[] = {0x10 ^ 0x5A, 0x11 ^ 0x5A, 0x12 ^ 0x5A, 0x13 ^ 0x5A, 0x14 ^ 0x5A};
  EXPECT_EQ(std::memcmp(bytes, want, 5), 0);
  const uint64_t before = clock.NowNs();
  ASSERT_TRUE(I2cRead(5, 0, 128, bytes));
  EXPECT_EQ(bytes[127], 127 ^ 0x5A);
  EXPECT_GE(clock.NowNs() - before, 128 * 90000ull);  // 100 kHz: 90 us per byte
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

TEST_F(EngineChannelsTest, I2cWithoutASlaveEndsWithNoAcknowledgeUntilReset) {
  uint8_t bytes[8];
  EXPECT_FALSE(I2cRead(3, 0, 8, bytes));                  // pin pair 3 has no display
  EXPECT_EQ(E().PeekRegister(0xC5108) & (1u << 10), 0u);  // the reset cleared it
  EXPECT_TRUE(I2cRead(5, 0, 8, bytes));
}

TEST_F(EngineChannelsTest, I2cOwnershipFlagIsTakenByTheReadThatFindsItClear) {
  EXPECT_EQ(Read(0xC5108) & 0x8000, 0u);
  EXPECT_EQ(Read(0xC5108) & 0x8000, 0x8000u);
  Write(0xC5108, 0x8000);
  EXPECT_EQ(Read(0xC5108) & 0x8000, 0u);
}

TEST_F(EngineChannelsTest, HotPlugLatchesEventsOfEnabledPortsAndClearsOnWritingOne) {
  EXPECT_EQ(Read(0xC4000) & (1u << 21), 0u);  // sensing off: no live state yet
  Or(0xC4030, 0x10);                          // port 1 detection on
  Clear(0xC4004, 1u << 21);                   // unmasked
  EXPECT_EQ(Read(0xC4000) & (1u << 21), 1u << 21);
  display.hpd = false;                   // unplugged ...
  EXPECT_EQ(Read(0xC4030) & 0x3, 0x2u);  // ... a long pulse
  EXPECT_EQ(Read(0xC4008), 1u << 21);
  Write(0xC4030, Read(0xC4030));  // status clears on writing 1
  Write(0xC4008, 1u << 21);
  EXPECT_EQ(Read(0xC4030) & 0x3, 0u);
  EXPECT_EQ(Read(0xC4008), 0u);
  E().HotPlugPulse(1);
  EXPECT_EQ(Read(0xC4030) & 0x3, 0x1u);  // a short pulse
  E().Unplug(1);
  Or(0xC4004, 1u << 21);  // masked: status still latches, identity does not
  E().Plug(1, &display);
  display.hpd = true;
  EXPECT_EQ(Read(0xC4030) & 0x3, 0x3u);
  EXPECT_EQ(Read(0xC4008), 1u << 21);  // from the short pulse, still uncleared
}

}  // namespace
}  // namespace vhw::test
