// Driver-global state, grouped by lifetime:
// - gFirmware and gDriverImage live from the entry point to unload;
// - gPlatformInfo (platform_info.h), gClocks (clock_state.h), gModeSet and gLastPanelState
//   survive Stop and are refilled by the next Start;
// - gDisplay is what Start builds and Stop with no children releases.
#pragma once

#include "clock_state.h"
#include "graphics_child.h"
#include "intrusive_list.h"
#include "mode_set_state.h"
#include "platform_info.h"
#include "uefi/display_protocols.h"
#include "video_table_blocks.h"

struct FirmwareContext {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
};

constexpr UINTN kDriverNameLength = 64;
constexpr UINTN kDriverVersionLength = 16;

struct DriverImage {
  CHAR16 DriverNameString[kDriverNameLength];
  CHAR16 DriverVersionString[kDriverVersionLength];
  BOOLEAN MinorVersionSwitch;
  EFI_HANDLE DriverImageHandle;               // the agent of every OpenProtocol and CloseProtocol
  EFI_DRIVER_BINDING_PROTOCOL DriverBinding;  // writable: conformance tools replace members
  EFI_COMPONENT_NAME2_PROTOCOL ComponentName2;
  VersionedComponentNameProtocol VersionedComponentName;
  DriverInfoProtocol DriverInfo;
  EFI_UNICODE_STRING_TABLE DriverNameTable[2];
  EFI_UNICODE_STRING_TABLE DriverVersionTable[2];
  EFI_UNICODE_STRING_TABLE ControllerNameTable[2];
  UINT8 DriverInfoRecord[32];  // returned by GetDriverInfo; never written, so all zero
};

constexpr UINT32 kHotPlugIdle = 1;
constexpr UINT32 kHotPlugRunning = 2;

struct HotPlugContext {
  EFI_HANDLE Controller;
  EFI_TPL RaiseTpl;
  EFI_TPL SavedTpl;
  UINT32 State;
};

struct DisplayState {
  PlatformDisplayPolicyProtocol* PlatformPolicy;
  VideoTableBlocks Blocks;
  BOOLEAN PanelStateAvailable;
  BOOLEAN DriveQueryAvailable;
  LIST_ENTRY CandidateList;
  LIST_ENTRY DetectedList;
  LIST_ENTRY ChildList;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* GopMode;
  GraphicsChild* GopOwner;
  HotPlugContext* HotPlug;
  EFI_EVENT HotPlugTimerEvent;
  UINT8 HotPlugTimerActive;
  EFI_HANDLE ManagedController;  // the controller Start took over; null once Stop released it
  BOOLEAN CurrentModeApplied;    // the last mode selection of GopMode reached the hardware
};

extern FirmwareContext gFirmware;
extern DriverImage gDriverImage;
extern ModeSetState gModeSet;
extern UINT32 gLastPanelState;
extern DisplayState gDisplay;

// Returns every driver-global record to its state at image load (tests call it between cases).
void ResetDriverGlobals();

inline EFI_BOOT_SERVICES* BootServices() { return gFirmware.BootServices; }
