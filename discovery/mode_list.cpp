// A child's mode list and the mode set by number: the display's own size when every output of
// the group has an EDID timing, then the default modes that fit inside it; the single shared
// Graphics Output mode record; built-in timings for outputs without an EDID timing.
#include "discovery/mode_list.h"

#include "discovery/edid_timing.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "modeset/mode_set.h"

namespace {

struct ModeSize {
  UINT32 Width;
  UINT32 Height;
};

constexpr ModeSize kDefaultModes[] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440},
};
// A group without any EDID size is offered only the first three defaults.
constexpr UINTN kDefaultModesWithoutSize = 3;
constexpr UINTN kMaxModes = 1 + CountOf(kDefaultModes);

constexpr UINT64 kBytesPerMegabyte = 1ull << 20;

struct ModeCollector {
  ModeEntry Entries[kMaxModes];
  UINT32 Count;
};

void AddMode(ModeCollector& modes, UINT32 width, UINT32 height) {
  if (modes.Count >= kMaxModes || !ModeFitsStolenMemory(width, height)) return;
  modes.Entries[modes.Count++] = {width, height, kModeBitsPerPixel};
}

// Chooses the output's EDID timing and reports its size; false for an output without an EDID
// or whose EDID yields no timing. Such an output is shown at built-in timings, like one without
// EDID, so it never contributes a 0 x 0 mode.
bool EdidModeSize(DisplayOutput* output, ModeSize* size) {
  if (output == nullptr) return false;
  output->EdidTimingChosen = 0;
  if (output->Edid == nullptr) return false;
  UINT32 width = 0;
  UINT32 height = 0;
  if (!ChooseOutputTiming(output, &width, &height) || width == 0 || height == 0) return false;
  output->EdidTimingChosen = 1;
  *size = {width, height};
  return true;
}

// The built-in timing of the mode's size at 60 Hz for every output without an EDID timing; an
// output whose size has no built-in timing keeps its previous one.
void ChooseBuiltInTimings(const OutputGroup* group, UINT32 width, UINT32 height) {
  DisplayOutput* outputs[] = {group->Primary, group->Secondary};
  for (DisplayOutput* output : outputs) {
    if (output == nullptr || output->EdidTimingChosen) continue;
    const UINT8* descriptor = nullptr;
    if (!EFI_ERROR(FindBuiltInTiming(width, height, kModeRefreshRate, &descriptor)) &&
        descriptor != nullptr) {
      DecodeDetailedTiming(descriptor, &output->Timing);
    }
  }
}

EFI_STATUS EnsureGopMode() {
  if (gDisplay.GopMode != nullptr) return EFI_SUCCESS;
  auto* mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE*>(
      AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)));
  auto* info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (mode == nullptr || info == nullptr) {
    FreePool(mode);
    FreePool(info);
    return EFI_OUT_OF_RESOURCES;
  }
  info->Version = 0;
  info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  mode->Mode = kNoModeSelected;
  mode->Info = info;
  mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  mode->FrameBufferBase = gPlatformInfo.ApertureBase;
  gDisplay.GopMode = mode;
  gDisplay.CurrentModeApplied = FALSE;
  return EFI_SUCCESS;
}

bool HasOutputs(const OutputGroup* group) { return group != nullptr && group->Primary; }

}  // namespace

bool ModeFitsStolenMemory(UINT32 width, UINT32 height) {
  UINT64 frameBuffer =
      static_cast<UINT64>(PixelsPerScanLineFor(width)) * height * kModeBytesPerPixel;
  return frameBuffer <= static_cast<UINT64>(gPlatformInfo.StolenMemoryMb) * kBytesPerMegabyte;
}

void FillModeInformation(const ModeEntry& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  ZeroMem(info, sizeof(*info));
  info->Version = 0;
  info->HorizontalResolution = mode.Width;
  info->VerticalResolution = mode.Height;
  info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info->PixelsPerScanLine = PixelsPerScanLineFor(mode.Width);
}

void BuildModeList(OutputGroup* group) {
  if (!HasOutputs(group) || group->Modes != nullptr) return;
  group->ModeCount = 0;
  DisplayOutput* secondary = group->Cloned == 1 ? group->Secondary : nullptr;
  ModeSize primarySize = {};
  ModeSize secondarySize = {};
  bool primaryTiming = EdidModeSize(group->Primary, &primarySize);
  bool secondaryTiming = EdidModeSize(secondary, &secondarySize);

  bool hasSize = primaryTiming || secondaryTiming;
  ModeSize size = primaryTiming ? primarySize : secondarySize;
  if (primaryTiming && secondaryTiming) {
    size = {MinOf(primarySize.Width, secondarySize.Width),
            MinOf(primarySize.Height, secondarySize.Height)};
  }
  bool everyOutputTimed = primaryTiming && (secondary == nullptr || secondaryTiming);

  ModeCollector modes = {};
  if (hasSize && everyOutputTimed) AddMode(modes, size.Width, size.Height);
  UINTN defaults = hasSize ? CountOf(kDefaultModes) : kDefaultModesWithoutSize;
  for (UINTN i = 0; i < defaults; i++) {
    const ModeSize& mode = kDefaultModes[i];
    bool fits = !hasSize || (mode.Width <= size.Width && mode.Height <= size.Height &&
                             !(mode.Width == size.Width && mode.Height == size.Height));
    if (fits) AddMode(modes, mode.Width, mode.Height);
  }
  if (modes.Count == 0) return;

  auto* entries = static_cast<ModeEntry*>(AllocatePool(modes.Count * sizeof(ModeEntry)));
  if (entries == nullptr) return;
  CopyMem(entries, modes.Entries, modes.Count * sizeof(ModeEntry));
  group->Modes = entries;
  group->ModeCount = modes.Count;
}

EFI_STATUS PrepareGopMode(const OutputGroup* group) {
  EFI_STATUS status = EnsureGopMode();
  if (EFI_ERROR(status)) return status;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gDisplay.GopMode;
  mode->MaxMode = group->Modes != nullptr ? group->ModeCount : 0;
  gDisplay.CurrentModeApplied = FALSE;
  if (mode->MaxMode == 0) {
    FillModeInformation({0, 0, kModeBitsPerPixel}, mode->Info);
    mode->Mode = kNoModeSelected;
    mode->FrameBufferSize = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetModeByNumber(OutputGroup* group, UINT32 modeNumber,
                           EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode) {
  if (!HasOutputs(group) || group->Modes == nullptr || modeNumber >= group->ModeCount) {
    return EFI_UNSUPPORTED;
  }
  const ModeEntry& entry = group->Modes[modeNumber];
  // The clear and every Blt stay inside the frame buffer the page table maps.
  if (!ModeFitsStolenMemory(entry.Width, entry.Height)) return EFI_UNSUPPORTED;
  ModeRequest request = {entry.Width, entry.Height, kModeRefreshRate, kModeBytesPerPixel};
  if (EFI_ERROR(EnsureGopMode())) return EFI_DEVICE_ERROR;

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* record = gDisplay.GopMode;
  FillModeInformation(entry, record->Info);
  record->FrameBufferSize =
      static_cast<UINTN>(record->Info->PixelsPerScanLine) * entry.Height * kModeBytesPerPixel;
  record->Mode = modeNumber;
  record->MaxMode = group->ModeCount;
  record->FrameBufferBase = gPlatformInfo.ApertureBase;

  ChooseBuiltInTimings(group, entry.Width, entry.Height);
  EFI_STATUS status = ApplyMode(group, &request);
  gDisplay.CurrentModeApplied = !EFI_ERROR(status);
  if (!EFI_ERROR(status) && mode != nullptr) *mode = record;
  return status;
}
