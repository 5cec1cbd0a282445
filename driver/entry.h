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
