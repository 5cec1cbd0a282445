// Component names: the driver name, its version and the controller and child names.
#pragma once

#include "uefi/protocols.h"

extern const CHAR8 kSupportedLanguages[];  // "en-US"

EFI_STATUS EFIAPI GetDriverName(VOID* This, CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI GetDriverVersion(VOID* This, CHAR8* Language, CHAR16** DriverVersion);
EFI_STATUS EFIAPI GetControllerName(VOID* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    CHAR8* Language, CHAR16** ControllerName);
EFI_STATUS LookupName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                      const EFI_UNICODE_STRING_TABLE* Table, CHAR16** Name);
EFI_STATUS AddName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                   EFI_UNICODE_STRING_TABLE** Table, const CHAR16* Name);
// Frees every language and name string of a table built by AddName, and the table.
void FreeNameTable(EFI_UNICODE_STRING_TABLE* Table);
