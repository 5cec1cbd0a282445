// What the engine saw of each port over a run, kept for the host's verdict on each display
// (Engine::Verdict): the side-channel traffic the display answered (AUX replies by kind, DDC
// acknowledges, EDID bytes read), the link status its DisplayPort sink last reported, how often
// the port's buffer was turned on, and the power wells that were requested and never came up.
//
// It is recorded from the traffic and register writes the engine handles anyway, and it never
// asks a display anything: keeping it changes nothing the engine or a display does.
#pragma once

#include <stdint.h>

namespace vhw {

// How far a DisplayPort sink's lane status (DPCD 0x202-0x204, DP 1.2 section 2.9.3.1) got.
enum class LinkStage : uint8_t {
  None,           // no lane status read, or clock recovery not done on every lane
  ClockRecovery,  // clock recovery done on every lane set
  Equalisation,   // channel equalisation and symbol lock on every lane set
  Trained,        // and interlane alignment
};

// One AUX channel: requests by the kind of reply they got (DP 1.2 section 2.7.7).
struct AuxHistory {
  uint32_t requests;
  uint32_t noReply;  // time-out: nothing answered, or the transaction was lost
  uint32_t nativeAck, nativeNack, nativeDefer;
  uint32_t i2cAck, i2cNack, i2cDefer;  // I2C-over-AUX replies (with a native ACK)
  uint32_t edidBytes;                  // bytes read from I2C address 0x50 over AUX
  uint8_t laneCount;                   // DPCD 0x101 bits 4:0 as last written
  uint8_t laneStatus[3];               // DPCD 0x202, 0x203, 0x204 as last read
  bool laneStatusSeen;                 // read since the last training pattern 1
  LinkStage lastStage;                 // of the last training (pattern 1 written) so far
  LinkStage bestStage;                 // of every training
  uint32_t trainings;  // pattern 1 written after another pattern or a new rate or lane count
  uint8_t pattern;     // DPCD 0x102 bits 1:0 as last written
  bool linkChanged;    // DPCD 0x100 or 0x101 written since the last training began
};

// The DDC pins of one port: I2C transactions addressed to the display plugged in there.
struct DdcHistory {
  uint32_t transactions;
  uint32_t noAck;      // the address or index was not acknowledged
  uint32_t edidBytes;  // bytes read from address 0x50
};

struct PortHistory {
  uint32_t bufferEnables;  // writes that turned the buffer on
  uint64_t lastOnNs;       // virtual time of the last of them
  uint64_t lastOffNs;      // virtual time the buffer was last turned off (0: never)
};

constexpr uint32_t kWellCount = 7;  // first, second, port 0/4, port 1, 2, 3, power request

struct EngineHistory {
  AuxHistory aux[4];
  DdcHistory ddc[5];
  PortHistory ports[5];
  bool wellStuck[kWellCount];  // a request withdrawn before the well came up
};

}  // namespace vhw
