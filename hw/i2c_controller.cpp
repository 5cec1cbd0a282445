// The display engine's one I2C controller, shared by every DDC pin pair. A read transaction
// selects a pin pair, writes the slave's one-byte register index and reads the bytes back in
// the same transaction; every transaction ends with the controller released and no pin selected.
#include "hw/i2c_controller.h"

#include "driver_globals.h"
#include "hw/register_access.h"

namespace {

constexpr UINT32 kPinSelect = 0xC5100;
constexpr UINT32 kCommand = 0xC5104;
constexpr UINT32 kStatus = 0xC5108;
constexpr UINT32 kData = 0xC510C;

constexpr UINT32 kCommandReset = 1u << 31;
constexpr UINT32 kCommandRead = 0x4E000001;  // bits 30, 27, 26, 25 and the read bit
constexpr UINT32 kCountShift = 16;
constexpr UINT32 kIndexShift = 8;
constexpr UINT32 kMaxCount = 511;  // bits 24:16
constexpr UINT32 kMaxIndex = 255;  // bits 15:8

constexpr UINT32 kStatusInUse = 1u << 15;  // written 1 to release
constexpr UINT32 kStatusDataReady = 1u << 11;
constexpr UINT32 kStatusNoAck = 1u << 10;
constexpr UINT32 kStatusActive = 1u << 9;
constexpr UINT8 kPinMask = 0x7;

// The status register is read back to back; this many reads is the whole bound of a wait.
constexpr UINT32 kStatusReads = 150000;

void Release() {
  MmioWrite32(kPinSelect, 0);
  MmioWrite32(kStatus, kStatusInUse);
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
    if (EFI_ERROR(I2cWaitReady()) || (MmioRead32(kStatus) & kStatusNoAck) != 0) {
      I2cReset();
      return EFI_DEVICE_ERROR;
    }
    stored += StoreDataWord(MmioRead32(kData), buffer + stored, count - stored);
  }
  if (EFI_ERROR(I2cWaitWhile(kStatusActive))) {
    I2cReset();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS I2cWaitWhile(UINT32 statusMask) {
  for (UINT32 read = 0; read < kStatusReads; read++) {
    if ((MmioRead32(kStatus) & statusMask) == 0) return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS I2cWaitReady() {
  for (UINT32 read = 0; read < kStatusReads; read++) {
    if (MmioRead32(kStatus) & kStatusDataReady) return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS I2cReset() {
  MmioWrite32(kCommand, kCommandReset);
  MmioWrite32(kCommand, 0);
  return I2cWaitWhile(kStatusActive);
}

EFI_STATUS I2cSelectPin(UINT8 pinPair) {
  const EFI_STATUS status = I2cWaitWhile(kStatusInUse);
  if (EFI_ERROR(status)) return status;
  MmioWrite32(kPinSelect, pinPair);
  // A no-acknowledge left from an earlier transaction is cleared by a reset.
  if (MmioRead32(kStatus) & kStatusNoAck) return I2cReset();
  return EFI_SUCCESS;
}

EFI_STATUS I2cRead(UINT8 slaveAddress, UINT8 pinPair, UINT32 registerIndex, UINT32 count,
                   UINT8* buffer) {
  // An index or count outside its command field would change the slave address or the command.
  if (registerIndex > kMaxIndex || count > kMaxCount || (count > 0 && buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = I2cSelectPin(pinPair & kPinMask);
  if (!EFI_ERROR(status)) {
    MmioWrite32(kCommand, (count << kCountShift) | (registerIndex << kIndexShift) | slaveAddress |
                              kCommandRead);
    status = ReadDataPhase(count, buffer);
  }
  Release();
  return status;
}
