// The primary plane that scans the frame buffer out, and the pipe scaler that stretches it to the
// transmitted timing. Works on gModeSet.CurrentPlane and gModeSet.CurrentPipe.
#include "modeset/plane_scaler.h"

#include "driver_globals.h"
#include "hw/register_access.h"
#include "hw/registers/planes.h"
#include "modeset/transcoder_timing.h"

namespace {

bool PlaneValid() { return gModeSet.CurrentPlane < kPipeCount; }
bool PipeValid() { return gModeSet.CurrentPipe < kPipeCount; }

UINT32 PlaneRegister(UINT32 offset) {
  return kPlaneBlock0 + kPlaneStride * gModeSet.CurrentPlane + offset;
}
UINT32 WatermarkRegister() { return kPlaneWatermark0 + kPlaneStride * gModeSet.CurrentPlane; }
UINT32 ScalerControl() { return kScalerControl0 + kScalerStride * gModeSet.CurrentPipe; }

// Bytes per line in 64-byte units.
UINT32 StrideUnits(const ModeRequest* request) {
  return (request->Width * request->BytesPerPixel + 63) >> 6;
}

}  // namespace

void RearmPlane() {
  if (!PlaneValid()) return;
  const UINT32 surface = PlaneRegister(kPlaneSurface);
  MmioWrite32(surface, MmioRead32(surface));
}

void SetFrameBufferLayout(const ModeRequest* request) {
  if (!PlaneValid()) return;
  MmioWrite32(PlaneRegister(kPlaneStrideRegister), StrideUnits(request));
  MmioWrite32(PlaneRegister(kPlaneOffset), 0);
  RearmPlane();
  MmioAndThenOr32(PlaneRegister(kPlaneControl), ~kPixelFormatMask, kPixelFormatBgrx8888);
}

void ProgramPlaneSize(UINT32 width, UINT32 height) {
  if (!PlaneValid() || width == 0 || height == 0) return;
  MmioWrite32(PlaneRegister(kPlaneSize), ((height - 1) << 16) | (width - 1));
}

// The vertical blank after the re-arm lets the change take effect; a pipe that gives none
// (not running) only costs the wait, as the sequence goes on either way.
void EnablePlane() {
  if (!PlaneValid()) return;
  const PlaneWatermarkValue& mark = gModeSet.PlaneWatermark[gModeSet.CurrentPlane];
  MmioWrite32(WatermarkRegister(),
              kWatermarkEnable | (mark.Lines << kWatermarkLinesShift) | mark.Blocks);
  MmioOr32(PlaneRegister(kPlaneControl), kPlaneEnable);
  RearmPlane();
  WaitVerticalBlank();
}

void DisablePlane() {
  if (!PlaneValid()) return;
  MmioAnd32(PlaneRegister(kPlaneControl), ~kPlaneEnable);
  RearmPlane();
  WaitVerticalBlank();
  MmioAnd32(WatermarkRegister(), ~kWatermarkEnable);
}

void ScalerOn(const DisplayTiming* timing) {
  if (!PipeValid()) return;
  const UINT32 control = ScalerControl();
  MmioOr32(control, kScalerOnBits);
  MmioAnd32(control, ~kScalerModeMask);
  MmioAndThenOr32(control, ~kScalerFilterMask, kScalerFilter);
  const UINT32 position = MmioRead32(control - kScalerWindowPosition);
  const UINT32 left = position & 0xFFFF;
  const UINT32 top = position >> 16;
  const UINT32 lines = timing->Interlaced != 0 ? timing->VActive * 2 : timing->VActive;
  MmioWrite32(control - kScalerWindowSize,
              ((timing->HActive - 2 * left) << 16) | ((lines - 2 * top) & 0xFFFF));
}

void ScalerOff() {
  if (!PipeValid()) return;
  const UINT32 control = ScalerControl();
  MmioWrite32(control - kScalerWindowPosition, 0);
  MmioWrite32(control, 0);
  MmioWrite32(control - kScalerWindowSize, 0);
}

void ScalerResetWindowPosition() {
  if (!PipeValid()) return;
  MmioWrite32(ScalerControl() - kScalerWindowPosition, 0);
}
