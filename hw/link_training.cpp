// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/link_training.h"

#include "driver_globals.h"

EFI_STATUS TrainLink([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT8 channel,
                     [[maybe_unused]] UINT8 linkRateCode, [[maybe_unused]] UINT8 laneFlags) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS TrainClockRecovery([[maybe_unused]] DisplayOutput* output,
                              [[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT32 lanes,
                              [[maybe_unused]] UINT32 intervalCode,
                              [[maybe_unused]] UINT16* lastAdjust) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS TrainEqualization([[maybe_unused]] DisplayOutput* output, [[maybe_unused]] UINT8 channel,
                             [[maybe_unused]] UINT32 lanes, [[maybe_unused]] UINT32 intervalCode,
                             [[maybe_unused]] UINT16 adjust, [[maybe_unused]] UINT32 pattern) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS CheckPresetEqualization([[maybe_unused]] DisplayOutput* output,
                                   [[maybe_unused]] UINT8 channel,
                                   [[maybe_unused]] UINT32 pattern) {
  return EFI_UNSUPPORTED;
}
UINT16 ReadAdjustRequest([[maybe_unused]] UINT8 channel) { return {}; }
DriveLevels ComputeDriveLevels([[maybe_unused]] UINT32 row, [[maybe_unused]] UINT16 adjust,
                               [[maybe_unused]] UINT32 lanes) {
  return {};
}
void SetPortDrive([[maybe_unused]] DisplayOutput* output,
                  [[maybe_unused]] UINT32 bufferControlRegister, [[maybe_unused]] UINT32 swing,
                  [[maybe_unused]] UINT32 preEmphasis) {}
void WriteLaneSettings([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT32 lanes,
                       [[maybe_unused]] UINT32 swing, [[maybe_unused]] UINT32 preEmphasis,
                       [[maybe_unused]] bool maxSwing, [[maybe_unused]] bool maxPreEmphasis) {}
UINT32 DriveRowOf([[maybe_unused]] DisplayOutput* output) { return {}; }
