// Mode-set orchestration: display slots, resources, core clock, watermarks, the display scratch
// register and the plane-only path.
#pragma once

#include "display_output.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

// Without a request every output of the slots is turned off.
EFI_STATUS ApplyMode(OutputGroup* group, const ModeRequest* request);
EFI_STATUS EnableOutput(DisplayOutput* output, const ModeRequest* request, bool fullSet,
                        UINT32 slot);
EFI_STATUS DisableOutput(DisplayOutput* output);
void AssignOutputResources(DisplayOutput* output, UINT32 slot);
// Marks the output's resources as none, its PLL as released.
void ReleaseOutputResources(DisplayOutput* output);
// True when the output counts as present for a slot: it has an EDID or is the integrated panel.
bool OutputPresent(const DisplayOutput* output);

// Forgets the line times and watermarks computed from an earlier memory latency; Start calls it
// once the platform is identified and the latency read afresh.
void ForgetWatermarks();

struct WatermarkResult {
  UINT32 LineTime;  // 1/8 us units
  PlaneWatermarkValue Watermark;
};
WatermarkResult ComputeWatermarks(const ModeRequest* request, const DisplayTiming* timing,
                                  UINT32 memoryLatencyUs);
