// References into the platform's video table: the table stays the platform's and is read in
// place. Each block reference points at the block's 3-byte header (id, u16 data size).
#pragma once

#include "uefi/uefi_base.h"

struct VideoTableBlocks {
  const UINT8* TableStart;
  const UINT8* SecondHeader;
  const UINT8* Block1;    // feature flags
  const UINT8* Block253;  // output combinations
  const UINT8* Block2;    // child devices
  const UINT8* Block12;   // panel presence
  const UINT8* Block27;   // eDP panel parameters
  const UINT8* Block40;   // panel selection
  const UINT8* Block42;   // panel timings
  const UINT8* Block43;   // backlight
  const UINT8* Block51;   // boot mode
  VOID* TablePointer;     // as handed out by GetVideoTable
};
