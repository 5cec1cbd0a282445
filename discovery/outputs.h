// The detection of the candidate outputs (candidates.h makes them), and the output groups that
// become graphics children.
#pragma once

#include "display_output.h"
#include "uefi/uefi_base.h"

// Frees any detected outputs left, then detects a copy of every candidate.
void DetectOutputs();
// Appends one GraphicsChild record (signature set, everything else zero) per output group to
// gDisplay.ChildList. Each child and its OutputGroup are separate pool allocations; whoever
// tears the child down frees both (and the group's Modes).
void MakeOutputGroups();
EFI_STATUS FindOutputByCode(OutputCode code, DisplayOutput** output);
// Frees an output record with its EDID and configuration record, unlinking it from its list.
void FreeOutput(DisplayOutput* output);
// Unlinks and frees every candidate output.
void FreeCandidateOutputs();
// The integrated panel's state from the platform policy; a failing query counts as usable.
// Only for a policy whose panel-state query is available.
UINT32 AskPanelState();
