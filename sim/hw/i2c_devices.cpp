/*
 * Models the slaves on a display's I2C bus one byte at a time. Start picks who answers an address,
 * and later bytes go to that target until the next Start or Stop. In the EEPROM and the adaptor, a
 * write start makes the next byte a position, which a following read start keeps, so a read is
 * normally set up by a short write. Time matters only to the adaptor, which works out its mode
 * from the clock when asked.
 */
#include "sim/hw/i2c_devices.h"

namespace vhw {
namespace {

constexpr uint8_t kIdleBusByte = 0xFF;
constexpr uint32_t kSegmentSize = 256;

// DP dual-mode adaptor register map (DP dual-mode standard section 2.3).
constexpr uint8_t kRegIdentification = 0x00;
constexpr uint8_t kRegAdaptorId = 0x10;
constexpr uint8_t kRegOui = 0x11;
constexpr uint8_t kRegDeviceId = 0x14;
constexpr uint8_t kRegMaxTmdsClock = 0x1D;
constexpr uint8_t kRegTmdsOutputDisable = 0x20;
constexpr uint8_t kRegModeRequest = 0x40;
constexpr uint8_t kRegCurrentMode = 0x41;
constexpr uint8_t kModeConverter = 0x01;

constexpr char kIdentification[16] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                      'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
constexpr uint8_t kOui[3] = {0x00, 0x00, 0x00};  // not given
constexpr char kDeviceId[6] = {'V', 'A', 'D', 'P', 'T', '1'};

}  // namespace

// ---- Bus -------------------------------------------------------------------------------------

void I2cBusModel::AddDevice(I2cDevice* device) {
  if (count_ < kMaxDevices) devices_[count_++] = device;
}

// Also serves a repeated START, so the old target is dropped first. The first device with the
// address ends the search even if it refuses: an empty EEPROM here hides one downstream.
bool I2cBusModel::Start(uint8_t address7, bool read) {
  current_ = nullptr;
  toDownstream_ = false;
  addressed_ = false;
  for (uint32_t i = 0; i < count_; ++i) {
    if (devices_[i]->Address() == address7) {
      current_ = devices_[i];
      addressed_ = current_->Start(read);
      return addressed_;
    }
  }
  if (downstream_ != nullptr) {
    toDownstream_ = true;
    addressed_ = downstream_->Start(address7, read);
  }
  return addressed_;
}

bool I2cBusModel::WriteByte(uint8_t value) {
  if (!addressed_) return false;
  if (toDownstream_) return downstream_->WriteByte(value);
  return current_->Write(value);
}

uint8_t I2cBusModel::ReadByte() {
  if (!addressed_) return kIdleBusByte;
  if (toDownstream_) return downstream_->ReadByte();
  return current_->Read();
}

void I2cBusModel::Stop() {
  // Every device hears the STOP, not just the current one: after a write to the segment pointer,
  // it is the EEPROM that must clear its segment.
  for (uint32_t i = 0; i < count_; ++i) devices_[i]->Stop();
  if (downstream_ != nullptr) downstream_->Stop();
  current_ = nullptr;
  toDownstream_ = false;
  addressed_ = false;
}

// ---- EDID EEPROM -----------------------------------------------------------------------------

void EdidEeprom::SetContent(const uint8_t* edid, size_t size) {
  // Only the pointer is kept, so the caller's bytes must outlive their use here.
  edid_ = edid;
  size_ = size;
  offset_ = 0;
  segment_ = 0;
}

bool EdidEeprom::Start(bool read) {
  if (!HasContent()) return false;
  offsetPending_ = !read;
  return true;
}

bool EdidEeprom::Write(uint8_t value) {
  if (offsetPending_) {
    offset_ = value;
    offsetPending_ = false;
  }
  return true;
}

uint8_t EdidEeprom::Read() {
  // Segment 1 with offset 128 reads byte 384. The 8-bit offset then wraps from 255 to 0 without
  // advancing the segment.
  size_t at = (size_t)segment_ * kSegmentSize + offset_;
  offset_ = (uint8_t)(offset_ + 1);
  return at < size_ ? edid_[at] : kIdleBusByte;
}

void EdidEeprom::Stop() {
  // The offset survives, so a later read without a new offset continues where the last one ended.
  segment_ = 0;
  offsetPending_ = false;
}

bool SegmentPointer::Write(uint8_t value) {
  eeprom_->SetSegment(value);
  return true;
}

// ---- Dual-mode adaptor registers -------------------------------------------------------------

void AdaptorRegisters::Reset() {
  pointer_ = 0;
  pointerPending_ = false;
  tmdsOutputDisable_ = 0;
  requested_ = 0;
  fromConverter_ = false;
  requestNs_ = 0;
}

bool AdaptorRegisters::ConverterActive() const {
  if (!config_.converterMode) return false;
  bool wanted = (requested_ & kModeConverter) != 0;
  if (wanted == fromConverter_ || config_.neverSwitches) return fromConverter_;
  // With a 30000 us delay, a request made at 5 ms takes effect at 35 ms. The cast keeps the
  // product in 64 bits.
  bool switched = NowNs() - requestNs_ >= (uint64_t)config_.switchDelayUs * 1000;
  return switched ? wanted : fromConverter_;
}

bool AdaptorRegisters::Start(bool read) {
  pointerPending_ = !read;
  return true;
}

bool AdaptorRegisters::Write(uint8_t value) {
  if (pointerPending_) {
    pointer_ = value;
    pointerPending_ = false;
    return true;
  }
  uint8_t index = pointer_++;
  if (index == kRegTmdsOutputDisable) tmdsOutputDisable_ = value & 1;
  if (index == kRegModeRequest && config_.converterMode) {
    // Must run before the two fields below change, since it reads them to settle the mode in
    // effect. A new request during a pending switch therefore starts from the old mode and
    // restarts the delay.
    fromConverter_ = ConverterActive();
    requested_ = value & kModeConverter;
    requestNs_ = NowNs();
  }
  return true;
}

uint8_t AdaptorRegisters::Read() { return Register(pointer_++); }

uint8_t AdaptorRegisters::Register(uint8_t index) const {
  if (index < kRegAdaptorId) return (uint8_t)kIdentification[index - kRegIdentification];
  if (index == kRegAdaptorId) return config_.adaptorId;
  if (index >= kRegOui && index < kRegOui + 3) return kOui[index - kRegOui];
  if (index >= kRegDeviceId && index < kRegDeviceId + 6) {
    return (uint8_t)kDeviceId[index - kRegDeviceId];
  }
  if (index == kRegMaxTmdsClock) return config_.maxTmdsClock;
  if (index == kRegTmdsOutputDisable) return tmdsOutputDisable_;
  if (!config_.converterMode) return 0;
  if (index == kRegModeRequest) return requested_;
  if (index == kRegCurrentMode) return ConverterActive() ? kModeConverter : 0;
  return 0;
}

}  // namespace vhw
