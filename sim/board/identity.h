// Graphics and chipset identities of a board, picked from the project's identity table
// (hw/supported_devices.h) so that boards follow that table when an integrator edits it.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "sim/board/board.h"

namespace board {

// The first graphics device ID of a GPU class (2, 3 or 4), or none for another class.
std::optional<uint16_t> GpuDeviceOfClass(uint32_t gpuClass);
// The first LPC bridge device ID of a chipset kind (1 to 6), or none for another kind.
std::optional<uint16_t> ChipsetDeviceOfKind(uint32_t chipsetKind);

// An identity with the table's vendor and the given device IDs; class and kind are looked up
// (0 when an ID is not in the table, which boards use to test refusals).
Identity IdentityOf(uint16_t gpuDeviceId, uint8_t gpuRevision, uint16_t chipsetDeviceId,
                    uint8_t chipsetRevision);

}  // namespace board
