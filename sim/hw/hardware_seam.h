// The host side of the hardware seam: the driver's raw I/O calls (hw/raw_io.h) arrive here and
// go to whichever hardware model the host installed, normally the virtual display engine.
#pragma once

#include <stdint.h>

namespace vhw {

class HardwareSeam {
 public:
  virtual uint32_t MmioRead32(uint64_t address) = 0;
  virtual void MmioWrite32(uint64_t address, uint32_t value) = 0;
  virtual void MmioWrite64(uint64_t address, uint64_t value) = 0;
  // width is 1, 2 or 4 bytes.
  virtual uint32_t PortRead(uint16_t port, uint8_t width) = 0;
  virtual void PortWrite(uint16_t port, uint8_t width, uint32_t value) = 0;
  virtual bool InterruptsEnabled() const = 0;
  virtual void SetInterruptsEnabled(bool enabled) = 0;

 protected:
  ~HardwareSeam() = default;
};

// Installs the model that receives the driver's raw I/O (null uninstalls it).
void InstallHardwareSeam(HardwareSeam* seam);
HardwareSeam* InstalledHardwareSeam();

}  // namespace vhw
