// A verdict per display: lit (showing the picture) or dark with the reason the hardware gives
// (vhw::Engine::Verdict: no clock, PLL not locked, power well off, panel power off, link not
// trained, transcoder not running, plane off, signal refused, not driven). A display nothing
// drives is placed in the driver's story without taking the driver's word for what it shows:
// dropped at detection (no detected output on its port; the engine's side-channel history says
// what the display answered), detected but shown by no child with the Graphics Output Protocol,
// or on a controller the driver did not start.
//
// The mode set's claim is checked against it: an output the driver holds active in a display slot
// whose display is dark is a finding of the run.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/board/board_world.h"

namespace gopsim {

using Json = nlohmann::ordered_json;

// Reason codes beyond the engine's, for a display nothing drives.
inline constexpr const char kDroppedAtDetection[] = "dropped-at-detection";

// {"lit", "reason", "text", "reported_lit", "shown_by"} for the display on `port`, from the
// engine's verdict and the driver's lists as they stand (taken with the report's state).
Json DisplayVerdictJson(board::BoardWorld& world, uint32_t port);

// One line for a verdict: "lit: shows ..." or "dark (reason): text".
std::string VerdictLine(const Json& verdict);

}  // namespace gopsim
