// DisplayPort link training (DisplayPort 1.2, section 3.5.1.2): clock recovery with training
// pattern 1, then channel equalisation with pattern 2 or 3, driving the voltage swing and
// pre-emphasis the sink asks for within the port's drive limits.
#include "hw/link_training.h"

#include "firmware_services.h"
#include "hw/aux_channel.h"
#include "hw/drive_levels.h"
#include "hw/ports.h"
#include "hw/register_access.h"
#include "hw/registers/dpcd.h"
#include "hw/registers/ports.h"
#include "platform_info.h"

namespace {

// Port link control pattern select values.
constexpr UINT32 kSelectPattern1 = kLinkPattern1 << kLinkPatternShift;
constexpr UINT32 kSelectPattern2 = kLinkPattern2 << kLinkPatternShift;
constexpr UINT32 kSelectPattern3 = kLinkPattern3 << kLinkPatternShift;
constexpr UINT32 kSelectIdle = kLinkIdle << kLinkPatternShift;

constexpr UINT32 kEndOfTrainingStallUs = 1000;
constexpr UINT32 kPresetSettleUs = 400;
constexpr UINT32 kAlignmentRecheckUs = 220000;

constexpr UINT32 kSameRequestLimit = 4;  // the same request six times in a row fails
// Counts adjustments, not status checks: the first check follows the starting levels, so
// equalisation gets six checks with five adjustments between them before it gives up.
constexpr UINT32 kEqualizationAdjustLimit = 5;
// A sink that keeps changing its request without ever locking would otherwise hold clock
// recovery forever; no sink needs more adjustments than this.
constexpr UINT32 kClockRecoveryCheckLimit = 32;

constexpr UINT32 kDriveSettingFieldMax = 3;

// Status bits that must all be set for a lane count. Each lane owns four bits of the 16-bit status
// word, lane 0 lowest: bit 0 is clock recovery, and the equalised mask adds bits 1 and 2. Since
// 0x7 contains 0x1, a lane cannot count as equalised without its clock recovery bit.
struct LaneMasks {
  UINT32 Lanes;
  UINT16 ClockRecovery;
  UINT16 Equalized;
};
constexpr LaneMasks kLaneMasks[] = {{1, 0x1, 0x7}, {2, 0x11, 0x77}, {4, 0x1111, 0x7777}};

// Waits between setting the lanes and reading the status, by read interval code.
UINT32 ClockRecoveryIntervalUs(UINT32 code) {
  // Code 0 is the short default wait; codes 1 to 4 are multiples of 4 ms, so code 3 waits 12000
  // microseconds. A larger code gives 0.
  if (code == 0) return 100;
  return code <= 4 ? 4000 * code : 0;
}
// Differs from the clock recovery wait only for code 0, where equalisation waits 400 microseconds
// instead of 100.
UINT32 EqualizationIntervalUs(UINT32 code) {
  if (code == 0) return 400;
  return code <= 4 ? 4000 * code : 0;
}

// A lane count the masks do not list counts as done, as the status has no bits for it.
bool StatusDone(UINT16 status, UINT32 lanes, bool equalized) {
  for (const LaneMasks& m : kLaneMasks) {
    if (m.Lanes != lanes) continue;
    const UINT16 mask = equalized ? m.Equalized : m.ClockRecovery;
    // Every masked bit must be set, so one lagging lane holds back the whole link. With two lanes
    // a status of 0x0071 passes clock recovery (0x11) but not equalisation (0x71 & 0x77 is not
    // 0x77), because lane 0 has only its lowest bit.
    return (status & mask) == mask;
  }
  return true;
}

// One snapshot of the sink's training state. Alignment stays 0 unless the caller asked for it, so
// it means something only after a read with alignment.
struct LinkStatus {
  UINT16 Lanes;
  UINT8 Alignment;
};

// A failed read leaves zeros, which shows as "not done".
LinkStatus ReadLinkStatus(UINT8 channel, bool withAlignment) {
  UINT8 bytes[2] = {};
  AuxRead(channel, kDpcdLaneStatus, kAuxCommandNative, 2, bytes);
  LinkStatus status = {ReadLe16(bytes), 0};
  if (withAlignment) DpcdRead8(channel, kDpcdAlignment, &status.Alignment);
  return status;
}

// A failed read cannot be told from a register that holds 0; callers that need the difference call
// DpcdRead8 themselves.
UINT8 ReadDpcdByte(UINT8 channel, UINT16 address) {
  UINT8 value = 0;
  DpcdRead8(channel, address, &value);
  return value;
}

// Register address 0 stands for a port without a register block; SelectPattern and SetPortDrive
// both skip their write when they get it.
UINT32 LinkControlOf(const DisplayOutput* output) {
  const PortRegisters* regs = FindPortRegisters(output->Port);
  return regs == nullptr ? 0 : regs->LinkControl;
}
UINT32 BufferControlOf(const DisplayOutput* output) {
  const PortRegisters* regs = FindPortRegisters(output->Port);
  return regs == nullptr ? 0 : regs->BufferControl;
}

void SelectPattern(const DisplayOutput* output, UINT32 select) {
  const UINT32 linkControl = LinkControlOf(output);
  if (linkControl != 0) MmioAndThenOr32(linkControl, ~kLinkPatternMask, select);
}

// The two low bits of the sink's register hold the pattern number and still contain 1 from clock
// recovery. Pattern 2 needs bit 0 cleared first, or 1 and 2 would combine to 3; pattern 3 has both
// bits set, so a plain OR is enough.
void SetSinkPatternForEqualization(UINT8 channel, UINT32 pattern) {
  const UINT8 value = ReadDpcdByte(channel, kDpcdTrainingPattern);
  const UINT8 next = pattern == 3 ? static_cast<UINT8>(value | kDpcdPattern3ScrambleOff)
                                  : static_cast<UINT8>((value & 0xFE) | kDpcdPattern2ScrambleOff);
  DpcdWrite8(channel, kDpcdTrainingPattern, next);
}

// The maximum-reached flags of a drive level in its row; they stay set once set.
struct DriveFlags {
  bool MaxSwing;
  bool MaxPreEmphasis;
};
// Compares the levels after clamping. In row 1 a request for swing 3 without pre-emphasis is
// clamped to 2, which is that row's largest swing and sets MaxSwing; swing 1 with pre-emphasis 2
// is also at its clamp but sets no flag.
void UpdateFlags(const DriveLimit* limits, DriveLevels levels, DriveFlags* flags) {
  if (limits == nullptr) return;
  if (levels.Swing == limits->LargestSwing) flags->MaxSwing = true;
  if (levels.PreEmphasis == limits->LargestPreEmphasis) flags->MaxPreEmphasis = true;
}

// Sets both ends of the link for one step: the port's buffer first, then the levels and maximum
// flags the sink is told about. The flags must be updated for these levels before the call.
void Drive(DisplayOutput* output, UINT8 channel, UINT32 lanes, DriveLevels levels, DriveFlags flags,
           const DriveSettingQuery& query) {
  SetPortDrive(output, BufferControlOf(output), levels.Swing, levels.PreEmphasis, query);
  WriteLaneSettings(channel, lanes, levels.Swing, levels.PreEmphasis, flags.MaxSwing,
                    flags.MaxPreEmphasis);
}

// Ends training on the sink: pattern off, scrambling on. The first failing access is reported.
EFI_STATUS EndSinkTraining(UINT8 channel) {
  UINT8 value = 0;
  const EFI_STATUS read = DpcdRead8(channel, kDpcdTrainingPattern, &value);
  // After a failed read the value is still 0, so the write goes out regardless and clears the
  // register, which also takes the pattern off.
  const EFI_STATUS write =
      DpcdWrite8(channel, kDpcdTrainingPattern, static_cast<UINT8>(value & kDpcdTrainingOffMask));
  return EFI_ERROR(read) ? read : write;
}

bool OverrideFieldsValid(UINT8 setting) {
  // A setting packs swing in bits 5:3 and pre-emphasis in bits 2:0. Each field can hold up to 7
  // but only 0 to 3 are drive levels, so 0x11 (swing 2, pre-emphasis 1) is accepted and 0x20
  // (swing 4) is not.
  return ((setting >> 3) & 7) <= kDriveSettingFieldMax && (setting & 7) <= kDriveSettingFieldMax;
}

// The platform's fixed drive setting for a DisplayPort port, if it has one for the route in use.
bool DriveOverride(DisplayOutput* output, UINT32 routeFlag, UINT8* setting) {
  if (output->ConnectorType != kConnectorDisplayPort || IsPanelOutput(output)) return false;
  const PortConfig* config = PortConfigOf(output);
  // The alternate setting applies only when the port can take the alternate route and the route
  // flag is 0. The setting is stored even when the function returns false, so callers must look at
  // the result first.
  if (config->AltRouteCapable != 0 && routeFlag == 0) {
    *setting = config->AltDriveSetting;
    return config->AltDriveOverride != 0;
  }
  *setting = config->DriveSetting;
  return config->DriveOverride != 0;
}

// The flag is 1 unless the platform policy answers successfully, so a missing or failing policy
// selects the port's normal drive setting. It is set again after a failure because the call may
// have changed it.
UINT32 QueryRouteFlag(const DriveSettingQuery& query) {
  UINT32 flag = 1;
  PlatformDisplayPolicyProtocol* policy = query.Policy;
  if (query.Available && policy != nullptr && policy->QueryDriveSetting != nullptr) {
    if (EFI_ERROR(policy->QueryDriveSetting(&flag))) flag = 1;
  }
  return flag;
}

EFI_STATUS TrainAtRate(DisplayOutput* output, UINT8 channel, UINT32 lanes, UINT32 interval,
                       UINT32 pattern, UINT16 adjust, const DriveSettingQuery& query) {
  const EFI_STATUS status =
      TrainEqualization(output, channel, lanes, interval, adjust, pattern, query);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

// Lowers only the 5.4 Gbit/s code, to 2.7, on a GPU that cannot drive it; other codes pass through
// unchanged.
UINT8 LinkRateTheGpuDrives(UINT8 code) {
  return code == kLinkRate540 && !GpuDrivesHighBitRate2(gPlatformInfo) ? kLinkRate270 : code;
}

// A panel's row comes from its configuration and is not range-checked here. DriveLimitsOf and
// TranslationSelect reject a row outside their tables.
UINT32 DriveRowOf(DisplayOutput* output) {
  if (IsPanelOutput(output) && output->ConnectorType == kConnectorEdp) {
    return PanelConfigOf(output)->BufferTableRow;
  }
  return 1;
}

UINT16 ReadAdjustRequest(UINT8 channel) {
  UINT8 bytes[2] = {};
  // A failed read is treated as a request for swing 0 and pre-emphasis 0, and it counts towards
  // the repeat limit in clock recovery like a real request.
  if (EFI_ERROR(AuxRead(channel, kDpcdAdjustRequest, kAuxCommandNative, 2, bytes))) return 0;
  return ReadLe16(bytes);
}

// Takes the highest swing and the highest pre-emphasis of the considered lanes, since one level
// drives them all, then lowers the swing to what the row allows. For 0x96 on two lanes of row 1,
// lane 0 asks for swing 2, pre-emphasis 1 and lane 1 for swing 1, pre-emphasis 2. The maxima are 2
// and 2, and the limit for pre-emphasis 2 cuts swing to 1. For both rows the clamped pair has an
// entry in the translation table.
DriveLevels ComputeDriveLevels(UINT32 row, UINT16 adjust, UINT32 lanes) {
  const UINT32 considered = lanes == 4 ? 4 : 2;  // lanes 0 and 1 are always taken
  DriveLevels levels = {0, 0};
  for (UINT32 lane = 0; lane < considered; lane++) {
    const UINT32 nibble = (adjust >> (4 * lane)) & 0xF;
    levels.Swing = MaxOf(levels.Swing, nibble & 3);
    levels.PreEmphasis = MaxOf(levels.PreEmphasis, nibble >> 2);
  }
  const DriveLimit* limits = DriveLimitsOf(row);
  if (limits != nullptr) {
    const UINT32 highest = limits->LargestSwingForPreEmphasis[levels.PreEmphasis];
    if (levels.Swing > highest) levels.Swing = highest;
  }
  return levels;
}

// Chooses the buffer translation entry and writes it to the port. An override replaces the entry
// on the port side only; Drive still reports the requested levels to the sink.
void SetPortDrive(DisplayOutput* output, UINT32 bufferControlRegister, UINT32 swing,
                  UINT32 preEmphasis, const DriveSettingQuery& query) {
  const UINT32 routeFlag = QueryRouteFlag(query);
  const UINT32 row = DriveRowOf(output);
  UINT32 value = TranslationSelect(row, swing, preEmphasis);
  UINT8 setting = 0;
  // An override with a field outside the drive levels has no entry: the requested level stays.
  if (DriveOverride(output, routeFlag, &setting) && OverrideFieldsValid(setting)) {
    // Fields in range can still form a pair without an entry, such as swing 3 with pre-emphasis 3.
    // The value is then kTranslationSelectNone and the buffer register keeps what it had.
    value = TranslationSelect(row, (setting >> 3) & 7, setting & 7);
  }
  if (value == kTranslationSelectNone || bufferControlRegister == 0) return;
  MmioAndThenOr32(bufferControlRegister, kBufferTranslationMask, value);
}

void WriteLaneSettings(UINT8 channel, UINT32 lanes, UINT32 swing, UINT32 preEmphasis, bool maxSwing,
                       bool maxPreEmphasis) {
  UINT8 value = static_cast<UINT8>(((preEmphasis & 3) << kDpcdPreEmphasisShift) | (swing & 3));
  if (maxSwing) value |= kDpcdMaxSwingReached;
  if (maxPreEmphasis) value |= kDpcdMaxPreEmphasisReached;
  const UINT32 count = MinOf<UINT32>(lanes, 4);
  if (count == 0) return;
  // The lanes share one setting, so the same byte is repeated and sent in a single AUX write of as
  // many bytes as there are lanes, at most four.
  UINT8 bytes[4] = {value, value, value, value};
  AuxWrite(channel, kDpcdLaneSettings, kAuxCommandNative, count, bytes);
}

// Starts at the lowest levels and follows the sink's requests until each lane reports clock
// recovery. On success lastAdjust receives the request that was being driven when the lanes
// locked, or 0 if the starting levels were enough; on failure it is left untouched.
EFI_STATUS TrainClockRecovery(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                              UINT32 intervalCode, UINT16* lastAdjust,
                              const DriveSettingQuery& query) {
  const UINT32 row = DriveRowOf(output);
  const DriveLimit* limits = DriveLimitsOf(row);
  SelectPattern(output, kSelectPattern1);
  const UINT8 pattern = ReadDpcdByte(channel, kDpcdTrainingPattern);
  // Clearing bit 1 removes a pattern 2 or 3 left in the register, which would otherwise combine
  // with pattern 1 into 3.
  DpcdWrite8(channel, kDpcdTrainingPattern,
             static_cast<UINT8>((pattern & 0xFD) | kDpcdPattern1ScrambleOff));
  DriveFlags flags = {false, false};
  Drive(output, channel, lanes, {0, 0}, flags, query);

  UINT16 previous = 0;
  UINT32 repeats = 0;
  for (UINT32 check = 0; check < kClockRecoveryCheckLimit; check++) {
    Stall(ClockRecoveryIntervalUs(intervalCode));
    if (StatusDone(ReadLinkStatus(channel, false).Lanes, lanes, false)) {
      *lastAdjust = previous;
      return EFI_SUCCESS;
    }
    const UINT16 adjust = ReadAdjustRequest(channel);
    // Previous starts at 0, matching the levels already driven, so a sink that asks for 0 from the
    // start fails on its fifth check. A nonzero request resets the count when first seen and fails
    // on its sixth appearance.
    if (adjust == previous) {
      if (++repeats > kSameRequestLimit) return EFI_DEVICE_ERROR;
    } else {
      repeats = 0;
    }
    // Tested before the flags are updated for the new levels, so the highest swing is driven and
    // checked once before training gives up.
    if (flags.MaxSwing) return EFI_DEVICE_ERROR;  // the highest swing was sent and did not lock
    const DriveLevels levels = ComputeDriveLevels(row, adjust, lanes);
    UpdateFlags(limits, levels, &flags);
    Drive(output, channel, lanes, levels, flags, query);
    previous = adjust;
  }
  return EFI_DEVICE_ERROR;
}

// Expects clock recovery to have succeeded and starts from its last request, so the levels that
// locked the lanes are driven again under the new pattern.
EFI_STATUS TrainEqualization(DisplayOutput* output, UINT8 channel, UINT32 lanes,
                             UINT32 intervalCode, UINT16 adjust, UINT32 pattern,
                             const DriveSettingQuery& query) {
  const UINT32 row = DriveRowOf(output);
  const DriveLimit* limits = DriveLimitsOf(row);
  SelectPattern(output, pattern == 3 ? kSelectPattern3 : kSelectPattern2);
  SetSinkPatternForEqualization(channel, pattern);
  DriveFlags flags = {false, false};
  DriveLevels levels = ComputeDriveLevels(row, adjust, lanes);
  UpdateFlags(limits, levels, &flags);
  Drive(output, channel, lanes, levels, flags, query);

  for (UINT32 tries = 0;;) {
    Stall(EqualizationIntervalUs(intervalCode));
    const LinkStatus status = ReadLinkStatus(channel, true);
    // Lost clock recovery cannot be repaired by adjusting levels under this pattern, so it ends
    // the attempt at once instead of using up the remaining tries.
    if (!StatusDone(status.Lanes, lanes, false)) return EFI_DEVICE_ERROR;
    // Equalised lanes are not enough: the lanes must also be aligned with each other, which the
    // sink reports in a separate register.
    if (StatusDone(status.Lanes, lanes, true) &&
        (status.Alignment & kDpcdInterlaneAlignDone) != 0) {
      return EFI_SUCCESS;
    }
    tries++;
    const UINT16 request = ReadAdjustRequest(channel);
    if (tries > kEqualizationAdjustLimit) return EFI_DEVICE_ERROR;
    levels = ComputeDriveLevels(row, request, lanes);
    UpdateFlags(limits, levels, &flags);
    Drive(output, channel, lanes, levels, flags, query);
  }
}

// Tests once whether the panel's preset levels already give a working link, without clock recovery
// or adjustments. Only the sink is told the levels; the port's buffer control is left as it is.
// Both ends are still in the training pattern on return, whatever the result.
EFI_STATUS CheckPresetEqualization(DisplayOutput* output, UINT8 channel, UINT32 pattern) {
  const PanelConfig* config = PanelConfigOf(output);
  const DriveLimit* limits = DriveLimitsOf(DriveRowOf(output));
  if (limits == nullptr) return EFI_DEVICE_ERROR;
  SelectPattern(output, pattern == 3 ? kSelectPattern3 : kSelectPattern2);
  SetSinkPatternForEqualization(channel, pattern);
  const UINT32 lanes = config->PresetLaneCount;
  DriveFlags flags = {false, false};
  UpdateFlags(limits, {config->PresetVoltageSwing, config->PresetPreEmphasis}, &flags);
  WriteLaneSettings(channel, lanes, config->PresetVoltageSwing, config->PresetPreEmphasis,
                    flags.MaxSwing, flags.MaxPreEmphasis);
  Stall(kPresetSettleUs);
  const LinkStatus status = ReadLinkStatus(channel, true);
  const bool done = StatusDone(status.Lanes, lanes, false) &&
                    StatusDone(status.Lanes, lanes, true) &&
                    (status.Alignment & kDpcdInterlaneAlignDone) != 0;
  return done ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Runs the whole sequence: tells the sink rate and lane count, recovers the clock, equalises, then
// takes both ends out of training. Port registers and drive row are checked first because the
// helpers silently skip their writes without them.
EFI_STATUS TrainLink(DisplayOutput* output, UINT8 channel, UINT8 linkRateCode, UINT8 laneFlags,
                     const DriveSettingQuery& query) {
  // Without a port register block or a drive row there is nothing to train with.
  if (FindPortRegisters(output->Port) == nullptr) return EFI_UNSUPPORTED;
  if (DriveLimitsOf(DriveRowOf(output)) == nullptr) return EFI_UNSUPPORTED;

  const UINT8 revision = ReadDpcdByte(channel, kDpcdRevision);
  // The read interval register is used only for revision 1.2 sinks; others get code 0, which means
  // waits of 100 and 400 microseconds.
  const UINT32 interval =
      revision == kDpcdRevision12 ? ReadDpcdByte(channel, kDpcdReadInterval) : 0;
  DpcdWrite8(channel, kDpcdLinkRateSet, linkRateCode);
  const UINT32 sinkLanes = laneFlags & kDpcdLaneCountMask;
  const UINT32 portLanes = PortLanes(output->Port);
  const UINT8 laneCountSet =
      portLanes <= sinkLanes ? static_cast<UINT8>(portLanes | (laneFlags & kDpcdEnhancedFraming))
                             : static_cast<UINT8>(portLanes);
  DpcdWrite8(channel, kDpcdLaneCountSet, laneCountSet);

  // The sink trains the lanes it was told to use; those are the lanes whose status counts.
  const UINT32 lanes = portLanes;
  // Pattern 3 needs both ends: a GPU that drives the high bit rate and a sink that announces
  // support. Otherwise pattern 2 is used.
  const UINT32 pattern =
      GpuDrivesHighBitRate2(gPlatformInfo) && (laneFlags & kDpcdPattern3Supported) != 0 ? 3 : 2;
  UINT16 adjust = 0;
  if (EFI_ERROR(TrainClockRecovery(output, channel, lanes, interval, &adjust, query))) {
    return EFI_DEVICE_ERROR;
  }
  bool recheck = output->ConnectorType == kConnectorDisplayPort && revision == kDpcdRevision12 &&
                 linkRateCode == kLinkRate540;
  // Runs at most twice: recheck is cleared on the first pass, so a second pass returns right after
  // ending training.
  for (;;) {
    if (EFI_ERROR(TrainAtRate(output, channel, lanes, interval, pattern, adjust, query))) {
      return EFI_DEVICE_ERROR;
    }
    // The sink leaves training before the port changes to idle, so it is not still looking for the
    // pattern when the pattern stops.
    const EFI_STATUS ended = EndSinkTraining(channel);
    SelectPattern(output, kSelectIdle);
    Stall(kEndOfTrainingStallUs);
    if (!recheck) return ended;
    // DisplayPort 1.2 sinks at 5.4 Gbit/s may lose alignment once the idle pattern starts:
    // check once more after a while and retrain a single time when it was lost.
    recheck = false;
    Stall(kAlignmentRecheckUs);
    UINT8 alignment = 0;
    // An alignment register that cannot be read counts as lost alignment and leads to the
    // retraining.
    if (!EFI_ERROR(DpcdRead8(channel, kDpcdAlignment, &alignment)) &&
        (alignment & kDpcdInterlaneAlignDone) != 0) {
      return EFI_SUCCESS;
    }
    // Retraining starts again from pattern 1 and the lowest levels, and replaces adjust, so the
    // next equalisation starts from the new lock and not from the old one.
    if (EFI_ERROR(TrainClockRecovery(output, channel, lanes, interval, &adjust, query))) {
      return EFI_DEVICE_ERROR;
    }
  }
}
