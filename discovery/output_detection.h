// Detection of DisplayPort, HDMI and DVI displays, the HDMI test, and the hot-plug poll.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"
#include "video_table_blocks.h"

// Success keeps the output; not found drops it, with SinkPresent 0.
EFI_STATUS DetectDisplayPort(DisplayOutput* output);
EFI_STATUS DetectHdmiDvi(DisplayOutput* output);
// The walk of cta_extension.h over the display's DDC pins.
bool IsHdmiSink(DisplayOutput* output);
EFI_STATUS PreparePortForDisplayPort(DisplayOutput* output);
bool DisplayPortSinkPresent(DisplayOutput* output);
void EnablePortHotPlug(DisplayOutput* output);
bool PortFusedOff(UINT32 port);
// Success when a display change was seen, else not found.
EFI_STATUS PollHotPlug(const VideoTableBlocks* blocks);
