// DisplayPort link training: clock recovery and equalisation with the sink's adjust requests.
#pragma once

#include "display_output.h"
#include "uefi/display_protocols.h"
#include "uefi/uefi_base.h"

struct DriveLevels {
  UINT32 Swing;
  UINT32 PreEmphasis;
};

// How the platform says which of a DisplayPort port's two fixed drive settings applies: its
// policy's drive-setting query, asked before every drive change when Start found the policy
// offering it. Without the query the normal route (flag 1) applies.
struct DriveSettingQuery {
  PlatformDisplayPolicyProtocol* Policy;
  BOOLEAN Available;
};
// No platform query: the normal route.
constexpr DriveSettingQuery kNoDriveSettingQuery = {nullptr, FALSE};

EFI_STATUS TrainLink(DisplayOutput* output, UINT8 channel, UINT8 linkRateCode, UINT8 laneFlags,
                     const DriveSettingQuery& query);
EFI_STATUS TrainClockRecovery(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                              UINT32 intervalCode, UINT16* lastAdjust,
                              const DriveSettingQuery& query);
EFI_STATUS TrainEqualization(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                             UINT32 intervalCode, UINT16 adjust, UINT32 pattern,
                             const DriveSettingQuery& query);
EFI_STATUS CheckPresetEqualization(DisplayOutput* output, UINT8 channel, UINT32 pattern);
UINT16 ReadAdjustRequest(UINT8 channel);
DriveLevels ComputeDriveLevels(UINT32 row, UINT16 adjust, UINT32 lanes);
// Selects the translation entry of the drive level, or of the platform's fixed setting for the
// port when it has one for the route the query names.
void SetPortDrive(DisplayOutput* output, UINT32 bufferControlRegister, UINT32 swing,
                  UINT32 preEmphasis, const DriveSettingQuery& query);
void WriteLaneSettings(UINT8 channel, UINT32 lanes, UINT32 swing, UINT32 preEmphasis, bool maxSwing,
                       bool maxPreEmphasis);
// A sink's link-rate code as this GPU drives it: 5.4 Gbit/s becomes 2.7 Gbit/s on a GPU that
// does not drive it.
UINT8 LinkRateTheGpuDrives(UINT8 code);
// The drive row of an output: BufferTableRow for eDP, 1 for every other connector.
UINT32 DriveRowOf(DisplayOutput* output);
