/*
 * Rebuilds the history of DisplayPort link training from the text of AUX transactions, separately
 * for each channel. Aux turns a summary into bytes and passes on the native writes and reads that
 * the sink acknowledged. Writes open attempts and raise their drive levels, while status reads
 * raise the stage that the latest attempt reached. Both change the same Channel record, so
 * transactions must be fed in the order in which they happened.
 */
#include "tools/gopsim/link_log.h"

#include <cstdlib>
#include <cstring>

namespace gopsim {
namespace {

// AUX request header (DP 1.2 section 2.7.7): command in bits 7:4 of byte 0, a 20-bit address,
// then length - 1 and, for writes, the data.
constexpr uint8_t kNativeWrite = 0x8;
constexpr uint8_t kNativeRead = 0x9;
constexpr uint8_t kReplyAckMask = 0x30;  // native reply field; 0 = ACK

// DPCD registers of link training.
constexpr uint32_t kLinkBwSet = 0x100;
constexpr uint32_t kLaneCountSet = 0x101;
constexpr uint32_t kTrainingPatternSet = 0x102;
constexpr uint32_t kLaneSetFirst = 0x103;
constexpr uint32_t kLaneSetLast = 0x106;
constexpr uint32_t kLaneStatus01 = 0x202;
constexpr uint32_t kLaneStatus23 = 0x203;
constexpr uint32_t kLaneAlignStatus = 0x204;
// Only the two low bits select the pattern here, so 0x21, pattern 1 with scrambling disabled,
// still counts as pattern 1.
constexpr uint8_t kPatternMask = 0x03;
constexpr uint8_t kPattern1 = 0x01;
constexpr uint8_t kSwingMask = 0x03;
constexpr uint8_t kPreEmphasisShift = 3;
constexpr uint8_t kCrDone = 0x1;
constexpr uint8_t kEqDone = 0x2;
constexpr uint8_t kSymbolLocked = 0x4;
constexpr uint8_t kInterlaneAligned = 0x1;

// The hex bytes of a summary before and after "->".
void SplitBytes(const char* summary, std::vector<uint8_t>* request, std::vector<uint8_t>* reply,
                bool* replied) {
  // Parsing starts after the colon, because the letter in "AUX A:" would otherwise be read as the
  // hex byte 0x0A.
  const char* colon = std::strchr(summary, ':');
  const char* arrow = std::strstr(summary, "->");
  *replied = arrow != nullptr && std::strstr(arrow, "no reply") == nullptr;
  const char* p = colon != nullptr ? colon + 1 : summary;
  std::vector<uint8_t>* into = request;
  while (*p != 0) {
    if (p == arrow) {
      into = reply;
      p += 2;
      continue;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 16);
    // Nothing here reads as a number, so one character is skipped; this keeps the loop moving. In
    // "no reply" the first e is still taken as a byte, so the reply counts only when *replied is
    // true.
    if (end == p) {
      p++;
      continue;
    }
    into->push_back(static_cast<uint8_t>(value));
    p = end;
  }
}

// A status byte holds two lanes, the lower one in the low nibble: lane 3 is bits 7:4 of byte 1.
// The bytes 0x77 0x00 pass for two lanes and fail for four. A missing byte fails, and zero lanes
// pass.
bool LaneDone(const std::vector<uint8_t>& status, uint32_t lanes, uint8_t bits) {
  for (uint32_t lane = 0; lane < lanes; lane++) {
    const uint32_t byte = lane / 2;
    if (byte >= status.size()) return false;
    const uint8_t nibble = (status[byte] >> (4 * (lane % 2))) & 0xF;
    if ((nibble & bits) != bits) return false;
  }
  return true;
}

}  // namespace

const char* TrainingStageName(TrainingStage stage) {
  switch (stage) {
    case TrainingStage::ClockRecovery:
      return "clock recovery";
    case TrainingStage::Equalisation:
      return "channel equalisation";
    case TrainingStage::Aligned:
      return "trained";
    default:
      return "no clock recovery";
  }
}

void LinkLog::Aux(uint64_t timeNs, uint32_t channel, const char* summary) {
  if (channel >= kChannels || summary == nullptr) return;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  bool replied = false;
  SplitBytes(summary, &request, &reply, &replied);
  if (request.size() < 4) return;  // address-only requests carry no register
  // The request 90 02 02 02 gives command 0x9, a native read, and address 0x00202.
  const uint8_t command = request[0] >> 4;
  const uint32_t address = (request[0] & 0xF) << 16 | request[1] << 8 | request[2];
  // The first reply byte holds the status. A write that was refused or not answered is dropped,
  // since the sink did not take it.
  const bool acked = replied && !reply.empty() && (reply[0] & kReplyAckMask) == 0;
  Channel& c = channels_[channel];
  if (command == kNativeWrite && acked) {
    NativeWrite(c, timeNs, address, std::vector<uint8_t>(request.begin() + 4, request.end()));
  } else if (command == kNativeRead && acked) {
    NativeReadReply(c, address, std::vector<uint8_t>(reply.begin() + 1, reply.end()));
  }
}

void LinkLog::NativeWrite(Channel& c, uint64_t timeNs, uint32_t address,
                          const std::vector<uint8_t>& data) {
  // A burst covers consecutive registers and is handled in address order, so a write from 0x100 on
  // sets the rate and lane count before 0x102 opens the attempt that copies them.
  for (size_t i = 0; i < data.size(); i++) {
    const uint32_t reg = address + static_cast<uint32_t>(i);
    const uint8_t value = data[i];
    if (reg == kLinkBwSet) c.linkRate = value;
    // The upper bits of this register carry flags: 0x84 means four lanes.
    if (reg == kLaneCountSet) c.lanes = value & 0x1F;
    if (reg == kLinkBwSet || reg == kLaneCountSet) c.linkChanged = true;
    if (reg == kTrainingPatternSet) {
      const uint8_t pattern = value & kPatternMask;
      // Writing pattern 1 again within a training does not open a new attempt unless the rate or
      // lane count was written in between, even with the same value. The lane status is cleared so
      // that the previous attempt's lanes do not count for this one.
      if (pattern == kPattern1 && (c.pattern != kPattern1 || c.linkChanged)) {
        c.linkChanged = false;
        TrainingAttempt attempt;
        attempt.timeNs = timeNs;
        attempt.linkRate = c.linkRate;
        attempt.lanes = c.lanes;
        c.attempts.push_back(attempt);
        c.laneStatus[0] = c.laneStatus[1] = 0;
      }
      c.pattern = pattern;
    }
    if (reg >= kLaneSetFirst && reg <= kLaneSetLast && !c.attempts.empty()) {
      TrainingAttempt& a = c.attempts.back();
      // 0x0A gives swing 2 and pre-emphasis 1. The two maxima are kept separately, so they may
      // come from different lanes or writes.
      const uint8_t swing = value & kSwingMask;
      const uint8_t preEmphasis = (value >> kPreEmphasisShift) & kSwingMask;
      if (swing > a.maxSwing) a.maxSwing = swing;
      if (preEmphasis > a.maxPreEmphasis) a.maxPreEmphasis = preEmphasis;
    }
  }
}

void LinkLog::NativeReadReply(Channel& c, uint32_t address, const std::vector<uint8_t>& data) {
  // Pattern 0 means that training has ended, so later status reads do not change the attempt.
  if (c.attempts.empty() || c.pattern == 0) return;
  // The lane status may come in one read with the alignment byte or in reads of its own.
  bool sawStatus = false;
  bool sawAlign = false;
  uint8_t align = 0;
  for (size_t i = 0; i < data.size(); i++) {
    const uint32_t reg = address + static_cast<uint32_t>(i);
    if (reg == kLaneStatus01 || reg == kLaneStatus23) {
      c.laneStatus[reg - kLaneStatus01] = data[i];
      sawStatus = true;
    }
    if (reg == kLaneAlignStatus) {
      align = data[i];
      sawAlign = true;
    }
  }
  if (!sawStatus && !sawAlign) return;
  TrainingAttempt& a = c.attempts.back();
  // Lane bytes are kept between reads, but the alignment bit counts only if it came in this read.
  // With four lanes, 11 11 gives clock recovery and 77 77 01 gives Aligned.
  const std::vector<uint8_t> status(c.laneStatus, c.laneStatus + 2);
  TrainingStage stage = TrainingStage::None;
  if (LaneDone(status, a.lanes, kCrDone)) stage = TrainingStage::ClockRecovery;
  if (stage == TrainingStage::ClockRecovery &&
      LaneDone(status, a.lanes, kCrDone | kEqDone | kSymbolLocked)) {
    stage = TrainingStage::Equalisation;
    if (sawAlign && (align & kInterlaneAligned)) stage = TrainingStage::Aligned;
  }
  // The stage never falls back within an attempt. The comparison relies on the order of the values
  // in TrainingStage.
  if (stage > a.reached) a.reached = stage;
}

const std::vector<TrainingAttempt>& LinkLog::Attempts(uint32_t channel) const {
  // The function returns a reference, so an unknown channel needs an empty vector that outlives
  // the call.
  static const std::vector<TrainingAttempt> kNone;
  return channel < kChannels ? channels_[channel].attempts : kNone;
}

}  // namespace gopsim
