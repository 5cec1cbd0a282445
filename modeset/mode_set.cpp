// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/mode_set.h"

#include "driver_globals.h"

EFI_STATUS ApplyMode([[maybe_unused]] OutputGroup* group, [[maybe_unused]] const ModeRequest* request) { return EFI_UNSUPPORTED; }
EFI_STATUS EnableOutput([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] bool fullSet, [[maybe_unused]] UINT32 slot) { return EFI_UNSUPPORTED; }
EFI_STATUS DisableOutput([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
void AssignOutputResources([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 slot) {}
bool OutputPresent([[maybe_unused]] const DisplayOutput* output) { return false; }
WatermarkResult ComputeWatermarks([[maybe_unused]] const ModeRequest* request, [[maybe_unused]] const DisplayTiming* timing, [[maybe_unused]] UINT32 memoryLatencyUs) { return {}; }
