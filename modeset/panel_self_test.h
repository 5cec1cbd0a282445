// The eDP panel self-test switch over the AUX channel.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

EFI_STATUS PanelSelfTestOn(DisplayOutput* output);
EFI_STATUS PanelSelfTestOff(DisplayOutput* output);
