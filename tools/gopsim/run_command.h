// `gopsim run`: the driver booted on a board as firmware would boot it. The driver image and a
// console image are loaded, every handle is connected, the board's timeline plays (hot-plug
// events, mode and brightness changes, stop and unload), then the controller is disconnected
// and the driver unloaded. The report tells what the driver found and did, phase by phase, and
// what each display showed; the pictures, the trace and the report in both forms (report.txt,
// report.json) go to the output folder.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace gopsim {

using Json = nlohmann::ordered_json;

struct RunOptions {
  std::string boardFile;  // empty: the built-in board
  // A driver image (PE32+, its linker map beside it) to run instead of the driver built into
  // gopsim; empty: the built-in driver.
  std::string imageFile;
  std::string outDir;  // empty: no pictures, trace or report files
  bool json = false;
  bool quiet = false;     // no progress lines
  bool handOver = false;  // end with the hand-over to an operating system, not Stop and Unload
};

// What the report names as the driver when the built-in one ran.
constexpr char kBuiltInDriver[] = "built into gopsim (the host build of the sources)";

// Virtual time the run lets pass after the last timeline event, so that the hot-plug monitor
// (which looks once a second) has seen and rebuilt after the last change.
constexpr uint64_t kSettleUs = 2'500'000;

// Runs the board; the report goes to `out`, progress and errors to `err`. Returns the exit status
// (exit_status.h): 0 for a clean run, 1 for a finding (findings.h), 2 when the board or the driver
// image could not be loaded or the output folder not written.
int RunCommand(const RunOptions& options, std::ostream& out, std::ostream& err);

// The same without printing: the report in both forms (null and empty when the board did not
// load), and with an output folder, both written there.
int RunToFolder(const RunOptions& options, std::ostream& err, Json* report, std::string* text);

// The report of a run as one JSON document (what --json prints), and its readable form.
Json RunBoard(const RunOptions& options, std::ostream& err, int* exitCode);
void PrintRunReport(const Json& report, std::ostream& out);

}  // namespace gopsim
