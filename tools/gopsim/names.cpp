/*
 * Turns codes and display names into the words that reports and file names use, without keeping
 * any state. What an unlisted code gives differs between the functions: a fixed word, the plain
 * number or an empty string.
 */
#include "tools/gopsim/names.h"

#include <cctype>
#include <cstdio>

#include "display_output.h"

namespace gopsim {

std::string ConnectorName(uint32_t connectorType) {
  switch (connectorType) {
    case kConnectorEdp:
      return "eDP";
    case kConnectorHdmi:
      return "HDMI";
    case kConnectorDisplayPort:
      return "DisplayPort";
    case kConnectorDvi:
      return "DVI";
    default:
      return "none";
  }
}

std::string OutputKindName(uint64_t kind) {
  if (kind == OutputKindPanel) return "panel";
  if (kind == OutputKindPort) return "port";
  return std::to_string(kind);
}

std::string PortName(uint32_t port) {
  // Ports 0 to 4 become A to E, and port 5 becomes "5".
  return port < 5 ? std::string(1, static_cast<char>('A' + port)) : std::to_string(port);
}

std::string Hex(uint64_t value, int digits) {
  char text[24];
  // digits is a minimum width: Hex(0x1A, 4) gives "0x001A", and a longer value is not cut.
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string BlockRole(uint8_t id) {
  switch (id) {
    case 1:
      return "feature flags";
    case 2:
      return "child devices";
    case 12:
      return "panel presence";
    case 27:
      return "eDP panel parameters";
    case 40:
      return "panel selection";
    case 42:
      return "panel timings";
    case 43:
      return "backlight";
    case 51:
      return "boot mode";
    case 253:
      return "output combinations";
    default:
      return "";
  }
}

std::string DisplayLabel(const std::string& name, uint32_t port) {
  const std::string suffix = " on port " + PortName(port);
  // With port 1, "HDMI on port B" becomes "HDMI". A name that consists of the suffix alone is
  // kept, so the label does not become empty.
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

std::string Slug(const std::string& name) {
  std::string slug;
  for (char c : name) {
    // The cast matters, because isalnum is undefined for negative char values. Each run of other
    // characters becomes one hyphen, with none at either end: "Port B (HDMI)" gives "port-b-hdmi".
    if (std::isalnum(static_cast<unsigned char>(c))) {
      slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "display" : slug;
}

}  // namespace gopsim
