// Image entry, registration and unload.
#pragma once

#include "uefi/protocols.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle);
VOID* EFIAPI GetDriverInfo();

// Decimal value of a version piece: leading blanks and zeros skipped, digits up to the first
// non-digit; no sign, no overflow check.
UINT32 DecimalPieceValue(const CHAR16* piece);
// The driver-binding version of three piece values: major.minor in the top bytes, build below.
UINT32 DriverBindingVersion(UINT32 major, UINT32 minor, UINT32 build);
// Builds the driver name and version strings, the name tables, the binding version and the
// minor-version switch from three version pieces. Pieces that would make the name longer than
// 63 or the version longer than 15 code units are refused with EFI_INVALID_PARAMETER and leave
// both strings empty.
EFI_STATUS BuildDriverIdentity(const CHAR16* major, const CHAR16* minor, const CHAR16* build);
