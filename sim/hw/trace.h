// The trace of everything the driver did to the hardware, with the virtual time: register,
// configuration, port, AUX and I2C accesses, stalls and violations. The host hands a sink in;
// the engine and the fake firmware write to it.
#pragma once

#include <stdint.h>

namespace vhw {

enum class TraceKind : uint8_t {
  MmioRead,
  MmioWrite,
  MmioWrite64,
  ConfigRead,
  ConfigWrite,
  PortRead,
  PortWrite,
  Aux,        // one AUX request and its reply, summarised in `text`
  I2c,        // one I2C transaction on the DDC pins, summarised in `text`
  Stall,      // `value` is the stall in microseconds
  Violation,  // `text` says what the hardware did not allow
  Note,       // host-side marker (phase boundaries, timeline events)
};

struct TraceRecord {
  uint64_t timeNs;
  TraceKind kind;
  uint8_t width;     // access width in bytes, where it applies
  uint64_t address;  // register offset, packed configuration address, port or AUX channel
  uint64_t value;
  const char* text;  // may be null; valid only during the call
};

class TraceSink {
 public:
  virtual void Record(const TraceRecord& record) = 0;

 protected:
  ~TraceSink() = default;
};

}  // namespace vhw
