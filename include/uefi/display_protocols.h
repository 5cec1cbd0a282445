// Protocols of this display driver and of the platform it runs on: the versioned component
// name, driver information, child instance, brightness and panel self-test protocols the driver
// produces, and the platform display policy protocol it consumes.
#pragma once

#include "uefi/protocols.h"

// ---- Produced on the image handle --------------------------------------------------------------
constexpr EFI_GUID VERSIONED_COMPONENT_NAME_PROTOCOL_GUID = {
    0x651b7ebd, 0xce13, 0x41d0, {0x82, 0xe5, 0xa0, 0x63, 0xab, 0xbe, 0x9b, 0xb6}};

typedef EFI_STATUS(EFIAPI* VERSIONED_COMPONENT_NAME_GET_DRIVER_VERSION)(VOID* This, CHAR8* Language,
                                                                        CHAR16** DriverVersion);

struct VersionedComponentNameProtocol {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  VERSIONED_COMPONENT_NAME_GET_DRIVER_VERSION GetDriverVersion;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(VersionedComponentNameProtocol) == 32, "versioned component name layout");

constexpr EFI_GUID DRIVER_INFO_PROTOCOL_GUID = {
    0xdbcb2fcd, 0xe29a, 0x410e, {0x9d, 0xd9, 0xfa, 0x9d, 0x5f, 0xf4, 0xcd, 0xa7}};

typedef VOID*(EFIAPI* DRIVER_INFO_GET_DRIVER_INFO)();

struct DriverInfoProtocol {
  UINT64 Revision;
  DRIVER_INFO_GET_DRIVER_INFO GetDriverInfo;
};
static_assert(sizeof(DriverInfoProtocol) == 16, "driver info layout");

// ---- Produced on each graphics child -----------------------------------------------------------
constexpr EFI_GUID CHILD_INSTANCE_PROTOCOL_GUID = {
    0x39487c79, 0x236d, 0x4666, {0x87, 0xe5, 0x09, 0x54, 0x7c, 0xaa, 0xe1, 0xbc}};

constexpr EFI_GUID DISPLAY_BRIGHTNESS_PROTOCOL_GUID = {
    0x6ff23f1d, 0x877c, 0x4b1b, {0x93, 0xfc, 0xf1, 0x42, 0xb2, 0xee, 0xa6, 0xa7}};

struct DisplayBrightnessProtocol;
typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_GET_MAX_LEVEL)(DisplayBrightnessProtocol* This,
                                                             UINT32* MaxLevel);
typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_GET_LEVEL)(DisplayBrightnessProtocol* This,
                                                         UINT32* Level);
typedef EFI_STATUS(EFIAPI* DISPLAY_BRIGHTNESS_SET_LEVEL)(DisplayBrightnessProtocol* This,
                                                         UINT32 Level);

struct DisplayBrightnessProtocol {
  UINT64 Revision;
  DISPLAY_BRIGHTNESS_GET_MAX_LEVEL GetMaxLevel;
  DISPLAY_BRIGHTNESS_GET_LEVEL GetLevel;
  DISPLAY_BRIGHTNESS_SET_LEVEL SetLevel;
};
static_assert(sizeof(DisplayBrightnessProtocol) == 32, "brightness layout");

constexpr EFI_GUID PANEL_SELF_TEST_PROTOCOL_GUID = {
    0xf51dd33a, 0xe57f, 0x4020, {0xb4, 0x66, 0xf4, 0xc1, 0xc1, 0x71, 0xc6, 0xe4}};

struct PanelSelfTestProtocol;
typedef EFI_STATUS(EFIAPI* PANEL_SELF_TEST_SWITCH)(PanelSelfTestProtocol* This);

struct PanelSelfTestProtocol {
  UINT64 Revision;
  PANEL_SELF_TEST_SWITCH EnablePanelSelfTest;
  PANEL_SELF_TEST_SWITCH DisablePanelSelfTest;
};
static_assert(sizeof(PanelSelfTestProtocol) == 24, "panel self-test layout");

// ---- Consumed: the platform's display policy ---------------------------------------------------
constexpr EFI_GUID PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID = {
    0xec2e931b, 0x3281, 0x48a5, {0x81, 0x07, 0xdf, 0x8a, 0x8b, 0xed, 0x3c, 0x5d}};

typedef EFI_STATUS(EFIAPI* PLATFORM_GET_PANEL_STATE)(UINT32* State);
typedef EFI_STATUS(EFIAPI* PLATFORM_GET_VIDEO_TABLE)(VOID** Table, UINT32* Size);
// The platform defines further arguments after the flag; the driver only ever passes the flag,
// which the ms_abi convention allows (the callee's register arguments stay unread).
typedef EFI_STATUS(EFIAPI* PLATFORM_QUERY_DRIVE_SETTING)(UINT32* Flag);

struct PlatformDisplayPolicyProtocol {
  UINT32 Revision;
  PLATFORM_GET_PANEL_STATE GetPanelState;
  PLATFORM_GET_VIDEO_TABLE GetVideoTable;
  PLATFORM_QUERY_DRIVE_SETTING QueryDriveSetting;
};
static_assert(offsetof(PlatformDisplayPolicyProtocol, GetPanelState) == 8, "policy layout");
static_assert(offsetof(PlatformDisplayPolicyProtocol, QueryDriveSetting) == 24, "policy layout");

// The panel may be used when the policy reports this state.
constexpr UINT32 kPanelStateUsable = 1;
