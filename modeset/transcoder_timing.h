// Transcoder and pipe timing programming, each step for the pipe and transcoder of the units it
// is given.
#pragma once

#include "display_output.h"
#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

void SelectTranscoderClock(const DisplayUnits& units, DisplayOutput* output);
void DeselectTranscoderClock(const DisplayUnits& units, DisplayOutput* output);
void ProgramLineTime(const DisplayUnits& units);
void ProgramPipeSourceSize(const DisplayUnits& units, UINT32 width, UINT32 height);
void ProgramPipeDepth(const DisplayUnits& units, DisplayOutput* output, UINT32 bitsPerPixel);
void UnmaskVerticalBlank(const DisplayUnits& units);
// The blank may fail to come, and the returned status is the only report of that, so check it
// before a step that relies on the blank.
EFI_STATUS WaitVerticalBlank(const DisplayUnits& units);
void ProgramTranscoderTimings(const DisplayUnits& units, DisplayOutput* output,
                              const ModeRequest* request, const DisplayTiming* timing);
void ProgramFunctionDepth(const DisplayUnits& units, UINT32 bitsPerPixel);
void ProgramStreamDepth(const DisplayUnits& units, DisplayOutput* output, UINT32 bitsPerPixel);
void ProgramFunctionControl(const DisplayUnits& units, DisplayOutput* output,
                            const ModeRequest* request, const DisplayTiming* timing,
                            UINT32 laneCount);
void ProgramSyncPolarity(const DisplayUnits& units, const DisplayTiming* timing);
void EnableTranscoder(const DisplayUnits& units);
void DisableTranscoder(const DisplayUnits& units);
void DisableFunction(const DisplayUnits& units);
// The depth is passed by pointer to non-const, so it can come back changed: use the value after
// the call, not a copy taken before it, when programming the depth and M/N values.
EFI_STATUS CheckLinkBandwidth(const DisplayTiming* timing, UINT32 laneCount, UINT32 linkClockKhz,
                              UINT32* bitsPerPixel);
void ProgramLinkMN(const DisplayUnits& units, UINT32 pixelClockKhz, UINT32 linkClockKhz,
                   UINT32 laneCount, UINT32 bitsPerPixel, bool spread);

// In DisplayPort, data M/N is pixel clock times bits per pixel over link symbol clock times lanes
// times 8, and link M/N is pixel clock over link symbol clock. At 148500 kHz, 24 bits, 270000 kHz
// and 4 lanes the ratios are 0.4125 and 0.55.
struct LinkMNValues {
  UINT32 DataM;
  UINT32 DataN;
  UINT32 LinkM;
  UINT32 LinkN;
};
LinkMNValues ComputeLinkMN(UINT32 pixelClockKhz, UINT32 linkClockKhz, UINT32 laneCount,
                           UINT32 bitsPerPixel, bool spread);
