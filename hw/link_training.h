// DisplayPort link training: clock recovery and equalisation with the sink's adjust requests.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

struct DriveLevels {
  UINT32 Swing;
  UINT32 PreEmphasis;
};

EFI_STATUS TrainLink(DisplayOutput* output, UINT8 channel, UINT8 linkRateCode, UINT8 laneFlags);
EFI_STATUS TrainClockRecovery(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                              UINT32 intervalCode, UINT16* lastAdjust);
EFI_STATUS TrainEqualization(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                             UINT32 intervalCode, UINT16 adjust, UINT32 pattern);
EFI_STATUS CheckPresetEqualization(DisplayOutput* output, UINT8 channel, UINT32 pattern);
UINT16 ReadAdjustRequest(UINT8 channel);
DriveLevels ComputeDriveLevels(UINT32 row, UINT16 adjust, UINT32 lanes);
void SetPortDrive(DisplayOutput* output, UINT32 bufferControlRegister, UINT32 swing,
                  UINT32 preEmphasis);
void WriteLaneSettings(UINT8 channel, UINT32 lanes, UINT32 swing, UINT32 preEmphasis, bool maxSwing,
                       bool maxPreEmphasis);
// The drive row of an output: BufferTableRow for eDP, 1 for every other connector.
UINT32 DriveRowOf(DisplayOutput* output);
