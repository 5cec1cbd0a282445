// The few facts of a PE32+ image that packaging needs: that it is one, its machine and its EFI
// subsystem. Every field is read through bounds checks, so a short or damaged file is refused.
#pragma once

#include <cstdint>
#include <string>

#include "tools/packaging/bytes.h"

namespace packaging {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

struct PeFacts {
  uint16_t Machine;
  uint16_t Subsystem;
};

// False with `error` set unless the bytes are a PE32+ image with an EFI subsystem (10, 11, 12).
bool ReadPeFacts(const Bytes& image, PeFacts* facts, std::string* error);

}  // namespace packaging
