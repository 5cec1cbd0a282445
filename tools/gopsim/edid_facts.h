// What the driver makes of one EDID: its header and checksum verdicts, the detailed timings of
// the base block, the colour depth on each connector, the HDMI test, and for HDMI and DVI the
// timing it would drive and the modes a child with this one display would offer. Every answer
// comes from the driver's own functions run on an in-memory output record.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gopsim {

using Json = nlohmann::ordered_json;

// Graphics memory the mode lists may use (that of the built-in board).
constexpr uint32_t kEdidStolenMegabytes = 64;
// The integrated panel's colour depth from the video table, used when its EDID gives none.
constexpr uint32_t kEdidPanelTableDepth = 24;

// The facts of one EDID file; `file` is the name reported. A file shorter than a base block
// gives only `file`, `size` and `error`.
Json EdidFacts(const std::string& file, const std::vector<uint8_t>& bytes);

// Runs the command: one JSON line per file on `out`; false when a file could not be read.
bool RunEdidCommand(const std::vector<std::string>& files, std::ostream& out);

}  // namespace gopsim
