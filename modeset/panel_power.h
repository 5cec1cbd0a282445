// The eDP panel: power-up at detection, panel VDD, sink presence, the backlight PWM and the power
// and backlight order used by the eDP enable and disable.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

// Backlight levels run from 0 to 255.
constexpr UINT32 kMaxBacklightLevel = 255;

EFI_STATUS PanelSinkPresent(UINT32 port);
EFI_STATUS PanelVddOn(DisplayOutput* output);
// Writes the panel's PWM period and duty to both backlight PWM registers; leaves them as they
// are when ComputeBacklightPwm has nothing to program.
void ProgramBacklightPwm(PanelConfig* config);
EFI_STATUS PowerUpPanel(DisplayOutput* output);

// Phases of the eDP enable and disable sequences. The waits on the panel power status are
// bounded by the sequencer's own programmed delays: twice the sum of its power-off delay
// (0xC720C bits 28:16, 100 us units) and power-cycle delay (0xC7210 bits 7:0, 100 ms units),
// plus 100 ms, at most 5 s, polled every millisecond. A status that does not
// settle in that time makes the phase report EFI_TIMEOUT.
EFI_STATUS WaitPanelPowerIdle();                 // bits 29:27 of the status read 0 before power-on
EFI_STATUS PanelPowerOn(DisplayOutput* output);  // panel power on, VDD step, VDD force off
void BacklightOn(DisplayOutput* output, UINT32 pipe);
void BacklightOff(DisplayOutput* output);
EFI_STATUS PanelPowerOff();  // 10 us settle, panel power off and wait for the off cycle

struct BacklightPwmValue {
  UINT32 Period;
  UINT32 Duty;
  bool Programmed;  // false when nothing is to be written: no frequency, or a period of 0
};
// Period = (reference clock / frequency) >> 7, held to the 16 bits of its field (0xFFFF for
// frequencies too low for it); duty = level x period / 255 with the level taken as at most 255.
BacklightPwmValue ComputeBacklightPwm(UINT32 referenceClockMhz, UINT32 pwmHz, UINT32 level);
