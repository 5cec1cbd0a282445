// `gopsim board make`: a board file from what a real machine gives: its platform video table (the
// bytes its firmware hands out) and the EDIDs of the displays on its ports. The table is read with
// the driver's own scan and candidate maker, which give the ports, their connectors and their
// wiring (DDC pins, AUX channels); each EDID, with the connectors its port offers, gives the
// display's kind. What neither says (the GPU and chipset, a DisplayPort sink's link capabilities)
// is guessed, and every guess is listed in the board's "guesses", naming the field. The board
// then runs as any other: `gopsim run BOARD.json` says what the driver will do on that machine.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gopsim {

struct BoardMakeOptions {
  std::string tableFile;
  std::vector<std::string> edids;  // "PORT=FILE"
  std::string outFile;
  std::string name;  // empty: the out file's name without .json
  int gpuClass = 0;  // 0: guessed
  int chipsetKind = 0;
};

// Exit status (exit_status.h): 0 when the board was written, 1 when the driver refuses the table,
// 2 when an input cannot be read or an argument is wrong.
int RunBoardMake(const BoardMakeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace gopsim
