// Display outputs, their configuration records and output groups.
#pragma once

#include "display_timing.h"
#include "helpers.h"
#include "intrusive_list.h"
#include "uefi/uefi_base.h"

constexpr UINT64 kDisplayOutputSignature = Signature32('D', 'D', 'E', 'V');

// Output kinds.
constexpr UINT64 OutputKindPort = 3;   // made from a child device entry of the video table
constexpr UINT64 OutputKindPanel = 4;  // the integrated panel

// Connector types.
constexpr UINT32 kConnectorNone = 0;
constexpr UINT32 kConnectorEdp = 1;
constexpr UINT32 kConnectorHdmi = 2;
constexpr UINT32 kConnectorDisplayPort = 3;
constexpr UINT32 kConnectorDvi = 4;

// Output codes of the combination table and the display scratch register.
typedef UINT8 OutputCode;
constexpr OutputCode kOutputCodePanel = 0x08;
constexpr OutputCode kOutputCodeBySlot[4] = {0x04, 0x40, 0x20, 0x10};

// Resource head values.
constexpr UINT32 kPipeNone = 3;
constexpr UINT32 kPlaneNone = 3;
constexpr UINT32 kTranscoderEdp = 3;
constexpr UINT32 kTranscoderNone = 4;
constexpr UINT32 kPllNone = 0;
constexpr UINT32 kPllReleased = 5;

// The four mode-set fields every configuration record begins with.
struct OutputResources {
  UINT32 PipeIndex;        // 0..2; 3 = none
  UINT32 PllIndex;         // 1..4; 0 = none found; 5 = released
  UINT32 PlaneIndex;       // 0..2; 3 = none
  UINT32 TranscoderIndex;  // 0..2; 3 = eDP transcoder; 4 = none
};

constexpr UINT32 kPowerDelayCount = 7;

struct PanelConfig {
  OutputResources Resources;
  UINT8 BacklightControl;
  UINT8 BacklightPolarity;  // 0 or 4 (bit 2 kept in place)
  UINT32 BacklightPwmHz;
  UINT8 AuxChannel;
  UINT32 MaxLanes;
  UINT8 SscAllowed;
  UINT8 SscInUse;
  UINT32 BitsPerPixel;
  UINT8 PanelEdidSupported;
  UINT8 PanelHpdPoll;
  UINT8 PanelDtd[18];
  UINT8 PanelPnpId[10];
  UINT32 PowerDelay[kPowerDelayCount];  // units of 100 us; delay 4 is a power-cycle value
  UINT32 BacklightLevel;                // 0 to 255
  UINT8 CoreClockRaiseAllowed;
  UINT8 BufferTableRow;
  UINT8 PresetLinkValid;
  UINT8 PresetLinkRate;
  UINT8 PresetLaneCount;
  UINT8 PresetPreEmphasis;
  UINT8 PresetVoltageSwing;
  UINT8 LaneReversal;
  UINT8 BufferBoost;
  UINT8 BufferBoostLevel;
};

struct PortConfig {
  OutputResources Resources;
  UINT8 AuxChannel;
  UINT8 DdcPin;
  UINT8 SscDirect;
  UINT8 SscDownstream;
  UINT8 SscInUse;
  UINT8 HdmiLevelShift;
  UINT8 HotPlugInterrupt;
  UINT8 AltRouteCapable;
  UINT8 AltDriveOverride;
  UINT8 DriveOverride;
  UINT8 AltDriveSetting;
  UINT8 DriveSetting;
  UINT8 DualModeHdmi;
  UINT32 BitsPerPixel;
  UINT8 LaneReversal;
  UINT8 TrainAtDetect;
  UINT8 SinkLinkRate;  // DPCD 0x001
  UINT8 SinkLaneCaps;  // DPCD 0x002: bits 4:0 lane count, bit 6 pattern 3, bit 7 enhanced framing
  UINT8 TrainedLanes;
  UINT8 BufferBoost;
  UINT8 BufferBoostLevel;
};

struct DisplayOutput {
  UINT64 Signature;  // kDisplayOutputSignature
  LIST_ENTRY Link;
  UINT64 Kind;
  UINT32 ConnectorType;
  UINT32 Port;  // 0..4, ports A to E
  UINT64 HandleSlot;
  UINT8* Edid;  // the 128-byte base block, or none
  UINT32 EdidSize;
  UINT32 EdidValid;
  DisplayTiming Timing;
  UINT8 SinkPresent;
  void* Config;  // PanelConfig for the panel, PortConfig for the others
  UINT64 ConfigSize;
  UINT8 EdidTimingChosen;  // 1 when Timing was chosen from the EDID for the mode list
};

inline DisplayOutput* OutputFromLink(LIST_ENTRY* link) {
  return RECORD_FROM_MEMBER(link, DisplayOutput, Link);
}
inline bool IsPanelOutput(const DisplayOutput* output) { return output->Kind == OutputKindPanel; }
inline PanelConfig* PanelConfigOf(DisplayOutput* output) {
  return static_cast<PanelConfig*>(output->Config);
}
inline PortConfig* PortConfigOf(DisplayOutput* output) {
  return static_cast<PortConfig*>(output->Config);
}
inline OutputResources* ResourcesOf(DisplayOutput* output) {
  return static_cast<OutputResources*>(output->Config);
}

// Fields both configuration records carry, read through the output's kind.
inline UINT8 OutputAuxChannel(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->AuxChannel : PortConfigOf(o)->AuxChannel;
}
inline UINT32 OutputBitsPerPixel(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->BitsPerPixel : PortConfigOf(o)->BitsPerPixel;
}
inline UINT8 OutputSscInUse(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->SscInUse : PortConfigOf(o)->SscInUse;
}
inline UINT8 OutputBufferBoost(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->BufferBoost : PortConfigOf(o)->BufferBoost;
}
inline UINT8 OutputBufferBoostLevel(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->BufferBoostLevel : PortConfigOf(o)->BufferBoostLevel;
}
inline UINT8 OutputLaneReversal(DisplayOutput* o) {
  return IsPanelOutput(o) ? PanelConfigOf(o)->LaneReversal : PortConfigOf(o)->LaneReversal;
}

// The output's code: 0x08 for the panel, by handle slot for a port output, 0 for others.
inline OutputCode OutputCodeOf(const DisplayOutput* output) {
  if (output->Kind == OutputKindPanel) return kOutputCodePanel;
  if (output->Kind == OutputKindPort && output->HandleSlot < 4) {
    return kOutputCodeBySlot[output->HandleSlot];
  }
  return 0;
}

// One entry of a child's mode list: the graphics output mode number is its index.
struct ModeEntry {
  UINT32 Width;
  UINT32 Height;
  UINT32 BitsPerPixel;
};

struct OutputGroup {
  UINT32 Cloned;  // 1 when two outputs show one picture
  DisplayOutput* Primary;
  DisplayOutput* Secondary;  // or none
  ModeEntry* Modes;
  UINT32 ModeCount;
};

// The group's integrated panel: the first of Primary and Secondary that is the panel, or null.
inline DisplayOutput* GroupPanelOutput(const OutputGroup* group) {
  if (group == nullptr) return nullptr;
  if (group->Primary != nullptr && IsPanelOutput(group->Primary)) return group->Primary;
  if (group->Secondary != nullptr && IsPanelOutput(group->Secondary)) return group->Secondary;
  return nullptr;
}
