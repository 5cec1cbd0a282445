// The state of a running board as gopsim reports it: the driver's platform facts, video table
// blocks, candidate and detected outputs, graphics children and console, and the engine's links,
// PLLs, clocks and what each display shows. Taken once the timeline has played (and before any
// Stop it holds), from the driver's records, the firmware's handle database and the engine's
// host view.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/board/board_world.h"
#include "sim/firmware/console_driver.h"
#include "tools/gopsim/trace_recorder.h"

namespace gopsim {

using Json = nlohmann::ordered_json;

struct SnapshotContext {
  board::BoardWorld& world;
  const fakefw::ConsoleDriver& console;
  const TraceRecorder& trace;
  std::string pictureDir;  // where the display pictures go; empty: none are written
};

Json Snapshot(SnapshotContext& context);

// A child's name as platform code asks for it: through the driver's Component Name 2 ("" when
// the driver gives none).
std::string ChildName(board::BoardWorld& world, EFI_HANDLE child);

}  // namespace gopsim
