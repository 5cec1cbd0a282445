// Detection runs on copies of the candidates, and the copies that find a display are grouped
// into what the graphics children show.
#include "discovery/outputs.h"

#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "discovery/output_detection.h"
#include "discovery/video_table.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "helpers.h"
#include "hw/register_access.h"
#include "modeset/panel_power.h"

namespace {

// ---- Combinations (block 253) -----------------------------------------------------------------

constexpr UINT32 kCombinationEntrySize = 3;
constexpr UINT32 kCombinationCountOffset = 48;

// ---- Detection --------------------------------------------------------------------------------

// A copy of the candidate with its own EDID and configuration record; null when memory runs out.
DisplayOutput* CopyOutput(const DisplayOutput* candidate) {
  DisplayOutput* copy =
      static_cast<DisplayOutput*>(AllocateCopyPool(sizeof(DisplayOutput), candidate));
  if (copy == nullptr) return nullptr;
  copy->Link.ForwardLink = nullptr;
  copy->Link.BackLink = nullptr;
  copy->Edid = nullptr;
  copy->Config = nullptr;
  if (candidate->Edid != nullptr) {
    copy->Edid = static_cast<UINT8*>(AllocateCopyPool(candidate->EdidSize, candidate->Edid));
    if (copy->Edid == nullptr) {
      FreeOutput(copy);
      return nullptr;
    }
  }
  copy->Config = AllocateCopyPool(candidate->ConfigSize, candidate->Config);
  if (copy->Config == nullptr) {
    FreeOutput(copy);
    return nullptr;
  }
  return copy;
}

UINT32 CurrentPanelState() {
  if (!gDisplay.PanelStateAvailable || gDisplay.PlatformPolicy == nullptr) {
    return gLastPanelState;
  }
  gLastPanelState = AskPanelState();
  return gLastPanelState;
}

// The panel: powered up, its EDID read over AUX or made from the table.
bool DetectPanel(DisplayOutput* output) {
  if (CurrentPanelState() != kPanelStateUsable) return false;
  output->SinkPresent = 0;
  if (EFI_ERROR(PowerUpPanel(output))) return false;
  output->SinkPresent = 1;
  PanelConfig* config = PanelConfigOf(output);
  const bool edidRead =
      config->PanelEdidSupported && !EFI_ERROR(ReadEdid(output, &output->Edid, &output->EdidSize));
  if (edidRead) {
    CopyMem(config->PanelDtd, output->Edid + kEdidFirstDescriptor, sizeof(config->PanelDtd));
  } else {
    // Without memory for it the panel stays without EDID; it is still the panel.
    SynthesizePanelEdid(output, config->PanelDtd, config->PanelPnpId, config->BitsPerPixel);
  }
  config->BitsPerPixel = ColourDepth(output);
  return true;
}

// Runs the detection of the output's connector type; true when the output is kept.
bool DetectOutput(DisplayOutput* output) {
  switch (output->ConnectorType) {
    case kConnectorEdp:
      return DetectPanel(output);
    case kConnectorHdmi:
      return !EFI_ERROR(DetectHdmiDvi(output)) && IsHdmiSink(output);
    case kConnectorDvi:
      return !EFI_ERROR(DetectHdmiDvi(output)) && !IsHdmiSink(output);
    case kConnectorDisplayPort:
      return !EFI_ERROR(DetectDisplayPort(output));
    default:
      return false;
  }
}

void DetectCandidates() {
  LIST_ENTRY* head = &gDisplay.CandidateList;
  for (LIST_ENTRY* link = FirstListEntry(head); link != nullptr; link = NextListEntry(head, link)) {
    DisplayOutput* copy = CopyOutput(OutputFromLink(link));
    if (copy == nullptr) return;
    if (DetectOutput(copy)) {
      InsertTailList(&gDisplay.DetectedList, &copy->Link);
    } else {
      FreeOutput(copy);
    }
  }
}

void FreeOutputList(LIST_ENTRY* head) {
  while (!IsListEmpty(head)) FreeOutput(OutputFromLink(head->ForwardLink));
  InitializeListHead(head);
}

// ---- Groups -----------------------------------------------------------------------------------

bool AddGroup(DisplayOutput* primary, DisplayOutput* secondary) {
  OutputGroup* group = static_cast<OutputGroup*>(AllocateZeroPool(sizeof(OutputGroup)));
  if (group == nullptr) return false;
  GraphicsChild* child = static_cast<GraphicsChild*>(AllocateZeroPool(sizeof(GraphicsChild)));
  if (child == nullptr) {
    FreePool(group);
    return false;
  }
  group->Cloned = secondary != nullptr ? 1 : 0;
  group->Primary = primary;
  group->Secondary = secondary;
  child->Signature = kGraphicsChildSignature;
  child->OutputGroup = group;
  InsertTailList(&gDisplay.ChildList, &child->Link);
  return true;
}

// Groups from the combination block; false when memory ran out. Counts the groups made.
bool AddCombinationGroups(UINT32* made) {
  const UINT8* block = gDisplay.Blocks.Combinations;
  const UINT32 count = BlockU16(block, kCombinationCountOffset);
  for (UINT32 i = 0; i < count; i++) {
    const UINT32 offset = kCombinationEntrySize * i;
    // An entry the block does not hold reads as (0, 0) and is skipped; once past the block's
    // data no further entry can be there.
    if (!BlockHasField(block, offset, kCombinationEntrySize)) break;
    const OutputCode a = BlockU8(block, offset + 1);
    OutputCode b = BlockU8(block, offset + 2);
    // An entry naming one output twice describes that output alone: one output cannot be
    // driven from both display slots at once.
    if (b == a) b = 0;
    if (a == 0 && b == 0) continue;
    DisplayOutput* first = nullptr;
    DisplayOutput* second = nullptr;
    if (EFI_ERROR(FindOutputByCode(a, &first))) continue;
    if (b != 0 && EFI_ERROR(FindOutputByCode(b, &second))) continue;
    if (!AddGroup(first, second)) return false;
    (*made)++;
  }
  return true;
}

void AddSingleGroups() {
  LIST_ENTRY* head = &gDisplay.DetectedList;
  for (LIST_ENTRY* link = FirstListEntry(head); link != nullptr; link = NextListEntry(head, link)) {
    if (!AddGroup(OutputFromLink(link), nullptr)) return;
  }
}

}  // namespace

UINT32 AskPanelState() {
  UINT32 state = kPanelStateUsable;
  if (EFI_ERROR(gDisplay.PlatformPolicy->GetPanelState(&state))) state = kPanelStateUsable;
  return state;
}

void DetectOutputs() {
  FreeOutputList(&gDisplay.DetectedList);
  BeginBridgeAccess();
  DetectCandidates();
  EndBridgeAccess();
}

void MakeOutputGroups() {
  if (gDisplay.ChildList.ForwardLink == nullptr) InitializeListHead(&gDisplay.ChildList);
  if (!VideoTableAccepted() || IsListEmpty(&gDisplay.DetectedList)) return;
  UINT32 made = 0;
  if (!AddCombinationGroups(&made)) return;
  if (made == 0) AddSingleGroups();
}

EFI_STATUS FindOutputByCode(OutputCode code, DisplayOutput** output) {
  LIST_ENTRY* head = &gDisplay.DetectedList;
  // Code 0 names no output; an output of unknown kind has code 0 and is never found.
  if (code == 0) return EFI_NOT_FOUND;
  for (LIST_ENTRY* link = FirstListEntry(head); link != nullptr; link = NextListEntry(head, link)) {
    DisplayOutput* candidate = OutputFromLink(link);
    if (OutputCodeOf(candidate) == code) {
      *output = candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void FreeOutput(DisplayOutput* output) {
  if (output == nullptr) return;
  if (output->Link.ForwardLink != nullptr) RemoveEntryList(&output->Link);
  FreePool(output->Edid);
  FreePool(output->Config);
  FreePool(output);
}

void FreeCandidateOutputs() { FreeOutputList(&gDisplay.CandidateList); }
