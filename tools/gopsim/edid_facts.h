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

// The readable form of one file's facts.
void PrintEdidFacts(const Json& facts, std::ostream& out);

// Runs the command: the readable facts of each file, or with `json` one JSON line per file, on
// `out`. Exit status (exit_status.h): 0 when the driver takes every EDID (a valid header and
// checksum), 1 when it refuses one, 2 when a file cannot be read.
int RunEdidCommand(const std::vector<std::string>& files, bool json, std::ostream& out,
                   std::ostream& err);

}  // namespace gopsim
