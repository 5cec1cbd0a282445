// A board's expectations (`expect` per port, board::PortExpectation) checked against the report's
// state: each field that is set gives one line, met or not, with what was expected and what the
// hardware showed. An unmet one is a finding of the run (findings.h).
#pragma once

#include <nlohmann/json.hpp>

#include "sim/board/board.h"

namespace gopsim {

using Json = nlohmann::ordered_json;

// [{"port", "what", "expected", "actual", "met"}, ...] in port order; `state` is the report's
// "state" member (its displays with their verdicts and its links).
Json CheckExpectations(const board::Board& board, const Json& state);

}  // namespace gopsim
