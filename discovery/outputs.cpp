// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/outputs.h"

#include "driver_globals.h"

void MakeCandidates() {}
void DetectOutputs() {}
void MakeOutputGroups() {}
EFI_STATUS FindOutputByCode([[maybe_unused]] OutputCode code, [[maybe_unused]] DisplayOutput** output) { return EFI_UNSUPPORTED; }
void FreeOutput([[maybe_unused]] DisplayOutput* output) {}
void FreeCandidateOutputs() {}
