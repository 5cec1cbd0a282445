/*
 * Loads the driver into a simulated default board, asks it for its name and version, and unloads
 * it again. A failed load gives a fixed message instead.
 */
#include "tools/gopsim/version.h"

#include "driver_globals.h"
#include "sim/board/board_world.h"
#include "sim/board/default_board.h"
#include "uefi/protocols.h"

namespace gopsim {
namespace {

std::string Utf8(const CHAR16* text) {
  std::string out;
  // Characters outside ASCII become '?', and null text gives an empty string.
  for (; text != nullptr && *text != 0; text++)
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

std::string VersionText() {
  // The driver is loaded as firmware loads it and asked as platform code asks it.
  board::BoardWorld world(board::DefaultBoard());
  if (EFI_ERROR(world.LoadDriver())) return "gopsim (the driver did not load)";
  std::string name = "(no name)";
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      world.Firmware().InterfaceOf(world.DriverImage(), EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  CHAR16* text = nullptr;
  char language[] = "en-US";
  if (names != nullptr &&
      !EFI_ERROR(names->GetDriverName(names, reinterpret_cast<CHAR8*>(language), &text))) {
    name = Utf8(text);
  }
  // Copied into a string of its own before UnloadDriver, so the result doesn't depend on the
  // loaded driver.
  const std::string version = Utf8(gDriverImage.DriverVersionString);
  world.UnloadDriver();
  return "gopsim running " + name + ", version " + version;
}

}  // namespace gopsim
