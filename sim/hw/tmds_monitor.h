// An HDMI or DVI monitor: TMDS video on the port's main-link pins, its EDID EEPROM on the port's
// DDC pins (0x50, extension blocks by register index, the E-DDC segment pointer at 0x30 when the
// EDID is longer than two blocks), and its hot-plug line. It shows TMDS video whose timing its
// EDID lists (detailed, established, standard timings, CTA-861 video codes) or that lies inside
// its EDID range limits, at a TMDS clock it can take. An HDMI monitor takes HDMI signalling with
// its InfoFrames; a DVI monitor ignores InfoFrames. It has no AUX channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/hw/display.h"
#include "sim/hw/edid_info.h"
#include "sim/hw/i2c_devices.h"

namespace vhw {

struct TmdsMonitorConfig {
  const char* name = "HDMI monitor";
  bool hdmi = true;  // an HDMI monitor; false for DVI
  // EDID on the DDC pins; null for a monitor that answers nothing there. The bytes stay the
  // caller's.
  const uint8_t* edid = nullptr;
  size_t edidSize = 0;
  bool hotPlug = true;  // the hot-plug line while plugged in
  // Highest TMDS character clock in kHz; 0 takes it from the EDID's HDMI block, else 165000 (the
  // single-link limit).
  uint32_t maxTmdsKhz = 0;
  // The board's TMDS channels are wired in reverse order (see DpSinkConfig::wiredReversed).
  bool wiredReversed = false;
};

class TmdsMonitor : public Display {
 public:
  explicit TmdsMonitor(const TmdsMonitorConfig& config);

  void Attach(PortSide* port) override;
  void Detach() override;
  const char* Name() const override { return config_.name; }
  bool HotPlugDetect() const override { return port_ != nullptr && config_.hotPlug; }
  bool Aux(const uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return false; }
  I2cBus* Ddc() override { return &bus_; }
  bool LinkUp() const override { return false; }
  bool AcceptsVideo(const VideoSignal& video, const char** reason) const override;

  // Whether this TMDS stream, however it arrives (straight from a port or from a converter),
  // is shown; null when it is, else the reason.
  const char* CheckTmds(const VideoSignal& video) const;
  // The InfoFrame the source sends is taken (HDMI monitor, HDMI signalling).
  bool TakesInfoFrame(const VideoSignal& video) const;

  bool IsHdmi() const { return config_.hdmi; }
  bool Present() const { return config_.hotPlug; }
  void SetHotPlug(bool asserted) { config_.hotPlug = asserted; }
  const EdidInfo& Edid() const { return edidInfo_; }

 private:
  uint32_t MaxTmdsKhz() const;

  TmdsMonitorConfig config_;
  EdidInfo edidInfo_;
  EdidEeprom eeprom_;
  SegmentPointer segment_;
  I2cBusModel bus_;
  PortSide* port_ = nullptr;
};

}  // namespace vhw
