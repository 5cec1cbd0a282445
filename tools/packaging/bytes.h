// Byte buffers for the packaging tools: little-endian fields, alignment padding, the 8- and
// 16-bit sums that firmware headers carry, and whole-file reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace packaging {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void Put8(Bytes& out, uint8_t value) { out.push_back(value); }
inline void Put16(Bytes& out, uint16_t value) { PutLe(out, value, 2); }
inline void Put24(Bytes& out, uint32_t value) { PutLe(out, value, 3); }
inline void Put32(Bytes& out, uint32_t value) { PutLe(out, value, 4); }
inline void Put64(Bytes& out, uint64_t value) { PutLe(out, value, 8); }
inline void PutBytes(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Overwrites `width` bytes at `offset`, which must lie inside the buffer.
inline void SetLe(Bytes& out, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; i++) out.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLe(const Bytes& in, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; i++) value |= static_cast<uint64_t>(in.at(offset + i)) << (8 * i);
  return value;
}

inline size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Pads the buffer with `fill` up to the next multiple of `alignment`.
inline void PadTo(Bytes& out, size_t alignment, uint8_t fill) {
  out.resize(AlignUp(out.size(), alignment), fill);
}

// The sum of the bytes modulo 256.
inline uint8_t Sum8(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

// The sum of the little-endian 16-bit words modulo 65536; `size` must be even.
inline uint16_t Sum16(const uint8_t* data, size_t size) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    sum = static_cast<uint16_t>(sum + (data[i] | (data[i + 1] << 8)));
  }
  return sum;
}

// The value that makes a sum of zero when added to `sum`.
inline uint8_t Complement8(uint8_t sum) { return static_cast<uint8_t>(0x100 - sum); }
inline uint16_t Complement16(uint16_t sum) { return static_cast<uint16_t>(0x10000 - sum); }

// The whole file; false with `error` set when it cannot be read.
bool ReadFile(const std::string& path, Bytes* out, std::string* error);
// Writes the file whole, replacing it; false with `error` set when it cannot be written.
bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error);

}  // namespace packaging
