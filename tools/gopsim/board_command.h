// `gopsim board`: what a board file describes, and the binary video table it hands out.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "sim/board/board.h"

namespace gopsim {

// The board of a file, or the built-in board when `file` is empty; a load error is written to
// `err` and gives none.
std::optional<board::Board> LoadBoard(const std::string& file, std::ostream& err);

// Prints the board's summary and, when `tableOut` is set, writes its video table there. Exit
// status 0, or 2 when the board cannot be loaded or the table not written.
int RunBoardCommand(const std::string& file, const std::string& tableOut, std::ostream& out,
                    std::ostream& err);

}  // namespace gopsim
