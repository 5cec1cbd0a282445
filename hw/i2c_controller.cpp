// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/i2c_controller.h"

#include "driver_globals.h"

EFI_STATUS I2cRead([[maybe_unused]] UINT8 slaveAddress, [[maybe_unused]] UINT8 pinPair, [[maybe_unused]] UINT32 registerIndex, [[maybe_unused]] UINT32 count, [[maybe_unused]] UINT8* buffer) { return EFI_UNSUPPORTED; }
EFI_STATUS I2cSelectPin([[maybe_unused]] UINT8 pinPair) { return EFI_UNSUPPORTED; }
EFI_STATUS I2cReset() { return EFI_UNSUPPORTED; }
EFI_STATUS I2cWaitWhile([[maybe_unused]] UINT32 statusMask) { return EFI_UNSUPPORTED; }
EFI_STATUS I2cWaitReady() { return EFI_UNSUPPORTED; }
