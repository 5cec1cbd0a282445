// gopsim's exit status, one definition for every subcommand:
//
//   0  clean: the run, comparison or decoding found nothing wrong;
//   1  a finding: a violation the engine recorded, firmware misuse, pool memory left after
//      unload, an unmet expectation of the board, a dark display the mode set holds active, a
//      video table or EDID the driver refuses, two run folders that differ;
//   2  input that cannot be read or parsed (a board, table, EDID file or run folder), an output
//      folder that cannot be written, and usage errors (an unknown subcommand or option, a
//      missing argument).
//
// Where several apply (`gopsim run` on several boards, `gopsim edid` on several files), the
// highest wins.
#pragma once

#include <algorithm>

namespace gopsim {

enum ExitStatus : int {
  kExitClean = 0,
  kExitFinding = 1,
  kExitInput = 2,
};

inline int WorseExit(int a, int b) { return std::max(a, b); }

}  // namespace gopsim
