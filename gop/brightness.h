// The brightness protocol front end.
#pragma once

#include "uefi/display_protocols.h"

// Serves the backlight level from the panel's configuration record; setting it also reprograms the
// PWM.
EFI_STATUS EFIAPI GetMaxLevel(DisplayBrightnessProtocol* This, UINT32* MaxLevel);
EFI_STATUS EFIAPI GetLevel(DisplayBrightnessProtocol* This, UINT32* Level);
// A level above the maximum is refused, not clamped; EFI_NOT_FOUND without a panel.
EFI_STATUS EFIAPI SetLevel(DisplayBrightnessProtocol* This, UINT32 Level);
