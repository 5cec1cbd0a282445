// The checks the firmware test makes on the driver image, in the order they run: load and start,
// the protocols on the image handle and their answers, connection to every PCI controller, and
// unload. Each table entry prints one line of the report.
#include "tests/qemu/app/checks.h"

#include "uefi/display_protocols.h"

namespace {

// What the image must report for its version pieces "9", "0" and "1033".
constexpr char kDriverName[] = "Quelt(R) GOP Driver [9.0.1033]";
// The same text that stands in the brackets of kDriverName; a version change has to touch both
// strings and kBindingVersion.
constexpr char kDriverVersion[] = "9.0.1033";
// Built from the same version pieces: 9 in the top byte and 1033, which is 0x409, in the low bits
// give 0x09000409.
constexpr UINT32 kBindingVersion = 0x09000409;
constexpr char kLanguages[] = "en-US";
constexpr char kLegacyLanguages[] = "eng";
constexpr UINT64 kDriverInfoRevision = 1;
// How many bytes DriverInfoRecordIsStableAndZero reads from the returned record, so it must not
// exceed the record's real size.
constexpr UINTN kDriverInfoRecordBytes = 32;

// Pairs a protocol with the words used for it in failure notes.
struct DriverProtocolName {
  const EFI_GUID* Guid;
  const char* Name;
};

// The five protocols the entry point installs on the image handle and unload removes.
constexpr DriverProtocolName kImageProtocols[] = {
    {&EFI_DRIVER_BINDING_PROTOCOL_GUID, "driver binding"},
    {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, "component name 2"},
    {&EFI_COMPONENT_NAME_PROTOCOL_GUID, "component name"},
    {&VERSIONED_COMPONENT_NAME_PROTOCOL_GUID, "versioned component name"},
    {&DRIVER_INFO_PROTOCOL_GUID, "driver info"},
};

// This and the four accessors below look the protocol up afresh on every call and keep no pointer.
// Each gives null when the driver did not start, when it has been unloaded or when the protocol is
// not on the image handle, so callers test the result before using it.
auto* Binding(const Session& s) {
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
      DriverProtocol(s, EFI_DRIVER_BINDING_PROTOCOL_GUID));
}
auto* Names(const Session& s) {
  return static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      DriverProtocol(s, EFI_COMPONENT_NAME2_PROTOCOL_GUID));
}
auto* LegacyNames(const Session& s) {
  return static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(
      DriverProtocol(s, EFI_COMPONENT_NAME_PROTOCOL_GUID));
}
auto* Versioned(const Session& s) {
  return static_cast<VersionedComponentNameProtocol*>(
      DriverProtocol(s, VERSIONED_COMPONENT_NAME_PROTOCOL_GUID));
}
auto* Info(const Session& s) {
  return static_cast<DriverInfoProtocol*>(DriverProtocol(s, DRIVER_INFO_PROTOCOL_GUID));
}

// The language arguments are CHAR8* in the protocol; the driver only reads them.
CHAR8* Language(const char* text) { return const_cast<CHAR8*>(text); }

// True means the caller must stop and fail, with the reason already in the note; the test comes
// before any use of the protocol pointer.
bool Missing(const void* protocol, const char* name, TextLine& note) {
  if (protocol != nullptr) return false;
  note.Append(name).Append(" protocol not found on the image handle");
  return true;
}

// Writes only the status received, because the title of the check already says which one was
// expected. The note stays untouched on a match.
bool ExpectStatus(EFI_STATUS got, EFI_STATUS expected, TextLine& note) {
  if (got == expected) return true;
  note.Append("got ").AppendStatus(got);
  return false;
}

// ---- Load and start -------------------------------------------------------------------------

bool DriverLoadsFromBootDisk(Session& s, TextLine& note) {
  // The load has already happened in LoadAndStartDriver; this only judges the recorded status,
  // which is EFI_NOT_FOUND when no device path could be built for the driver file.
  return ExpectStatus(s.LoadStatus, EFI_SUCCESS, note);
}

bool DriverEntryPointSucceeds(Session& s, TextLine& note) {
  // StartStatus stays EFI_NOT_STARTED when the load failed, so a failed load fails this check as
  // well.
  return ExpectStatus(s.StartStatus, EFI_SUCCESS, note);
}

bool ImageHandleCarriesFiveProtocols(Session& s, TextLine& note) {
  bool all = true;
  for (const DriverProtocolName& p : kImageProtocols) {
    if (DriverProtocol(s, *p.Guid) != nullptr) continue;
    // The flag also tells whether this is the first name in the list: two absent protocols read
    // "missing driver binding, driver info".
    note.Append(all ? "missing " : ", ").Append(p.Name);
    all = false;
  }
  return all;
}

bool BindingVersionAndHandles(Session& s, TextLine& note) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = Binding(s);
  if (Missing(binding, "driver binding", note)) return false;
  if (binding->Version != kBindingVersion) {
    note.Append("Version ").AppendHex(binding->Version);
    return false;
  }
  // The driver must bind on its own image handle, not on a second handle created for the purpose.
  if (binding->ImageHandle != s.DriverImage || binding->DriverBindingHandle != s.DriverImage) {
    note.Append("ImageHandle or DriverBindingHandle is not the image handle");
    return false;
  }
  return true;
}

// ---- Names --------------------------------------------------------------------------------------

bool Cn2SupportedLanguages(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  if (Missing(names, "component name 2", note)) return false;
  // The language list must match exactly, so an added or reordered language fails here too.
  if (AsciiEquals(names->SupportedLanguages, kLanguages)) return true;
  note.Append("got \"").Append(names->SupportedLanguages).Append("\"");
  return false;
}

bool LegacySupportedLanguages(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME_PROTOCOL* legacy = LegacyNames(s);
  if (Missing(legacy, "component name", note)) return false;
  if (AsciiEquals(legacy->SupportedLanguages, kLegacyLanguages)) return true;
  note.Append("got \"").Append(legacy->SupportedLanguages).Append("\"");
  return false;
}

bool VersionedSupportedLanguages(Session& s, TextLine& note) {
  VersionedComponentNameProtocol* versioned = Versioned(s);
  if (Missing(versioned, "versioned component name", note)) return false;
  if (AsciiEquals(versioned->SupportedLanguages, kLanguages)) return true;
  note.Append("got \"").Append(versioned->SupportedLanguages).Append("\"");
  return false;
}

bool Cn2NullLanguageRefused(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  if (Missing(names, "component name 2", note)) return false;
  CHAR16* name = nullptr;
  // The name pointer is valid, so the null language is the only thing the driver can object to.
  return ExpectStatus(names->GetDriverName(names, nullptr, &name), EFI_INVALID_PARAMETER, note);
}

bool Cn2NullNamePointerRefused(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  if (Missing(names, "component name 2", note)) return false;
  // The reverse of the check above: the language is one the driver answers, which leaves the null
  // result pointer as the only reason to refuse.
  return ExpectStatus(names->GetDriverName(names, Language("en-US"), nullptr),
                      EFI_INVALID_PARAMETER, note);
}

bool VersionNullLanguageRefused(Session& s, TextLine& note) {
  VersionedComponentNameProtocol* versioned = Versioned(s);
  if (Missing(versioned, "versioned component name", note)) return false;
  CHAR16* version = nullptr;
  // A null language has to be told apart from an unknown one, which gives EFI_UNSUPPORTED in the
  // name cases.
  return ExpectStatus(versioned->GetDriverVersion(versioned, nullptr, &version),
                      EFI_INVALID_PARAMETER, note);
}

bool VersionNullPointerRefused(Session& s, TextLine& note) {
  VersionedComponentNameProtocol* versioned = Versioned(s);
  if (Missing(versioned, "versioned component name", note)) return false;
  return ExpectStatus(versioned->GetDriverVersion(versioned, Language("en-US"), nullptr),
                      EFI_INVALID_PARAMETER, note);
}

bool ControllerNameNullLanguageRefused(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  if (Missing(names, "component name 2", note)) return false;
  UINTN count = 0;
  // The handle list is a pool buffer that the caller owns and must free; it is null when the
  // lookup fails.
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  CHAR16* name = nullptr;
  // The first PCI controller serves as a real handle where there is one. The null language must
  // win over the fact that the driver does not manage that controller, which alone would give
  // EFI_UNSUPPORTED.
  EFI_STATUS status =
      names->GetControllerName(names, count > 0 ? pci[0] : nullptr, nullptr, nullptr, &name);
  if (pci != nullptr) s.Boot->FreePool(pci);
  return ExpectStatus(status, EFI_INVALID_PARAMETER, note);
}

// No QEMU device is one the driver manages, whether another driver holds it or none does.
bool ControllerNameOfUnmanagedControllers(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  if (Missing(names, "component name 2", note)) return false;
  UINTN count = 0;
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  // Starts false when there is no controller, so a machine without PCI devices fails instead of
  // passing with nothing tested.
  bool allRefused = count > 0;
  if (count == 0) note.Append("no PCI controller found");
  for (UINTN i = 0; i < count; i++) {
    CHAR16* name = nullptr;
    EFI_STATUS status = names->GetControllerName(names, pci[i], nullptr, Language("en-US"), &name);
    // Only EFI_UNSUPPORTED counts as a refusal here; success or another error fails the check, yet
    // the loop goes on to ask about the remaining controllers.
    if (status == EFI_UNSUPPORTED) continue;
    if (allRefused) note.Append("PCI controller ").AppendDecimal(i).Append(" gave ");
    note.AppendStatus(status);
    allRefused = false;
  }
  if (pci != nullptr) s.Boot->FreePool(pci);
  return allRefused;
}

// The legacy protocol asks in "eng" and must find no QEMU controller managed either.
bool LegacyControllerNameOfUnmanagedControllers(Session& s, TextLine& note) {
  EFI_COMPONENT_NAME_PROTOCOL* legacy = LegacyNames(s);
  if (Missing(legacy, "component name", note)) return false;
  UINTN count = 0;
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  // As above, an empty list must not pass as "all refused".
  bool allRefused = count > 0;
  if (count == 0) note.Append("no PCI controller found");
  for (UINTN i = 0; i < count; i++) {
    CHAR16* name = nullptr;
    EFI_STATUS status = legacy->GetControllerName(legacy, pci[i], nullptr, Language("eng"), &name);
    if (status == EFI_UNSUPPORTED) continue;
    if (allRefused) note.Append("PCI controller ").AppendDecimal(i).Append(" gave ");
    note.AppendStatus(status);
    allRefused = false;
  }
  if (pci != nullptr) s.Boot->FreePool(pci);
  return allRefused;
}

// ---- Driver information ---------------------------------------------------------------------

bool DriverInfoRevision(Session& s, TextLine& note) {
  DriverInfoProtocol* info = Info(s);
  if (Missing(info, "driver info", note)) return false;
  if (info->Revision == kDriverInfoRevision) return true;
  note.Append("Revision ").AppendHex(info->Revision);
  return false;
}

bool DriverInfoRecordIsStableAndZero(Session& s, TextLine& note) {
  DriverInfoProtocol* info = Info(s);
  if (Missing(info, "driver info", note)) return false;
  const UINT8* first = static_cast<const UINT8*>(info->GetDriverInfo());
  const UINT8* second = static_cast<const UINT8*>(info->GetDriverInfo());
  // Null is tested on its own because two null answers would compare equal. Equal addresses show
  // that the driver hands out one lasting record rather than a new one per call, so there is
  // nothing for the caller to free.
  if (first == nullptr || first != second) {
    note.Append("addresses ").AppendHex(reinterpret_cast<UINTN>(first)).Append(" and ");
    note.AppendHex(reinterpret_cast<UINTN>(second));
    return false;
  }
  // Reached only with a non-null address. The first nonzero byte ends the scan and is reported
  // with its index.
  for (UINTN i = 0; i < kDriverInfoRecordBytes; i++) {
    if (first[i] == 0) continue;
    note.Append("byte ").AppendDecimal(i).Append(" is ").AppendHex(first[i]);
    return false;
  }
  return true;
}

// ---- Connection ---------------------------------------------------------------------------------

// Asked directly, the binding turns every QEMU controller down: EFI_UNSUPPORTED for a foreign
// identity, EFI_ACCESS_DENIED where another driver already holds the controller.
bool SupportedRefusesEveryPciController(Session& s, TextLine& note) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = Binding(s);
  if (Missing(binding, "driver binding", note)) return false;
  UINTN count = 0;
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  bool allRefused = count > 0;
  if (count == 0) note.Append("no PCI controller found");
  for (UINTN i = 0; i < count; i++) {
    // Calls Supported without going through ConnectController, so the driver's own answer is seen;
    // the firmware would not pass it on. The null argument means no particular child device is
    // asked for.
    EFI_STATUS status = binding->Supported(binding, pci[i], nullptr);
    if (status == EFI_UNSUPPORTED || status == EFI_ACCESS_DENIED) continue;
    if (allRefused) note.Append("PCI controller ").AppendDecimal(i).Append(" gave ");
    note.AppendStatus(status);
    allRefused = false;
  }
  if (pci != nullptr) s.Boot->FreePool(pci);
  return allRefused;
}

// This has to run before the two checks that follow: they look for traces of the driver, and would
// pass with nothing tested if no controller had been offered to it.
bool ConnectEveryPciController(Session& s, TextLine& note) {
  UINTN count = 0;
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  // Already-connected and driverless controllers answer with their own statuses; what counts is
  // what the driver does when offered each of them, checked below.
  for (UINTN i = 0; i < count; i++) s.Boot->ConnectController(pci[i], nullptr, nullptr, TRUE);
  if (pci != nullptr) s.Boot->FreePool(pci);
  // The verdict rests only on having had controllers to offer, since the connection statuses are
  // dropped.
  if (count > 0) return true;
  note.Append("no PCI controller found");
  return false;
}

bool NoChildHandleAppears(Session& s, TextLine& note) {
  UINTN count = 0;
  // Searches every handle in the system, as a child would be a new handle and not one of the PCI
  // handles. HandlesWith sets the count to 0 when it finds nothing or fails, and that is the
  // passing case.
  EFI_HANDLE* children = HandlesWith(s, CHILD_INSTANCE_PROTOCOL_GUID, &count);
  if (children != nullptr) s.Boot->FreePool(children);
  if (count == 0) return true;
  note.AppendDecimal(count).Append(" child handles");
  return false;
}

// True when the driver's image is an agent of any open of the protocol on the handle.
bool OpenedByDriver(const Session& s, EFI_HANDLE handle, const EFI_GUID& guid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  // A failed query counts as not opened, so a controller that lacks the protocol adds nothing to
  // the total.
  if (EFI_ERROR(s.Boot->OpenProtocolInformation(handle, &guid, &entries, &count))) return false;
  bool opened = false;
  // One protocol can be open by several agents at once, the PCI bus driver among them, so every
  // entry is looked at and only the driver's own image matters.
  for (UINTN i = 0; i < count; i++) opened |= entries[i].AgentHandle == s.DriverImage;
  if (entries != nullptr) s.Boot->FreePool(entries);
  return opened;
}

bool NoControllerHeldByDriver(Session& s, TextLine& note) {
  // Without this test a driver that never started would pass, because no agent could match it.
  if (s.DriverImage == nullptr) {
    note.Append("no driver image");
    return false;
  }
  UINTN count = 0;
  EFI_HANDLE* pci = HandlesWith(s, EFI_PCI_IO_PROTOCOL_GUID, &count);
  UINTN held = 0;
  for (UINTN i = 0; i < count; i++) {
    // The two protocols are joined in one condition so that a controller held through both counts
    // once: held is a number of controllers, not of opens.
    if (OpenedByDriver(s, pci[i], EFI_PCI_IO_PROTOCOL_GUID) ||
        OpenedByDriver(s, pci[i], EFI_DEVICE_PATH_PROTOCOL_GUID)) {
      held++;
    }
  }
  if (pci != nullptr) s.Boot->FreePool(pci);
  if (held == 0) return true;
  note.AppendDecimal(held).Append(" PCI controllers opened by the driver");
  return false;
}

// ---- Unload -------------------------------------------------------------------------------------

bool UnloadImageSucceeds(Session& s, TextLine& note) {
  // DriverImage is set only after a successful start, so there is nothing to unload otherwise.
  if (s.DriverImage == nullptr) {
    note.Append("no driver image");
    return false;
  }
  EFI_STATUS status = s.Boot->UnloadImage(s.DriverImage);
  // From here on DriverProtocol returns null, so no later call reaches into the unloaded image.
  // DriverImage keeps its value because the next check still compares against it.
  s.Unloaded = !EFI_ERROR(status);
  return ExpectStatus(status, EFI_SUCCESS, note);
}

bool UnloadRemovesFiveProtocols(Session& s, TextLine& note) {
  // If the unload failed, the protocols are rightly still there, and listing them would only hide
  // the real cause.
  if (!s.Unloaded) {
    note.Append("the image was not unloaded");
    return false;
  }
  bool none = true;
  for (const DriverProtocolName& p : kImageProtocols) {
    UINTN count = 0;
    // Goes through the lists of handles instead of asking the image handle, which may no longer
    // exist after the unload.
    EFI_HANDLE* handles = HandlesWith(s, *p.Guid, &count);
    bool left = false;
    // The old handle is only compared as a value. Other drivers may carry component name or driver
    // binding protocols on their own handles, so finding some handles is no failure.
    for (UINTN i = 0; i < count; i++) left |= handles[i] == s.DriverImage;
    if (handles != nullptr) s.Boot->FreePool(handles);
    if (!left) continue;
    // As in the load check, the flag picks the opening words for the first name and a comma for
    // the rest.
    note.Append(none ? "still installed: " : ", ").Append(p.Name);
    none = false;
  }
  return none;
}

// One report line: the title is printed either way, while the note that Run fills is shown only
// when Run returns false.
struct Check {
  const char* Title;
  bool (*Run)(Session&, TextLine& note);
};

// These judge what LoadAndStartDriver left in the session, so that call has to come before this
// table.
constexpr Check kLoadChecks[] = {
    {"LoadImage of the driver beside this application succeeds", DriverLoadsFromBootDisk},
    {"StartImage runs the driver's entry point to EFI_SUCCESS", DriverEntryPointSucceeds},
    {"the image handle carries the five driver protocols", ImageHandleCarriesFiveProtocols},
    {"driver binding Version is 0x09000409, both handles the image", BindingVersionAndHandles},
};

// These only query the driver and leave the session as it was, so their order among themselves
// does not matter.
constexpr Check kNameChecks[] = {
    {"component name 2 SupportedLanguages is \"en-US\"", Cn2SupportedLanguages},
    {"component name SupportedLanguages is \"eng\"", LegacySupportedLanguages},
    {"versioned component name languages are \"en-US\"", VersionedSupportedLanguages},
    {"GetDriverName with a null language gives EFI_INVALID_PARAMETER", Cn2NullLanguageRefused},
    {"GetDriverName with a null name pointer gives EFI_INVALID_PARAMETER",
     Cn2NullNamePointerRefused},
    {"GetDriverVersion with a null language gives EFI_INVALID_PARAMETER",
     VersionNullLanguageRefused},
    {"GetDriverVersion with a null pointer gives EFI_INVALID_PARAMETER", VersionNullPointerRefused},
    {"GetControllerName with a null language gives EFI_INVALID_PARAMETER",
     ControllerNameNullLanguageRefused},
    {"GetControllerName of every PCI controller gives EFI_UNSUPPORTED",
     ControllerNameOfUnmanagedControllers},
    {"component name GetControllerName \"eng\" of every PCI controller gives EFI_UNSUPPORTED",
     LegacyControllerNameOfUnmanagedControllers},
    {"driver info Revision is 1", DriverInfoRevision},
    {"GetDriverInfo returns one record of 32 zero bytes", DriverInfoRecordIsStableAndZero},
};

// The order matters: Supported is asked before anything is connected by this test, and the
// connection comes before the two checks that look for its effects.
constexpr Check kConnectChecks[] = {
    {"driver binding Supported refuses every PCI controller", SupportedRefusesEveryPciController},
    {"ConnectController on every PCI controller", ConnectEveryPciController},
    {"no child handle of the driver appears", NoChildHandleAppears},
    {"no PCI controller is opened by the driver", NoControllerHeldByDriver},
};

// The second check depends on the Unloaded flag that the first one sets.
constexpr Check kUnloadChecks[] = {
    {"UnloadImage of the driver succeeds", UnloadImageSucceeds},
    {"no handle keeps the five driver protocols after unload", UnloadRemovesFiveProtocols},
};

// ---- Name lookups by language -------------------------------------------------------------------

enum class NameQuery { kDriverName, kLegacyDriverName, kVersionedDriverName, kDriverVersion };

// One language lookup and its required answer; the title of its report line is built from these
// fields.
struct NameCase {
  NameQuery Query;
  const char* Language;
  const char* Expected;  // null: the language is refused with EFI_UNSUPPORTED
};

// Every language whose first three characters are "en-" is answered like "en-US"; anything else,
// including near misses of that prefix, is refused.
constexpr NameCase kNameCases[] = {
    {NameQuery::kDriverName, "en-US", kDriverName},
    {NameQuery::kDriverName, "en-GB", kDriverName},
    {NameQuery::kDriverName, "fr-FR", nullptr},
    {NameQuery::kDriverName, "enus", nullptr},
    {NameQuery::kDriverName, "eng", nullptr},
    {NameQuery::kDriverName, "en", nullptr},
    {NameQuery::kDriverName, "", nullptr},
    // The legacy protocol answers its ISO 639-2 "eng" with the same name and refuses the rest.
    {NameQuery::kLegacyDriverName, "eng", kDriverName},
    {NameQuery::kLegacyDriverName, "en-US", nullptr},
    {NameQuery::kLegacyDriverName, "en", nullptr},
    {NameQuery::kLegacyDriverName, "fra", nullptr},
    {NameQuery::kVersionedDriverName, "en-US", kDriverName},
    {NameQuery::kDriverVersion, "en-US", kDriverVersion},
    {NameQuery::kDriverVersion, "en-GB", kDriverVersion},
    {NameQuery::kDriverVersion, "fr-FR", nullptr},
};

const char* QueryName(NameQuery query) {
  switch (query) {
    case NameQuery::kDriverName:
      return "component name 2 GetDriverName";
    case NameQuery::kLegacyDriverName:
      return "component name GetDriverName";
    case NameQuery::kVersionedDriverName:
      return "versioned GetDriverName";
    case NameQuery::kDriverVersion:
      return "versioned GetDriverVersion";
  }
  // Reached only by a value outside the enumeration; it gives every path a string that can be
  // appended to the title.
  return "";
}

// A missing protocol gives EFI_NOT_FOUND, which is neither of the two statuses a case can expect.
// That way a case that waits for a refusal also fails when the protocol is absent, instead of
// taking the absence for EFI_UNSUPPORTED.
EFI_STATUS RunQuery(const Session& s, NameQuery query, const char* language, CHAR16** text) {
  EFI_COMPONENT_NAME2_PROTOCOL* names = Names(s);
  VersionedComponentNameProtocol* versioned = Versioned(s);
  if (query == NameQuery::kDriverName) {
    return names == nullptr ? EFI_NOT_FOUND : names->GetDriverName(names, Language(language), text);
  }
  if (query == NameQuery::kLegacyDriverName) {
    EFI_COMPONENT_NAME_PROTOCOL* legacy = LegacyNames(s);
    return legacy == nullptr ? EFI_NOT_FOUND
                             : legacy->GetDriverName(legacy, Language(language), text);
  }
  // The two component name queries have returned by now, so this one test covers both remaining
  // queries.
  if (versioned == nullptr) return EFI_NOT_FOUND;
  if (query == NameQuery::kVersionedDriverName) {
    return versioned->GetDriverName(versioned, Language(language), text);
  }
  return versioned->GetDriverVersion(versioned, Language(language), text);
}

bool NameCaseHolds(const Session& s, const NameCase& c, TextLine& note) {
  CHAR16* text = nullptr;
  EFI_STATUS status = RunQuery(s, c.Query, c.Language, &text);
  // For a refused language only the status counts; the text pointer is not looked at.
  if (c.Expected == nullptr) return ExpectStatus(status, EFI_UNSUPPORTED, note);
  if (!ExpectStatus(status, EFI_SUCCESS, note)) return false;
  // The text is compared only after EFI_SUCCESS, when the driver is bound to have set the pointer.
  if (Utf16EqualsAscii(text, c.Expected)) return true;
  note.Append("got \"").AppendUtf16(text).Append("\"");
  return false;
}

void RunNameCases(Session& s, Report& report) {
  for (const NameCase& c : kNameCases) {
    TextLine title;
    // A fresh note for each case keeps the words of one failure out of the next line.
    TextLine note;
    // For the second case this reads: component name 2 GetDriverName "en-GB" gives "Quelt(R) GOP
    // Driver [9.0.1033]".
    title.Append(QueryName(c.Query)).Append(" \"").Append(c.Language).Append("\" gives ");
    if (c.Expected != nullptr) {
      title.Append("\"").Append(c.Expected).Append("\"");
    } else {
      title.Append("EFI_UNSUPPORTED");
    }
    // The note is passed to Outcome by reference, so it holds what NameCaseHolds wrote whichever
    // argument is evaluated first.
    report.Outcome(NameCaseHolds(s, c, note), title, note);
  }
}

// The length N is taken from the table itself, so a new row is run without a count to keep in
// step.
template <UINTN N>
void RunChecks(const Check (&checks)[N], Session& s, Report& report) {
  for (const Check& check : checks) {
    TextLine title;
    TextLine note;
    title.Append(check.Title);
    report.Outcome(check.Run(s, note), title, note);
  }
}

}  // namespace

// A failed load does not stop the run: checks that need one of the driver's protocols then fail
// with a note of their own, and the report keeps the same number of lines. The unload table must
// stay last, because the protocol lookups return null after it.
void RunAllChecks(Session& session, Report& report) {
  LoadAndStartDriver(session);
  RunChecks(kLoadChecks, session, report);
  RunNameCases(session, report);
  RunChecks(kNameChecks, session, report);
  RunChecks(kConnectChecks, session, report);
  RunChecks(kUnloadChecks, session, report);
}
