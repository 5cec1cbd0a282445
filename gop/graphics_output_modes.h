// The Graphics Output Protocol's modes: the shared mode record, the mode set by number, and
// QueryMode and SetMode.
#pragma once

#include "display_output.h"
#include "uefi/protocols.h"

// Makes the shared mode record exist and describe `group`'s list before the group's child
// offers the Graphics Output Protocol: MaxMode is its mode count, and a group without modes
// shows none (no size, no frame buffer, mode 0xFFFFFFFF). EFI_OUT_OF_RESOURCES when the record
// cannot be allocated.
EFI_STATUS PrepareGopMode(const OutputGroup* group);
// The mode information of one mode-list entry, as stored in the mode record and handed out by
// QueryMode.
void FillModeInformation(const ModeEntry& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info);
// Sets mode `modeNumber` of the group's list: fills the shared mode record, chooses the
// built-in timings the mode needs and applies it. EFI_UNSUPPORTED for a number outside the
// list or a mode the stolen memory cannot hold; the mode set's status otherwise.
EFI_STATUS SetModeByNumber(OutputGroup* group, UINT32 modeNumber,
                           EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode);

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                            UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
