// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/edid_acquisition.h"

#include "driver_globals.h"

EFI_STATUS ReadEdid([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT8** edid, [[maybe_unused]] UINT32* size) { return EFI_UNSUPPORTED; }
EFI_STATUS ValidateEdidHeader([[maybe_unused]] const UINT8* bytes) { return EFI_UNSUPPORTED; }
EFI_STATUS AuxI2cRead([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT8 address, [[maybe_unused]] UINT32 length, [[maybe_unused]] UINT8 offset, [[maybe_unused]] UINT8* buffer) { return EFI_UNSUPPORTED; }
EFI_STATUS AdaptorWriteMode([[maybe_unused]] UINT8 channel, [[maybe_unused]] const UINT8* data) { return EFI_UNSUPPORTED; }
bool ProbeAdaptor([[maybe_unused]] DisplayOutput* output) { return false; }
EFI_STATUS AdaptorToConverterMode([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
EFI_STATUS I2cBusRead([[maybe_unused]] UINT8 address, [[maybe_unused]] UINT8 ddcPin, [[maybe_unused]] UINT32 offset, [[maybe_unused]] UINT32 length, [[maybe_unused]] UINT8* buffer) { return EFI_UNSUPPORTED; }
EFI_STATUS SynthesizePanelEdid([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const UINT8* detailedTiming, [[maybe_unused]] const UINT8* panelIdentity, [[maybe_unused]] UINT32 bitsPerPixel) { return EFI_UNSUPPORTED; }
