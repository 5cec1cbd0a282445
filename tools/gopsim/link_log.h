// DisplayPort link training as the AUX traffic shows it: every training the source starts (a
// write of training pattern 1 to DPCD 0x102 after another pattern, or after a new link rate or
// lane count) is one attempt, with the link rate and lane count
// it set in DPCD 0x100/0x101, the highest drive levels it wrote to DPCD 0x103-0x106 and how far
// the sink's lane status (DPCD 0x202-0x204, DP 1.2 section 2.9.3.1) got.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gopsim {

enum class TrainingStage : uint8_t {
  None,           // clock recovery never reported done on every lane
  ClockRecovery,  // clock recovery done on every lane
  Equalisation,   // channel equalisation and symbol lock on every lane
  Aligned,        // and interlane alignment: the link is trained
};

const char* TrainingStageName(TrainingStage stage);

struct TrainingAttempt {
  uint64_t timeNs = 0;
  uint8_t linkRate = 0;  // DPCD 0x100 code
  uint8_t lanes = 0;
  uint8_t maxSwing = 0;
  uint8_t maxPreEmphasis = 0;
  TrainingStage reached = TrainingStage::None;
};

class LinkLog {
 public:
  // One AUX transaction on `channel` (0 to 3 for A to D) as the engine summarises it:
  // "AUX A: <request bytes> -> <reply bytes>" or "... -> no reply".
  void Aux(uint64_t timeNs, uint32_t channel, const char* summary);

  const std::vector<TrainingAttempt>& Attempts(uint32_t channel) const;

 private:
  static constexpr uint32_t kChannels = 4;
  struct Channel {
    uint8_t linkRate = 0;
    uint8_t lanes = 0;
    uint8_t pattern = 0;
    bool linkChanged = false;    // DPCD 0x100/0x101 written since the last attempt began
    uint8_t laneStatus[2] = {};  // DPCD 0x202, 0x203 as last read during a training
    std::vector<TrainingAttempt> attempts;
  };
  void NativeWrite(Channel& c, uint64_t timeNs, uint32_t address, const std::vector<uint8_t>& data);
  void NativeReadReply(Channel& c, uint32_t address, const std::vector<uint8_t>& data);

  Channel channels_[kChannels];
};

}  // namespace gopsim
