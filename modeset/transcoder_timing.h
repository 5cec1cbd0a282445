// Transcoder and pipe timing programming for gModeSet.CurrentPipe / CurrentTranscoder.
#pragma once

#include "display_output.h"
#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

void SelectTranscoderClock(DisplayOutput* output);
void DeselectTranscoderClock(DisplayOutput* output);
void ProgramLineTime();
void ProgramPipeSourceSize(UINT32 width, UINT32 height);
void ProgramPipeDepth(DisplayOutput* output, UINT32 bitsPerPixel);
void UnmaskVerticalBlank();
EFI_STATUS WaitVerticalBlank();
void ProgramTranscoderTimings(DisplayOutput* output, const ModeRequest* request,
                              const DisplayTiming* timing);
void ProgramFunctionDepth(UINT32 bitsPerPixel);
void ProgramStreamDepth(DisplayOutput* output, UINT32 bitsPerPixel);
void ProgramFunctionControl(DisplayOutput* output, const ModeRequest* request,
                            const DisplayTiming* timing, UINT32 laneCount);
void ProgramSyncPolarity(const DisplayTiming* timing);
void EnableTranscoder();
void DisableTranscoder();
void DisableFunction();
EFI_STATUS CheckLinkBandwidth(const DisplayTiming* timing, UINT32 laneCount, UINT32 linkClockKhz,
                              UINT32* bitsPerPixel);
void ProgramLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount, UINT32 bitsPerPixel,
                   bool spread);

struct LinkMNValues {
  UINT32 DataM;
  UINT32 DataN;
  UINT32 LinkM;
  UINT32 LinkN;
};
LinkMNValues ComputeLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount,
                           UINT32 bitsPerPixel, bool spread);
