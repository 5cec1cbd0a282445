// The panel self-test protocol front end: switches the eDP panel's self-test over the AUX
// channel.
#include "gop/panel_self_test_protocol.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "modeset/panel_self_test.h"

namespace {

// The child's eDP panel output, or null.
DisplayOutput* EdpPanelOf(PanelSelfTestProtocol* This) {
  GraphicsChild* child = GRAPHICS_CHILD_FROM(This, PanelSelfTest);
  if (child == nullptr) return nullptr;
  DisplayOutput* panel = GroupPanelOutput(child->OutputGroup);
  return panel != nullptr && panel->ConnectorType == kConnectorEdp ? panel : nullptr;
}

}  // namespace

// Both run at TPL_CALLBACK at least, so that the hot-plug notification cannot free the panel's
// records during the AUX transfers.
EFI_STATUS EFIAPI EnablePanelSelfTest(PanelSelfTestProtocol* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  DisplayOutput* panel = EdpPanelOf(This);
  EFI_STATUS status = panel != nullptr ? PanelSelfTestOn(panel) : EFI_UNSUPPORTED;
  RestoreTpl(previous);
  return status;
}

EFI_STATUS EFIAPI DisablePanelSelfTest(PanelSelfTestProtocol* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  if (DisplayOutput* panel = EdpPanelOf(This)) PanelSelfTestOff(panel);
  RestoreTpl(previous);
  return EFI_SUCCESS;
}
