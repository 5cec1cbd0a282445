// The wire between a port of the virtual display engine and the display plugged into it.
//
// The engine side (engine.cpp and its units) owns every register and computes, from what the
// driver programmed, what each port puts on its wires. The display side (dp_sink, monitors,
// adaptor, panel) models what a real display does with those wires: it answers AUX requests and
// DDC reads, drives its hot-plug line, trains a DisplayPort link when the port really sends the
// patterns and drive levels it asks for, and decides whether it can show the video it receives.
//
// The engine pulls nothing from a display that a real port could not observe, and a display
// learns the port's state only through PortSide, as the wires would carry it.
#pragma once

#include <stdint.h>

#include "sim/hw/clock.h"

namespace vhw {

// What the port's main link carries (DisplayPort and eDP).
enum class LinkPattern : uint8_t {
  None,    // link off or buffer off
  Tps1,    // training pattern 1
  Tps2,    // training pattern 2
  Tps3,    // training pattern 3
  Idle,    // idle pattern
  Pixels,  // normal pixel data
};

// Electrical and logical state of a port, as the display on it would see it.
struct MainLinkState {
  bool buffer;       // port buffer enabled and its power well up
  bool tmds;         // the port is driven as HDMI/DVI (TMDS) rather than DisplayPort
  uint32_t lanes;    // lanes driven (1, 2 or 4; 0 when off)
  uint32_t linkKhz;  // DisplayPort symbol clock from the routed, locked PLL; 0 without one
  LinkPattern pattern;
  uint8_t swing;        // drive level of the selected buffer translation entry; 0xFF unknown
  uint8_t preEmphasis;  // ditto
  bool enhancedFraming;
  bool laneReversal;
};

// The integrated panel's power as the panel power sequencer drives it.
struct PanelPowerState {
  bool vdd;                  // panel logic supply (forced or sequenced)
  bool power;                // panel power sequenced fully on
  bool backlight;            // backlight enable line
  uint32_t backlightDuty;    // PWM duty in counts
  uint32_t backlightPeriod;  // PWM period in counts; 0 when the PWM is off
  // Virtual time at which vdd last came on (0 when not known), so that a panel can keep its own
  // power-on delay and tell a power cycle from a steady supply.
  uint64_t vddOnSinceNs;
};

// The video a transcoder sends out of a port, in the form the display receives it.
struct VideoSignal {
  uint32_t pixelClockKhz;  // from the PLL (TMDS) or from the link rate and M/N (DisplayPort)
  uint32_t hActive, hTotal, hSyncStart, hSyncEnd;
  uint32_t vActive, vTotal, vSyncStart, vSyncEnd;  // frame lines (both fields when interlaced)
  bool interlaced;
  bool hSyncPositive, vSyncPositive;
  uint32_t bitsPerPixel;  // 18, 24, 30 or 36
  bool hdmi;              // TMDS with HDMI signalling (mode field) rather than DVI
  bool aviInfoFrame;      // an AVI InfoFrame is being sent
};

// The port as a display sees it. Implemented by the engine, one per port.
class PortSide {
 public:
  virtual MainLinkState MainLink() const = 0;
  virtual PanelPowerState PanelPower() const = 0;
  virtual const VirtualClock& Clock() const = 0;
  // Records a breach of a display-side protocol rule (the display names it).
  virtual void ReportViolation(const char* what) = 0;

 protected:
  ~PortSide() = default;
};

// An I2C bus segment as seen from the master: used for the DDC pins of a port and for I2C over
// AUX. Addresses are 7-bit. A start to an address that nobody answers returns false (NACK).
class I2cBus {
 public:
  virtual bool Start(uint8_t address7, bool read) = 0;
  virtual bool WriteByte(uint8_t value) = 0;  // true = ACK
  virtual uint8_t ReadByte() = 0;
  virtual void Stop() = 0;

 protected:
  ~I2cBus() = default;
};

// Largest AUX request or reply: 4 header bytes and 16 data bytes.
constexpr uint32_t kAuxMessageMax = 20;

class Display {
 public:
  // Called once when the display is plugged into a port; `port` stays valid while plugged.
  virtual void Attach(PortSide* port) = 0;
  virtual void Detach() = 0;

  virtual const char* Name() const = 0;

  // The hot-plug detect line.
  virtual bool HotPlugDetect() const = 0;

  // One AUX request in the DisplayPort encoding (command nibble, address, length, data).
  // Returns false when nothing answers (the source sees a time-out); otherwise writes the reply
  // (reply command byte, then data) and its size.
  virtual bool Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                   uint32_t* replySize) = 0;

  // The display's DDC bus on the port's pin pair, or null when it has none.
  virtual I2cBus* Ddc() = 0;

  // True when a DisplayPort link is trained and stays usable at the port's current main-link
  // state; always false for TMDS displays.
  virtual bool LinkUp() const = 0;

  // Whether the display shows this video; when it does not, `reason` (may be null) says why.
  virtual bool AcceptsVideo(const VideoSignal& video, const char** reason) const = 0;

  // True while the display shows a picture of its own instead of the video (an eDP panel's
  // self test, eDP 1.3 DPCD 0x10A bit 7).
  virtual bool ShowsSelfTest() const { return false; }

  // How bright what it shows is, in thousandths of full light: 1000 for a monitor with its own
  // backlight, the backlight level for a panel whose backlight the port's PWM drives, 0 dark.
  virtual uint32_t LightPerMille() const { return 1000; }

 protected:
  ~Display() = default;
};

}  // namespace vhw
