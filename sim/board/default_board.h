// The built-in board: a laptop with a 1920 x 1080 eDP panel on port A (EDID over AUX), an HDMI
// monitor on port B and a DisplayPort monitor on port C, whose video table offers the panel
// cloned with the HDMI monitor as well as each display alone. boards/laptop.json describes the
// same board.
#pragma once

#include "sim/board/board.h"

namespace board {

Board DefaultBoard();

}  // namespace board
