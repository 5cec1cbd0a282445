// The primary plane, the frame buffer layout on it, and the pipe scaler, each step for the plane
// or pipe of the units it is given.
#pragma once

#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

void RearmPlane(const DisplayUnits& units);
void SetFrameBufferLayout(const DisplayUnits& units, const ModeRequest* request);
void ProgramPlaneSize(const DisplayUnits& units, UINT32 width, UINT32 height);
void EnablePlane(const DisplayUnits& units);
void DisablePlane(const DisplayUnits& units);
void ScalerOn(const DisplayUnits& units, const DisplayTiming* timing);
void ScalerOff(const DisplayUnits& units);
// Writes 0 to the pipe scaler's window-position register.
void ScalerResetWindowPosition(const DisplayUnits& units);
