// The eDP, DisplayPort and HDMI/DVI enable and disable sequences, the detection-time link probe,
// buffer boost levels and the AVI InfoFrame.
#pragma once

#include "display_output.h"
#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

struct PortRegisters {
  UINT32 Port;
  UINT32 BufferControl;
  UINT32 LinkControl;
  UINT32 Clock;
};
// The port's registers, or null for a port value outside the table.
const PortRegisters* FindPortRegisters(UINT32 port);

EFI_STATUS EnableEdpOutput(DisplayOutput* output, const ModeRequest* request,
                           DisplayTiming* timing);
EFI_STATUS EnableDpOutput(DisplayOutput* output, const ModeRequest* request, DisplayTiming* timing);
EFI_STATUS EnableHdmiOutput(DisplayOutput* output, const ModeRequest* request,
                            DisplayTiming* timing);
void DisableEdpOutput(DisplayOutput* output);
void DisableDpOutput(DisplayOutput* output);
void DisableHdmiOutput(DisplayOutput* output);
EFI_STATUS ProbeDpLink(DisplayOutput* output);
void SetBufferBoostLevel(UINT32 level, UINT32 port);
void SendAviInfoFrame();
// Link clock in kHz of a DPCD link-rate code (6, 10, 20); 0 for any other code.
UINT32 LinkClockForCode(UINT32 code);
