#include "sim/board/earlier_stage.h"

#include "sim/board/board_world.h"

namespace board {

void LightAsEarlierStage(BoardWorld&, const EarlierStage&) {}

}  // namespace board
