// `gopsim table`: a binary platform video table as the driver reads it. The driver's own scan
// decides acceptance and which blocks it records, its candidate maker builds the outputs, and
// its bounded block readers give the combination entries.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace gopsim {

using Json = nlohmann::ordered_json;

// The decoded table; `file` names it in the result.
Json DecodeVideoTable(const std::string& file, const std::vector<uint8_t>& bytes);
void PrintVideoTable(const Json& table, std::ostream& out);

// Runs the command. Exit status (exit_status.h): 0 when the driver accepts the table, 1 when it
// refuses it, 2 when the file cannot be read.
int RunTableCommand(const std::string& file, bool json, std::ostream& out, std::ostream& err);

}  // namespace gopsim
