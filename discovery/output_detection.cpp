// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/output_detection.h"

#include "driver_globals.h"

EFI_STATUS DetectDisplayPort([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
EFI_STATUS DetectHdmiDvi([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
bool IsHdmiSink([[maybe_unused]] DisplayOutput* output) { return false; }
EFI_STATUS PreparePortForDisplayPort([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
bool DisplayPortSinkPresent([[maybe_unused]] DisplayOutput* output) { return false; }
void EnablePortHotPlug([[maybe_unused]] DisplayOutput* output) {}
bool PortFusedOff([[maybe_unused]] UINT32 port) { return false; }
bool PortEnabled([[maybe_unused]] UINT32 port) { return false; }
EFI_STATUS PollHotPlug([[maybe_unused]] const VideoTableBlocks* blocks) { return EFI_UNSUPPORTED; }
