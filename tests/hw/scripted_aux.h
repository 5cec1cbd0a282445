// The scripted AUX channel controller of the register-level tests, and a DPCD sink to answer
// on it.
//
// ScriptedAux sits on one control register of a FakeHardware: the control register's send,
// busy, done, error and size fields and the five big-endian message registers after it, as the
// engine's register map lays them out. A test scripts the reply to each request (`respond`);
// requests are recorded as message bytes with the time they were sent.
//
// ScriptedSink is a DPCD register file that answers native AUX requests, with test-supplied
// rules for the lane status and the adjust request and a log of what it was asked; plug it in
// with `aux.respond = sink.Responder()`.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/hw/register_map.h"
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
  static constexpr uint32_t kBusy = vhw::reg::kAuxSendBusy, kDone = vhw::reg::kAuxDone,
                            kTimeoutFlag = vhw::reg::kAuxTimeoutError,
                            kReceiveError = vhw::reg::kAuxReceiveError;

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
  ScriptedAux(const ScriptedAux&) = delete;
  ScriptedAux& operator=(const ScriptedAux&) = delete;

  // Request bytes: header byte 0 (command << 4), address, length - 1, data.
  static uint8_t Command(const Bytes& r) { return r[0] >> 4; }
  static uint16_t Address(const Bytes& r) { return uint16_t((r[1] << 8) | r[2]); }

 private:
  static constexpr uint32_t kMessageBytes = 4 * vhw::reg::kAuxDataWords;

  uint32_t Data(uint32_t word) const { return control_ + 4 + 4 * word; }

  uint32_t Write(uint32_t v) {
    const uint32_t flags = vhw::reg::kAuxStickyBits;
    // Flags written as 1 are cleared; the other fields take the written value.
    uint32_t stored = (v & ~(flags | kBusy)) | (hw_.Reg(control_) & flags & ~v);
    if ((v & kBusy) == 0) return stored;
    if (neverCompletes) return stored | kBusy;
    const uint32_t size = (v & vhw::reg::kAuxSizeMask) >> vhw::reg::kAuxSizeShift;
    Bytes message;
    for (uint32_t i = 0; i < size && i < kMessageBytes; i++) {
      message.push_back(uint8_t(hw_.Reg(Data(i / 4)) >> (24 - 8 * (i % 4))));
    }
    requests.push_back({message, hw_.nowUs});
    const Reply reply = respond(message);
    if (!reply.answered) return stored | kDone | kTimeoutFlag;
    for (uint32_t w = 0; w < vhw::reg::kAuxDataWords; w++) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 4; b++) {
        const size_t index = 4 * w + b;
        if (index < reply.bytes.size()) word |= uint32_t(reply.bytes[index]) << (24 - 8 * b);
      }
      hw_.regs[Data(w)] = word;
    }
    return (stored & ~vhw::reg::kAuxSizeMask) | kDone |
           (uint32_t(reply.bytes.size()) << vhw::reg::kAuxSizeShift);
  }

  fakehw::FakeHardware& hw_;
  uint32_t control_;
};

// A DPCD register file answering native AUX. `status` decides the lane status bytes each time
// they are read, from what the source has written so far; `adjust` the adjust request.
struct ScriptedSink {
  uint8_t dpcd[0x800] = {};
  std::vector<std::pair<uint16_t, Bytes>> writes;
  std::vector<uint16_t> reads;  // addresses of native reads, in order
  std::function<void(ScriptedSink&)> status;
  std::function<uint16_t(ScriptedSink&)> adjust;  // 0x206/0x207 at each read
  bool adjustFails = false;
  int statusReads = 0;

  uint8_t LaneSet(int lane = 0) const { return dpcd[0x103 + lane]; }
  uint32_t Swing() const { return LaneSet() & 3; }
  uint32_t PreEmphasis() const { return (LaneSet() >> 3) & 3; }
  std::vector<Bytes> WritesTo(uint16_t address) const {
    std::vector<Bytes> out;
    for (const auto& w : writes) {
      if (w.first == address) out.push_back(w.second);
    }
    return out;
  }

  // What the sink answers to one request; I2C requests go unanswered.
  Reply Answer(const Bytes& request) {
    const uint8_t command = ScriptedAux::Command(request);
    const uint16_t address = ScriptedAux::Address(request);
    const uint32_t length = request.size() >= 4 ? request[3] + 1u : 0;
    if ((command & 8) == 0) return {false, {}};
    Reply reply{true, {kAck}};
    if (command & 1) {
      reads.push_back(address);
      if (address == 0x202) {
        statusReads++;
        if (status) status(*this);
      }
      if (address == 0x206) {
        if (adjustFails) return {true, {kNativeNack}};  // every time
        if (adjust) {
          const uint16_t a = adjust(*this);
          dpcd[0x206] = uint8_t(a);
          dpcd[0x207] = uint8_t(a >> 8);
        }
      }
      for (uint32_t i = 0; i < length; i++) reply.bytes.push_back(dpcd[(address + i) & 0x7FF]);
    } else {
      // The data the request carries (a shorter message than its length field counts as zeros).
      Bytes bytes(length, 0);
      for (uint32_t i = 0; i < length && 4 + i < request.size(); i++) bytes[i] = request[4 + i];
      writes.push_back({address, bytes});
      for (uint32_t i = 0; i < length; i++) dpcd[(address + i) & 0x7FF] = bytes[i];
    }
    return reply;
  }
  std::function<Reply(const Bytes&)> Responder() {
    return [this](const Bytes& request) { return Answer(request); };
  }
};

}  // namespace auxtest
