// The service tables: EFI_SYSTEM_TABLE, EFI_BOOT_SERVICES, EFI_RUNTIME_SERVICES and a text
// console on ConOut. Every entry is an EFIAPI function that finds the active firmware, counts the
// call, checks the task priority level UEFI allows it at (UEFI 2.x table "TPL restrictions"),
// applies an injected failure when one is due, and runs the service. Slots that are not
// implemented record a misuse naming the service and return EFI_UNSUPPORTED.
#include <string.h>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

// The major version sits in the high 16 bits and ten times the minor in the low ones, so 2.70 is
// 0x00020046. SealHeader writes it into the header of each table.
constexpr uint32_t kUefiRevision = (2u << 16) | 70u;                   // 2.70
// On a little-endian machine the lowest byte, 0x52 or 'R', comes first in memory, which is why the
// constant reads backwards.
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544E5552ULL;  // "RUNTSERV"
constexpr size_t kMaxVariadicPairs = 64;  // more means the terminating null is missing
// The system table keeps only a pointer to this text, so it needs static storage.
char16_t kFirmwareVendor[] = u"Host test firmware";

// The active core is looked up anew on each use, so the entries hold no state that ties them to
// one firmware instance.
Core& Fw() { return ActiveCore(); }

// Counts, checks the level and applies an injected failure; used by every EFI_STATUS service.
#define FAKEFW_ENTER(name, maxTpl)                                         \
  do {                                                                     \
    if (auto injected = Fw().EnterService(name, maxTpl)) return *injected; \
  } while (0)

// ---- Task priority, memory, events ----

// The task priority pair is counted apart from the other services and settled here without a
// call into the Core when the level's change is all there is to do: callers such as Blt raise and
// restore on every call, and real firmware does both in a few nanoseconds. (A call from these
// EFIAPI entries into host code would save and restore ten vector registers each time.) A misuse
// to report, or a timer fallen due or a notification pending at the restore, goes through the
// Core as before, through EFIAPI functions of their own that are not inlined, so that only that
// path pays for the registers.
__attribute__((noinline)) EFI_TPL EFIAPI RaiseTplThroughCore(EFI_TPL newTpl) {
  return Fw().RaiseTpl(newTpl);
}

__attribute__((noinline)) VOID EFIAPI RestoreTplThroughCore(EFI_TPL oldTpl) {
  Fw().RestoreTpl(oldTpl);
}

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL newTpl) {
  // The pointer is read directly instead of through Fw(), which keeps the common path free of a
  // call into host code.
  Core* core = gServingCore;
  if (core == nullptr) return RaiseTplThroughCore(newTpl);  // reports that no firmware is alive
  // Counted before the plain raise is tried, so a raise that ends up going through the Core has
  // been counted here as well.
  core->raiseTplCalls++;
  EFI_TPL old = 0;
  // `old` means something only when PlainRaise returns true; on false it is ignored and the Core's
  // own result is returned.
  return core->PlainRaise(newTpl, &old) ? old : RaiseTplThroughCore(newTpl);
}

VOID EFIAPI RestoreTplEntry(EFI_TPL oldTpl) {
  Core* core = gServingCore;
  // With no serving core there is no counter to bump, so the call goes straight to the path
  // through Fw(), as for a raise.
  if (core == nullptr) return RestoreTplThroughCore(oldTpl);
  core->restoreTplCalls++;
  // False means that the restore was not settled here, and the Core then does it with the same
  // level.
  if (!core->PlainRestore(oldTpl)) RestoreTplThroughCore(oldTpl);
}

EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  // The macro returns from this function when EnterService yields a status. A failure injected
  // here therefore never reaches Core::AllocatePool, and neither its request count nor its own
  // failure countdowns move.
  FAKEFW_ENTER("AllocatePool", TPL_NOTIFY);
  // The Core has a second layer of injection for allocations alone: with failNth at 2, the first
  // request lowers it to 1 and succeeds, and the second lowers it to 0 and is refused. An
  // oversized request uses up a step too, because the countdown runs before the size check. On
  // failure `*buffer` is left as it was.
  return Fw().AllocatePool(type, size, buffer);
}

EFI_STATUS EFIAPI FreePoolEntry(VOID* buffer) {
  FAKEFW_ENTER("FreePool", TPL_NOTIFY);
  // The block is found by its exact start address, so a pointer into the middle of a block, or a
  // second free of the same one, is recorded as misuse and the host heap is not touched.
  return Fw().FreePool(buffer);
}

EFI_STATUS EFIAPI CreateEventEntry(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                   VOID* context, EFI_EVENT* event) {
  FAKEFW_ENTER("CreateEvent", TPL_NOTIFY);
  return Fw().CreateEvent(type, notifyTpl, notify, context, event);
}

EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  FAKEFW_ENTER("SetTimer", TPL_NOTIFY);
  return Fw().SetTimer(event, type, triggerTime);
}

EFI_STATUS EFIAPI WaitForEventEntry(UINTN count, EFI_EVENT* events, UINTN* index) {
  // This is the strictest ceiling among these entries: waiting is for application level only,
  // while CheckEvent, which polls, is allowed up to TPL_NOTIFY.
  FAKEFW_ENTER("WaitForEvent", TPL_APPLICATION);
  return Fw().WaitForEvent(count, events, index);
}

EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT event) {
  FAKEFW_ENTER("SignalEvent", TPL_NOTIFY);
  return Fw().SignalEvent(event);
}

EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT event) {
  FAKEFW_ENTER("CloseEvent", TPL_NOTIFY);
  return Fw().CloseEvent(event);
}

EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT event) {
  FAKEFW_ENTER("CheckEvent", TPL_NOTIFY);
  return Fw().CheckEvent(event);
}

EFI_STATUS EFIAPI StallEntry(UINTN microseconds) {
  FAKEFW_ENTER("Stall", TPL_HIGH_LEVEL);
  return Fw().Stall(microseconds);
}

EFI_STATUS EFIAPI SetWatchdogTimerEntry(UINTN, UINT64, UINTN, CHAR16*) {
  // The watchdog is not modelled: no boot here runs long enough in wall time to need it.
  FAKEFW_ENTER("SetWatchdogTimer", TPL_CALLBACK);
  // Success rather than EFI_UNSUPPORTED lets an image that sets or disarms the watchdog carry on;
  // the arguments are ignored.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCountEntry(UINT64* count) {
  FAKEFW_ENTER("GetNextMonotonicCount", TPL_HIGH_LEVEL);
  // The counter is static, so it belongs to the process and not to a Core: a firmware built later
  // goes on from the last value instead of starting at 1 again.
  static uint64_t counter = 0;
  // Checked before the increment, so a refused call uses up no number.
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++counter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32Entry(VOID* data, UINTN size, UINT32* crc) {
  FAKEFW_ENTER("CalculateCrc32", TPL_HIGH_LEVEL);
  // Crc32Of checks nothing itself, so null pointers have to stop here. A size of zero is refused
  // too, although the CRC of no bytes would simply come out as 0.
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = Crc32Of(data, size);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemEntry(VOID* destination, const VOID* source, UINTN length) {
  // CopyMem returns nothing, so FAKEFW_ENTER cannot be used: the call is counted and its level
  // checked by hand, and there is no status through which to inject a failure.
  Fw().serviceCalls["CopyMem"]++;
  Fw().CheckTplAtMost("CopyMem", TPL_HIGH_LEVEL);
  // memmove and not memcpy, because CopyMem must cope with overlapping buffers. The length test
  // keeps null pointers with a zero length away from the C library, where they would be undefined
  // behaviour.
  if (length != 0) memmove(destination, source, length);
}

VOID EFIAPI SetMemEntry(VOID* buffer, UINTN size, UINT8 value) {
  Fw().serviceCalls["SetMem"]++;
  Fw().CheckTplAtMost("SetMem", TPL_HIGH_LEVEL);
  // SetMem takes the size before the value and memset the value before the size, so the two are
  // swapped here.
  if (size != 0) memset(buffer, value, size);
}

// ---- Protocol handler services ----

EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                EFI_INTERFACE_TYPE type, VOID* interface) {
  FAKEFW_ENTER("InstallProtocolInterface", TPL_NOTIFY);
  return Fw().InstallProtocolInterface(handle, protocol, type, interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceEntry(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                  VOID* oldInterface, VOID* newInterface) {
  FAKEFW_ENTER("ReinstallProtocolInterface", TPL_NOTIFY);
  return Fw().ReinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                  VOID* interface) {
  FAKEFW_ENTER("UninstallProtocolInterface", TPL_NOTIFY);
  return Fw().UninstallProtocolInterface(handle, protocol, interface);
}

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE handle, const EFI_GUID* protocol,
                                      VOID** interface) {
  FAKEFW_ENTER("HandleProtocol", TPL_NOTIFY);
  return Fw().HandleProtocol(handle, protocol, interface);
}

EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                    VOID* key, UINTN* bufferSize, EFI_HANDLE* buffer) {
  FAKEFW_ENTER("LocateHandle", TPL_NOTIFY);
  return Fw().LocateHandle(type, protocol, key, bufferSize, buffer);
}

EFI_STATUS EFIAPI LocateDevicePathEntry(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                        EFI_HANDLE* device) {
  FAKEFW_ENTER("LocateDevicePath", TPL_NOTIFY);
  return Fw().LocateDevicePath(protocol, path, device);
}

EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                                    EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  FAKEFW_ENTER("OpenProtocol", TPL_NOTIFY);
  return Fw().OpenProtocol(handle, protocol, interface, agent, controller, attributes);
}

EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                     EFI_HANDLE controller) {
  FAKEFW_ENTER("CloseProtocol", TPL_NOTIFY);
  return Fw().CloseProtocol(handle, protocol, agent, controller);
}

EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE handle, const EFI_GUID* protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                               UINTN* count) {
  FAKEFW_ENTER("OpenProtocolInformation", TPL_NOTIFY);
  return Fw().OpenProtocolInformation(handle, protocol, entries, count);
}

EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  FAKEFW_ENTER("ProtocolsPerHandle", TPL_NOTIFY);
  return Fw().ProtocolsPerHandle(handle, buffer, count);
}

EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                          VOID* key, UINTN* count, EFI_HANDLE** buffer) {
  FAKEFW_ENTER("LocateHandleBuffer", TPL_NOTIFY);
  return Fw().LocateHandleBuffer(type, protocol, key, count, buffer);
}

EFI_STATUS EFIAPI LocateProtocolEntry(const EFI_GUID* protocol, VOID* registration,
                                      VOID** interface) {
  FAKEFW_ENTER("LocateProtocol", TPL_NOTIFY);
  return Fw().LocateProtocol(protocol, registration, interface);
}

// The (GUID pointer, interface pointer) pairs of a variadic call, up to the null GUID pointer.
// Returns false when no terminator comes within kMaxVariadicPairs.
bool ReadPairs(__builtin_ms_va_list& args, std::vector<std::pair<const EFI_GUID*, void*>>* pairs) {
  // The terminator has to be among the first 64 GUID positions, so 63 pairs and a null are the
  // longest list accepted. The bound also keeps a list without a terminator from being walked
  // through the stack without end.
  for (size_t i = 0; i < kMaxVariadicPairs; i++) {
    // `args` comes by reference, so each read moves the caller's list forward. The order is fixed:
    // GUID first, then its interface.
    auto* guid = __builtin_va_arg(args, const EFI_GUID*);
    // The terminator stands alone, so the function must return before it reads an interface that
    // the caller never passed.
    if (guid == nullptr) return true;
    // A null interface is a value like any other here; only a null GUID ends the list.
    void* interface = __builtin_va_arg(args, void*);
    pairs->push_back({guid, interface});
  }
  // By now `pairs` holds 64 entries that may be stray stack values, so the caller must not use
  // them.
  return false;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE* handle, ...) {
  // This has to come before va_start: the macro may return, and leaving between va_start and
  // va_end is undefined behaviour.
  FAKEFW_ENTER("InstallMultipleProtocolInterfaces", TPL_NOTIFY);
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  // The caller passes its arguments by the MS x64 convention, so the host's ordinary va_list,
  // which may be laid out differently, cannot read them.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  // The whole list is read before anything is installed, so an unterminated one is refused without
  // changing the handle database.
  bool terminated = ReadPairs(args, &pairs);
  // Ended before the result is looked at, so both ways out have closed the list.
  __builtin_ms_va_end(args);
  if (!terminated) {
    Fw().RecordMisuse("InstallMultipleProtocolInterfaces without a terminating null GUID");
    return EFI_INVALID_PARAMETER;
  }
  return Fw().InstallMultiple(handle, pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE handle, ...) {
  FAKEFW_ENTER("UninstallMultipleProtocolInterfaces", TPL_NOTIFY);
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  __builtin_ms_va_list args;
  // The same order as for the install: enter, read everything, close the list, then judge it. Here
  // the handle is passed by value, since uninstalling has no new handle to give back.
  __builtin_ms_va_start(args, handle);
  bool terminated = ReadPairs(args, &pairs);
  __builtin_ms_va_end(args);
  if (!terminated) {
    Fw().RecordMisuse("UninstallMultipleProtocolInterfaces without a terminating null GUID");
    return EFI_INVALID_PARAMETER;
  }
  return Fw().UninstallMultiple(handle, pairs);
}

// ---- Driver model and images ----

EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                         EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  FAKEFW_ENTER("ConnectController", TPL_CALLBACK);
  // Logged before the Core runs, so a connect that fails is still recorded, and one made from
  // within another comes after it. Calls stopped by FAKEFW_ENTER are not logged. For the driver
  // list and the remaining path only their presence is kept, as the memory behind them is the
  // caller's.
  Fw().connectCalls.push_back({Fw().clock.NowNs(), controller, driverImages != nullptr,
                               remaining != nullptr, recursive != 0});
  // Any non-zero BOOLEAN counts as true, here as in the log entry above.
  return Fw().ConnectController(controller, driverImages, remaining, recursive != 0);
}

EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE controller, EFI_HANDLE driverImage,
                                            EFI_HANDLE child) {
  FAKEFW_ENTER("DisconnectController", TPL_CALLBACK);
  return Fw().DisconnectController(controller, driverImage, child);
}

EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path,
                                 VOID* buffer, UINTN size, EFI_HANDLE* image) {
  FAKEFW_ENTER("LoadImage", TPL_CALLBACK);
  // The unnamed first parameter, the boot policy, is ignored; the Core gets only the parent, the
  // path, the source buffer and its size.
  return Fw().LoadImageService(parent, path, buffer, size, image);
}

EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData) {
  FAKEFW_ENTER("StartImage", TPL_CALLBACK);
  // Both outputs are cleared up front, so the caller never reads stale values after the start.
  // ExitEntry hands on no exit data that could fill them. An injected failure returns earlier and
  // leaves them untouched.
  if (exitDataSize != nullptr) *exitDataSize = 0;
  if (exitData != nullptr) *exitData = nullptr;
  return Fw().StartImage(image);
}

EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE image) {
  FAKEFW_ENTER("UnloadImage", TPL_CALLBACK);
  return Fw().UnloadImage(image);
}

// ---- Not implemented ----

EFI_STATUS Unimplemented(const char* name) {
  // These calls are counted by name but skip EnterService, so neither a level check nor an
  // injected failure comes before the misuse report.
  Fw().serviceCalls[name]++;
  Fw().RecordMisuse(std::string("unimplemented boot service ") + name + " called");
  return EFI_UNSUPPORTED;
}

// Written out rather than made by the macro below, because the Exit slot has a real function type
// and is assigned without Opaque. Control returns to the calling image.
EFI_STATUS EFIAPI ExitEntry(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) {
  return Unimplemented("Exit");
}

// FAKEFW_UNIMPLEMENTED(FreePages), for example, defines FreePagesEntry and reports "FreePages".
// The function takes no parameters whatever the caller passes: under the MS x64 convention the
// caller cleans up its own arguments, so ignoring them does no harm.
#define FAKEFW_UNIMPLEMENTED(name) \
  EFI_STATUS EFIAPI name##Entry() { return Unimplemented(#name); }
FAKEFW_UNIMPLEMENTED(AllocatePages)
FAKEFW_UNIMPLEMENTED(FreePages)
FAKEFW_UNIMPLEMENTED(Reserved)
FAKEFW_UNIMPLEMENTED(RegisterProtocolNotify)
FAKEFW_UNIMPLEMENTED(InstallConfigurationTable)
#undef FAKEFW_UNIMPLEMENTED

// The runtime services belong to the operating system's time; a boot driver calls none of them.
EFI_STATUS RuntimeMisuse(const char* name) {
  Fw().serviceCalls[name]++;
  Fw().RecordMisuse(std::string("runtime service ") + name + " called");
  return EFI_UNSUPPORTED;
}
// The Runtime suffix keeps these names apart from the Entry functions of the boot services.
#define FAKEFW_RUNTIME(name) \
  EFI_STATUS EFIAPI name##Runtime() { return RuntimeMisuse(#name); }
FAKEFW_RUNTIME(GetTime)
FAKEFW_RUNTIME(SetTime)
FAKEFW_RUNTIME(GetWakeupTime)
FAKEFW_RUNTIME(SetWakeupTime)
FAKEFW_RUNTIME(SetVirtualAddressMap)
FAKEFW_RUNTIME(ConvertPointer)
FAKEFW_RUNTIME(GetVariable)
FAKEFW_RUNTIME(GetNextVariableName)
FAKEFW_RUNTIME(SetVariable)
FAKEFW_RUNTIME(GetNextHighMonotonicCount)
FAKEFW_RUNTIME(UpdateCapsule)
FAKEFW_RUNTIME(QueryCapsuleCapabilities)
FAKEFW_RUNTIME(QueryVariableInfo)
#undef FAKEFW_RUNTIME

VOID EFIAPI ResetSystemRuntime(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID*) {
  // ResetSystem has no return value, so the status is dropped. Nothing is reset, and control goes
  // back to the caller.
  RuntimeMisuse("ResetSystem");
}

// ---- Text console on ConOut ----

struct TextOutputMode {
  // The number of modes, not the highest one: with 1, the only valid mode is 0.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
// Images read this structure through conOut.Mode, so its layout is part of the interface: five
// INT32 make 20 bytes, the BOOLEAN adds one and padding three, 24 in all.
static_assert(sizeof(TextOutputMode) == 24, "simple text output mode layout");
// One object for the whole process, shared by every Core that builds its tables. Only Attribute is
// changed by the functions below; the mode and cursor fields keep these values.
TextOutputMode gTextMode = {1, 0, 0x07, 0, 0, 0};
constexpr UINTN kTextColumns = 80;
constexpr UINTN kTextRows = 25;

EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  // Text is appended to one running transcript, control characters included. At most 65536 units
  // of a string are kept; the rest is dropped and the call still succeeds.
  for (size_t i = 0; text[i] != 0 && i < 65536; i++) Fw().consoleText.push_back(text[i]);
  return EFI_SUCCESS;
}
// The transcript in consoleText is left alone, so text printed before a reset can still be
// examined.
EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns,
                                UINTN* rows) {
  // The mode is judged before the pointers, so an unknown mode gives EFI_UNSUPPORTED even when the
  // pointers are null.
  if (mode != 0) return EFI_UNSUPPORTED;
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  *columns = kTextColumns;
  *rows = kTextRows;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
  // There is nothing to store, as mode 0 is already the current one.
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN attribute) {
  // Images see the new value through conOut.Mode; it is not checked, and it outlives this Core.
  gTextMode.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}
// As with a reset, the transcript is kept.
EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN column, UINTN row) {
  // Positions count from zero: column 79 of row 24 is the last one accepted, and column 80 is
  // refused. The position is checked but not stored.
  if (column >= kTextColumns || row >= kTextRows) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}

// For table slots declared as plain VOID*. The cast hides the signature from the compiler, so a
// slot with a real function type should be assigned directly, where a mismatch fails to compile.
template <typename F>
VOID* Opaque(F function) {
  return reinterpret_cast<VOID*>(function);
}

// Must be the last step for a table: the checksum covers every byte of it, so any slot changed
// afterwards makes the CRC wrong until the table is sealed again.
template <typename T>
void SealHeader(T* table, uint64_t signature) {
  table->Hdr.Signature = signature;
  table->Hdr.Revision = kUefiRevision;
  // The size of the whole table, not of the header alone, since it tells a reader how many bytes
  // the CRC covers.
  table->Hdr.HeaderSize = sizeof(T);
  // The checksum is defined with its own field as zero; whoever verifies it must zero the field in
  // the same way first.
  table->Hdr.CRC32 = 0;
  table->Hdr.CRC32 = Crc32Of(table, sizeof(T));
}

}  // namespace

// Fills the boot services, the runtime services and the console before the system table that
// points to them. The system table stores their addresses, so these objects must stay where they
// are for as long as an image uses it.
void Core::BuildTables() {
  EFI_BOOT_SERVICES& bs = bootServices;
  // Cleared first, so that a slot left unset is null and reserved fields and padding enter the CRC
  // as zeros.
  memset(&bs, 0, sizeof bs);
  bs.RaiseTPL = RaiseTplEntry;
  bs.RestoreTPL = RestoreTplEntry;
  bs.AllocatePages = Opaque(AllocatePagesEntry);
  bs.FreePages = Opaque(FreePagesEntry);
  bs.GetMemoryMap = Opaque(GetMemoryMapEntry);
  bs.AllocatePool = AllocatePoolEntry;
  bs.FreePool = FreePoolEntry;
  bs.CreateEvent = CreateEventEntry;
  bs.SetTimer = SetTimerEntry;
  bs.WaitForEvent = WaitForEventEntry;
  bs.SignalEvent = SignalEventEntry;
  bs.CloseEvent = CloseEventEntry;
  bs.CheckEvent = CheckEventEntry;
  bs.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceEntry;
  bs.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  bs.HandleProtocol = HandleProtocolEntry;
  // Even the reserved slot gets a function, so a call through it is reported by name instead of
  // jumping to null.
  bs.Reserved = Opaque(ReservedEntry);
  bs.RegisterProtocolNotify = Opaque(RegisterProtocolNotifyEntry);
  bs.LocateHandle = LocateHandleEntry;
  bs.LocateDevicePath = LocateDevicePathEntry;
  bs.InstallConfigurationTable = Opaque(InstallConfigurationTableEntry);
  bs.LoadImage = LoadImageEntry;
  bs.StartImage = StartImageEntry;
  bs.Exit = ExitEntry;
  bs.UnloadImage = UnloadImageEntry;
  bs.ExitBootServices = Opaque(ExitBootServicesEntry);
  // Opaque only reflects how the slot is declared; this service is implemented.
  bs.GetNextMonotonicCount = Opaque(GetNextMonotonicCountEntry);
  bs.Stall = StallEntry;
  bs.SetWatchdogTimer = SetWatchdogTimerEntry;
  bs.ConnectController = ConnectControllerEntry;
  bs.DisconnectController = DisconnectControllerEntry;
  bs.OpenProtocol = OpenProtocolEntry;
  bs.CloseProtocol = CloseProtocolEntry;
  bs.OpenProtocolInformation = OpenProtocolInformationEntry;
  bs.ProtocolsPerHandle = ProtocolsPerHandleEntry;
  bs.LocateHandleBuffer = LocateHandleBufferEntry;
  bs.LocateProtocol = LocateProtocolEntry;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
  bs.CalculateCrc32 = CalculateCrc32Entry;
  bs.CopyMem = CopyMemEntry;
  bs.SetMem = SetMemEntry;
  bs.CreateEventEx = Opaque(CreateEventExEntry);
  // Every assignment to `bs` has to stand above this line.
  SealHeader(&bs, EFI_BOOT_SERVICES_SIGNATURE);

  EFI_RUNTIME_SERVICES& rt = runtimeServices;
  memset(&rt, 0, sizeof rt);
  rt.GetTime = Opaque(GetTimeRuntime);
  rt.SetTime = Opaque(SetTimeRuntime);
  rt.GetWakeupTime = Opaque(GetWakeupTimeRuntime);
  rt.SetWakeupTime = Opaque(SetWakeupTimeRuntime);
  rt.SetVirtualAddressMap = Opaque(SetVirtualAddressMapRuntime);
  rt.ConvertPointer = Opaque(ConvertPointerRuntime);
  rt.GetVariable = Opaque(GetVariableRuntime);
  rt.GetNextVariableName = Opaque(GetNextVariableNameRuntime);
  rt.SetVariable = Opaque(SetVariableRuntime);
  rt.GetNextHighMonotonicCount = Opaque(GetNextHighMonotonicCountRuntime);
  rt.ResetSystem = ResetSystemRuntime;
  rt.UpdateCapsule = Opaque(UpdateCapsuleRuntime);
  rt.QueryCapsuleCapabilities = Opaque(QueryCapsuleCapabilitiesRuntime);
  rt.QueryVariableInfo = Opaque(QueryVariableInfoRuntime);
  SealHeader(&rt, kRuntimeServicesSignature);

  // The console protocol has no table header, so it is cleared and filled but not sealed.
  memset(&conOut, 0, sizeof conOut);
  conOut.Reset = Opaque(TextReset);
  conOut.OutputString = TextOutputString;
  conOut.TestString = Opaque(TextTestString);
  conOut.QueryMode = Opaque(TextQueryMode);
  conOut.SetMode = Opaque(TextSetMode);
  conOut.SetAttribute = Opaque(TextSetAttribute);
  conOut.ClearScreen = Opaque(TextClearScreen);
  conOut.SetCursorPosition = Opaque(TextSetCursorPosition);
  conOut.EnableCursor = Opaque(TextEnableCursor);
  // Points at the process-wide mode object, not at a copy belonging to this Core.
  conOut.Mode = &gTextMode;

  EFI_SYSTEM_TABLE& st = systemTable;
  // What is not assigned below stays zero, the console input included.
  memset(&st, 0, sizeof st);
  st.FirmwareVendor = kFirmwareVendor;
  st.FirmwareRevision = 1;
  st.ConOut = &conOut;
  // Both outputs are the same protocol instance, so error text lands in consoleText in order with
  // the normal output.
  st.StdErr = &conOut;
  st.RuntimeServices = &rt;
  st.BootServices = &bs;
  // This CRC covers the addresses of the other tables, not their contents, so sealing one of them
  // again does not disturb it.
  SealHeader(&st, EFI_SYSTEM_TABLE_SIGNATURE);
}

}  // namespace fakefw::detail
