// A scripted AUX channel controller on a FakeHardware: the control register's send, busy, done,
// error and size fields and the five big-endian message registers, with replies that a test
// scripts per request. Requests are recorded as message bytes, with the time they were sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/hw/fake_hardware.h"

namespace auxtest {

using Bytes = std::vector<uint8_t>;

// Reply command bytes (DisplayPort AUX reply encoding): native in bits 5:4, I2C in bits 7:6.
constexpr uint8_t kAck = 0x00;
constexpr uint8_t kNativeNack = 0x10;
constexpr uint8_t kNativeDefer = 0x20;
constexpr uint8_t kI2cNack = 0x40;
constexpr uint8_t kI2cDefer = 0x80;

struct Reply {
  bool answered = true;  // false: nothing answers, the controller flags a time-out
  Bytes bytes;           // reply command byte, then data
};

struct Request {
  Bytes bytes;
  uint64_t atUs;
};

class ScriptedAux {
 public:
  static constexpr uint32_t kBusy = 1u << 31, kDone = 1u << 30, kTimeoutFlag = 1u << 28,
                            kReceiveError = 1u << 25;

  // By default every request is acknowledged; a read gets the bytes it asked for, all zero.
  std::function<Reply(const Bytes& request)> respond = [](const Bytes& r) {
    Reply reply{true, {kAck}};
    if ((Command(r) & 1) && r.size() == 4) reply.bytes.resize(1 + r[3] + 1, 0);
    return reply;
  };
  std::vector<Request> requests;
  bool busyForever = false;
  bool neverCompletes = false;

  ScriptedAux(fakehw::FakeHardware& hw, uint32_t control) : hw_(hw), control_(control) {
    hw.writeHooks[control] = [this](uint32_t v) { return Write(v); };
    hw.readHooks[control] = [this](uint32_t stored) {
      return busyForever ? stored | kBusy : stored;
    };
  }

  // Request bytes: header byte 0 (command << 4), address, length - 1, data.
  static uint8_t Command(const Bytes& r) { return r[0] >> 4; }
  static uint16_t Address(const Bytes& r) { return uint16_t((r[1] << 8) | r[2]); }

 private:
  uint32_t Write(uint32_t v) {
    const uint32_t flags = kDone | kTimeoutFlag | kReceiveError;
    // Flags written as 1 are cleared; the other fields take the written value.
    uint32_t stored = (v & ~(flags | kBusy)) | (hw_.Reg(control_) & flags & ~v);
    if ((v & kBusy) == 0) return stored;
    if (neverCompletes) return stored | kBusy;
    const uint32_t size = (v >> 20) & 0x1F;
    Bytes message;
    for (uint32_t i = 0; i < size && i < 20; i++) {
      message.push_back(uint8_t(hw_.Reg(control_ + 4 + 4 * (i / 4)) >> (24 - 8 * (i % 4))));
    }
    requests.push_back({message, hw_.nowUs});
    const Reply reply = respond(message);
    if (!reply.answered) return stored | kDone | kTimeoutFlag;
    for (uint32_t r = 0; r < 5; r++) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 4; b++) {
        const size_t index = 4 * r + b;
        if (index < reply.bytes.size()) word |= uint32_t(reply.bytes[index]) << (24 - 8 * b);
      }
      hw_.regs[control_ + 4 + 4 * r] = word;
    }
    return (stored & ~(0x1Fu << 20)) | kDone | (uint32_t(reply.bytes.size()) << 20);
  }

  fakehw::FakeHardware& hw_;
  uint32_t control_;
};

}  // namespace auxtest
