// Devices on a display's I2C bus (the DDC pins of a port, or the bus a DisplayPort sink reaches
// through I2C over AUX): the EDID EEPROM at 0x50 with the E-DDC segment pointer at 0x30, and the
// register file of a DisplayPort dual-mode adaptor at 0x40.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/hw/clock.h"
#include "sim/hw/display.h"

namespace vhw {

constexpr uint8_t kEdidI2cAddress = 0x50;
constexpr uint8_t kSegmentI2cAddress = 0x30;
constexpr uint8_t kAdaptorI2cAddress = 0x40;

// One slave on a bus. The bus calls Start when the device's address is sent, then Write or Read
// per byte, and Stop for every STOP condition on the bus (also one addressed to another device).
class I2cDevice {
 public:
  virtual uint8_t Address() const = 0;
  // A START (or repeated START) with this device's address; true = ACK.
  virtual bool Start(bool read) = 0;
  virtual bool Write(uint8_t value) = 0;  // true = ACK
  virtual uint8_t Read() = 0;
  virtual void Stop() = 0;

 protected:
  ~I2cDevice() = default;
};

// A bus of up to four devices, with an optional bus further down (a dual-mode adaptor passes the
// addresses it does not own to the monitor's DDC). Nobody answering an address is a NACK; bytes
// read from nobody are 0xFF (the pulled-up data line).
class I2cBusModel : public I2cBus {
 public:
  static constexpr uint32_t kMaxDevices = 4;

  void AddDevice(I2cDevice* device);
  void SetDownstream(I2cBus* downstream) { downstream_ = downstream; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value) override;
  uint8_t ReadByte() override;
  void Stop() override;

 private:
  I2cDevice* devices_[kMaxDevices] = {};
  uint32_t count_ = 0;
  I2cBus* downstream_ = nullptr;
  I2cDevice* current_ = nullptr;
  bool toDownstream_ = false;
  bool addressed_ = false;
};

// The EDID EEPROM (VESA E-DDC): a write sets the byte offset within the current 256-byte
// segment, a read returns bytes from there on, the offset wrapping within the segment. Bytes past
// the EDID read as 0xFF (unprogrammed). Writes of data are acknowledged and ignored (the EEPROM is
// write-protected).
class EdidEeprom : public I2cDevice {
 public:
  EdidEeprom() = default;
  EdidEeprom(const uint8_t* edid, size_t size) : edid_(edid), size_(size) {}

  void SetContent(const uint8_t* edid, size_t size);
  bool HasContent() const { return edid_ != nullptr && size_ != 0; }
  void SetSegment(uint8_t segment) { segment_ = segment; }

  uint8_t Address() const override { return kEdidI2cAddress; }
  bool Start(bool read) override;
  bool Write(uint8_t value) override;
  uint8_t Read() override;
  // The segment pointer returns to 0 at every STOP (E-DDC section 2.2.5).
  void Stop() override;

 private:
  const uint8_t* edid_ = nullptr;
  size_t size_ = 0;
  uint8_t offset_ = 0;
  uint8_t segment_ = 0;
  bool offsetPending_ = false;
};

// The E-DDC segment pointer at 0x30: write-only, one byte selecting the EEPROM's segment. Only
// displays whose EDID is larger than two blocks carry one; a read start is not acknowledged.
class SegmentPointer : public I2cDevice {
 public:
  explicit SegmentPointer(EdidEeprom* eeprom) : eeprom_(eeprom) {}

  uint8_t Address() const override { return kSegmentI2cAddress; }
  bool Start(bool read) override { return !read; }
  bool Write(uint8_t value) override;
  uint8_t Read() override { return 0xFF; }
  void Stop() override {}

 private:
  EdidEeprom* eeprom_;
};

// Settings of a dual-mode adaptor's register file.
struct AdaptorRegisterConfig {
  // Adaptor identification byte at 0x10 (DP dual-mode standard section 2.3): 0xA0 is a type 2
  // adaptor; 0xA8 a type 2 adaptor that also offers converter mode.
  uint8_t adaptorId = 0xA8;
  // Whether the mode registers 0x40 (requested mode) and 0x41 (current mode) exist. Bit 0 of
  // each is converter mode (1) or TMDS pass-through (0).
  bool converterMode = true;
  // Time from a write of 0x40 until 0x41 reports the new mode.
  uint32_t switchDelayUs = 30000;
  // Fault: the current mode never follows a request.
  bool neverSwitches = false;
  // Maximum TMDS clock field at 0x1D, in units of 2.5 MHz (0 = not given).
  uint8_t maxTmdsClock = 120;
};

// The adaptor's registers at I2C address 0x40: identification "DP-HDMI ADAPTOR" and 0x04 at 0x00,
// the adaptor identification byte at 0x10, IEEE OUI at 0x11-0x13, device ID at 0x14-0x19,
// maximum TMDS clock at 0x1D, TMDS output disable at 0x20 (bit 0) and the mode registers. A write
// sets the register pointer with its first byte; further bytes go to consecutive registers, of
// which 0x20 and 0x40 are writable. Reads continue from the pointer.
class AdaptorRegisters : public I2cDevice {
 public:
  AdaptorRegisters(const AdaptorRegisterConfig& config, const VirtualClock* clock)
      : config_(config), clock_(clock) {}

  void SetClock(const VirtualClock* clock) { clock_ = clock; }
  // Back to TMDS pass-through, as after the adaptor loses power.
  void Reset();

  // The mode in effect now (0x41 bit 0).
  bool ConverterActive() const;
  // Whether the TMDS output is on (0x20 bit 0 clear).
  bool TmdsOutputEnabled() const { return (tmdsOutputDisable_ & 1) == 0; }

  uint8_t Address() const override { return kAdaptorI2cAddress; }
  bool Start(bool read) override;
  bool Write(uint8_t value) override;
  uint8_t Read() override;
  void Stop() override {}

 private:
  uint8_t Register(uint8_t index) const;
  uint64_t NowNs() const { return clock_ != nullptr ? clock_->NowNs() : 0; }

  AdaptorRegisterConfig config_;
  const VirtualClock* clock_;
  uint8_t pointer_ = 0;
  bool pointerPending_ = false;
  uint8_t tmdsOutputDisable_ = 0;  // register 0x20
  uint8_t requested_ = 0;          // register 0x40
  bool fromConverter_ = false;     // mode before the last request
  uint64_t requestNs_ = 0;
};

}  // namespace vhw
