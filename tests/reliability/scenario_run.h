// One run of a board's scenario with at most one injected fault, and everything such a run must
// end with.
//
// The scenario of a board: load a console and the driver, connect the controller (the console
// binds to the Graphics Output Protocol and draws), draw through Blt, change the mode and back,
// play the board's timeline, then a hot-plug event (the last external display pulled out and
// plugged back, or the panel reported unusable and usable again), Stop and Unload. Before Stop
// a recovery step clears every fault and forces a rebuild (connecting the controller again when
// the driver no longer manages it) and a mode set; the state it leaves (children, mode, what each
// display shows, the console) must equal the fault-free run's.
//
// Checked for every run: every status a call returned is one the driver defines, the virtual
// clock stays inside the scenario's bound (a watchdog on the trace aborts the run otherwise),
// nothing is left of the driver after Unload (pool, protocols, open records, image), the firmware
// recorded no misuse and the engine no violation, except what the fault itself explains.
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/firmware/console_driver.h"
#include "sim/hw/engine.h"
#include "tests/support/harness.h"

namespace reliability {

// What is made to fail in a run.
struct Fault {
  enum class Type : uint8_t { None, Allocation, Engine };
  Type type = Type::None;
  vhw::FaultKind kind = vhw::FaultKind::Count;  // for Engine
  uint32_t n = 0;                               // the nth allocation or event, from load on
  std::string Describe() const;
};

// What the driver left at the end of the recovery step.
struct Snapshot {
  std::vector<std::vector<uint32_t>> children;  // the _ADR values of each child, sorted
  bool gop = false;
  uint32_t width = 0, height = 0;      // the mode of the Graphics Output Protocol
  std::vector<uint32_t> showing;       // ports whose display shows the frame buffer
  std::vector<uint32_t> wrongPicture;  // ports whose display shows something else
  bool consoleOnGop = false;           // the console is bound to the Graphics Output handle
  bool operator==(const Snapshot&) const = default;
  std::string Describe() const;
};

// Fault points of a scenario, counted in the fault-free run from load to unload.
struct FaultPoints {
  uint64_t allocations = 0;
  uint32_t events[vhw::kFaultKinds] = {};
  uint32_t Count(const Fault& like) const;
};

struct RunResult {
  std::vector<std::string> problems;  // empty for a sound run
  Snapshot recovered;
  FaultPoints points;
  bool faultFired = false;
  // The hot-plug rebuild did not bring the fault-free state back, Stop and Start did; what the
  // rebuild left is described.
  bool neededReconnect = false;
  std::string rebuildLeft;
  bool hardwareStuck = false;       // the fault left hardware that nothing can bring back
  std::set<std::string> explained;  // labels of the violations the run was allowed
  uint64_t virtualUs = 0;           // from load to unload
  std::string Report() const;
};

// Runs the scenario of `board`. `expected` is the fault-free run's recovered state (null for the
// fault-free run itself); `boundUs` the virtual time the run may take (0: no bound);
// `driverImage`, when given, is the driver image that runs instead of the linked-in driver.
RunResult RunScenario(const board::Board& board, const Fault& fault, const Snapshot* expected,
                      uint64_t boundUs,
                      std::shared_ptr<const image::DriverImageFile> driverImage = nullptr);

// The state the driver left on a world; `console` (may be null) is the console loaded there.
Snapshot TakeSnapshot(gop_test::BoardHarness& harness, fakefw::ConsoleDriver* console);
// What is left of the driver after Unload: pool not in `poolBefore`, protocols of its children,
// children, open records on the controller, its driver binding. Empty when nothing is.
std::vector<std::string> LeftAfterUnload(gop_test::BoardHarness& harness,
                                         const std::set<const void*>& poolBefore);
std::set<const void*> LivePool(fakefw::Firmware& firmware);

// Fault kinds of the engine by name, for messages and reports.
const char* FaultKindName(vhw::FaultKind kind);

}  // namespace reliability
