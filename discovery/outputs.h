// Candidate outputs from the video table, their detection, and the output groups that become
// graphics children.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

void MakeCandidates();
void DetectOutputs();
void MakeOutputGroups();
EFI_STATUS FindOutputByCode(OutputCode code, DisplayOutput** output);
// Frees an output record with its EDID and configuration record (the output is unlinked first).
void FreeOutput(DisplayOutput* output);
// Unlinks and frees every candidate output.
void FreeCandidateOutputs();
