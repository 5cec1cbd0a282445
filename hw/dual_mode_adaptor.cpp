// DisplayPort dual-mode adaptors (VESA DisplayPort Dual-Mode Standard): the adaptor reached
// over I2C on a port's AUX channel, switched to its converter mode for a DisplayPort sink behind
// it, and the identification an HDMI port reads over its DDC pins.
#include "hw/dual_mode_adaptor.h"

#include "firmware_services.h"
#include "hw/aux_channel.h"
#include "hw/i2c_controller.h"
#include "hw/registers/dual_mode_adaptor.h"

namespace {

constexpr UINT32 kAdaptorModePolls = 201;
constexpr UINTN kAdaptorModePollUs = 1000;

}  // namespace

EFI_STATUS AdaptorWriteMode(UINT8 channel, const UINT8* data) {
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  return AuxI2cWriteRegister(channel, kDualModeAdaptorAddress, kAdaptorModeRequest, *data);
}

bool ProbeAdaptor(DisplayOutput* output) {
  if (output->Kind != OutputKindPort) return false;
  const UINT8 channel = PortConfigOf(output)->AuxChannel;
  // A code with no AUX controller behind it reaches no adaptor.
  if (channel == 0 || AuxChannelRegister(channel) == 0) return false;
  UINT8 id = 0;
  if (EFI_ERROR(AuxI2cRead(channel, kDualModeAdaptorAddress, 1, kAdaptorIdRegister, &id))) {
    return false;
  }
  return (id & kAdaptorIdMask) == kAdaptorIdType2;
}

EFI_STATUS AdaptorToConverterMode(DisplayOutput* output) {
  const UINT8 channel = PortConfigOf(output)->AuxChannel;
  UINT8 mode = 0;
  if (EFI_ERROR(AuxI2cRead(channel, kDualModeAdaptorAddress, 1, kAdaptorCurrentMode, &mode))) {
    return EFI_DEVICE_ERROR;
  }
  if (mode & kAdaptorConverterMode) return EFI_SUCCESS;
  if (EFI_ERROR(AuxI2cRead(channel, kDualModeAdaptorAddress, 1, kAdaptorModeRequest, &mode))) {
    return EFI_DEVICE_ERROR;
  }
  mode |= kAdaptorConverterMode;
  if (EFI_ERROR(AdaptorWriteMode(channel, &mode))) return EFI_DEVICE_ERROR;

  mode = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 poll = 0; poll < kAdaptorModePolls; poll++) {
    Stall(kAdaptorModePollUs);
    status = AuxI2cRead(channel, kDualModeAdaptorAddress, 1, kAdaptorCurrentMode, &mode);
    if (mode & kAdaptorConverterMode) break;
  }
  return (mode & kAdaptorConverterMode) ? status : EFI_DEVICE_ERROR;
}

bool AdaptorIdentifiedOnDdc(UINT8 ddcPin) {
  UINT8 id[kAdaptorIdStringSize] = {};
  if (EFI_ERROR(I2cRead(kDualModeAdaptorAddress, ddcPin, kAdaptorIdString, sizeof(id), id))) {
    return false;
  }
  for (UINT32 i = 0; i < sizeof(id); i++) {
    if (id[i] != kAdaptorIdStringValue[i]) return false;
    if (id[i] == 0) break;
  }
  return true;
}
