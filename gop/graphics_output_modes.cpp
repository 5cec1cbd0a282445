// The Graphics Output Protocol's modes: the single shared mode record, the mode set by number
// that fills it and hands the mode to the mode set, and QueryMode and SetMode over the owner's
// mode list as 32-bit blue-green-red pixels.
#include "gop/graphics_output_modes.h"

#include "discovery/mode_list.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "gop/block_transfer.h"
#include "modeset/mode_set.h"

namespace {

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

// The owner's group when `mode` is one of its modes, else null. The shared mode record and the
// group's own list must both know the number.
OutputGroup* GroupForMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 mode) {
  GraphicsChild* child = GRAPHICS_CHILD_FROM(This, GraphicsOutput);
  if (child == nullptr || This->Mode == nullptr) return nullptr;
  OutputGroup* group = child->OutputGroup;
  if (group == nullptr || group->Modes == nullptr) return nullptr;
  if (mode >= This->Mode->MaxMode || mode >= group->ModeCount) return nullptr;
  return group;
}

EFI_STATUS QueryModeLocked(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  OutputGroup* group = GroupForMode(This, ModeNumber);
  if (group == nullptr || SizeOfInfo == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto* info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (info == nullptr) return EFI_OUT_OF_RESOURCES;
  FillModeInformation(group->Modes[ModeNumber], info);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = info;
  return EFI_SUCCESS;
}

// Selecting the mode already on screen only clears it to black.
void ClearScreen(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = This->Mode->Info;
  This->Blt(This, &black, EfiBltVideoFill, 0, 0, 0, 0, info->HorizontalResolution,
            info->VerticalResolution, 0);
}

EFI_STATUS SetModeLocked(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  OutputGroup* group = GroupForMode(This, ModeNumber);
  if (group == nullptr) return EFI_UNSUPPORTED;
  // After a failed selection the record already names the mode: only a selection that reached
  // the hardware makes a repeat of it a mere clear.
  if (ModeNumber == This->Mode->Mode && gDisplay.CurrentModeApplied) {
    ClearScreen(This);
    return EFI_SUCCESS;
  }
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (EFI_ERROR(This->QueryMode(This, ModeNumber, &size, &info))) return EFI_UNSUPPORTED;
  FreePool(info);
  EFI_STATUS status = SetModeByNumber(group, ModeNumber, &This->Mode);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

void FillModeInformation(const ModeEntry& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  ZeroMem(info, sizeof(*info));
  info->Version = 0;
  info->HorizontalResolution = mode.Width;
  info->VerticalResolution = mode.Height;
  info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info->PixelsPerScanLine = PixelsPerScanLineFor(mode.Width);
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

// Both functions run at TPL_CALLBACK at least, so that the hot-plug notification cannot tear
// the owner and its mode list down while they read them.
EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                            UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  EFI_STATUS status = QueryModeLocked(This, ModeNumber, SizeOfInfo, Info);
  RestoreTpl(previous);
  return status;
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  if (This == nullptr) return EFI_UNSUPPORTED;
  EFI_TPL previous = RaiseTplAtLeast(TPL_CALLBACK);
  EFI_STATUS status = SetModeLocked(This, ModeNumber);
  RestoreTpl(previous);
  return status;
}
