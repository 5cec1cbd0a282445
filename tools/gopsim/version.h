// `gopsim --version`: gopsim and the driver it runs, by the name and version the driver gives
// platform code (its Component Name 2 driver name and its version string).
#pragma once

#include <string>

namespace gopsim {

// "gopsim running Quelt(R) GOP Driver [9.0.1033], version 9.0.1033".
std::string VersionText();

}  // namespace gopsim
