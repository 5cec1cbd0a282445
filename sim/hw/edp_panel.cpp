/*
 * Makes a DisplayPort sink's behaviour depend on the panel supply, which is asked from the port
 * afresh for each question. Link training and the configuration byte belong to one VDD period,
 * named by its start time. Only an AUX request moves the panel to a new period, resetting the
 * state first; until then the link, video and self-test queries treat the old state as void. Video
 * must then match the one native timing fixed at construction.
 */
#include "sim/hw/edp_panel.h"

namespace vhw {
namespace {

// eDP DPCD registers (eDP 1.4 section 3.2).
constexpr uint32_t kDpcdEdpConfigurationSet = 0x10A;
constexpr uint32_t kDpcdEdpRevision = 0x700;
constexpr uint32_t kDpcdEdpCapability1 = 0x701;
constexpr uint32_t kDpcdEdpCapability2 = 0x702;

constexpr uint8_t kCapBacklightPinEnable = 0x02;
constexpr uint8_t kCapSelfTestAuxEnable = 0x10;

}  // namespace

EdpPanel::EdpPanel(const EdpPanelConfig& config) : DpSink(config.link), panel_(config) {
  if (edidInfo_.valid && edidInfo_.detailedCount > 0) {
    native_ = edidInfo_.detailed[0];
    hasNative_ = true;
  } else if (config.nativeDescriptor != nullptr) {
    // A descriptor with pixel clock 0 fails to decode, which leaves the panel without a native
    // timing, and CheckStream then refuses all video.
    hasNative_ = DecodeDetailedDescriptor(config.nativeDescriptor, &native_);
  }
}

PanelPowerState EdpPanel::Power() const {
  PanelPowerState power = port_ != nullptr ? port_->PanelPower() : PanelPowerState{};
  // Even const queries record a VDD loss here, hence the mutable flag.
  if (!power.vdd) sawVddOff_ = true;
  return power;
}

bool EdpPanel::SameSupply(const PanelPowerState& power) const {
  // The start time catches an off-and-on cycle that no query saw: with state from a supply that
  // rose at 1000 ns and a current one from 5000 ns, the flag is still false but the times differ.
  return power.vdd && !sawVddOff_ && power.vddOnSinceNs == supplySinceNs_;
}

// A panel that lost its supply since it was last spoken to starts again from its power-on state.
void EdpPanel::FollowSupply() {
  PanelPowerState power = Power();
  if (!power.vdd || SameSupply(power)) return;
  ResetSink();
  // Must follow ResetSink, which sets this flag again.
  sawVddOff_ = false;
  supplySinceNs_ = power.vddOnSinceNs;
}

bool EdpPanel::Ready() const {
  PanelPowerState power = Power();
  if (!power.vdd) return false;
  uint64_t now = NowNs();
  // The first test keeps the unsigned subtraction from wrapping. The default delay of 90000 us
  // becomes 90,000,000 ns, multiplied in 64 bits.
  return now >= power.vddOnSinceNs &&
         now - power.vddOnSinceNs >= (uint64_t)panel_.powerOnDelayUs * 1000;
}

bool EdpPanel::AuxAnswers() const { return panel_.answersAux && Ready(); }

bool EdpPanel::HotPlugDetect() const { return port_ != nullptr && Ready(); }

bool EdpPanel::Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                   uint32_t* replySize) {
  FollowSupply();
  return DpSink::Aux(request, requestSize, reply, replySize);
}

// Training from an earlier supply does not count, even while the base class still holds it because
// no AUX request has come since.
bool EdpPanel::LinkUp() const { return SameSupply(Power()) && Ready() && DpSink::LinkUp(); }

void EdpPanel::ResetSink() {
  DpSink::ResetSink();
  ResetI2c();  // the EDID EEPROM is on the panel supply too
  configurationSet_ = 0;
  sawVddOff_ = true;  // the state belongs to no supply until the panel is next spoken to
}

bool EdpPanel::ReadExtraDpcd(uint32_t address, uint8_t* value) const {
  switch (address) {
    case kDpcdEdpConfigurationSet:
      *value = configurationSet_;
      return true;
    case kDpcdEdpRevision:
      *value = panel_.edpRevision;
      return true;
    case kDpcdEdpCapability1:
      *value = kCapBacklightPinEnable | (panel_.selfTest ? kCapSelfTestAuxEnable : 0);
      return true;
    case kDpcdEdpCapability2:
      *value = 0;
      return true;
    default:
      return false;
  }
}

bool EdpPanel::WriteExtraDpcd(uint32_t address, uint8_t value) {
  if (address != kDpcdEdpConfigurationSet) return false;
  if ((value & kSelfTestEnable) != 0 && !panel_.selfTest) {
    Violation("DPCD 0x10A: self test on a panel that does not offer it over AUX");
  }
  // The value is stored even after a violation; ShowsSelfTest checks the panel's capability
  // separately.
  configurationSet_ = value;
  return true;
}

const char* EdpPanel::CheckStream(const VideoSignal& video) const {
  TimingInfo t = TimingOf(video);
  const char* shape = CheckTimingShape(t);
  if (shape != nullptr) return shape;
  if (!hasNative_) return "panel has no native timing";
  if (!SameTiming(native_, t)) return "not the panel's native timing";
  return nullptr;
}

bool EdpPanel::AcceptsVideo(const VideoSignal& video, const char** reason) const {
  PanelPowerState power = Power();
  const char* why = nullptr;
  if (!power.vdd || !power.power) {
    why = "panel power off";
  } else if (!SameSupply(power)) {
    why = "DisplayPort link not trained";  // the supply came back; nothing was set up since
  } else {
    why = Refusal(video);
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}

bool EdpPanel::ShowsSelfTest() const {
  PanelPowerState power = Power();
  return panel_.selfTest && SelfTestEnabled() && power.vdd && power.power && SameSupply(power);
}

uint32_t EdpPanel::LightPerMille() const {
  PanelPowerState power = Power();
  if (!power.vdd || !power.power || !power.backlight || power.backlightPeriod == 0) return 0;
  // A duty of 300 in a period of 1200 gives 250; a duty above the period is capped at 1000.
  uint64_t level = (uint64_t)power.backlightDuty * 1000 / power.backlightPeriod;
  return level > 1000 ? 1000 : (uint32_t)level;
}

}  // namespace vhw
