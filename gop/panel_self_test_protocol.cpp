// Placeholder bodies until this file is written; every function fails or does nothing.
#include "gop/panel_self_test_protocol.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI EnablePanelSelfTest([[maybe_unused]] PanelSelfTestProtocol* This) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DisablePanelSelfTest([[maybe_unused]] PanelSelfTestProtocol* This) { return EFI_UNSUPPORTED; }
