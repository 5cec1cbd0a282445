// Board files: JSON in the format of docs/boards.md, read strictly (an unknown field, a wrong
// type or a value out of range is an error naming the field), so that a typo in a board never
// silently becomes a default.
#pragma once

#include <optional>
#include <string>

#include "sim/board/board.h"

namespace board {

struct LoadResult {
  std::optional<Board> board;
  std::string error;  // set when `board` is empty: "FILE: FIELD: what is wrong"
};

// Reads a board file. EDID names without a folder are looked up in the repository's EDID
// library (tests/data/edid); other EDID paths are relative to the board file's folder.
LoadResult LoadBoardFile(const std::string& path);

// Reads a board from JSON text; `origin` names it in messages and `folder` resolves relative
// EDID paths.
LoadResult ParseBoard(const std::string& text, const std::string& origin,
                      const std::string& folder);

// The folder of the repository's EDID library, and the bytes of one of its EDIDs by name (the
// file name without .bin); empty when there is no such file.
std::string EdidLibraryFolder();
std::vector<uint8_t> LibraryEdid(const std::string& name);

}  // namespace board
