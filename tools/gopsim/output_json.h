// The driver's output records as gopsim shows them: kind, connector, port, slot, output code,
// the configuration record field by field and, for detected outputs, what detection found.
#pragma once

#include <nlohmann/json.hpp>

#include "display_output.h"
#include "display_timing.h"

namespace gopsim {

using Json = nlohmann::ordered_json;

// The fields of a configuration record. Without `detected`, only those the video table fills
// (detection and mode setting fill the others).
Json PanelConfigJson(const PanelConfig& config, bool detected);
Json PortConfigJson(const PortConfig& config, bool detected);
Json TimingJson(const DisplayTiming& timing);
// An output made from the table (a candidate): identity and configuration.
Json CandidateJson(DisplayOutput* output);
// A detected output: identity, what detection found (sink, EDID, depth, timing) and
// configuration.
Json DetectedOutputJson(DisplayOutput* output);
// The outputs of a driver list, in list order.
Json CandidateListJson(LIST_ENTRY* head);
Json DetectedListJson(LIST_ENTRY* head);

}  // namespace gopsim
