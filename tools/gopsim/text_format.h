// Small helpers for the readable reports.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace gopsim {

using Json = nlohmann::ordered_json;

// A JSON scalar as plain text: strings without quotes, null as "-".
std::string Plain(const Json& value);
// The members of an object as "key value" pairs separated by ", ", wrapped at `width` columns;
// continuation lines start with `indent`. Nested objects are written as key(a b, c d).
std::string Fields(const Json& object, const std::string& indent, size_t width = 100);
// Microseconds of virtual time as "12.345 ms" or "1.234567 s".
std::string VirtualTime(uint64_t microseconds);
// A point in time as short as it goes: "3 s", "1.5 s", "250 ms".
std::string ShortTime(uint64_t microseconds);

}  // namespace gopsim
