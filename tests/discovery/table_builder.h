// Builds platform video tables byte by byte from the table layout (header, blocks of id, u16
// size and data, child entries of 38 bytes), independently of the driver's reader. The table
// is placed at the very end of an allocation of exactly its size, so that AddressSanitizer
// reports any read past it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace discovery_test {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, size_t offset, uint16_t value) {
  if (b.size() < offset + 2) b.resize(offset + 2);
  b[offset] = value & 0xFF;
  b[offset + 1] = value >> 8;
}
inline void PutU32(Bytes& b, size_t offset, uint32_t value) {
  PutU16(b, offset, value & 0xFFFF);
  PutU16(b, offset + 2, value >> 16);
}
inline void PutU64(Bytes& b, size_t offset, uint64_t value) {
  PutU32(b, offset, value & 0xFFFFFFFF);
  PutU32(b, offset + 4, value >> 32);
}
inline void PutU8(Bytes& b, size_t offset, uint8_t value) {
  if (b.size() < offset + 1) b.resize(offset + 1);
  b[offset] = value;
}

// One child device entry, with the fields the driver reads at their offsets.
struct ChildEntry {
  uint16_t handle = 0;
  uint16_t deviceType = 0;
  uint8_t driveOverride = 0;
  uint8_t altDriveOverride = 0;
  uint8_t hdmiLevelShift = 0;
  uint8_t portCode = 0;
  uint8_t ddcPin = 0;
  uint8_t flags = 0;
  uint8_t auxChannel = 0;
  uint8_t trainAtDetect = 0;
  uint8_t boostLevels = 0;

  Bytes Encode() const {
    Bytes b(38, 0);
    PutU16(b, 0, handle);
    PutU16(b, 2, deviceType);
    b[5] = driveOverride;
    b[6] = altDriveOverride;
    b[7] = hdmiLevelShift;
    b[16] = portCode;
    b[19] = ddcPin;
    b[23] = flags;
    b[25] = auxChannel;
    b[33] = trainAtDetect;
    b[37] = boostLevels;
    return b;
  }
};

// The data of block 2: five unread bytes, then eight entries.
inline Bytes ChildDeviceData(const std::vector<ChildEntry>& entries) {
  Bytes data(5 + 8 * 38, 0);
  for (size_t i = 0; i < entries.size() && i < 8; i++) {
    Bytes e = entries[i].Encode();
    std::memcpy(data.data() + 5 + 38 * i, e.data(), e.size());
  }
  return data;
}

// A table held at the end of an exact-size allocation.
struct PlacedTable {
  std::unique_ptr<uint8_t[]> memory;
  size_t size = 0;
  uint8_t* data() const { return memory.get(); }
};

class TableBuilder {
 public:
  TableBuilder& Signature(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    signature_[0] = a, signature_[1] = b, signature_[2] = c, signature_[3] = d;
    return *this;
  }
  TableBuilder& Block(uint8_t id, const Bytes& data) {
    return RawBlock(id, static_cast<uint16_t>(data.size()), data);
  }
  // A block whose announced size may differ from the bytes that follow.
  TableBuilder& RawBlock(uint8_t id, uint16_t announced, const Bytes& data) {
    body_.push_back(id);
    body_.push_back(announced & 0xFF);
    body_.push_back(announced >> 8);
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
  }

  Bytes Build() const { return BuildWithSize(static_cast<uint16_t>(70 + body_.size())); }
  // The header's size field set to `size`; the bytes run to the end of the blocks.
  Bytes BuildWithSize(uint16_t size) const {
    Bytes table(70, 0);
    std::memcpy(table.data(), signature_, 4);
    PutU16(table, 24, size);
    table.insert(table.end(), body_.begin(), body_.end());
    return table;
  }

  static PlacedTable Place(const Bytes& table, size_t allocation) {
    PlacedTable placed;
    placed.size = allocation;
    placed.memory.reset(new uint8_t[allocation]);
    std::memcpy(placed.memory.get(), table.data(), std::min(allocation, table.size()));
    return placed;
  }
  static PlacedTable Place(const Bytes& table) { return Place(table, table.size()); }

 private:
  uint8_t signature_[4] = {'D', 'D', 'D', 'D'};  // any four bytes summing to 272
  Bytes body_;
};

}  // namespace discovery_test
