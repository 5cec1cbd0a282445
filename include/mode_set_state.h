// The mode-set state shared by all children: what is shown, line times and watermarks, the two
// display slots and the eDP sink facts; and the units one output's picture runs on.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

struct ModeRequest {
  UINT32 Width;
  UINT32 Height;
  UINT32 RefreshRate;    // always 60
  UINT32 BytesPerPixel;  // always 4
};

struct PlaneWatermarkValue {
  UINT32 Blocks;
  UINT32 Lines;
};

constexpr UINT32 kPipeCount = 3;
constexpr UINT32 kDisplaySlotCount = 2;

// The pipe, plane and transcoder that carry one output's picture: what the timing, plane and
// scaler steps of a mode set program, taken from the output's resource head.
struct DisplayUnits {
  UINT32 Pipe;        // 0..2; 3 = none
  UINT32 Plane;       // 0..2; 3 = none
  UINT32 Transcoder;  // 0..2, 3 = the eDP transcoder; 4 = none
};

inline DisplayUnits DisplayUnitsOf(const OutputResources* resources) {
  return {resources->PipeIndex, resources->PlaneIndex, resources->TranscoderIndex};
}

struct ModeSetState {
  // The units the last enable, disable or detection-time probe worked on. Only diagnostics read
  // it (gopsim's report); every programming step is given its units.
  DisplayUnits LastUnits;
  UINT32 ShownWidth;
  UINT32 ShownHeight;
  UINT8 ShownBitsPerPixel;
  UINT32 PipeLineTime[kPipeCount];  // units of 1/8 us
  PlaneWatermarkValue PlaneWatermark[kPipeCount];
  DisplayOutput* RequestedOutput[kDisplaySlotCount];
  DisplayOutput* ActiveOutput[kDisplaySlotCount];
  UINT8 EdpLinkRateCode;
  UINT8 EdpLaneCaps;
  UINT32 EdpFastLinkTraining;
  UINT8 EdpDpcdRevision;
  UINT32 ApplyInProgress;  // nonzero while ApplyMode runs: a second mode set is refused
  UINT8 SlotFailed[kDisplaySlotCount];  // the slot's last enable failed: redo it in full
};
