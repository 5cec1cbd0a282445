// Candidate outputs are made once per Start from the video table: one per connector type a child
// device entry allows, plus the integrated panel, each with its configuration record filled from
// the entry and the panel blocks.
#include "discovery/candidates.h"

#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "helpers.h"
#include "hw/registers/dpcd.h"

namespace {

// ---- Child device entries (block 2) -----------------------------------------------------------

constexpr UINT32 kChildEntriesOffset = 5;
constexpr UINT32 kChildEntrySize = 38;
// Entry 0 describes the integrated panel; entries 1 to 7 describe the ports. The loops over ports
// therefore start at 1.
constexpr UINT32 kChildEntryCount = 8;

// Field offsets inside one child device entry.
constexpr UINT32 kEntryHandle = 0;
constexpr UINT32 kEntryDeviceType = 2;
constexpr UINT32 kEntryDriveOverride = 5;
constexpr UINT32 kEntryAltDriveOverride = 6;
constexpr UINT32 kEntryHdmiLevelShift = 7;
constexpr UINT32 kEntryPortCode = 16;
constexpr UINT32 kEntryDdcPin = 19;
constexpr UINT32 kEntryFlags = 23;
constexpr UINT32 kEntryAuxChannel = 25;
constexpr UINT32 kEntryTrainAtDetect = 33;
// The last byte of the 38-byte entry holds two codes: the low half for DisplayPort and the panel,
// the high half for HDMI and DVI.
constexpr UINT32 kEntryBoostLevels = 37;

constexpr UINT8 kFlagAltRoute = 1u << 0;
constexpr UINT8 kFlagLaneReversal = 1u << 1;
constexpr UINT8 kFlagBufferBoost = 1u << 3;
// Applies to both drive override bytes: bit 6 says whether the setting in bits 5:0 counts. 0x4A,
// for example, is a present override with setting 0x0A.
constexpr UINT8 kDriveOverridePresent = 1u << 6;
constexpr UINT8 kDriveSettingMask = 0x3F;

// Device types are compared as whole 16-bit values, not bit by bit, so an entry with any other
// value makes no port candidate.
constexpr UINT16 kDeviceHdmiDvi = 0x60D2;
constexpr UINT16 kDeviceDpHdmiDvi = 0x60D6;
constexpr UINT16 kDeviceDp = 0x68C6;
constexpr UINT16 kDeviceDvi = 0x68D2;
constexpr UINT16 kDeviceDpDvi = 0x68D6;

// One connector a child entry can stand for. DualModeHdmi is set just for the HDMI candidate of an
// entry that also offers DisplayPort.
struct CandidateKind {
  UINT32 ConnectorType;
  bool DualModeHdmi;
};

// Count tells how many of Kinds are real. The remaining elements are zero fillers and must not be
// turned into outputs.
struct DeviceTypeCandidates {
  UINT16 DeviceType;
  UINT32 Count;
  CandidateKind Kinds[3];
};

// The candidates one child entry makes, in the order they are made.
constexpr DeviceTypeCandidates kDeviceTypes[] = {
    {kDeviceHdmiDvi, 2, {{kConnectorHdmi, false}, {kConnectorDvi, false}, {}}},
    {kDeviceDpHdmiDvi,
     3,
     {{kConnectorDisplayPort, false}, {kConnectorHdmi, true}, {kConnectorDvi, false}}},
    {kDeviceDp, 1, {{kConnectorDisplayPort, false}, {}, {}}},
    {kDeviceDvi, 1, {{kConnectorDvi, false}, {}, {}}},
    {kDeviceDpDvi, 2, {{kConnectorDisplayPort, false}, {kConnectorDvi, false}, {}}},
};

// Child entry handle values for handle slots 0 to 3.
constexpr UINT16 kHandleBySlot[4] = {0x04, 0x40, 0x20, 0x10};

// Port codes that wire an output to port E; a panel on port A then has only two lanes.
constexpr UINT8 kPortCodeE1 = 11;
constexpr UINT8 kPortCodeE2 = 12;

// ---- Feature flags (block 1), panel blocks 12, 27, 40, 42, 43 ---------------------------------

constexpr UINT32 kPanelPresenceOffset = 7;
// Two bits, 11 and 12; either one is enough for the panel to count as present.
constexpr UINT16 kPanelPresenceMask = 0x1800;

constexpr UINT32 kPanelIndexOffset = 0;
constexpr UINT32 kPanelEdidByte = 2;
constexpr UINT8 kPanelEdidOverAux = 1u << 6;
constexpr UINT32 kPanelSscBitsOffset = 8;
// The panel blocks hold sixteen panels; a larger index names none of them.
constexpr UINT32 kPanelCount = 16;

// Five 16-bit delays per panel: sixteen panels fill bytes 0 to 159, and the colour depth codes
// follow at 160.
constexpr UINT32 kEdpDelayStride = 10;
constexpr UINT32 kEdpColourDepthOffset = 160;
constexpr UINT32 kEdpPresetLinkOffset = 164;
constexpr UINT32 kEdpHpdPollOffset = 202;
constexpr UINT32 kEdpBufferRowOffset = 204;
constexpr UINT32 kEdpPresetValidOffset = 212;
// Delays 5 and 6 lie apart from the first five, as pairs of 16-bit values: panel 2 has them at 224
// and 226.
constexpr UINT32 kEdpDelay5Offset = 216;
constexpr UINT32 kEdpDelay6Offset = 218;
constexpr UINT32 kEdpLateDelayStride = 4;

// The detailed timing and the identity sit at fixed places in each 66-byte step. For panel 2 they
// start at 38 + 132 = 170 and 56 + 132 = 188.
constexpr UINT32 kTimingEntrySize = 66;
constexpr UINT32 kTimingDtdOffset = 38;
constexpr UINT32 kTimingPnpIdOffset = 56;

// Six-byte records for sixteen panels run from byte 1 to byte 96; the levels follow at 97, one
// byte per panel.
constexpr UINT32 kBacklightStride = 6;
constexpr UINT32 kBacklightFlagsOffset = 1;
constexpr UINT32 kBacklightHzOffset = 2;
constexpr UINT32 kBacklightLevelOffset = 97;
constexpr UINT8 kBacklightControlMask = 0x03;
constexpr UINT8 kBacklightPolarityBit = 0x04;

constexpr UINT32 kColourDepthByCode[4] = {18, 24, 30, 36};
constexpr UINT32 kEdpMaxLanes = 4;
constexpr UINT32 kEdpSharedMaxLanes = 2;

// The index is not checked here; callers keep it below kChildEntryCount. Entry 1 starts at 5 + 38
// = 43, so its port code is at 59.
UINT32 ChildEntryOffset(UINT32 index) { return kChildEntriesOffset + kChildEntrySize * index; }

UINT8 EntryU8(UINT32 index, UINT32 field) {
  return BlockU8(gDisplay.Blocks.ChildDevices, ChildEntryOffset(index) + field);
}
UINT16 EntryU16(UINT32 index, UINT32 field) {
  return BlockU16(gDisplay.Blocks.ChildDevices, ChildEntryOffset(index) + field);
}

// Returns 0 for port A up to 4 for port E. Codes not listed also give 0, so a caller cannot tell
// an unknown code from port A.
UINT32 PortFromCode(UINT8 code) {
  switch (code) {
    case 1:
    case 7:
      return 1;
    case 2:
    case 8:
      return 2;
    case 3:
    case 9:
      return 3;
    case kPortCodeE1:
    case kPortCodeE2:
      return 4;
    default:
      return 0;
  }
}

// A handle not in the table gives slot 0, the same result as handle 0x04.
UINT64 HandleSlotFromHandle(UINT16 handle) {
  for (UINT64 slot = 0; slot < CountOf(kHandleBySlot); slot++) {
    if (kHandleBySlot[slot] == handle) return slot;
  }
  return 0;
}

// The result points into the constant table, so it is not to be freed; null means the entry makes
// no candidates.
const DeviceTypeCandidates* CandidatesForDeviceType(UINT16 type) {
  for (const DeviceTypeCandidates& entry : kDeviceTypes) {
    if (entry.DeviceType == type) return &entry;
  }
  return nullptr;
}

// Buffer boost level field: 0 gives 1, 1 gives 3, 2 gives 7, anything else 0.
UINT8 BoostLevelFromCode(UINT8 code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 7;
    default:
      return 0;
  }
}

// The table's preset link-rate field: 0, 1, 2 name the three link rates; other values are kept.
UINT8 PresetRateFromCode(UINT8 code) {
  switch (code) {
    case 0:
      return kLinkRate162;
    case 1:
      return kLinkRate270;
    case 2:
      return kLinkRate540;
    default:
      return code;
  }
}

// Codes 0, 1 and 2 become 1, 2 and 4 lanes. Any other code is passed through as it is, so 3 comes
// out as 3.
UINT8 PresetLanesFromCode(UINT8 code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return code;
  }
}

bool AnyOtherChildOnPortE() {
  for (UINT32 i = 1; i < kChildEntryCount; i++) {
    // An entry with device type 0 is unused; whatever its port code holds must not cost the panel
    // two lanes. A nonzero type counts even when it is not in kDeviceTypes.
    if (EntryU16(i, kEntryDeviceType) == 0) continue;
    const UINT8 code = EntryU8(i, kEntryPortCode);
    if (code == kPortCodeE1 || code == kPortCodeE2) return true;
  }
  return false;
}

// Fields of the panel that do not depend on the panel index.
void FillPanelWiring(DisplayOutput* output, PanelConfig* config) {
  const VideoTableBlocks& blocks = gDisplay.Blocks;
  const UINT8 flags = EntryU8(0, kEntryFlags);
  config->PanelEdidSupported =
      (BlockU8(blocks.PanelSelection, kPanelEdidByte) & kPanelEdidOverAux) ? 1 : 0;
  config->BufferBoost = (flags & kFlagBufferBoost) ? 1 : 0;
  config->BufferBoostLevel = BoostLevelFromCode(EntryU8(0, kEntryBoostLevels) & 0x0F);
  // The remaining fields are for eDP only. For a panel without that connector they keep the zeros
  // from NewOutput.
  if (output->ConnectorType != kConnectorEdp) return;
  config->AuxChannel = EntryU8(0, kEntryAuxChannel);
  // Port A gives up two lanes as soon as one used child entry has port code 11 or 12. A panel on
  // another port keeps all four.
  config->MaxLanes =
      (output->Port == 0 && AnyOtherChildOnPortE()) ? kEdpSharedMaxLanes : kEdpMaxLanes;
  config->LaneReversal = (flags & kFlagLaneReversal) ? 1 : 0;
  config->CoreClockRaiseAllowed =
      (BlockU8(blocks.FeatureFlags, kFeatureByte1) & kFeatureCoreClockRaise) ? 1 : 0;
}

// Fields of blocks 40, 42 and 43 for panel p, whatever the connector.
void FillPanelSelection(PanelConfig* config, UINT32 p) {
  const VideoTableBlocks& blocks = gDisplay.Blocks;
  const UINT8 backlight = BlockU8(blocks.Backlight, kBacklightFlagsOffset + kBacklightStride * p);
  config->BacklightControl = backlight & kBacklightControlMask;
  // The bit is masked but not shifted down, so the value assigned is 0 or 4, unlike the flags
  // reduced to 0 or 1.
  config->BacklightPolarity = backlight & kBacklightPolarityBit;
  config->BacklightPwmHz = BlockU16(blocks.Backlight, kBacklightHzOffset + kBacklightStride * p);
  config->BacklightLevel = BlockU8(blocks.Backlight, kBacklightLevelOffset + p);
  // One bit per panel: with 0x0024 in the field, panels 2 and 5 are allowed spread spectrum.
  config->SscAllowed = ((BlockU16(blocks.PanelSelection, kPanelSscBitsOffset) >> p) & 1) ? 1 : 0;
  BlockBytes(blocks.PanelTimings, kTimingDtdOffset + kTimingEntrySize * p, sizeof(config->PanelDtd),
             config->PanelDtd);
  BlockBytes(blocks.PanelTimings, kTimingPnpIdOffset + kTimingEntrySize * p,
             sizeof(config->PanelPnpId), config->PanelPnpId);
}

// The eDP parameters of block 27 for panel p.
void FillEdpParameters(PanelConfig* config, UINT32 p) {
  // Relies on p being below kPanelCount, which FillPanelConfig checks; a larger p would read into
  // neighbouring fields.
  const UINT8* block = gDisplay.Blocks.EdpPanel;
  for (UINT32 d = 0; d < 5; d++) {
    config->PowerDelay[d] = BlockU16(block, kEdpDelayStride * p + 2 * d);
  }
  // Delay 4 is the power-cycle value, kept in units of 100 ms; an absent one stays 0.
  if (BlockHasField(block, kEdpDelayStride * p + 8, 2)) {
    // The division drops the remainder and one is added: 5000 becomes 6. A missing value would
    // come out as 1 and look like a real delay, hence the check above.
    config->PowerDelay[4] = config->PowerDelay[4] / 1000 + 1;
  }
  config->PowerDelay[5] = BlockU16(block, kEdpDelay5Offset + kEdpLateDelayStride * p);
  config->PowerDelay[6] = BlockU16(block, kEdpDelay6Offset + kEdpLateDelayStride * p);
  // Code 0 is a real depth, 18 bits, so the field's presence has to be tested first. With two bits
  // per panel, a value of 0x40 gives panel 3 code 1, which is 24 bits.
  if (BlockHasField(block, kEdpColourDepthOffset, 4)) {
    config->BitsPerPixel =
        kColourDepthByCode[(BlockU32(block, kEdpColourDepthOffset) >> (2 * p)) & 3];
  }
  config->PanelHpdPoll = ((BlockU16(block, kEdpHpdPollOffset) >> p) & 1) ? 1 : 0;
  // Four bits per panel in a 64-bit field; panel 2 uses bits 11:8.
  config->BufferTableRow = (BlockU64(block, kEdpBufferRowOffset) >> (4 * p)) & 0x0F;
  config->PresetLinkValid = ((BlockU16(block, kEdpPresetValidOffset) >> p) & 1) ? 1 : 0;
  // Without the valid bit the four preset fields stay zero, so readers must look at
  // PresetLinkValid before using them.
  if (config->PresetLinkValid) {
    const UINT8 link = BlockU8(block, kEdpPresetLinkOffset + 2 * p);
    const UINT8 drive = BlockU8(block, kEdpPresetLinkOffset + 2 * p + 1);
    // Each byte packs two values. A link byte of 0x21 means rate code 1 (kLinkRate270) and lane
    // code 2 (4 lanes).
    config->PresetLinkRate = PresetRateFromCode(link & 0x0F);
    config->PresetLaneCount = PresetLanesFromCode(link >> 4);
    config->PresetPreEmphasis = drive & 0x0F;
    config->PresetVoltageSwing = drive >> 4;
  }
}

// Works in two stages: wiring from child entry 0 first, which needs no panel index, then the
// fields picked by the index. ConnectorType and Port must already be set, as both stages depend on
// them.
void FillPanelConfig(DisplayOutput* output, PanelConfig* config) {
  FillPanelWiring(output, config);
  const UINT32 p = BlockU8(gDisplay.Blocks.PanelSelection, kPanelIndexOffset);
  // The limit also bounds the shifts that follow: with p at most 15, 2 * p stays within 32 bits
  // and 4 * p within 64.
  if (p >= kPanelCount) return;  // no panel of the 16-panel layout: its fields stay absent
  FillPanelSelection(config, p);
  if (output->ConnectorType == kConnectorEdp) FillEdpParameters(config, p);
}

// Candidates made from the same entry get the same record except for DualModeHdmi and the boost
// level, the two values that depend on the connector.
void FillPortConfig(UINT32 entry, UINT32 connector, bool dualModeHdmi, PortConfig* config) {
  const UINT8 features1 = BlockU8(gDisplay.Blocks.FeatureFlags, kFeatureByte1);
  const UINT8 features4 = BlockU8(gDisplay.Blocks.FeatureFlags, kFeatureByte4);
  const UINT8 flags = EntryU8(entry, kEntryFlags);
  const UINT8 drive = EntryU8(entry, kEntryDriveOverride);
  const UINT8 altDrive = EntryU8(entry, kEntryAltDriveOverride);
  const UINT8 boost = EntryU8(entry, kEntryBoostLevels);
  config->AuxChannel = EntryU8(entry, kEntryAuxChannel);
  config->DdcPin = EntryU8(entry, kEntryDdcPin);
  config->SscDirect = (features4 & kFeatureSscDirect) ? 1 : 0;
  config->SscDownstream = (features4 & kFeatureSscDownstream) ? 1 : 0;
  config->HdmiLevelShift = EntryU8(entry, kEntryHdmiLevelShift);
  config->HotPlugInterrupt = (features1 & kFeatureHotPlug) ? 1 : 0;
  config->AltRouteCapable = (flags & kFlagAltRoute) ? 1 : 0;
  config->AltDriveOverride = (altDrive & kDriveOverridePresent) ? 1 : 0;
  config->DriveOverride = (drive & kDriveOverridePresent) ? 1 : 0;
  config->AltDriveSetting = altDrive & kDriveSettingMask;
  config->DriveSetting = drive & kDriveSettingMask;
  config->DualModeHdmi = dualModeHdmi ? 1 : 0;
  config->LaneReversal = (flags & kFlagLaneReversal) ? 1 : 0;
  config->TrainAtDetect = EntryU8(entry, kEntryTrainAtDetect);
  config->BufferBoost = (flags & kFlagBufferBoost) ? 1 : 0;
  // With a boost byte of 0x21, DisplayPort takes code 1 and gets level 3, while HDMI and DVI take
  // code 2 and get level 7.
  const UINT8 boostCode = (connector == kConnectorDisplayPort) ? (boost & 0x0F) : (boost >> 4);
  config->BufferBoostLevel = BoostLevelFromCode(boostCode);
}

// A zero-filled output with a zero-filled configuration record; null when memory runs out.
DisplayOutput* NewOutput(UINT64 configSize) {
  // The output and its record are two separate allocations, and the output is returned unlinked.
  // Its caller sets the kind, port and connector and puts it on the candidate list.
  DisplayOutput* output = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
  if (output == nullptr) return nullptr;
  output->Config = AllocateZeroPool(configSize);
  // The output alone is of no use without its record, so it is released here and the caller has
  // nothing to clean up.
  if (output->Config == nullptr) {
    FreePool(output);
    return nullptr;
  }
  output->Signature = kDisplayOutputSignature;
  output->ConfigSize = configSize;
  return output;
}

// False means only that memory ran out. A table that announces no panel returns true, so that the
// port entries are still processed.
bool MakePanelCandidate() {
  if ((BlockU16(gDisplay.Blocks.PanelPresence, kPanelPresenceOffset) & kPanelPresenceMask) == 0) {
    return true;
  }
  DisplayOutput* panel = NewOutput(sizeof(PanelConfig));
  if (panel == nullptr) return false;
  panel->Kind = OutputKindPanel;
  panel->Port = PortFromCode(EntryU8(0, kEntryPortCode));
  // A panel on any port but 0 or 3 is still listed, but without a connector: it gets no eDP
  // parameters and no EDID channel. An unknown port code counts as port 0 and so becomes eDP.
  panel->ConnectorType = (panel->Port == 0 || panel->Port == 3) ? kConnectorEdp : kConnectorNone;
  InsertTailList(&gDisplay.CandidateList, &panel->Link);
  // Has to come after Port and ConnectorType are set, since the lane count and the eDP fields are
  // chosen from them.
  FillPanelConfig(panel, PanelConfigOf(panel));
  return true;
}

// Makes one output per connector kind, all with the same port and handle slot. An unlisted device
// type is skipped and still returns true; false means memory ran out, and the outputs already
// linked stay on the list.
bool MakePortCandidates(UINT32 entry) {
  const DeviceTypeCandidates* kinds = CandidatesForDeviceType(EntryU16(entry, kEntryDeviceType));
  if (kinds == nullptr) return true;
  for (UINT32 k = 0; k < kinds->Count; k++) {
    DisplayOutput* output = NewOutput(sizeof(PortConfig));
    if (output == nullptr) return false;
    output->Kind = OutputKindPort;
    output->ConnectorType = kinds->Kinds[k].ConnectorType;
    output->HandleSlot = HandleSlotFromHandle(EntryU16(entry, kEntryHandle));
    output->Port = PortFromCode(EntryU8(entry, kEntryPortCode));
    InsertTailList(&gDisplay.CandidateList, &output->Link);
    FillPortConfig(entry, output->ConnectorType, kinds->Kinds[k].DualModeHdmi,
                   PortConfigOf(output));
  }
  return true;
}

}  // namespace

// The old candidates go first, so a table that is not accepted leaves none behind. The panel is
// made before the ports and entries are taken in ascending order, which fixes the order of the
// list. When memory runs out the work stops and the candidates made so far are kept.
void MakeCandidates() {
  FreeCandidateOutputs();
  if (!VideoTableAccepted()) return;
  if (!MakePanelCandidate()) return;
  for (UINT32 entry = 1; entry < kChildEntryCount; entry++) {
    if (!MakePortCandidates(entry)) return;
  }
}
