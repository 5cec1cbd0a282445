// The engine's register map for tests: every name of sim/hw/register_map.h (regs::kPanelControl)
// and the offset of one unit's register (a port's, a transcoder's, a plane's, a pipe's) from the
// map's bases and strides, laid out as the engine decodes them.
//
// Tests take register offsets from here, never from the driver's hw/registers headers: a test
// that checked the driver's register use against the driver's own offsets would pass a twin of
// the driver's mistake.
#pragma once

#include <stdint.h>

#include "sim/hw/register_map.h"

namespace regs {

// The helpers below name the map's constants in full: a driver header in the same translation
// unit may define a global of the same name.
using namespace vhw::reg;

// ---- Ports (0..4) ------------------------------------------------------------------------------
constexpr uint32_t PortBuffer(uint32_t port) {
  return vhw::reg::kBufferControl + vhw::reg::kPortStride * port;
}
constexpr uint32_t PortLink(uint32_t port) {
  return vhw::reg::kLinkControl + vhw::reg::kPortStride * port;
}
constexpr uint32_t PortClock(uint32_t port) { return vhw::reg::kPortClockRegister + 4 * port; }
// Word 0 of translation entry `entry` of a port; word 1 follows at + 4.
constexpr uint32_t TranslationEntry(uint32_t port, uint32_t entry) {
  return vhw::reg::kTranslationBase + vhw::reg::kTranslationPortStride * port + 8 * entry;
}
// The control register of AUX channel `channel` (0 = A .. 3 = D); five data registers follow.
constexpr uint32_t AuxControl(uint32_t channel) {
  return vhw::reg::kAuxControl + vhw::reg::kAuxChannelStride * channel;
}

// ---- PLLs (0 = the core clock's display PLL, 1..3 the port PLLs) --------------------------------
constexpr uint32_t PllConfig(uint32_t pll, uint32_t word) {
  return vhw::reg::kPllConfigBase + 8 * (pll - 1) + 4 * word;
}

// ---- Transcoders (0..2, 3 = the panel's) --------------------------------------------------------
// A word of the transcoder's block: kHTotal .. kVSyncShift, kDataM .. kLinkN, kFunctionControl,
// kStreamAttributes.
constexpr uint32_t Transcoder(uint32_t t, uint32_t word) { return vhw::reg::kTimingBase[t] + word; }
constexpr uint32_t TranscoderClock(uint32_t t) { return vhw::reg::kTranscoderClockSelect + 4 * t; }

// ---- Pipes (0..2) -------------------------------------------------------------------------------
constexpr uint32_t PipeSourceSize(uint32_t pipe) {
  return vhw::reg::kPipeSourceSize + vhw::reg::kUnitStride * pipe;
}
constexpr uint32_t PipeColour(uint32_t pipe) {
  return vhw::reg::kPipeColour + vhw::reg::kUnitStride * pipe;
}
constexpr uint32_t PipeLineTime(uint32_t pipe) { return vhw::reg::kLineTime + 4 * pipe; }
constexpr uint32_t PipeEventStatus(uint32_t pipe) {
  return vhw::reg::kPipeEventStatus + vhw::reg::kPipeEventStride * pipe;
}
// The AVI InfoFrame's control register; its data words follow from + kAviData.
constexpr uint32_t Avi(uint32_t pipe) {
  return vhw::reg::kAviControl + vhw::reg::kUnitStride * pipe;
}
// A scaler register (kScalerControl, kScalerWindowPosition, kScalerWindowSize) of a pipe.
constexpr uint32_t Scaler(uint32_t pipe, uint32_t which) {
  return which + vhw::reg::kScalerStride * pipe;
}

// ---- Planes (0..2) ------------------------------------------------------------------------------
// A word of the plane's block: kPlaneControl, kPlaneOffset, kPlaneStride, kPlaneSize,
// kPlaneSurface.
constexpr uint32_t Plane(uint32_t plane, uint32_t word) {
  return vhw::reg::kPlaneBase + vhw::reg::kUnitStride * plane + word;
}
constexpr uint32_t PlaneWatermark(uint32_t plane) {
  return vhw::reg::kPlaneWatermark + vhw::reg::kUnitStride * plane;
}

}  // namespace regs
