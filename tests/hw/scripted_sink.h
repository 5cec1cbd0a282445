// A scripted DisplayPort sink for unit tests: a DPCD register file answering native AUX on a
// FakeHardware AUX controller, with test-supplied rules for the lane status and the adjust
// request, and a log of the writes it received.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace fakehw {

// A DPCD register file answering native AUX. `status` decides the lane status bytes each time
// they are read, from what the source has written so far.
struct ScriptedSink {
  uint8_t dpcd[0x800] = {};
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writes;
  std::vector<uint16_t> reads;  // addresses of native reads, in order
  std::function<void(ScriptedSink&)> status;
  std::function<uint16_t(ScriptedSink&)> adjust;  // 0x206/0x207 at each read
  bool adjustFails = false;
  int statusReads = 0;

  uint8_t LaneSet(int lane = 0) const { return dpcd[0x103 + lane]; }
  uint32_t Swing() const { return LaneSet() & 3; }
  uint32_t PreEmphasis() const { return (LaneSet() >> 3) & 3; }
  std::vector<std::vector<uint8_t>> WritesTo(uint16_t address) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : writes) {
      if (w.first == address) out.push_back(w.second);
    }
    return out;
  }

  bool Handle(const uint8_t* request, uint32_t size, uint8_t* reply, uint32_t* replySize) {
    const uint8_t command = request[0] >> 4;
    const uint16_t address = uint16_t(request[1] << 8 | request[2]);
    const uint32_t length = size >= 4 ? request[3] + 1u : 0;
    if ((command & 8) == 0) return false;
    reply[0] = 0;  // native ACK
    if (command & 1) {
      reads.push_back(address);
      if (address == 0x202) {
        statusReads++;
        if (status) status(*this);
      }
      if (address == 0x206) {
        if (adjustFails) {
          reply[0] = 0x10;  // NACK every time
          *replySize = 1;
          return true;
        }
        if (adjust) {
          const uint16_t a = adjust(*this);
          dpcd[0x206] = uint8_t(a);
          dpcd[0x207] = uint8_t(a >> 8);
        }
      }
      for (uint32_t i = 0; i < length; i++) reply[1 + i] = dpcd[(address + i) & 0x7FF];
      *replySize = 1 + length;
    } else {
      std::vector<uint8_t> bytes(request + 4, request + 4 + length);
      writes.push_back({address, bytes});
      for (uint32_t i = 0; i < length; i++) dpcd[(address + i) & 0x7FF] = request[4 + i];
      *replySize = 1;
    }
    return true;
  }
};

}  // namespace fakehw
