// A scripted I2C controller on a FakeHardware: pin select, the read command with its count,
// index and slave address, the in-use, data-ready, no-acknowledge and active status bits, and
// the data register handing out four bytes per read, first byte in bits 7:0. Slaves are byte
// arrays on a pin pair; a transaction to a pin or address without one is not acknowledged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/hw/register_map.h"
#include "tests/hw/fake_hardware.h"

namespace i2ctest {

constexpr uint32_t kPinSelect = vhw::reg::kI2cPinSelect, kCommand = vhw::reg::kI2cCommand,
                   kStatus = vhw::reg::kI2cStatus, kData = vhw::reg::kI2cData;
constexpr uint32_t kInUse = vhw::reg::kI2cInUse, kReady = vhw::reg::kI2cDataReady,
                   kNoAck = vhw::reg::kI2cNoAck, kActive = vhw::reg::kI2cActive;
// The fixed bits of a read command: go, stop at the end, an index cycle, bit 25 (set in every
// read; the engine gives it no role, this bus insists on it) and the read direction.
constexpr uint32_t kReadCommandBit25 = 1u << 25;
constexpr uint32_t kReadCommand = vhw::reg::kI2cGo | vhw::reg::kI2cStopAtEnd |
                                  vhw::reg::kI2cIndexCycle | kReadCommandBit25 | vhw::reg::kI2cRead;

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
    if (v & vhw::reg::kI2cReset) {  // reset: the transaction and its flags are dropped
      status_ &= kInUse;
      pending_.clear();
      return v;
    }
    if ((v & kReadCommand) != kReadCommand) return v;
    const uint32_t pin = hw_.Reg(kPinSelect);
    transactions.push_back({pin, v});
    const uint32_t count = (v >> vhw::reg::kI2cCountShift) & 0x1FF;
    const uint32_t index = (v >> vhw::reg::kI2cIndexShift) & 0xFF;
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
