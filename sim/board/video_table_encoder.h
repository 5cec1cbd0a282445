// Turns a board's video table content into the bytes the platform hands out.
//
// Layout (offsets from the table start, little-endian): a signature whose four bytes sum to 272,
// a free-form identification at 4, the table size (u16) at 24, a 22-byte second header at 48,
// then blocks from 70, each an id byte, a u16 data size and the data. The encoder writes blocks
// 1 (features), 2 (child devices), 12 (panel presence), 27 (eDP panel parameters), 40 (panel
// selection), 42 (panel timings), 43 (backlight), 51 (boot mode, when set) and 253 (output
// combinations, when set) in this order, then the board's extra blocks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/board.h"

namespace board {

// Offsets the table's readers rely on, shared with the tests of the encoder.
namespace table_layout {
constexpr uint32_t kSizeField = 24;
constexpr uint32_t kSecondHeader = 48;
constexpr uint32_t kSecondHeaderSize = 22;
constexpr uint32_t kFirstBlock = 70;
constexpr uint32_t kBlockHeaderSize = 3;

constexpr uint32_t kChildEntriesOffset = 5;
constexpr uint32_t kChildEntrySize = 38;
constexpr uint32_t kChildEntryCount = 8;

constexpr uint32_t kCombinationEntrySize = 3;
constexpr uint32_t kCombinationCountOffset = 48;

constexpr uint32_t kPanelTimingEntrySize = 66;
constexpr uint32_t kPanelTimingDtd = 38;
constexpr uint32_t kPanelTimingPnpId = 56;
}  // namespace table_layout

// The table bytes. `panelEdid` (may be null) supplies the panel's timing descriptor (bytes 54 to
// 71) and identity (bytes 8 to 17) where the table content leaves them empty.
std::vector<uint8_t> EncodeVideoTable(const VideoTable& table,
                                      const std::vector<uint8_t>* panelEdid);

// The table a board hands out: its panel falls back on the EDID (or native timing) of the eDP
// panel display the board wires.
std::vector<uint8_t> EncodeBoardVideoTable(const Board& board);

// Writes the board's table to a file; false with a message when the file cannot be written.
bool WriteBoardVideoTable(const Board& board, const std::string& path, std::string* error);

// Finds a block in encoded table bytes (the last one with that id, as readers take it) and
// returns the offset of its header, or -1. Used by tests and by gopsim's table dump.
int64_t FindTableBlock(const std::vector<uint8_t>& table, uint8_t id);

}  // namespace board
