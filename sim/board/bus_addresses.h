// Where the graphics controller's memory BARs lie in the host process. Every board puts them at
// the same fixed bus addresses, which the host process maps for real:
//
// - BAR 0, the register aperture (registers, then the graphics page table), is reserved with no
//   access at all. The host build never touches it (its register accesses go to the engine
//   through the hardware seam), and the real image's loads and stores there fault, so that they
//   can be carried to the engine (sim/image).
// - BAR 2, the graphics memory aperture, is the stolen memory itself: plain readable and writable
//   memory, which the frame buffer, Blt and the engine's scan-out share.
//
// Both lie below 0x7FFF8000, the lowest address AddressSanitizer keeps for itself on x86-64, so
// that the sanitized and the plain build use the same addresses (and their reports the same
// numbers). They are mapped with MAP_FIXED_NOREPLACE, so they can exist once only: one board
// world may be alive at a time, and a second one stops the program with a message naming the
// window that is taken.
#pragma once

#include <stdint.h>

namespace board {

constexpr uint64_t kRegisterBarAddress = 0x10000000;  // 16 MiB, aligned to its size
constexpr uint64_t kRegisterBarBytes = 16u << 20;
constexpr uint64_t kApertureBarAddress = 0x20000000;
// The aperture may grow up to here (stolen memory of up to 1535 MiB).
constexpr uint64_t kApertureWindowEnd = 0x7FFF8000;

// One fixed mapping of the host process: `bytes` at `address`, readable and writable or with no
// access. Construction stops the program with a message when the range is taken or too large.
class FixedMapping {
 public:
  FixedMapping(uint64_t address, uint64_t bytes, bool accessible, const char* what);
  ~FixedMapping();
  FixedMapping(const FixedMapping&) = delete;
  FixedMapping& operator=(const FixedMapping&) = delete;

  uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(address_); }
  uint64_t Size() const { return bytes_; }

 private:
  uint64_t address_;
  uint64_t bytes_;
};

}  // namespace board
