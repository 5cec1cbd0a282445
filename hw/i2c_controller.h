// The display engine's I2C controller, used to read from displays on their DDC pin pairs.
#pragma once

#include "uefi/uefi_base.h"

EFI_STATUS I2cRead(UINT8 slaveAddress, UINT8 pinPair, UINT32 registerIndex, UINT32 count,
                   UINT8* buffer);
EFI_STATUS I2cSelectPin(UINT8 pinPair);
EFI_STATUS I2cReset();
EFI_STATUS I2cWaitWhile(UINT32 statusMask);
EFI_STATUS I2cWaitReady();
