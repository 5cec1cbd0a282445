// A scripted I2C controller on a FakeHardware: pin select, the read command with its count,
// index and slave address, the in-use, data-ready, no-acknowledge and active status bits, and
// the data register handing out four bytes per read, first byte in bits 7:0. Slaves are byte
// arrays on a pin pair; a transaction to a pin or address without one is not acknowledged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/hw/fake_hardware.h"

namespace i2ctest {

constexpr uint32_t kPinSelect = 0xC5100, kCommand = 0xC5104, kStatus = 0xC5108, kData = 0xC510C;
constexpr uint32_t kInUse = 1u << 15, kReady = 1u << 11, kNoAck = 1u << 10, kActive = 1u << 9;

struct Transaction {
  uint32_t pin;
  uint32_t command;
};

class ScriptedI2c {
 public:
  std::map<std::pair<uint32_t, uint8_t>, std::vector<uint8_t>> slaves;  // (pin, 8-bit address)
  std::vector<Transaction> transactions;
  bool heldByAnother = false;  // the in-use bit never clears
  bool staleNoAck = false;     // a no-acknowledge left over before the next pin selection
  uint32_t dataReads = 0;

  explicit ScriptedI2c(fakehw::FakeHardware& hw) : hw_(hw) {
    hw.writeHooks[kPinSelect] = [this](uint32_t v) {
      if (v != 0) status_ |= kInUse;
      if (v != 0 && staleNoAck) status_ |= kNoAck;
      return v;
    };
    hw.writeHooks[kCommand] = [this](uint32_t v) { return Command(v); };
    hw.writeHooks[kStatus] = [this](uint32_t v) {
      if (v & kInUse) status_ &= ~kInUse;
      return v;
    };
    hw.readHooks[kStatus] = [this](uint32_t) { return status_ | (heldByAnother ? kInUse : 0); };
    hw.readHooks[kData] = [this](uint32_t) { return Data(); };
  }

 private:
  uint32_t Command(uint32_t v) {
    if (v & (1u << 31)) {  // reset: the transaction and its flags are dropped
      status_ &= kInUse;
      pending_.clear();
      return v;
    }
    if ((v & 0x4E000001) != 0x4E000001) return v;
    const uint32_t pin = hw_.Reg(kPinSelect);
    transactions.push_back({pin, v});
    const uint32_t count = (v >> 16) & 0x1FF, index = (v >> 8) & 0xFF;
    const uint8_t address = v & 0xFE;
    auto slave = slaves.find({pin, address});
    pending_.clear();
    if (slave == slaves.end()) {
      status_ |= kNoAck | kReady;
      return v;
    }
    for (uint32_t i = 0; i < count; i++) {
      const size_t at = index + i;
      pending_.push_back(at < slave->second.size() ? slave->second[at] : 0xFF);
    }
    status_ = (status_ & ~kNoAck) | (pending_.empty() ? 0 : kActive | kReady);
    return v;
  }
  uint32_t Data() {
    dataReads++;
    uint32_t word = 0;
    for (int b = 0; b < 4 && !pending_.empty(); b++) {
      word |= uint32_t(pending_.front()) << (8 * b);
      pending_.erase(pending_.begin());
    }
    if (pending_.empty()) status_ &= ~(kActive | kReady);
    return word;
  }

  fakehw::FakeHardware& hw_;
  uint32_t status_ = 0;
  std::vector<uint8_t> pending_;
};

}  // namespace i2ctest
