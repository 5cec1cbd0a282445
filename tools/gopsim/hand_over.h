// The hand-over to an operating system as gopsim reports it: the OS loader (sim/board/os_loader.h)
// took the Graphics Output mode and called ExitBootServices, its console drew into the frame
// buffer, and time went on with boot services gone. The report says what the firmware ran at the
// hand-over (the exit notifications, whose they are, the timers stopped), whether every display
// lit before it still shows the picture the OS drew, whether any driver code ran afterwards (calls
// the firmware made into images, hardware accesses the engine saw), and what stayed powered.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/board/board_world.h"
#include "tools/gopsim/trace_recorder.h"

namespace gopsim {

using Json = nlohmann::ordered_json;

// Virtual time that passes after the hand-over before the displays are looked at.
constexpr uint64_t kAfterHandOverUs = 1'000'000;

// `after` is the hardware traffic since the hand-over; `displays` the report state's displays,
// taken just before it.
Json HandOverReport(board::BoardWorld& world, const ActivityCounts& after, const Json& displays);

void PrintHandOver(const Json& handOver, std::ostream& out);

}  // namespace gopsim
