// Placeholder bodies until this file is written; every function fails or does nothing.
#include "driver/component_names.h"

#include "driver_globals.h"

EFI_STATUS EFIAPI GetDriverName([[maybe_unused]] VOID* This, [[maybe_unused]] CHAR8* Language, [[maybe_unused]] CHAR16** DriverName) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetDriverVersion([[maybe_unused]] VOID* This, [[maybe_unused]] CHAR8* Language, [[maybe_unused]] CHAR16** DriverVersion) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetControllerName([[maybe_unused]] VOID* This, [[maybe_unused]] EFI_HANDLE ControllerHandle, [[maybe_unused]] EFI_HANDLE ChildHandle, [[maybe_unused]] CHAR8* Language, [[maybe_unused]] CHAR16** ControllerName) { return EFI_UNSUPPORTED; }
EFI_STATUS LookupName([[maybe_unused]] const CHAR8* Language, [[maybe_unused]] const CHAR8* SupportedLanguages, [[maybe_unused]] const EFI_UNICODE_STRING_TABLE* Table, [[maybe_unused]] CHAR16** Name) { return EFI_UNSUPPORTED; }
EFI_STATUS AddName([[maybe_unused]] const CHAR8* Language, [[maybe_unused]] const CHAR8* SupportedLanguages, [[maybe_unused]] EFI_UNICODE_STRING_TABLE** Table, [[maybe_unused]] const CHAR16* Name) { return EFI_UNSUPPORTED; }
void FreeNameTable([[maybe_unused]] EFI_UNICODE_STRING_TABLE* Table) {}
const CHAR8 kSupportedLanguages[] = "en-US";
