// Configuration spaces behind the firmware's PCI I/O protocols: the engine's own functions
// (graphics controller 0:2.0, LPC bridge 0:31.0) through an adapter, and fixed functions for the
// rest of the machine (host bridge, USB and storage controllers, or a test's odd device).
#pragma once

#include <stdint.h>

#include <array>

#include "sim/firmware/firmware.h"
#include "sim/hw/engine.h"

namespace board {

// One of the engine's PCI functions on bus 0.
class EngineConfigSpace final : public fakefw::PciConfigModel {
 public:
  EngineConfigSpace(vhw::Engine& engine, uint8_t device, uint8_t function)
      : engine_(engine), device_(device), function_(function) {}
  uint32_t ConfigRead(uint32_t offset, uint8_t width) override;
  void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) override;

 private:
  vhw::Engine& engine_;
  uint8_t device_, function_;
};

// A function whose header holds an identity and a class code; the command register is writable,
// everything else reads as set and ignores writes.
class FixedPciFunction final : public fakefw::PciConfigModel {
 public:
  FixedPciFunction(uint16_t vendorId, uint16_t deviceId, uint32_t classCode, uint8_t revision);
  uint32_t ConfigRead(uint32_t offset, uint8_t width) override;
  void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) override;

 private:
  std::array<uint8_t, 256> bytes_{};
};

}  // namespace board
