// Component names: the driver name, its version and the controller and child names.
#pragma once

#include "uefi/protocols.h"

extern const CHAR8 kSupportedLanguages[];        // "en-US"
extern const CHAR8 kLegacySupportedLanguages[];  // "eng", the legacy protocol's ISO 639-2 code

// The legacy Component Name instance on the image handle, filled by the entry point: the same
// names as Component Name 2, asked for in "eng".
extern EFI_COMPONENT_NAME_PROTOCOL gLegacyComponentName;

EFI_STATUS EFIAPI GetDriverName(VOID* This, CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI GetDriverVersion(VOID* This, CHAR8* Language, CHAR16** DriverVersion);
EFI_STATUS EFIAPI GetControllerName(VOID* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    CHAR8* Language, CHAR16** ControllerName);
// The legacy protocol's members: an accepted "eng" request is answered from the "en-US" entries,
// through the functions above; every other language is refused with EFI_UNSUPPORTED.
EFI_STATUS EFIAPI LegacyGetDriverName(VOID* This, CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI LegacyGetControllerName(VOID* This, EFI_HANDLE ControllerHandle,
                                          EFI_HANDLE ChildHandle, CHAR8* Language,
                                          CHAR16** ControllerName);
EFI_STATUS LookupName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                      const EFI_UNICODE_STRING_TABLE* Table, CHAR16** Name);
EFI_STATUS AddName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                   EFI_UNICODE_STRING_TABLE** Table, const CHAR16* Name);
// Frees every language and name string of a table built by AddName, and the table.
void FreeNameTable(EFI_UNICODE_STRING_TABLE* Table);
