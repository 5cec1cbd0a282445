// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/plane_scaler.h"

#include "driver_globals.h"

void RearmPlane() {}
void SetFrameBufferLayout([[maybe_unused]] const ModeRequest* request) {}
void ProgramPlaneSize([[maybe_unused]] UINT32 width, [[maybe_unused]] UINT32 height) {}
void EnablePlane() {}
void DisablePlane() {}
void ScalerOn([[maybe_unused]] const DisplayTiming* timing) {}
void ScalerOff() {}
void ScalerResetWindowPosition() {}
