// A graphics console for the host world, loaded as a driver image of its own. Like the consoles
// of UEFI firmware it binds, through its driver binding, to any handle that carries
// EFI_GRAPHICS_OUTPUT_PROTOCOL, opening it BY_DRIVER; so when the display driver takes the
// protocol away (a hot-plug rebuild, Stop) the firmware stops the console first, and when the
// protocol reappears on another handle a ConnectController binds the console to it again.
//
// On Start it draws the test card of test_card.h in the current mode, through Blt only, with
// the display's name as its driver's Component Name 2 gives it. What it drew is recorded.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/firmware/test_card.h"

namespace fakefw {

// One test card the console drew.
struct ConsoleCard {
  EFI_HANDLE handle;  // the handle whose Graphics Output Protocol it drew through
  uint32_t width;     // the mode's resolution
  uint32_t height;
  std::string displayName;  // "" when no driver names the handle
  uint64_t bltCalls;
  uint64_t bltFailures;  // each is also a firmware misuse
};

// Version of the console's driver binding.
constexpr uint32_t kConsoleDriverVersion = 0x10;

class ConsoleDriver {
 public:
  explicit ConsoleDriver(Firmware& firmware);
  ~ConsoleDriver();
  ConsoleDriver(const ConsoleDriver&) = delete;
  ConsoleDriver& operator=(const ConsoleDriver&) = delete;

  // Loads the console as the image "console". A console still loaded when this object goes
  // away is unloaded first, so the object must go before the firmware does.
  EFI_STATUS Load();
  EFI_STATUS Unload();
  EFI_HANDLE Image() const;

  std::vector<EFI_HANDLE> BoundHandles() const;
  bool IsBound(EFI_HANDLE handle) const;
  uint64_t StartCount() const;
  uint64_t StopCount() const;
  const std::vector<ConsoleCard>& Cards() const;  // every card drawn, oldest first
  const ConsoleCard* LastCard() const;            // null before the first

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fakefw
