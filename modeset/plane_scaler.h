// The primary plane, the frame buffer layout on it, and the pipe scaler, for
// gModeSet.CurrentPlane / CurrentPipe.
#pragma once

#include "display_timing.h"
#include "mode_set_state.h"
#include "uefi/uefi_base.h"

void RearmPlane();
void SetFrameBufferLayout(const ModeRequest* request);
void ProgramPlaneSize(UINT32 width, UINT32 height);
void EnablePlane();
void DisablePlane();
void ScalerOn(const DisplayTiming* timing);
void ScalerOff();
// Writes 0 to the pipe scaler's window-position register.
void ScalerResetWindowPosition();
