// Names of the engine's registers, from its own register map (register_map.h): what a person
// reading a trace should call the register at an offset of the register aperture, or a register
// of a configuration space. Nothing here comes from the driver: an offset the engine does not own
// has no name.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vhw {

// Writes the name of the register at `offset` of the register aperture ("PLL status", "port B
// buffer control", "transcoder 1 H total", "page table entry 12") into `text`; false (and "")
// when the engine owns no register there.
bool RegisterName(uint32_t offset, char* text, size_t size);

// The same for a configuration register of bus 0 (`device`, `function`, dword-aligned `offset`):
// "BAR 2", "graphics control", "sideband message", ...
bool ConfigRegisterName(uint8_t device, uint8_t function, uint16_t offset, char* text, size_t size);

}  // namespace vhw
