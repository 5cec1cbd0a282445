// The driver's own functions run outside a board: a fake firmware that serves only pool memory
// and stalls to the driver's decoders and list builders, with the driver globals at their load
// state. The EDID and table commands use it, so that they answer with the driver's code paths.
#pragma once

#include <stdint.h>

#include "sim/firmware/firmware.h"
#include "sim/hw/clock.h"

namespace gopsim {

class DriverHost {
 public:
  // `stolenMegabytes` is the graphics memory the mode lists may use.
  explicit DriverHost(uint32_t stolenMegabytes);
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // Pool allocations the driver still holds (zero once every record was released).
  size_t LiveAllocations() const { return firmware_.LiveAllocations().size(); }

 private:
  vhw::VirtualClock clock_;
  fakefw::Firmware firmware_;
};

}  // namespace gopsim
