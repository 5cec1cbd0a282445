// DisplayPort dual-mode adaptor operations: on a port output's AUX channel (I2C over AUX) and
// over an HDMI port's DDC pins.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

// Writes the adaptor's mode request register over AUX; EFI_INVALID_PARAMETER without data.
EFI_STATUS AdaptorWriteMode(UINT8 channel, const UINT8* data);
// True when a dual-mode adaptor of the recognised kind answers on a port output's AUX channel.
bool ProbeAdaptor(DisplayOutput* output);
// Switches the adaptor on the output's AUX channel to converter mode and waits until it reports
// the mode; success at once when it is in converter mode already.
EFI_STATUS AdaptorToConverterMode(DisplayOutput* output);
// True when the adaptor's identification string answers on the DDC pin pair.
bool AdaptorIdentifiedOnDdc(UINT8 ddcPin);
