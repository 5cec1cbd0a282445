// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/transcoder_timing.h"

#include "driver_globals.h"

void SelectTranscoderClock([[maybe_unused]] DisplayOutput* output) {}
void DeselectTranscoderClock([[maybe_unused]] DisplayOutput* output) {}
void ProgramLineTime() {}
void ProgramPipeSourceSize([[maybe_unused]] UINT32 width, [[maybe_unused]] UINT32 height) {}
void ProgramPipeDepth([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 bitsPerPixel) {}
void UnmaskVerticalBlank() {}
EFI_STATUS WaitVerticalBlank() { return EFI_UNSUPPORTED; }
void ProgramTranscoderTimings([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] const DisplayTiming* timing) {}
void ProgramFunctionDepth([[maybe_unused]] UINT32 bitsPerPixel) {}
void ProgramStreamDepth([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT32 bitsPerPixel) {}
void ProgramFunctionControl([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] const DisplayTiming* timing, [[maybe_unused]] UINT32 laneCount) {}
void ProgramSyncPolarity([[maybe_unused]] const DisplayTiming* timing) {}
void EnableTranscoder() {}
void DisableTranscoder() {}
void DisableFunction() {}
EFI_STATUS CheckLinkBandwidth([[maybe_unused]] const DisplayTiming* timing, [[maybe_unused]] UINT32 laneCount, [[maybe_unused]] UINT32 linkClockKhz, [[maybe_unused]] UINT32* bitsPerPixel) { return EFI_UNSUPPORTED; }
void ProgramLinkMN([[maybe_unused]] UINT32 pixelClockKhz, [[maybe_unused]] UINT32 linkClockKhz, [[maybe_unused]] UINT32 laneCount, [[maybe_unused]] UINT32 bitsPerPixel, [[maybe_unused]] bool spread) {}
LinkMNValues ComputeLinkMN([[maybe_unused]] UINT32 pixelClockKhz, [[maybe_unused]] UINT32 linkClockKhz, [[maybe_unused]] UINT32 laneCount, [[maybe_unused]] UINT32 bitsPerPixel, [[maybe_unused]] bool spread) { return {}; }
