// Placeholder bodies until this file is written; every function fails or does nothing.
#include "modeset/connector_sequences.h"

#include "driver_globals.h"

const PortRegisters* FindPortRegisters([[maybe_unused]] UINT32 port) { return {}; }
EFI_STATUS EnableEdpOutput([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] DisplayTiming* timing) { return EFI_UNSUPPORTED; }
EFI_STATUS EnableDpOutput([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] DisplayTiming* timing) { return EFI_UNSUPPORTED; }
EFI_STATUS EnableHdmiOutput([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] const ModeRequest* request, [[maybe_unused]] DisplayTiming* timing) { return EFI_UNSUPPORTED; }
void DisableEdpOutput([[maybe_unused]] DisplayOutput* output) {}
void DisableDpOutput([[maybe_unused]] DisplayOutput* output) {}
void DisableHdmiOutput([[maybe_unused]] DisplayOutput* output) {}
EFI_STATUS ProbeDpLink([[maybe_unused]] DisplayOutput* output) { return EFI_UNSUPPORTED; }
void SetBufferBoostLevel([[maybe_unused]] UINT32 level, [[maybe_unused]] UINT32 port) {}
void SendAviInfoFrame() {}
UINT32 LinkClockForCode([[maybe_unused]] UINT32 code) { return {}; }
