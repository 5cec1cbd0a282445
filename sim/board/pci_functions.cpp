/*
 * Answers PCI configuration reads and writes, either by forwarding them to the engine on bus 0 or
 * from a 256-byte little-endian array in which only the two command register bytes accept writes.
 */
#include "sim/board/pci_functions.h"

namespace board {
namespace {
constexpr uint32_t kCommandOffset = 0x04;
constexpr uint32_t kConfigSpaceSize = 256;
}  // namespace

uint32_t EngineConfigSpace::ConfigRead(uint32_t offset, uint8_t width) {
  return engine_.ConfigRead(0, device_, function_, static_cast<uint16_t>(offset), width);
}

void EngineConfigSpace::ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) {
  engine_.ConfigWrite(0, device_, function_, static_cast<uint16_t>(offset), width, value);
}

FixedPciFunction::FixedPciFunction(uint16_t vendorId, uint16_t deviceId, uint32_t classCode,
                                   uint8_t revision) {
  bytes_[0x00] = vendorId & 0xFF;
  bytes_[0x01] = vendorId >> 8;
  bytes_[0x02] = deviceId & 0xFF;
  bytes_[0x03] = deviceId >> 8;
  bytes_[0x08] = revision;
  bytes_[0x09] = classCode & 0xFF;          // programming interface
  bytes_[0x0A] = (classCode >> 8) & 0xFF;   // sub-class
  bytes_[0x0B] = (classCode >> 16) & 0xFF;  // base class
}

uint32_t FixedPciFunction::ConfigRead(uint32_t offset, uint8_t width) {
  uint32_t value = 0;
  // Bytes past offset 255 read as zero: a 4-byte read at 254 returns two stored bytes in bits 0 to
  // 15.
  for (uint32_t i = 0; i < width && offset + i < kConfigSpaceSize; i++) {
    value |= static_cast<uint32_t>(bytes_[offset + i]) << (8 * i);
  }
  return value;
}

void FixedPciFunction::ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) {
  // Filtering byte by byte lets a wide write change offsets 4 and 5 alone: a 4-byte write at 4
  // loses its upper half.
  for (uint32_t i = 0; i < width; i++) {
    const uint32_t at = offset + i;
    if (at == kCommandOffset || at == kCommandOffset + 1) bytes_[at] = (value >> (8 * i)) & 0xFF;
  }
}

}  // namespace board
