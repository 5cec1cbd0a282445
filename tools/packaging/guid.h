// GUIDs in their registry form ("8-4-4-4-12" hexadecimal digits) and in the byte order firmware
// stores them: the first three groups little-endian, the last two as written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace packaging {

using Guid = std::array<uint8_t, 16>;

// False when the text is not a GUID in registry form (braces are not accepted).
bool ParseGuid(const std::string& text, Guid* guid);
// The registry form, upper-case.
std::string FormatGuid(const Guid& guid);

}  // namespace packaging
