// The panel self-test protocol front end.
#pragma once

#include "uefi/display_protocols.h"

EFI_STATUS EFIAPI EnablePanelSelfTest(PanelSelfTestProtocol* This);
EFI_STATUS EFIAPI DisablePanelSelfTest(PanelSelfTestProtocol* This);
