// Names gopsim prints for the driver's and the board's values.
#pragma once

#include <stdint.h>

#include <string>

namespace gopsim {

// "eDP", "HDMI", "DisplayPort", "DVI" or "none" for a connector type of an output.
std::string ConnectorName(uint32_t connectorType);
// "panel" or "port" for an output kind; the number for others.
std::string OutputKindName(uint64_t kind);
// "A" to "E" for ports 0 to 4, the number otherwise.
std::string PortName(uint32_t port);
// "0x08" style.
std::string Hex(uint64_t value, int digits = 2);
// Roles of the video table blocks the driver reads; empty for others.
std::string BlockRole(uint8_t id);
// A display's name without the " on port X" its board gives it (gopsim names the port itself).
std::string DisplayLabel(const std::string& name, uint32_t port);
// A file-name friendly form of a display's name ("hdmi monitor" gives "hdmi-monitor").
std::string Slug(const std::string& name);

}  // namespace gopsim
