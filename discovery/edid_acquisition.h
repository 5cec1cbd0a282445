// EDID over the AUX channel or the DDC pins, and the EDID synthesized for a panel that offers
// none.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

constexpr UINT8 kEdidAddress = 0xA0;  // 8-bit form of 0x50
constexpr UINT32 kEdidBlockSize = 128;
constexpr UINT32 kEdidHeaderSize = 8;        // 00 FF FF FF FF FF FF 00
constexpr UINT32 kEdidFirstDescriptor = 54;  // the first of four 18-byte descriptors
constexpr UINT32 kEdidExtensionCount = 126;

// Reads and validates the output's EDID base block into a new 128-byte pool buffer. The caller
// passes pointers that hold no buffer yet (normally &output->Edid and &output->EdidSize).
EFI_STATUS ReadEdid(DisplayOutput* output, UINT8** edid, UINT32* size);
EFI_STATUS ValidateEdidHeader(const UINT8* bytes);
// True when the 128 bytes of a block sum to 0 modulo 256.
bool EdidChecksumValid(const UINT8* block);
EFI_STATUS I2cBusRead(UINT8 address, UINT8 ddcPin, UINT32 offset, UINT32 length, UINT8* buffer);
// Builds a version 1.3 EDID for a panel from its table timing and identity and hangs it on the
// output (a block the output held before is freed).
EFI_STATUS SynthesizePanelEdid(DisplayOutput* output, const UINT8* detailedTiming,
                               const UINT8* panelIdentity, UINT32 bitsPerPixel);
