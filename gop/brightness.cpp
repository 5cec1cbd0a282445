// The brightness protocol front end: the backlight level of the child's integrated panel, 0 to
// 255, handed to the backlight PWM programming.
#include "gop/brightness.h"

#include "driver_globals.h"
#include "firmware_services.h"
#include "modeset/panel_power.h"

namespace {

// The child's panel output with its configuration record, or null.
PanelConfig* PanelOf(DisplayBrightnessProtocol* This) {
  GraphicsChild* child = GRAPHICS_CHILD_FROM(This, Brightness);
  if (child == nullptr) return nullptr;
  DisplayOutput* panel = GroupPanelOutput(child->OutputGroup);
  return panel != nullptr ? PanelConfigOf(panel) : nullptr;
}

}  // namespace

EFI_STATUS EFIAPI GetMaxLevel(DisplayBrightnessProtocol* This, UINT32* MaxLevel) {
  if (This == nullptr || MaxLevel == nullptr) return EFI_INVALID_PARAMETER;
  *MaxLevel = kMaxBacklightLevel;
  return EFI_SUCCESS;
}

// The level functions run at TPL_CALLBACK at least, so that the hot-plug notification cannot
// free the panel's records while they are read or programmed.
EFI_STATUS EFIAPI GetLevel(DisplayBrightnessProtocol* This, UINT32* Level) {
  if (This == nullptr || Level == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  if (PanelConfig* panel = PanelOf(This)) *Level = panel->BacklightLevel;
  RestoreTpl(previous);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetLevel(DisplayBrightnessProtocol* This, UINT32 Level) {
  if (This == nullptr || Level > kMaxBacklightLevel) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  EFI_STATUS status = EFI_NOT_FOUND;
  if (PanelConfig* panel = PanelOf(This)) {
    panel->BacklightLevel = Level;
    ProgramBacklightPwm(panel);
    status = EFI_SUCCESS;
  }
  RestoreTpl(previous);
  return status;
}
