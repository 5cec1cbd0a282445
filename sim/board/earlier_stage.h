// A display left lit by an earlier boot stage: before the driver loads, the board programs the
// engine as that stage's own display code would have (engine powered, clocks running, the port's
// PLL, link and transcoder carrying the display's first detailed timing, the primary plane
// scanning a frame buffer of the stage's size out of stolen memory, the panel powered with its
// backlight on) and records the lit output in the display scratch register. The registers are
// written through the engine's boot path, so none of it counts as the driver's doing.
#pragma once

#include "sim/board/board.h"

namespace board {

class BoardWorld;

void LightAsEarlierStage(BoardWorld& world, const EarlierStage& stage);

}  // namespace board
