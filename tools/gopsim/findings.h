// What makes a run fail, gathered from its report in one place: violations the engine recorded,
// firmware misuse, pool memory left after unload, a display the mode set holds active that is
// dark, and an expectation of the board that is not met. Each finding is one line that names what
// it is about; the report's result line names them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace gopsim {

using Json = nlohmann::ordered_json;

// [{"kind": ..., "text": ...}, ...] for the report (its "violations", "violations_dropped",
// "misuses", "pool_left", "state".displays[].verdict and "expectations" members).
Json RunFindings(const Json& report);

// "clean" or "FINDINGS: <what>; <what>", as the result line of the readable report says it.
std::string ResultSummary(const Json& report);

}  // namespace gopsim
