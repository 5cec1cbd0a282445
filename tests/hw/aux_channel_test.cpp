// AUX requests: their message bytes, the control register protocol, and the retry rules for
// deferred, short, NACKed and missing replies.
#include "hw/aux_channel.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// Channel codes are not controller indexes: 0x10 selects control register 1 here, while 0x40 maps
// to register 0 and 0x30 to register 3.
constexpr UINT8 kChannelB = 0x10;
constexpr uint32_t kControlB = regs::AuxControl(1);

// Runs the real AUX functions against a fake controller on channel B's control register. A test
// scripts the replies, makes the call, then compares the status, the recorded requests and the
// register log.
class AuxChannel : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the scripted controller is built on the hw object
    // it leaves behind.
    RegisterTest::SetUp();
    aux = std::make_unique<ScriptedAux>(*hw, kControlB);
  }
  // Answers each request with the next scripted reply; the last one repeats.
  void Script(std::vector<Reply> replies) {
    // The closure owns its replies and its counter, so each Script call starts again at the first
    // reply. With two replies, requests 1, 2 and 3 get entries 0, 1 and 1. The list must not be
    // empty, or size() - 1 would wrap around and index past the end.
    aux->respond = [replies, n = size_t(0)](const Bytes&) mutable {
      return replies[std::min(n++, replies.size() - 1)];
    };
  }
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> sent;
    for (const auto& r : aux->requests) sent.push_back(r.bytes);
    return sent;
  }

  std::unique_ptr<ScriptedAux> aux;
};

// The first byte carries the command in its high bits, the next two the address, and the fourth
// the length minus one: 2 bytes at 0x202 give 90 02 02 01. An address-only request leaves the
// length byte out and is three bytes long.
TEST_F(AuxChannel, RequestsCarryTheDisplayPortHeaderBytes) {
  UINT8 buffer[2];
  const UINT8 value = 0x0A;
  EXPECT_EQ(AuxRead(kChannelB, 0x202, kAuxCommandNative, 2, buffer), EFI_SUCCESS);
  EXPECT_EQ(AuxWrite(kChannelB, 0x100, kAuxCommandNative, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(AuxRead(kChannelB, 0x50, kAuxCommandI2c, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(AuxRead(kChannelB, 0x50, kAuxCommandI2cMot, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(AuxWrite(kChannelB, 0x50, kAuxCommandI2cMot, 1, &value), EFI_SUCCESS);
  const std::vector<Bytes> expected = {
      {0x90, 0x02, 0x02, 0x01},        // native read, bit 0 forced on
      {0x80, 0x01, 0x00, 0x00, 0x0A},  // native write of one byte
      {0x10, 0x00, 0x50},              // I2C address-only read
      {0x50, 0x00, 0x50},              // with the middle-of-transaction bit
      {0x40, 0x00, 0x50, 0x00, 0x0A},  // I2C write keeps its command unchanged
  };
  EXPECT_EQ(Sent(), expected);
}

TEST_F(AuxChannel, ControlRegisterIsSetUpSentAndClearedAsTheHardwareNeeds) {
  // Seeded straight into the register map, so it is not among the three writes counted below.
  hw->regs[kControlB] = 0x00000100 | ScriptedAux::kReceiveError;  // an error left from before
  UINT8 byte = 0;
  Script({{true, {0x00, 0x12}}});
  EXPECT_EQ(AuxRead(kChannelB, 0x000, kAuxCommandNative, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x12);
  // The order matters: set-up with send off, then send, then acknowledgement of the done flag.
  // Status flags are cleared by writing 1 to them, which is why the first write carries bit 25 and
  // the last carries bit 30.
  const std::vector<uint32_t> writes = hw->Writes(kControlB);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0] & 0x0C00001F, 0x0400001Fu);  // bits 27:26 = 01, bits 4:0 = 0x1F
  EXPECT_EQ(writes[0] & 0x82000000, 0x02000000u);  // no send; the old error written off
  // Bits 24:20 hold the message size: three header bytes plus the length byte make 4, and 4 << 20
  // is 0x00400000.
  EXPECT_EQ(writes[1] & 0x81F00000, 0x80400000u);  // send, message size 4
  EXPECT_EQ(writes[2] & 0xC0000000, 0x40000000u);  // done cleared without sending again
  // Send, done and the error flags must all read 0 afterwards, so that the next transaction does
  // not take them for its own result.
  EXPECT_EQ(hw->Reg(kControlB) & 0xF2000000, 0u);
  // One busy poll and one completion poll of 100 us each.
  EXPECT_EQ(hw->StalledUs(), 200u);
}

TEST_F(AuxChannel, InvalidRequestsTouchNoRegister) {
  // One byte more than the 16 a request may carry, so the oversized case still points at real
  // storage.
  UINT8 buffer[17] = {};
  const struct {
    const char* name;
    UINT8 channel, command;
    UINT32 length;
    UINT8* buffer;
  } cases[] = {
      {"17 bytes", kChannelB, kAuxCommandNative, 17, buffer},
      {"native address-only", kChannelB, kAuxCommandNative, 0, buffer},
      {"no buffer", kChannelB, kAuxCommandI2c, 4, nullptr},
      {"channel code without controller", 0x50, kAuxCommandNative, 1, buffer},
      {"channel code 0", 0x00, kAuxCommandNative, 1, buffer},
  };
  // Reads and writes share the same argument checks. A null buffer is refused only when there is
  // data to move; the address-only I2C reads above pass one with length 0.
  for (const auto& c : cases) {
    EXPECT_EQ(AuxRead(c.channel, 0, c.command, c.length, c.buffer), EFI_INVALID_PARAMETER)
        << c.name;
    EXPECT_EQ(AuxWrite(c.channel, 0, c.command, c.length, c.buffer), EFI_INVALID_PARAMETER)
        << c.name;
  }
  EXPECT_TRUE(hw->log.empty());
  EXPECT_EQ(AuxChannelRegister(0x40), regs::AuxControl(0));
  EXPECT_EQ(AuxChannelRegister(0x30), regs::AuxControl(3));
  // A code has to match exactly: 0x41 is not rounded down to 0x40, and 0 stands for no register.
  EXPECT_EQ(AuxChannelRegister(0x41), 0u);
}

// The attempt limit is 30 requests. A native read spends them on defers, NACKs and empty ACKs
// alike, whereas an I2C NACK is final after one request. The "always" cases rely on Script
// repeating its last reply.
TEST_F(AuxChannel, ReadRetryRules) {
  const struct {
    const char* name;
    UINT8 command;
    std::vector<Reply> replies;
    EFI_STATUS status;
    size_t requests;
  } cases[] = {
      {"native deferred three times",
       kAuxCommandNative,
       {{true, {auxtest::kNativeDefer}},
        {true, {auxtest::kNativeDefer}},
        {true, {auxtest::kNativeDefer}},
        {true, {auxtest::kAck, 7}}},
       EFI_SUCCESS,
       4},
      {"native deferred always",
       kAuxCommandNative,
       {{true, {auxtest::kNativeDefer}}},
       EFI_DEVICE_ERROR,
       30},
      {"native NACK is retried",
       kAuxCommandNative,
       {{true, {auxtest::kNativeNack}}},
       EFI_DEVICE_ERROR,
       30},
      {"ACK without data is retried",
       kAuxCommandNative,
       {{true, {auxtest::kAck}}, {true, {auxtest::kAck, 7}}},
       EFI_SUCCESS,
       2},
      {"I2C NACK ends the read",
       kAuxCommandI2c,
       {{true, {auxtest::kI2cNack}}},
       EFI_DEVICE_ERROR,
       1},
      {"I2C deferred then taken",
       kAuxCommandI2c,
       {{true, {auxtest::kI2cDefer}}, {true, {auxtest::kAck, 7}}},
       EFI_SUCCESS,
       2},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all cases, so the requests of the previous one must be dropped
    // before counting.
    aux->requests.clear();
    Script(c.replies);
    UINT8 byte = 0;
    EXPECT_EQ(AuxRead(kChannelB, 0x50, c.command, 1, &byte), c.status) << c.name;
    EXPECT_EQ(aux->requests.size(), c.requests) << c.name;
    // On failure the contents of the byte are left unchecked.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(byte, 7) << c.name;
    }
  }
}

// The first request asks for 16 bytes (length field 15) and gets 8, so the second asks for the
// remaining 8 (length field 7). The address stays 0x50 because it names the I2C device, not an
// offset into its data.
TEST_F(AuxChannel, ShortRepliesAreCompletedByAskingForTheRestAtTheSameAddress) {
  Script({{true, {auxtest::kAck, 0, 1, 2, 3, 4, 5, 6, 7}},
          {true, {auxtest::kAck, 8, 9, 10, 11, 12, 13, 14, 15}}});
  UINT8 buffer[16] = {};
  EXPECT_EQ(AuxRead(kChannelB, 0x50, kAuxCommandI2cMot, 16, buffer), EFI_SUCCESS);
  ASSERT_EQ(aux->requests.size(), 2u);
  EXPECT_EQ(aux->requests[0].bytes, (Bytes{0x50, 0x00, 0x50, 15}));
  EXPECT_EQ(aux->requests[1].bytes, (Bytes{0x50, 0x00, 0x50, 7}));
  // 200 us of polls for the first transaction and a 500 us back-off before the second.
  EXPECT_EQ(aux->requests[1].atUs - aux->requests[0].atUs, 200u + 500u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(buffer[i], i);
}

TEST_F(AuxChannel, ReplyWithMoreDataThanWantedNeverOverrunsTheBuffer) {
  // Asked for 3 bytes (then 1 after a short reply); the sink answers 16 and then 19 bytes.
  Bytes big = {auxtest::kAck};
  // These are the values 0xD0 to 0xE2. Two of the three bytes are already in place when this reply
  // arrives, so only 0xD0 may be stored, at index 2.
  for (int i = 0; i < 19; i++) big.push_back(0xD0 + i);
  Script({{true, {auxtest::kAck, 0xA0, 0xA1}}, {true, big}});
  auto buffer = std::make_unique<UINT8[]>(3);  // exact size: AddressSanitizer guards the end
  EXPECT_EQ(AuxRead(kChannelB, 0x300, kAuxCommandNative, 3, buffer.get()), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0xA0);
  EXPECT_EQ(buffer[1], 0xA1);
  EXPECT_EQ(buffer[2], 0xD0);
}

// The outcome depends on the reply code and on whether a data byte follows it. After a native
// NACK, byte 0 ends the write as unsupported, while byte 1 or no byte leads to another attempt.
// For I2C it is the bare NACK that ends the write and the one with data that is retried; an ACK
// with a data byte means a partial write and fails.
TEST_F(AuxChannel, WriteReplyDecisions) {
  const struct {
    const char* name;
    UINT8 command;
    std::vector<Reply> replies;
    EFI_STATUS status;
    size_t requests;
  } cases[] = {
      {"native ACK", kAuxCommandNative, {{true, {auxtest::kAck}}}, EFI_SUCCESS, 1},
      {"native NACK with byte 0",
       kAuxCommandNative,
       {{true, {auxtest::kNativeNack, 0}}},
       EFI_UNSUPPORTED,
       1},
      {"native NACK with byte 1 retried",
       kAuxCommandNative,
       {{true, {auxtest::kNativeNack, 1}}, {true, {auxtest::kAck}}},
       EFI_SUCCESS,
       2},
      {"native NACK without data retried",
       kAuxCommandNative,
       {{true, {auxtest::kNativeNack}}},
       EFI_DEVICE_ERROR,
       30},
      {"native defer retried",
       kAuxCommandNative,
       {{true, {auxtest::kNativeDefer}}, {true, {auxtest::kAck}}},
       EFI_SUCCESS,
       2},
      {"I2C ACK", kAuxCommandI2cMot, {{true, {auxtest::kAck}}}, EFI_SUCCESS, 1},
      {"I2C ACK of part of the data",
       kAuxCommandI2cMot,
       {{true, {auxtest::kAck, 0}}},
       EFI_DEVICE_ERROR,
       1},
      {"I2C NACK", kAuxCommandI2c, {{true, {auxtest::kI2cNack}}}, EFI_DEVICE_ERROR, 1},
      {"I2C NACK with data retried",
       kAuxCommandI2c,
       {{true, {auxtest::kI2cNack, 0}}, {true, {auxtest::kAck}}},
       EFI_SUCCESS,
       2},
      {"I2C defer retried",
       kAuxCommandI2c,
       {{true, {auxtest::kI2cDefer}}, {true, {auxtest::kAck}}},
       EFI_SUCCESS,
       2},
      {"I2C reply 11", kAuxCommandI2c, {{true, {0xC0}}}, EFI_SUCCESS, 1},
      {"native NACK of an I2C write",
       kAuxCommandI2c,
       {{true, {auxtest::kNativeNack}}},
       EFI_INVALID_PARAMETER,
       1},
  };
  for (const auto& c : cases) {
    aux->requests.clear();
    Script(c.replies);
    const UINT8 value = 0x5A;
    EXPECT_EQ(AuxWrite(kChannelB, 0x50, c.command, 1, &value), c.status) << c.name;
    EXPECT_EQ(aux->requests.size(), c.requests) << c.name;
  }
}

// Three faults give the same status but are told apart by the request count: a channel that stays
// busy is never sent to, a silent sink is tried ten times, and a transaction that never completes
// leaves no recorded request.
TEST_F(AuxChannel, ChannelFaultsEndInTimeOut) {
  UINT8 byte = 0;
  aux->busyForever = true;
  EXPECT_EQ(AuxRead(kChannelB, 0, kAuxCommandNative, 1, &byte), EFI_TIMEOUT);
  EXPECT_EQ(aux->requests.size(), 0u);
  EXPECT_EQ(hw->Count(Op::Stall), 20u);  // 20 busy polls, about 2 ms, no second attempt
  EXPECT_EQ(hw->StalledUs(), 2000u);

  // The busy fault must be lifted first, or the request would again stop before sending.
  aux->busyForever = false;
  hw->log.clear();
  Script({{false, {}}});  // nothing answers: the controller's time-out flag
  EXPECT_EQ(AuxRead(kChannelB, 0, kAuxCommandNative, 1, &byte), EFI_TIMEOUT);
  EXPECT_EQ(aux->requests.size(), 10u);  // ten hardware attempts, no protocol retry
  // Done (bit 30), time-out (bit 28) and receive error (bit 25) must be cleared even when the call
  // fails.
  EXPECT_EQ(hw->Reg(kControlB) & 0x52000000, 0u);

  aux->requests.clear();
  aux->neverCompletes = true;
  EXPECT_EQ(AuxWrite(kChannelB, 0, kAuxCommandNative, 1, &byte), EFI_TIMEOUT);
  EXPECT_EQ(aux->requests.size(), 0u);
}

}  // namespace
