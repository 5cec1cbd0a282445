// References into the platform's video table: the table stays the platform's and is read in
// place. Each block reference points at the block's 3-byte header (id, u16 data size).
#pragma once

#include "uefi/uefi_base.h"

struct VideoTableBlocks {
  const UINT8* TableStart;
  const UINT8* SecondHeader;
  const UINT8* FeatureFlags;    // block 1
  const UINT8* Combinations;    // block 253: output combinations
  const UINT8* ChildDevices;    // block 2
  const UINT8* PanelPresence;   // block 12
  const UINT8* EdpPanel;        // block 27: eDP panel parameters
  const UINT8* PanelSelection;  // block 40
  const UINT8* PanelTimings;    // block 42
  const UINT8* Backlight;       // block 43
  const UINT8* BootMode;        // block 51
  VOID* TablePointer;           // as handed out by GetVideoTable
};
