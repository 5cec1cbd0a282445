/*
 * Models the receiving end of a TMDS link: it answers EDID reads over DDC and decides whether a
 * video signal would be shown. AcceptsVideo checks the state of the attached port's link, then
 * hands the signal to CheckTmds, which judges depth, clock and timing from the configuration and
 * the parsed EDID without touching the port.
 */
#include "sim/hw/tmds_monitor.h"

namespace vhw {
namespace {

constexpr uint32_t kSingleLinkTmdsKhz = 165000;

}  // namespace

TmdsMonitor::TmdsMonitor(const TmdsMonitorConfig& config)
    : config_(config),
      edidInfo_(ReadEdidInfo(config.edid, config.edidSize)),
      eeprom_(config.edid, config.edidSize),
      segment_(&eeprom_) {
  bus_.AddDevice(&eeprom_);
  // An EDID of exactly 256 bytes needs no segment pointer; one of 384 does.
  if (config.edidSize > 256) bus_.AddDevice(&segment_);
}

void TmdsMonitor::Attach(PortSide* port) {
  port_ = port;
  bus_.Stop();
}

void TmdsMonitor::Detach() {
  bus_.Stop();
  port_ = nullptr;
}

// The configured limit wins, then the EDID's, which counts only for an HDMI monitor; a DVI monitor
// falls to the single-link limit.
uint32_t TmdsMonitor::MaxTmdsKhz() const {
  if (config_.maxTmdsKhz != 0) return config_.maxTmdsKhz;
  if (config_.hdmi && edidInfo_.maxTmdsKhz != 0) return edidInfo_.maxTmdsKhz;
  return kSingleLinkTmdsKhz;
}

const char* TmdsMonitor::CheckTmds(const VideoSignal& video) const {
  // Deep colour (HDMI 1.3 section 6.5.2) needs HDMI signalling and the EDID's deep-colour flags;
  // DVI carries 8 bits per colour only.
  uint32_t bpp = video.bitsPerPixel;
  bool deep = bpp == 30 || bpp == 36 || bpp == 48;
  if (bpp != 24 && !deep) return "colour depth not carried over TMDS";
  if (deep) {
    if (!config_.hdmi || !video.hdmi) return "deep colour without HDMI signalling";
    bool offered = (bpp == 30 && edidInfo_.deepColour30) || (bpp == 36 && edidInfo_.deepColour36) ||
                   (bpp == 48 && edidInfo_.deepColour48);
    if (!offered) return "deep colour the EDID does not offer";
  }
  // Widened to 64 bits before multiplying so the product cannot overflow. A 148500 kHz pixel clock
  // at 36 bits gives 222750 kHz; a clock equal to the limit passes.
  uint64_t tmdsKhz = (uint64_t)video.pixelClockKhz * bpp / 24;
  if (tmdsKhz > MaxTmdsKhz()) return "TMDS clock above the monitor's limit";
  return CheckReceivedTiming(edidInfo_, TimingOf(video));
}

bool TmdsMonitor::AcceptsVideo(const VideoSignal& video, const char** reason) const {
  const char* why = nullptr;
  MainLinkState link = port_ != nullptr ? port_->MainLink() : MainLinkState{};
  if (!link.buffer || !link.tmds) {
    why = "no TMDS signal";
  } else if (link.laneReversal != config_.wiredReversed) {
    why = "TMDS channels in the wrong order";
  } else {
    why = CheckTmds(video);
  }
  // Written on success too, as null, so no stale reason remains.
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}

bool TmdsMonitor::TakesInfoFrame(const VideoSignal& video) const {
  return config_.hdmi && video.hdmi && video.aviInfoFrame;
}

}  // namespace vhw
