// The history of what each port saw (engine_history.h), noted by the units as the traffic and the
// register writes pass.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

// AUX request header (DP 1.2 section 2.7.7): the command in bits 7:4 of byte 0, a 20-bit address,
// then length - 1 and, for writes, the data. Bit 3 of the command marks a native request.
constexpr uint8_t kNativeRead = 0x9;
constexpr uint8_t kNativeWrite = 0x8;
constexpr uint8_t kNativeFlag = 0x8;
constexpr uint8_t kI2cReadFlag = 0x1;  // I2C-over-AUX: bits 1:0 = 01 read
// Reply command (byte 0 bits 7:4): bits 5:4 native reply, bits 7:6 I2C reply; 0 ACK, 1 NACK,
// 2 DEFER.
constexpr uint32_t kReplyNativeShift = 4;
constexpr uint32_t kReplyI2cShift = 6;
constexpr uint8_t kReplyAck = 0, kReplyNack = 1, kReplyDefer = 2;

constexpr uint8_t kEdidAddress = 0x50;

// DPCD registers of link training.
constexpr uint32_t kLinkBwSet = 0x100;
constexpr uint32_t kLaneCountSet = 0x101;
constexpr uint32_t kTrainingPatternSet = 0x102;
constexpr uint32_t kLaneStatus01 = 0x202;
constexpr uint32_t kLaneAlignStatus = 0x204;
constexpr uint8_t kPatternMask = 0x03;
constexpr uint8_t kPattern1 = 0x01;
constexpr uint8_t kCrDone = 0x1;
constexpr uint8_t kEqDone = 0x2;
constexpr uint8_t kSymbolLocked = 0x4;
constexpr uint8_t kInterlaneAligned = 0x1;

// Reads each lane's 4-bit status, two lanes to a byte with the even lane in the low nibble, so
// lane 3 is the high nibble of laneStatus[1]. A lane count of 0, as before a write to 0x101, is
// taken as one lane, so the loop cannot pass without testing anything; a count above 4 stops at 4,
// which keeps the index within the two lane bytes.
bool LanesHave(const AuxHistory& h, uint8_t bits) {
  const uint32_t lanes = h.laneCount == 0 ? 1 : h.laneCount;
  for (uint32_t lane = 0; lane < lanes && lane < 4; ++lane) {
    const uint8_t nibble = (h.laneStatus[lane / 2] >> (4 * (lane % 2))) & 0xF;
    if ((nibble & bits) != bits) return false;
  }
  return true;
}

// The tests run from weakest to strongest: nibbles of 0x7 on every lane with the alignment bit
// clear give Equalisation, while a single lane at 0x1 holds the result at ClockRecovery.
LinkStage StageOf(const AuxHistory& h) {
  if (!LanesHave(h, kCrDone)) return LinkStage::None;
  if (!LanesHave(h, kCrDone | kEqDone | kSymbolLocked)) return LinkStage::ClockRecovery;
  return (h.laneStatus[2] & kInterlaneAligned) ? LinkStage::Trained : LinkStage::Equalisation;
}

}  // namespace

void Engine::NoteAux(uint32_t channel, const uint8_t* request, uint32_t size, AuxOutcome outcome,
                     const uint8_t* reply, uint32_t replySize) {
  if (channel >= 4 || size == 0) return;
  AuxHistory& h = history_.aux[channel];
  ++h.requests;
  if (outcome != AuxOutcome::Reply || replySize == 0) {
    ++h.noReply;
    return;
  }
  const uint8_t command = request[0] >> 4;
  const uint8_t native = (reply[0] >> kReplyNativeShift) & 3;
  const uint8_t i2c = (reply[0] >> kReplyI2cShift) & 3;
  if (native == kReplyNack) ++h.nativeNack;
  if (native == kReplyDefer) ++h.nativeDefer;
  // The I2C bits count only under a native ACK, so a native NACK or DEFER ends the noting here for
  // both kinds of request.
  if (native != kReplyAck) return;
  if ((command & kNativeFlag) == 0) {
    if (i2c == kReplyNack) ++h.i2cNack;
    if (i2c == kReplyDefer) ++h.i2cDefer;
    if (i2c != kReplyAck) return;
    ++h.i2cAck;
    const uint8_t address = size >= 3 ? request[2] : 0;
    if ((command & kI2cReadFlag) && address == kEdidAddress && replySize > 1) {
      // Byte 0 of the reply is the reply command, so a 17-byte reply adds 16.
      h.edidBytes += replySize - 1;
    }
    return;
  }
  ++h.nativeAck;
  if (size < 4) return;
  const uint32_t address = (request[0] & 0xFu) << 16 | request[1] << 8 | request[2];
  if (command == kNativeWrite) {
    // Data begins at byte 4 and the address climbs with it. A burst from 0x100 therefore sets
    // linkChanged with its first two bytes before its third reaches the pattern test.
    for (uint32_t i = 4; i < size; ++i) {
      const uint32_t dpcd = address + (i - 4);
      if (dpcd == kLaneCountSet) h.laneCount = request[i] & 0x1F;
      if (dpcd == kLinkBwSet || dpcd == kLaneCountSet) h.linkChanged = true;
      if (dpcd != kTrainingPatternSet) continue;
      const uint8_t pattern = request[i] & kPatternMask;
      // Rewriting pattern 1 within a training does not count again: from pattern 0, writing 1, 1,
      // 2, 1 with the rate and lane count untouched makes two trainings.
      if (pattern == kPattern1 && (h.pattern != kPattern1 || h.linkChanged)) {
        h.linkChanged = false;
        ++h.trainings;
        h.laneStatusSeen = false;
        h.lastStage = LinkStage::None;
        h.laneStatus[0] = h.laneStatus[1] = h.laneStatus[2] = 0;
      }
      h.pattern = pattern;
    }
    return;
  }
  if (command != kNativeRead) return;
  bool status = false;
  for (uint32_t i = 1; i < replySize; ++i) {
    const uint32_t dpcd = address + (i - 1);
    if (dpcd >= kLaneStatus01 && dpcd <= kLaneAlignStatus) {
      // A read may cover just part of 0x202 to 0x204. The other bytes keep their earlier values,
      // and StageOf() judges the mix.
      h.laneStatus[dpcd - kLaneStatus01] = reply[i];
      status = true;
    }
  }
  if (!status) return;
  h.laneStatusSeen = true;
  const LinkStage stage = StageOf(h);
  // Within a training the stage only rises, so a later read that shows lost lock does not lower
  // it.
  if (stage > h.lastStage) h.lastStage = stage;
  if (stage > h.bestStage) h.bestStage = stage;
}

// Credits each port configured with this pin, since ports may share one; pin 0 stands for no pin.
// I2cGo() calls this before the data phase, so count is the length the command asked for.
void Engine::NoteDdc(uint32_t pin, uint8_t address, bool read, uint32_t count, bool acknowledged) {
  if (pin == 0) return;
  for (uint32_t p = 0; p < kPortCount; ++p) {
    if (config_.ddcPin[p] != pin) continue;
    DdcHistory& h = history_.ddc[p];
    ++h.transactions;
    if (!acknowledged) {
      ++h.noAck;
    } else if (read && address == kEdidAddress) {
      h.edidBytes += count;
    }
  }
}

void Engine::NoteBuffer(uint32_t port, bool wasOn, bool on) {
  if (port >= kPortCount || wasOn == on) return;
  PortHistory& h = history_.ports[port];
  if (on) {
    ++h.bufferEnables;
    h.lastOnNs = clock_->NowNs();
  } else {
    h.lastOffNs = clock_->NowNs();
  }
}

void Engine::NoteWellRequest(uint32_t well, bool wasRequested, bool requested) {
  if (well >= kWellCount || !wasRequested || requested) return;
  // The mark is never cleared here, so a later request that succeeds does not hide an earlier one
  // withdrawn too soon.
  if (!WellUp(well)) history_.wellStuck[well] = true;
}

}  // namespace vhw
