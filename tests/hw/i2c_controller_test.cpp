// The I2C bus controller's read transaction and its release on every path.
#include "hw/i2c_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "tests/hw/engine_registers.h"
#include "tests/hw/i2c_scripted_bus.h"
#include "tests/hw/register_test.h"

using fakehw::FakeHardware;
using fakehw::Op;
using namespace i2ctest;

namespace {

// Each test runs against a fresh scripted bus with one slave, at address 0xA0 on pin pair 5; a
// read from another pair gets no acknowledge.
class I2cController : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    bus = std::make_unique<ScriptedI2c>(*hw);
    std::vector<uint8_t> edid(256);
    // Each byte equals its own offset, so the value read back shows which index the controller was
    // asked for.
    std::iota(edid.begin(), edid.end(), 0);
    bus->slaves[{5, 0xA0}] = edid;
  }
  // The release that ends every transaction: no pin selected, in-use written off.
  void ExpectReleased() {
    // The size check must come first, since back() on an empty vector is undefined.
    ASSERT_GE(hw->Writes(kPinSelect).size(), 1u);
    EXPECT_EQ(hw->Writes(kPinSelect).back(), 0u);
    ASSERT_GE(hw->Writes(kStatus).size(), 1u);
    // In-use is cleared by writing it as 1, so the last status write carries the bit instead of 0.
    EXPECT_EQ(hw->Writes(kStatus).back(), kInUse);
  }

  std::unique_ptr<ScriptedI2c> bus;
};

TEST_F(I2cController, ReadsStoreFourBytesPerDataRead) {
  // Data reads are the count divided by four, rounded up: 5 bytes take two reads, and only one
  // byte of the second is stored.
  const struct {
    UINT32 index, count, dataReads;
  } cases[] = {{0x80, 1, 1}, {0, 5, 2}, {0, 128, 32}, {0x10, 16, 4}};
  for (auto c : cases) {
    // The bus keeps counting across cases, so the counter restarts here.
    bus->dataReads = 0;
    std::vector<UINT8> buffer(c.count + 1, 0xEE);
    EXPECT_EQ(I2cRead(0xA0, 5, c.index, c.count, buffer.data()), EFI_SUCCESS) << c.count;
    EXPECT_EQ(bus->dataReads, c.dataReads) << c.count;
    for (UINT32 i = 0; i < c.count; i++) EXPECT_EQ(buffer[i], UINT8(c.index + i)) << i;
    EXPECT_EQ(buffer[c.count], 0xEE) << "nothing stored past the count";
    // Command: the count and the index in their fields, the address and the read bits.
    EXPECT_EQ(bus->transactions.back().command, (c.count << regs::kI2cCountShift) |
                                                    (c.index << regs::kI2cIndexShift) | 0xA0u |
                                                    kReadCommand);
    ExpectReleased();
  }
}

TEST_F(I2cController, PinPairIsReducedToItsThreeBits) {
  UINT8 byte = 0;
  // 0x0D & 7 is 5, the pair where the slave sits.
  EXPECT_EQ(I2cRead(0xA0, 0x0D, 3, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(bus->transactions.back().pin, 5u);
  EXPECT_EQ(byte, 3);
}

TEST_F(I2cController, CountZeroHasNoDataPhase) {
  // A null buffer is accepted only because nothing is stored; with a count of 4 it is refused.
  EXPECT_EQ(I2cRead(0xA0, 5, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bus->dataReads, 0u);
  ExpectReleased();
}

TEST_F(I2cController, NoAcknowledgeResetsTheControllerAndReleasesIt) {
  UINT8 buffer[8] = {};
  // The bus raises data-ready along with no-acknowledge here, so the read must give the error
  // precedence and leave the data register alone.
  EXPECT_EQ(I2cRead(0xA0, 2, 0, 8, buffer), EFI_DEVICE_ERROR);  // nothing on pin pair 2
  const std::vector<uint32_t> commands = hw->Writes(kCommand);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1], regs::kI2cReset);
  EXPECT_EQ(commands[2], 0u);
  EXPECT_EQ(bus->dataReads, 0u);
  ExpectReleased();
}

TEST_F(I2cController, NoAcknowledgeLeftFromBeforeIsClearedAndTheReadGoesOn) {
  // The flag appears when the pin pair is selected, before any command is written.
  bus->staleNoAck = true;
  UINT8 byte = 0;
  EXPECT_EQ(I2cRead(0xA0, 5, 7, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 7);
  const std::vector<uint32_t> commands = hw->Writes(kCommand);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], regs::kI2cReset);  // the reset comes before the read command
}

TEST_F(I2cController, ControllerHeldByAnotherUserTimesOutAfterItsReadBudget) {
  bus->heldByAnother = true;
  UINT8 byte = 0;
  EXPECT_EQ(I2cRead(0xA0, 5, 0, 1, &byte), EFI_DEVICE_ERROR);
  // The budget is exact and covers every status read of the call, so changing the polling loop
  // changes this number.
  EXPECT_EQ(hw->Count(Op::MmioRead, kStatus), 150000u);
  EXPECT_TRUE(bus->transactions.empty());
  ExpectReleased();
}

TEST_F(I2cController, IndexOrCountOutsideTheirFieldsAreRefusedUntouched) {
  UINT8 buffer[512] = {};
  // 256 and 512 are the first values too large for the 8-bit index and 9-bit count fields.
  EXPECT_EQ(I2cRead(0xA0, 5, 256, 1, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(0xA0, 5, 0, 512, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(0xA0, 5, 0, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(hw->log.empty());
}

}  // namespace
