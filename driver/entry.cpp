// Image entry, registration and unload: the driver's identity (name, version strings, binding
// version, the minor-version switch) and the five protocols on the image handle.
#include "driver/entry.h"

#include "driver/component_names.h"
#include "driver/driver_binding.h"
#include "driver/text.h"
#include "driver_globals.h"
#include "firmware_services.h"

namespace {

// The version pieces of this build.
constexpr CHAR16 kMajorPiece[] = u"9";
constexpr CHAR16 kMinorPiece[] = u"0";
constexpr CHAR16 kBuildPiece[] = u"1033";

constexpr CHAR16 kDriverBaseName[] = u"Quelt(R) GOP Driver";
constexpr CHAR16 kControllerName[] = u"Quelt(R) Graphics Controller";

constexpr UINT64 kDriverInfoRevision = 1;

template <UINTN N>
constexpr UINTN TextLength(const CHAR16 (&)[N]) {
  return N - 1;
}
// "Quelt(R) GOP Driver [M.m.b]" and "M.m.b" must fit their buffers with the terminator.
constexpr UINTN kBuiltVersionLength =
    TextLength(kMajorPiece) + 1 + TextLength(kMinorPiece) + 1 + TextLength(kBuildPiece);
static_assert(TextLength(kDriverBaseName) + 2 + kBuiltVersionLength + 1 < kDriverNameLength,
              "the version pieces make the driver name too long");
static_assert(kBuiltVersionLength < kDriverVersionLength,
              "the version pieces make the version string too long");

bool IsBlank(CHAR16 c) { return c == u' ' || c == u'\t'; }
bool IsDigit(CHAR16 c) { return c >= u'0' && c <= u'9'; }

// "major.minor.build", appended to the string already in the buffer.
bool AppendVersion(CHAR16* buffer, UINTN capacity, const CHAR16* major, const CHAR16* minor,
                   const CHAR16* build) {
  return AppendText(buffer, capacity, major) && AppendText(buffer, capacity, u".") &&
         AppendText(buffer, capacity, minor) && AppendText(buffer, capacity, u".") &&
         AppendText(buffer, capacity, build);
}

bool BuildDriverName(const CHAR16* major, const CHAR16* minor, const CHAR16* build) {
  CHAR16* name = gDriverImage.DriverNameString;
  name[0] = 0;
  return AppendText(name, kDriverNameLength, kDriverBaseName) &&
         AppendText(name, kDriverNameLength, u" [") &&
         AppendVersion(name, kDriverNameLength, major, minor, build) &&
         AppendText(name, kDriverNameLength, u"]");
}

bool BuildVersionString(const CHAR16* major, const CHAR16* minor, const CHAR16* build) {
  CHAR16* version = gDriverImage.DriverVersionString;
  version[0] = 0;
  return AppendVersion(version, kDriverVersionLength, major, minor, build);
}

void FillNameTables() {
  CHAR8* language = const_cast<CHAR8*>(kSupportedLanguages);
  gDriverImage.DriverNameTable[0] = {language, gDriverImage.DriverNameString};
  gDriverImage.DriverNameTable[1] = {nullptr, nullptr};
  gDriverImage.DriverVersionTable[0] = {language, gDriverImage.DriverVersionString};
  gDriverImage.DriverVersionTable[1] = {nullptr, nullptr};
  gDriverImage.ControllerNameTable[0] = {language, const_cast<CHAR16*>(kControllerName)};
  gDriverImage.ControllerNameTable[1] = {nullptr, nullptr};
}

// The instances live in writable driver-global memory: conformance tools replace members of the
// driver binding instance in place.
void FillProtocolInstances(EFI_HANDLE imageHandle) {
  CHAR8* languages = const_cast<CHAR8*>(kSupportedLanguages);
  EFI_DRIVER_BINDING_PROTOCOL& binding = gDriverImage.DriverBinding;
  binding.Supported = Supported;
  binding.Start = Start;
  binding.Stop = Stop;
  binding.ImageHandle = imageHandle;
  binding.DriverBindingHandle = imageHandle;
  gDriverImage.ComponentName2 = {GetDriverName, GetControllerName, languages};
  gLegacyComponentName = {LegacyGetDriverName, LegacyGetControllerName,
                          const_cast<CHAR8*>(kLegacySupportedLanguages)};
  gDriverImage.VersionedComponentName = {GetDriverName, GetDriverVersion, GetControllerName,
                                         languages};
  gDriverImage.DriverInfo = {kDriverInfoRevision, GetDriverInfo};
}

// The binding with both name protocols, in one call: it installs all three or none. The legacy
// Component Name instance sits beside Component Name 2 for firmware and tools that ask only for it.
EFI_STATUS InstallBindingAndNames(EFI_HANDLE* handle) {
  return BootServices()->InstallMultipleProtocolInterfaces(
      handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gDriverImage.DriverBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &gDriverImage.ComponentName2,
      &EFI_COMPONENT_NAME_PROTOCOL_GUID, &gLegacyComponentName, nullptr);
}

void UninstallBindingAndNames(EFI_HANDLE handle) {
  BootServices()->UninstallMultipleProtocolInterfaces(
      handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gDriverImage.DriverBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &gDriverImage.ComponentName2,
      &EFI_COMPONENT_NAME_PROTOCOL_GUID, &gLegacyComponentName, nullptr);
}

EFI_STATUS InstallOne(EFI_HANDLE handle, const EFI_GUID* guid, void* instance) {
  return BootServices()->InstallMultipleProtocolInterfaces(&handle, guid, instance, nullptr);
}

void UninstallOne(EFI_HANDLE handle, const EFI_GUID* guid, void* instance) {
  BootServices()->UninstallMultipleProtocolInterfaces(handle, guid, instance, nullptr);
}

// Installs the binding with both name protocols, then the driver information, then the versioned
// name protocol. A failing installation removes what the earlier ones installed: the firmware
// unloads an image whose entry point fails, and no protocol may be left pointing into it.
EFI_STATUS RegisterProtocols(EFI_HANDLE imageHandle) {
  EFI_HANDLE handle = imageHandle;
  EFI_STATUS status = InstallBindingAndNames(&handle);
  if (EFI_ERROR(status)) return status;
  status = InstallOne(handle, &DRIVER_INFO_PROTOCOL_GUID, &gDriverImage.DriverInfo);
  if (EFI_ERROR(status)) {
    UninstallBindingAndNames(handle);
    return status;
  }
  status = InstallOne(handle, &VERSIONED_COMPONENT_NAME_PROTOCOL_GUID,
                      &gDriverImage.VersionedComponentName);
  if (EFI_ERROR(status)) {
    UninstallOne(handle, &DRIVER_INFO_PROTOCOL_GUID, &gDriverImage.DriverInfo);
    UninstallBindingAndNames(handle);
  }
  return status;
}

}  // namespace

UINT32 DecimalPieceValue(const CHAR16* piece) {
  while (IsBlank(*piece)) piece++;
  while (*piece == u'0') piece++;
  UINT32 value = 0;
  for (; IsDigit(*piece); piece++) value = value * 10 + static_cast<UINT32>(*piece - u'0');
  return value;
}

UINT32 DriverBindingVersion(UINT32 major, UINT32 minor, UINT32 build) {
  return ((major & 0xFF) << 24) + ((minor & 0xFF) << 16) + (build & 0xFFFF);
}

EFI_STATUS BuildDriverIdentity(const CHAR16* major, const CHAR16* minor, const CHAR16* build) {
  if (major == nullptr || minor == nullptr || build == nullptr) return EFI_INVALID_PARAMETER;
  bool fits = BuildDriverName(major, minor, build) && BuildVersionString(major, minor, build);
  if (!fits) {
    gDriverImage.DriverNameString[0] = 0;
    gDriverImage.DriverVersionString[0] = 0;
    return EFI_INVALID_PARAMETER;
  }
  gDriverImage.MinorVersionSwitch = DecimalPieceValue(minor) == 1;
  FillNameTables();
  gDriverImage.DriverBinding.Version = DriverBindingVersion(
      DecimalPieceValue(major), DecimalPieceValue(minor), DecimalPieceValue(build));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  if (ImageHandle == nullptr || SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gFirmware = {ImageHandle, SystemTable, SystemTable->BootServices, SystemTable->RuntimeServices};

  EFI_STATUS status = BuildDriverIdentity(kMajorPiece, kMinorPiece, kBuildPiece);
  if (EFI_ERROR(status)) return status;
  FillProtocolInstances(ImageHandle);

  EFI_LOADED_IMAGE_PROTOCOL* loadedImage = nullptr;
  status = BootServices()->OpenProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                        reinterpret_cast<VOID**>(&loadedImage), ImageHandle,
                                        ImageHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  loadedImage->Unload = Unload;

  status = RegisterProtocols(ImageHandle);
  if (EFI_ERROR(status)) {
    loadedImage->Unload = nullptr;
    return status;
  }
  gDriverImage.DriverImageHandle = ImageHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status =
      BootServices()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;
  EFI_STATUS disconnectFailure = EFI_SUCCESS;
  for (UINTN i = 0; i < count; i++) {
    status = BootServices()->DisconnectController(handles[i], ImageHandle, nullptr);
    if (EFI_ERROR(status)) disconnectFailure = status;
  }
  FreePool(handles);

  // A controller that refused to stop still runs the driver's timer and holds its records: the
  // image must stay loaded, with its protocols, until a later unload succeeds.
  if (gDisplay.ManagedController != nullptr) {
    return EFI_ERROR(disconnectFailure) ? disconnectFailure : EFI_ACCESS_DENIED;
  }

  return BootServices()->UninstallMultipleProtocolInterfaces(
      ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gDriverImage.DriverBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &gDriverImage.ComponentName2,
      &EFI_COMPONENT_NAME_PROTOCOL_GUID, &gLegacyComponentName, &DRIVER_INFO_PROTOCOL_GUID,
      &gDriverImage.DriverInfo, &VERSIONED_COMPONENT_NAME_PROTOCOL_GUID,
      &gDriverImage.VersionedComponentName, nullptr);
}

VOID* EFIAPI GetDriverInfo() { return gDriverImage.DriverInfoRecord; }
