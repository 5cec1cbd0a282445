// The display engine's I2C controller, used to read from displays on their DDC pin pairs.
#pragma once

#include "uefi/uefi_base.h"

// Reads `count` bytes (0 to 511) from register `registerIndex` (0 to 255) of the slave at its
// 8-bit address on pin pair `pinPair` (bits 2:0). Values outside their command fields, or a
// missing buffer, give EFI_INVALID_PARAMETER without touching the controller; every other path
// ends with the controller released and no pin selected.
EFI_STATUS I2cRead(UINT8 slaveAddress, UINT8 pinPair, UINT32 registerIndex, UINT32 count,
                   UINT8* buffer);
EFI_STATUS I2cSelectPin(UINT8 pinPair);
EFI_STATUS I2cReset();
EFI_STATUS I2cWaitWhile(UINT32 statusMask);
EFI_STATUS I2cWaitReady();
