// Phases of the driver's Start as the boot-time benchmark sees them: the benchmark links the
// driver with wrappers around a few of its functions (the linker's --wrap, see bench.cmake), and
// each wrapper opens a phase on entry and closes it on return.
#pragma once

#include "display_output.h"

namespace bench {

// Receives the phases; none is recorded while no listener is set.
class PhaseListener {
 public:
  virtual void Open(const char* phase, const DisplayOutput* output) = 0;
  virtual void Close() = 0;

 protected:
  ~PhaseListener() = default;
};

void SetPhaseListener(PhaseListener* listener);

// Opens a phase for the lifetime of the scope.
class PhaseScope {
 public:
  PhaseScope(const char* phase, const DisplayOutput* output = nullptr);
  ~PhaseScope();
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;
};

}  // namespace bench
