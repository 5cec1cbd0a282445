// A child's mode list: the display's own size when every output of the group has an EDID timing,
// then the default modes that fit inside it; built-in timings for outputs without an EDID timing.
#include "discovery/mode_list.h"

#include "discovery/edid_timing.h"
#include "driver_globals.h"
#include "firmware_services.h"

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

bool HasOutputs(const OutputGroup* group) { return group != nullptr && group->Primary; }

}  // namespace

bool ModeFitsStolenMemory(UINT32 width, UINT32 height) {
  UINT64 frameBuffer =
      static_cast<UINT64>(PixelsPerScanLineFor(width)) * height * kModeBytesPerPixel;
  return frameBuffer <= static_cast<UINT64>(gPlatformInfo.StolenMemoryMb) * kBytesPerMegabyte;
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
