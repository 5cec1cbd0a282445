// The mode-set state shared by all children: the output being programmed, what is shown, line
// times and watermarks, the two display slots and the eDP sink facts.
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

struct ModeSetState {
  UINT32 CurrentPipe;
  UINT32 CurrentPlane;
  UINT32 CurrentTranscoder;  // 0..2, or 3 = the eDP transcoder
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
