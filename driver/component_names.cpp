// Component names: the driver name and version, the controller name and each child's name, and
// the name tables behind them, answered through Component Name 2 and through the legacy Component
// Name protocol.
#include "driver/component_names.h"

#include "driver/child_handles.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "uefi/display_protocols.h"

const CHAR8 kSupportedLanguages[] = "en-US";
const CHAR8 kLegacySupportedLanguages[] = "eng";

EFI_COMPONENT_NAME_PROTOCOL gLegacyComponentName;

namespace {

// Languages are matched by their first three bytes ("en-" answers for every English tag).
constexpr UINTN kLanguageKeyLength = 3;
constexpr CHAR8 kTagSeparator = ';';

// Reads the key of a requested language; false when the language is shorter than the key, so
// that no byte past its terminator is read and no three-byte group can match it.
bool LanguageKey(const CHAR8* language, CHAR8 (&key)[kLanguageKeyLength]) {
  for (UINTN i = 0; i < kLanguageKeyLength; i++) {
    if (language[i] == 0) return false;
    key[i] = language[i];
  }
  return true;
}

// Walks the supported-language list in three-byte groups. Every byte of a group is examined
// before the next group is read, so the walk stops at the list's terminator whatever the list's
// length: "en-US" holds the groups "en-" and "US", and the terminator ends the second one.
bool ListHasKey(const CHAR8* list, const CHAR8 (&key)[kLanguageKeyLength]) {
  for (UINTN group = 0;; group += kLanguageKeyLength) {
    bool equal = true;
    for (UINTN i = 0; i < kLanguageKeyLength; i++) {
      CHAR8 c = list[group + i];
      if (c == 0) return false;
      equal = equal && c == key[i];
    }
    if (equal) return true;
  }
}

// True when `language` begins with the key; reads no further than its terminator.
bool BeginsWithKey(const CHAR8* language, const CHAR8 (&key)[kLanguageKeyLength]) {
  for (UINTN i = 0; i < kLanguageKeyLength; i++) {
    if (language[i] != key[i]) return false;
  }
  return true;
}

// True when `language` begins with one of the ";"-separated tags of `tags`.
bool BeginsWithAnyTag(const CHAR8* language, const CHAR8* tags) {
  while (*tags != 0) {
    UINTN length = 0;
    while (tags[length] != 0 && tags[length] != kTagSeparator) length++;
    bool match = length > 0;
    for (UINTN i = 0; match && i < length; i++) match = language[i] == tags[i];
    if (match) return true;
    tags += length;
    if (*tags == kTagSeparator) tags++;
  }
  return false;
}

UINTN TableEntryCount(const EFI_UNICODE_STRING_TABLE* table) {
  UINTN count = 0;
  if (table != nullptr) {
    while (table[count].Language != nullptr) count++;
  }
  return count;
}

// Stands for a legacy request whose language the legacy list refuses: it matches no entry of any
// table, so the lookups refuse it with EFI_UNSUPPORTED after the same argument checks as always.
constexpr CHAR8 kNoLanguage[] = "";

// The tables hold "en-US" entries only. The legacy protocol names its one language by the ISO
// 639-2 code "eng", which the three-byte rule of the tables' lookup would refuse ("eng" is not
// "en-"), so a request it accepts is answered from the "en-US" entries. Its own list is matched by
// the same three-byte rule, which for codes of three letters is the legacy protocol's own rule.
CHAR8* TableLanguageOfLegacyRequest(const CHAR8* language) {
  CHAR8 key[kLanguageKeyLength];
  if (LanguageKey(language, key) && ListHasKey(kLegacySupportedLanguages, key)) {
    return const_cast<CHAR8*>(kSupportedLanguages);
  }
  return const_cast<CHAR8*>(kNoLanguage);
}

bool IsManagedController(EFI_HANDLE controller) {
  EFI_HANDLE agent = gDriverImage.DriverBinding.DriverBindingHandle;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  EFI_STATUS status = BootServices()->OpenProtocol(controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID**>(&pciIo), agent,
                                                   controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(status)) {
    BootServices()->CloseProtocol(controller, &EFI_PCI_IO_PROTOCOL_GUID, agent, controller);
    return false;
  }
  return status == EFI_ALREADY_STARTED;
}

}  // namespace

EFI_STATUS LookupName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                      const EFI_UNICODE_STRING_TABLE* Table, CHAR16** Name) {
  if (Name == nullptr || Language == nullptr) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == nullptr || SupportedLanguages[0] == 0 || Table == nullptr) {
    return EFI_UNSUPPORTED;
  }
  CHAR8 key[kLanguageKeyLength];
  if (!LanguageKey(Language, key) || !ListHasKey(SupportedLanguages, key)) return EFI_UNSUPPORTED;
  for (const EFI_UNICODE_STRING_TABLE* entry = Table; entry->Language != nullptr; entry++) {
    if (BeginsWithKey(entry->Language, key)) {
      *Name = entry->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddName(const CHAR8* Language, const CHAR8* SupportedLanguages,
                   EFI_UNICODE_STRING_TABLE** Table, const CHAR16* Name) {
  if (Name == nullptr || Table == nullptr || Language == nullptr) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == nullptr) return EFI_UNSUPPORTED;
  if (Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages[0] == 0) return EFI_UNSUPPORTED;
  CHAR8 key[kLanguageKeyLength];
  if (!LanguageKey(Language, key) || !ListHasKey(SupportedLanguages, key)) return EFI_UNSUPPORTED;

  EFI_UNICODE_STRING_TABLE* old = *Table;
  UINTN count = TableEntryCount(old);
  for (UINTN i = 0; i < count; i++) {
    if (BeginsWithAnyTag(Language, old[i].Language)) return EFI_ALREADY_STARTED;
  }

  auto* table = static_cast<EFI_UNICODE_STRING_TABLE*>(
      AllocateZeroPool((count + 2) * sizeof(EFI_UNICODE_STRING_TABLE)));
  auto* language = static_cast<CHAR8*>(AllocateCopyPool(StrLen8(Language) + 1, Language));
  auto* name = static_cast<CHAR16*>(AllocateCopyPool((StrLen16(Name) + 1) * sizeof(CHAR16), Name));
  if (table == nullptr || language == nullptr || name == nullptr) {
    FreePool(table);
    FreePool(language);
    FreePool(name);
    return EFI_OUT_OF_RESOURCES;
  }
  if (count > 0) CopyMem(table, old, count * sizeof(EFI_UNICODE_STRING_TABLE));
  table[count] = {language, name};
  FreePool(old);
  *Table = table;
  return EFI_SUCCESS;
}

void FreeNameTable(EFI_UNICODE_STRING_TABLE* Table) {
  if (Table == nullptr) return;
  for (EFI_UNICODE_STRING_TABLE* entry = Table; entry->Language != nullptr; entry++) {
    FreePool(entry->Language);
    FreePool(entry->UnicodeString);
  }
  FreePool(Table);
}

EFI_STATUS EFIAPI GetDriverName([[maybe_unused]] VOID* This, CHAR8* Language, CHAR16** DriverName) {
  if (Language == nullptr) return EFI_INVALID_PARAMETER;
  return LookupName(Language, gDriverImage.ComponentName2.SupportedLanguages,
                    gDriverImage.DriverNameTable, DriverName);
}

EFI_STATUS EFIAPI GetDriverVersion([[maybe_unused]] VOID* This, CHAR8* Language,
                                   CHAR16** DriverVersion) {
  if (Language == nullptr) return EFI_INVALID_PARAMETER;
  return LookupName(Language, gDriverImage.VersionedComponentName.SupportedLanguages,
                    gDriverImage.DriverVersionTable, DriverVersion);
}

EFI_STATUS EFIAPI GetControllerName([[maybe_unused]] VOID* This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, CHAR8* Language,
                                    CHAR16** ControllerName) {
  if (Language == nullptr || ControllerHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsManagedController(ControllerHandle)) return EFI_UNSUPPORTED;
  const CHAR8* languages = gDriverImage.ComponentName2.SupportedLanguages;
  if (ChildHandle == nullptr) {
    if (ControllerName == nullptr) return EFI_INVALID_PARAMETER;
    return LookupName(Language, languages, gDriverImage.ControllerNameTable, ControllerName);
  }
  EFI_STATUS status = IsOpenedByChild(ControllerHandle, ChildHandle);
  if (EFI_ERROR(status)) return status;
  GraphicsChild* child = GraphicsChildOfHandle(ChildHandle, &status);
  if (child == nullptr) return EFI_UNSUPPORTED;
  if (ControllerName == nullptr) return EFI_INVALID_PARAMETER;
  return LookupName(Language, languages, child->ControllerNameTable, ControllerName);
}

EFI_STATUS EFIAPI LegacyGetDriverName(VOID* This, CHAR8* Language, CHAR16** DriverName) {
  if (Language == nullptr) return EFI_INVALID_PARAMETER;
  return GetDriverName(This, TableLanguageOfLegacyRequest(Language), DriverName);
}

EFI_STATUS EFIAPI LegacyGetControllerName(VOID* This, EFI_HANDLE ControllerHandle,
                                          EFI_HANDLE ChildHandle, CHAR8* Language,
                                          CHAR16** ControllerName) {
  if (Language == nullptr) return EFI_INVALID_PARAMETER;
  return GetControllerName(This, ControllerHandle, ChildHandle,
                           TableLanguageOfLegacyRequest(Language), ControllerName);
}
