// The display engine's one I2C controller, shared by every DDC pin pair. A read transaction
// selects a pin pair, writes the slave's one-byte register index and reads the bytes back in
// the same transaction; every transaction ends with the controller released and no pin selected.
#include "hw/i2c_controller.h"

#include "hw/register_access.h"
#include "hw/registers/i2c.h"

namespace {

// The status register is read back to back; this many reads is the whole bound of a wait.
constexpr UINT32 kStatusReads = 150000;

void Release() {
  MmioWrite32(kI2cPinSelect, 0);
  MmioWrite32(kI2cStatus, kI2cStatusInUse);
}

// Stores up to four bytes of one data register read, bits 7:0 first.
UINT32 StoreDataWord(UINT32 word, UINT8* buffer, UINT32 wanted) {
  const UINT32 count = wanted < 4 ? wanted : 4;
  for (UINT32 i = 0; i < count; i++) buffer[i] = static_cast<UINT8>(word >> (8 * i));
  return count;
}

// A transaction that ends in a time-out is still running on the controller, which would ignore
// the next command: it is reset before the controller is released, as after a no-acknowledge.
// The reset's own result changes nothing here.
EFI_STATUS ReadDataPhase(UINT32 count, UINT8* buffer) {
  for (UINT32 stored = 0; stored < count;) {
    if (EFI_ERROR(I2cWaitReady()) || (MmioRead32(kI2cStatus) & kI2cStatusNoAck) != 0) {
      I2cReset();
      return EFI_DEVICE_ERROR;
    }
    stored += StoreDataWord(MmioRead32(kI2cData), buffer + stored, count - stored);
  }
  if (EFI_ERROR(I2cWaitWhile(kI2cStatusActive))) {
    I2cReset();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS I2cWaitWhile(UINT32 statusMask) {
  for (UINT32 read = 0; read < kStatusReads; read++) {
    if ((MmioRead32(kI2cStatus) & statusMask) == 0) return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS I2cWaitReady() {
  for (UINT32 read = 0; read < kStatusReads; read++) {
    if (MmioRead32(kI2cStatus) & kI2cStatusDataReady) return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS I2cReset() {
  MmioWrite32(kI2cCommand, kI2cCommandReset);
  MmioWrite32(kI2cCommand, 0);
  return I2cWaitWhile(kI2cStatusActive);
}

EFI_STATUS I2cSelectPin(UINT8 pinPair) {
  const EFI_STATUS status = I2cWaitWhile(kI2cStatusInUse);
  if (EFI_ERROR(status)) return status;
  MmioWrite32(kI2cPinSelect, pinPair);
  // A no-acknowledge left from an earlier transaction is cleared by a reset.
  if (MmioRead32(kI2cStatus) & kI2cStatusNoAck) return I2cReset();
  return EFI_SUCCESS;
}

EFI_STATUS I2cRead(UINT8 slaveAddress, UINT8 pinPair, UINT32 registerIndex, UINT32 count,
                   UINT8* buffer) {
  // An index or count outside its command field would change the slave address or the command.
  if (registerIndex > kI2cMaxIndex || count > kI2cMaxCount || (count > 0 && buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = I2cSelectPin(pinPair & kI2cPinMask);
  if (!EFI_ERROR(status)) {
    MmioWrite32(kI2cCommand, (count << kI2cCountShift) | (registerIndex << kI2cIndexShift) |
                                 slaveAddress | kI2cCommandRead);
    status = ReadDataPhase(count, buffer);
  }
  Release();
  return status;
}
