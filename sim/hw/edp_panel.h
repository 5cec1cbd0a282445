// The integrated eDP panel: a DisplayPort sink on port A (or D) that lives on the panel supply.
// With VDD off it is dead: no AUX answer, hot-plug line low, and everything written to it is
// lost. After VDD comes on it needs its power-on delay (eDP T3) before it answers AUX and raises
// its hot-plug line (the engine's sink-present bit). It reports its eDP revision (DPCD 0x700),
// its capabilities (DPCD 0x701, with bit 4: self test enabled over AUX) and takes the eDP
// configuration (DPCD 0x10A, with bit 7: self test on). It shows only its native timing (its
// EDID's first detailed timing, or the descriptor it is given when it has no EDID on AUX), only
// with panel power on, and as bright as the backlight drives it.
#pragma once

#include <stdint.h>

#include "sim/hw/dp_sink.h"

namespace vhw {

struct EdpPanelConfig {
  // The panel's DisplayPort side: capabilities, EDID on AUX (null for none), training behaviour
  // and AUX faults. `link.noAuxHandshake` is the fast-link-training capability (DPCD 0x003 bit 6).
  DpSinkConfig link;
  uint8_t edpRevision = 0x03;  // DPCD 0x700: 0x00 eDP 1.1 or older, 0x01 1.2, 0x02 1.3, 0x03 1.4
  bool selfTest = true;        // DPCD 0x701 bit 4
  bool answersAux = true;      // false: a panel that never answers (a fault)
  uint32_t powerOnDelayUs = 90000;  // VDD on to AUX answers and the hot-plug line
  // 18-byte detailed timing descriptor of the native timing, used when the panel has no EDID.
  const uint8_t* nativeDescriptor = nullptr;
};

class EdpPanel : public DpSink {
 public:
  explicit EdpPanel(const EdpPanelConfig& config);

  bool HotPlugDetect() const override;
  bool Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
           uint32_t* replySize) override;
  bool LinkUp() const override;
  bool AcceptsVideo(const VideoSignal& video, const char** reason) const override;
  bool ShowsSelfTest() const override;
  uint32_t LightPerMille() const override;

  bool HasNativeTiming() const { return hasNative_; }
  const TimingInfo& NativeTiming() const { return native_; }
  bool SelfTestEnabled() const { return (configurationSet_ & kSelfTestEnable) != 0; }

 protected:
  bool AuxAnswers() const override;
  bool ReadExtraDpcd(uint32_t address, uint8_t* value) const override;
  bool WriteExtraDpcd(uint32_t address, uint8_t value) override;
  const char* CheckStream(const VideoSignal& video) const override;
  void ResetSink() override;

 private:
  static constexpr uint8_t kSelfTestEnable = 0x80;

  PanelPowerState Power() const;
  bool Ready() const;
  // True when the supply seen now is the one the panel's state belongs to.
  bool SameSupply(const PanelPowerState& power) const;
  void FollowSupply();

  EdpPanelConfig panel_;
  TimingInfo native_ = {};
  bool hasNative_ = false;
  uint8_t configurationSet_ = 0;  // DPCD 0x10A
  mutable bool sawVddOff_ = true;
  uint64_t supplySinceNs_ = 0;
};

}  // namespace vhw
