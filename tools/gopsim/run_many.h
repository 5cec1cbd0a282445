// `gopsim run BOARD...` with more than one board: each board runs in turn (one board world alive
// at a time), a progress line per board goes to stderr, and the run ends with a table of one line
// per board: its result, the displays lit, the virtual time and the violations. With `--out DIR`
// each board's whole run goes to DIR/<board name>/; with `--json` the output is one document
// holding each board's line and its full report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/gopsim/run_command.h"

namespace gopsim {

// The exit status is the worst of the boards' (exit_status.h).
int RunBoards(const std::vector<std::string>& boards, const RunOptions& options, std::ostream& out,
              std::ostream& err);

}  // namespace gopsim
