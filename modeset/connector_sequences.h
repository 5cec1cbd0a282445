// The eDP, DisplayPort and HDMI/DVI enable and disable sequences, the detection-time link probe,
// buffer boost levels and the AVI InfoFrame.
#pragma once

#include "display_output.h"
#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

EFI_STATUS EnableEdpOutput(DisplayOutput* output, const DisplayUnits& units,
                           const ModeRequest* request, DisplayTiming* timing);
EFI_STATUS EnableDpOutput(DisplayOutput* output, const DisplayUnits& units,
                          const ModeRequest* request, DisplayTiming* timing);
EFI_STATUS EnableHdmiOutput(DisplayOutput* output, const DisplayUnits& units,
                            const ModeRequest* request, DisplayTiming* timing);
void DisableEdpOutput(DisplayOutput* output, const DisplayUnits& units);
void DisableDpOutput(DisplayOutput* output, const DisplayUnits& units);
void DisableHdmiOutput(DisplayOutput* output, const DisplayUnits& units);
EFI_STATUS ProbeDpLink(DisplayOutput* output);
void SetBufferBoostLevel(UINT32 level, UINT32 port);
void SendAviInfoFrame(const DisplayUnits& units);
