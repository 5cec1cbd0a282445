// The primary plane that scans the frame buffer out, and the pipe scaler that stretches it to the
// transmitted timing, for the plane and pipe of the units each step is given.
#include "modeset/plane_scaler.h"

#include "driver_globals.h"
#include "frame_buffer.h"
#include "hw/register_access.h"
#include "hw/registers/planes.h"
#include "modeset/transcoder_timing.h"

namespace {

bool PlaneValid(const DisplayUnits& units) { return units.Plane < kPipeCount; }
bool PipeValid(const DisplayUnits& units) { return units.Pipe < kPipeCount; }

UINT32 PlaneRegister(const DisplayUnits& units, UINT32 offset) {
  return kPlaneBlock0 + kPlaneStride * units.Plane + offset;
}
UINT32 WatermarkRegister(const DisplayUnits& units) {
  return kPlaneWatermark0 + kPlaneStride * units.Plane;
}
UINT32 ScalerControl(const DisplayUnits& units) {
  return kScalerControl0 + kScalerStride * units.Pipe;
}

// Bytes per line in 64-byte units.
UINT32 StrideUnits(const ModeRequest* request) {
  return FrameBufferLineBytes(request->Width, request->BytesPerPixel) / kFrameBufferLineAlignment;
}

}  // namespace

void RearmPlane(const DisplayUnits& units) {
  if (!PlaneValid(units)) return;
  const UINT32 surface = PlaneRegister(units, kPlaneSurface);
  MmioWrite32(surface, MmioRead32(surface));
}

void SetFrameBufferLayout(const DisplayUnits& units, const ModeRequest* request) {
  if (!PlaneValid(units)) return;
  MmioWrite32(PlaneRegister(units, kPlaneStrideRegister), StrideUnits(request));
  MmioWrite32(PlaneRegister(units, kPlaneOffset), 0);
  RearmPlane(units);
  MmioAndThenOr32(PlaneRegister(units, kPlaneControl), ~kPixelFormatMask, kPixelFormatBgrx8888);
}

void ProgramPlaneSize(const DisplayUnits& units, UINT32 width, UINT32 height) {
  if (!PlaneValid(units) || width == 0 || height == 0) return;
  MmioWrite32(PlaneRegister(units, kPlaneSize), ((height - 1) << 16) | (width - 1));
}

// The vertical blank after the re-arm lets the change take effect; a pipe that gives none
// (not running) only costs the wait, as the sequence goes on either way.
void EnablePlane(const DisplayUnits& units) {
  if (!PlaneValid(units)) return;
  const PlaneWatermarkValue& mark = gModeSet.PlaneWatermark[units.Plane];
  MmioWrite32(WatermarkRegister(units),
              kWatermarkEnable | (mark.Lines << kWatermarkLinesShift) | mark.Blocks);
  MmioOr32(PlaneRegister(units, kPlaneControl), kPlaneEnable);
  RearmPlane(units);
  WaitVerticalBlank(units);
}

void DisablePlane(const DisplayUnits& units) {
  if (!PlaneValid(units)) return;
  MmioAnd32(PlaneRegister(units, kPlaneControl), ~kPlaneEnable);
  RearmPlane(units);
  WaitVerticalBlank(units);
  MmioAnd32(WatermarkRegister(units), ~kWatermarkEnable);
}

void ScalerOn(const DisplayUnits& units, const DisplayTiming* timing) {
  if (!PipeValid(units)) return;
  const UINT32 control = ScalerControl(units);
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

void ScalerOff(const DisplayUnits& units) {
  if (!PipeValid(units)) return;
  const UINT32 control = ScalerControl(units);
  MmioWrite32(control - kScalerWindowPosition, 0);
  MmioWrite32(control, 0);
  MmioWrite32(control - kScalerWindowSize, 0);
}

void ScalerResetWindowPosition(const DisplayUnits& units) {
  if (!PipeValid(units)) return;
  MmioWrite32(ScalerControl(units) - kScalerWindowPosition, 0);
}
