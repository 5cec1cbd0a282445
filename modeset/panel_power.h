// The eDP panel: power-up at detection, panel VDD, sink presence, the backlight PWM and the power
// and backlight order used by the eDP enable and disable.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

EFI_STATUS PanelSinkPresent(UINT32 port);
EFI_STATUS PanelVddOn(DisplayOutput* output);
void ProgramBacklightPwm(PanelConfig* config);
EFI_STATUS PowerUpPanel(DisplayOutput* output);

// Phases of the eDP enable and disable sequences. The waits on the panel power status are
// bounded; a status that does not settle makes the phase report EFI_TIMEOUT.
EFI_STATUS WaitPanelPowerIdle();                 // bits 29:27 of the status read 0 before power-on
EFI_STATUS PanelPowerOn(DisplayOutput* output);  // panel power on, VDD step, VDD force off
void BacklightOn(DisplayOutput* output, UINT32 pipe);
void BacklightOff(DisplayOutput* output);
EFI_STATUS PanelPowerOff();  // panel power off and wait for the off cycle

struct BacklightPwmValue {
  UINT32 Period;
  UINT32 Duty;
  bool Programmed;  // false when the PWM frequency is 0 and nothing is written
};
BacklightPwmValue ComputeBacklightPwm(UINT32 referenceClockMhz, UINT32 pwmHz, UINT32 level);
