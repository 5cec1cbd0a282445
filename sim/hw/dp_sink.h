// A DisplayPort sink: an external DisplayPort monitor, and the base of the eDP panel, of branch
// devices and of a dual-mode adaptor's converter. It answers native AUX requests from its DPCD
// registers and I2C-over-AUX requests from the devices on its own I2C bus, and it trains a link
// as the DisplayPort standard (DP 1.2 section 3.5.1.2) describes: clock recovery only while the
// source really sends training pattern 1 at the rate and lane count written to DPCD 0x100/0x101,
// channel equalisation only with pattern 2 (or 3, when offered) on both sides, and alignment
// after equalisation; throughout, the drive levels on the wire must reach what the sink asks for
// in DPCD 0x206/0x207.
//
// The sink sees the port only through PortSide, as the wires carry it, and looks at it at every
// AUX request and whenever its link state is asked for: a lock needs the right signal at two
// looks at least `lockUs` apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/hw/display.h"
#include "sim/hw/edid_info.h"
#include "sim/hw/i2c_devices.h"

namespace vhw {

// ---- AUX encoding (DP 1.2 section 2.7.7) ------------------------------------------------------

constexpr uint8_t kAuxCommandNative = 0x8;
constexpr uint8_t kAuxCommandRead = 0x1;    // native read, or I2C read
constexpr uint8_t kAuxCommandI2cMot = 0x4;  // middle-of-transaction
constexpr uint8_t kAuxCommandI2cStatusUpdate = 0x2;
constexpr uint32_t kAuxDataMax = 16;

// Reply command byte: native reply in bits 5:4, I2C-over-AUX reply in bits 7:6.
constexpr uint8_t kAuxReplyAck = 0x00;
constexpr uint8_t kAuxReplyNack = 0x10;
constexpr uint8_t kAuxReplyDefer = 0x20;
constexpr uint8_t kI2cReplyNack = 0x40;
constexpr uint8_t kI2cReplyDefer = 0x80;

struct AuxRequest {
  uint8_t command;      // bits 7:4 of byte 0
  uint32_t address;     // 20 bits
  bool addressOnly;     // I2C over AUX without a length byte
  uint32_t length;      // bytes asked for (read) or carried (write)
  const uint8_t* data;  // write data

  bool Native() const { return (command & kAuxCommandNative) != 0; }
  bool Read() const { return (command & 0x3) == kAuxCommandRead; }
  bool MiddleOfTransaction() const { return (command & kAuxCommandI2cMot) != 0; }
  bool StatusUpdate() const { return !Native() && (command & 0x3) == kAuxCommandI2cStatusUpdate; }
};

// Decodes a request; false when it is malformed (no length byte on a native request, more than
// 16 bytes, data not matching the length, a reserved command).
bool ParseAuxRequest(const uint8_t* request, uint32_t size, AuxRequest* out);

// Faults the sink's AUX side shows on demand. Each count is used up one request at a time;
// kAlways never runs out.
struct AuxFaults {
  static constexpr uint32_t kAlways = 0xFFFFFFFF;
  uint32_t nativeDefers = 0;  // native requests answered AUX_DEFER
  uint32_t nativeNacks = 0;   // native requests answered AUX_NACK
  uint32_t i2cDefers = 0;     // I2C-over-AUX requests answered I2C_DEFER
  uint32_t i2cNacks = 0;      // I2C-over-AUX requests answered I2C_NACK
  // Reads (native or I2C) asking for more than `shortReadBytes` that carry only that many (0: an
  // ACK without data, as a sink not yet ready gives); an I2C read cut short keeps its transaction
  // open until the rest has been asked for.
  uint32_t shortReads = 0;
  uint8_t shortReadBytes = 8;
  // Reads whose reply carries `longReadExtra` filler bytes (0xEE) beyond those asked for; the
  // filler is not taken from the device.
  uint32_t longReads = 0;
  uint8_t longReadExtra = 2;
};

// I2C over AUX (DP 1.2 section 2.7.7.1.6): a request opens the I2C transaction with a START (or a
// repeated START when the address or direction changes), moves its bytes, and ends it with a STOP
// unless it carries the middle-of-transaction bit. An address-only request without the bit is
// the STOP alone. An address nobody acknowledges is answered I2C_NACK and the bus is stopped.
class AuxI2cBridge {
 public:
  explicit AuxI2cBridge(I2cBus* bus) : bus_(bus) {}
  void SetBus(I2cBus* bus) { bus_ = bus; }
  // Ends any transaction (the sink lost power or was unplugged).
  void Reset();
  // Serves the request, moving `deliver` (at most request.length) bytes of a read; writes the
  // reply and returns its size.
  uint32_t Serve(const AuxRequest& request, uint32_t deliver, uint8_t* reply);

 private:
  void StopBus();

  I2cBus* bus_;
  bool open_ = false;
  uint8_t address_ = 0;
  bool read_ = false;
};

// ---- The sink ---------------------------------------------------------------------------------

// DPCD link-rate codes (DPCD 0x001/0x100) and their symbol clocks.
constexpr uint8_t kLinkRate162 = 0x06;
constexpr uint8_t kLinkRate270 = 0x0A;
constexpr uint8_t kLinkRate540 = 0x14;
uint32_t LinkRateKhz(uint8_t code);  // 0 for a code that is none of the three

// Bits of DpSinkConfig::failRates.
constexpr uint8_t kFailAt162 = 0x1;
constexpr uint8_t kFailAt270 = 0x2;
constexpr uint8_t kFailAt540 = 0x4;

struct DpSinkConfig {
  const char* name = "DisplayPort monitor";
  // Receiver capabilities.
  uint8_t dpcdRevision = 0x12;         // DPCD 0x000: 0x11 = DP 1.1, 0x12 = DP 1.2
  uint8_t maxLinkRate = kLinkRate540;  // DPCD 0x001
  uint8_t maxLanes = 4;                // DPCD 0x002 bits 4:0: 1, 2 or 4
  bool enhancedFraming = true;         // DPCD 0x002 bit 7
  bool tps3 = true;                    // DPCD 0x002 bit 6 (DP 1.2 sinks only)
  bool downspread = true;              // DPCD 0x003 bit 0: accepts a spread-spectrum link clock
  bool noAuxHandshake = false;         // DPCD 0x003 bit 6: trains without the AUX handshake
  uint8_t trainingInterval = 0;        // DPCD 0x00E
  // EDID at I2C address 0x50 behind I2C over AUX; null for none. The bytes stay the caller's.
  const uint8_t* edid = nullptr;
  size_t edidSize = 0;
  bool hotPlug = true;  // the hot-plug line while plugged in

  // Link behaviour.
  uint8_t failRates = 0;            // kFailAt* bits: clock recovery never locks at these rates
  uint8_t failLaneCounts = 0;       // lane counts (1, 2, 4, ORed) at which it never locks
  uint8_t requiredSwing = 0;        // lowest voltage swing level (0-3) that locks
  uint8_t requiredPreEmphasis = 0;  // lowest pre-emphasis level (0-3) that equalises
  // Interlane alignment is lost this long after a training succeeded, once per plug-in; 0 never.
  uint32_t loseAlignmentAfterUs = 0;
  // The board's lanes are wired in reverse order, so only a port with lane reversal set reaches
  // the sink's lanes in order.
  bool wiredReversed = false;
  uint32_t lockUs = 20;  // how long the right signal must be seen before a lock

  AuxFaults faults;
};

class DpSink : public Display {
 public:
  explicit DpSink(const DpSinkConfig& config);

  void Attach(PortSide* port) override;
  void Detach() override;
  const char* Name() const override { return config_.name; }
  bool HotPlugDetect() const override;
  bool Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
           uint32_t* replySize) override;
  I2cBus* Ddc() override { return nullptr; }
  bool LinkUp() const override;
  bool AcceptsVideo(const VideoSignal& video, const char** reason) const override;

  // Host controls and inspection.
  void SetHotPlug(bool asserted) { config_.hotPlug = asserted; }
  AuxFaults& Faults() { return config_.faults; }
  const DpSinkConfig& Config() const { return config_; }
  // A DPCD register as the sink would report it now (no AUX traffic is recorded).
  uint8_t PeekDpcd(uint32_t address) const;
  uint32_t AlignmentLosses() const { return alignmentLosses_; }

 protected:
  // Hooks for the sinks built on this one.
  virtual bool AuxAnswers() const { return true; }
  virtual bool NativeAuxAnswers() const { return true; }
  virtual uint8_t DownstreamPortPresent() const { return 0; }  // DPCD 0x005
  virtual uint8_t DownstreamPortCount() const { return 0; }    // DPCD 0x007
  virtual uint8_t SinkCount() const { return 1; }              // DPCD 0x200 bits 5:0
  virtual bool HasEdid() const { return eeprom_.HasContent(); }
  // DPCD registers beyond the common set (eDP 0x700 etc.); false when `address` is not one.
  virtual bool ReadExtraDpcd(uint32_t address, uint8_t* value) const;
  virtual bool WriteExtraDpcd(uint32_t address, uint8_t value);
  // What the display makes of a stream the link carries (timing, depth); null = shown.
  virtual const char* CheckStream(const VideoSignal& video) const;
  // Back to the power-on state of the link and of the writable DPCD registers (the I2C side is
  // reset on plug-in only; ResetI2c for a sink whose I2C devices lose power with it).
  virtual void ResetSink();

  const char* Refusal(const VideoSignal& video) const;
  void UseI2cBus(I2cBus* bus) { bridge_.SetBus(bus); }
  void ResetI2c() { bridge_.Reset(); }
  uint64_t NowNs() const;
  void Violation(const char* what) const;

  DpSinkConfig config_;
  EdidInfo edidInfo_;
  PortSide* port_ = nullptr;

 private:
  struct Training {
    bool crLocked, eqDone, aligned, trained;
    bool crCandidate, eqCandidate;
    uint64_t crSinceNs, eqSinceNs, trainedNs;
  };

  bool ServeNative(const AuxRequest& request, uint8_t* reply, uint32_t* replySize);
  uint32_t ServeI2c(const AuxRequest& request, uint8_t* reply);
  uint32_t ReadLength(const AuxRequest& request, uint32_t* extra);
  uint8_t ReadDpcd(uint32_t address) const;
  void WriteDpcd(uint32_t address, uint8_t value);
  void Evaluate() const;
  bool Carrier(const MainLinkState& link) const;
  bool Held(bool condition, bool* candidate, uint64_t* sinceNs) const;
  void LoseLink() const;
  uint8_t LaneStatus(uint32_t firstLane) const;
  uint8_t AdjustRequest(uint32_t firstLane) const;
  uint32_t LaneCountSet() const { return laneCountSet_ & 0x1F; }
  bool SupportsDepth(uint32_t bitsPerPixel) const;

  EdidEeprom eeprom_;
  SegmentPointer segment_;
  I2cBusModel bus_;
  AuxI2cBridge bridge_;

  // Writable DPCD registers.
  uint8_t linkRateSet_ = 0;         // 0x100
  uint8_t laneCountSet_ = 0;        // 0x101
  uint8_t trainingPatternSet_ = 0;  // 0x102
  uint8_t laneSet_[4] = {};         // 0x103-0x106
  uint8_t downspreadCtrl_ = 0;      // 0x107
  uint8_t codingSet_ = 0;           // 0x108
  uint8_t mstmCtrl_ = 0;            // 0x111
  uint8_t powerState_ = 1;          // 0x600

  mutable Training training_ = {};
  mutable MainLinkState link_ = {};
  mutable uint32_t alignmentLosses_ = 0;
};

}  // namespace vhw
