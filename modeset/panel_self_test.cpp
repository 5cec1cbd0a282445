// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/panel_self_test.h"

#include "driver_globals.h"

EFI_STATUS PanelSelfTestOn([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
EFI_STATUS PanelSelfTestOff([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
