// The host build's firmware: a small UEFI boot-services implementation that the driver runs on in
// tests and in gopsim. It builds a real EFI_SYSTEM_TABLE whose boot services are EFIAPI functions
// of its own, with the semantics the driver depends on:
//
// - a handle database with protocol interfaces and open records (exclusive BY_DRIVER opens,
//   OpenCount, refusal to uninstall what a driver still holds after asking it to let go);
// - driver connection: ConnectController and DisconnectController run the driver bindings in the
//   database the way UEFI firmware does (Version order, Supported then Start, children by their
//   BY_CHILD_CONTROLLER opens, Stop for children before Stop for the controller);
// - driver images: a driver linked into the host is "loaded" by calling its entry point with a
//   fresh image handle carrying EFI_LOADED_IMAGE_PROTOCOL; a PE32+ file (the real image) is
//   loaded as firmware loads it (pe_loader.h) and started by calling its entry point natively;
// - events and timers on the virtual clock shared with the display engine, task priority levels,
//   notifications dispatched in priority order as a timer interrupt would dispatch them;
// - pool memory with accounting and fault injection;
// - the graphics controller's handle with a device path and a PCI I/O protocol backed by a
//   configuration-space model the host hands in.
//
// It is strict: every misuse a real firmware would punish or a driver must never commit (a
// service called above its task priority limit, an unknown pointer freed, a protocol left open
// when an image unloads, a service that is not implemented here, ...) is recorded with the
// virtual time. Tests assert that the list stays empty.
//
// Only one Firmware serves the boot-service entry points at a time: the most recently constructed
// one that is still alive. Tests create one per case.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/pe_loader.h"
#include "sim/hw/clock.h"
#include "sim/hw/trace.h"
#include "uefi/boot_services.h"
#include "uefi/protocols.h"

namespace fakefw {

namespace detail {
class Core;
}

// The configuration space of one PCI function, as the host models it. `offset` is a byte offset
// into the function's configuration space, aligned to `width`, which is 1, 2 or 4 bytes.
class PciConfigModel {
 public:
  virtual uint32_t ConfigRead(uint32_t offset, uint8_t width) = 0;
  virtual void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) = 0;

 protected:
  ~PciConfigModel() = default;
};

// One recorded misuse: when it happened and what it was, prefixed by what the firmware was
// running at the time (for example "[QueltGop Start]").
struct Misuse {
  uint64_t timeNs;
  std::string message;
};

// One live pool allocation.
struct Allocation {
  const void* address;
  size_t size;
  uint64_t sequence;  // 1 for the first allocation this firmware made
  uint32_t memoryType;
  std::string origin;  // what the firmware was running when it was made ("host" outside images)
};

// One open record of a protocol interface, as OpenProtocolInformation reports it.
struct OpenRecord {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  uint32_t attributes;
  uint32_t openCount;
};

// One ConnectController call made through the boot services (not by the host helpers).
struct ConnectCall {
  uint64_t timeNs;
  EFI_HANDLE controller;
  bool driverListGiven;
  bool remainingPathGiven;
  bool recursive;
};

// One notification ExitBootServices ran: the event's creator and how it was set up.
struct HandOverEvent {
  uint64_t eventId;
  std::string owner;  // the image that created the event ("host" for none)
  bool group;         // an event of the exit group (CreateEventEx), not of the exit event type
};

// Image code the firmware called after the hand-over (a notification or a protocol function
// through the firmware's own services).
struct CallAfterExit {
  uint64_t timeNs;
  std::string what;
};

// The entry point of a host-side image (for example a console driver written for the tests).
using HostImageEntry = std::function<EFI_STATUS(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* table)>;

// Told when the loader places a PE32+ image and before its memory goes (sim/image watches the
// images whose hardware accesses it carries to the engine).
class ImageObserver {
 public:
  // After the fix-ups, while the image is writable and nothing in it executable: the observer
  // may patch the loaded copy (never the file). Returning false refuses the load with `*error`.
  virtual bool ImageMapped(const std::string& name, MappedImage& image, std::string* error) = 0;
  virtual void ImageUnmapping(const MappedImage& image) = 0;

 protected:
  ~ImageObserver() = default;
};

// The ACPI _HID of a PCI root bridge, PNP0A03, in its EISA encoding.
constexpr uint32_t kPciRootHid = 0x0A0341D0;

// Granularity of the firmware's timer: a relative timer of 0 fires on the next tick and a periodic
// timer of 0 fires on every tick.
constexpr uint64_t kTimerTickNs = 10'000'000;

class Firmware {
 public:
  // The clock is shared with the virtual engine; the trace sink, when given, receives a Stall
  // record for every Stall and a Note for every misuse.
  explicit Firmware(vhw::VirtualClock& clock, vhw::TraceSink* trace = nullptr);
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  EFI_SYSTEM_TABLE* SystemTable();
  EFI_BOOT_SERVICES* BootServices();
  EFI_RUNTIME_SERVICES* RuntimeServices();
  vhw::VirtualClock& Clock();

  // ---- Handles and protocols (host side; the same rules as the boot services) ----------------
  // Installs `interface` on `*handle`, creating a new handle when `*handle` is null.
  EFI_STATUS InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface);
  // Uninstalls as UninstallProtocolInterface does: drivers holding it BY_DRIVER are asked to stop.
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  EFI_STATUS ReinstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, void* oldInterface,
                               void* newInterface);
  // A name for a handle, used in misuse messages and reports.
  void NameHandle(EFI_HANDLE handle, std::string name);
  std::string DescribeHandle(EFI_HANDLE handle) const;
  // A short name for well-known protocols ("PciIo", "GraphicsOutput", ...) and for those named
  // with NameGuid, else the GUID text.
  static std::string GuidName(const EFI_GUID& guid);
  // Names a protocol GUID in every firmware's messages (for protocols of the host or tests).
  static void NameGuid(const EFI_GUID& guid, std::string name);

  // ---- PCI functions --------------------------------------------------------------------------
  // A handle for PCI function 0:device.function with the device path PciRoot(0)/Pci(d,f)/End and
  // an EFI_PCI_IO_PROTOCOL whose configuration accesses and attributes go to `model`, which must
  // outlive the firmware.
  EFI_HANDLE AddPciFunction(PciConfigModel& model, uint8_t device, uint8_t function,
                            std::string name = "");
  // The graphics controller, 0:2.0.
  EFI_HANDLE AddGraphicsController(PciConfigModel& model);

  // ---- Images ---------------------------------------------------------------------------------
  // "Loads" a driver linked into the host: makes an image handle with EFI_LOADED_IMAGE_PROTOCOL
  // (Unload null, SystemTable set) and calls `entry` at TPL_APPLICATION. An error from the entry
  // unloads the image again. `*image` receives the image handle when the load succeeds.
  EFI_STATUS LoadDriverImage(EFI_IMAGE_ENTRY_POINT entry, std::string name,
                             EFI_HANDLE* image = nullptr);
  EFI_STATUS LoadHostImage(HostImageEntry entry, std::string name, EFI_HANDLE* image = nullptr);
  // LoadImage from a source buffer, as the boot service does it: the PE32+ file is checked and
  // placed (pe_loader.h says what is refused with which status; `*error`, when given, says why)
  // and gets an image handle with EFI_LOADED_IMAGE_PROTOCOL (ImageBase, ImageSize, Unload
  // null). It does not run until StartImage.
  EFI_STATUS LoadImageFile(const void* file, size_t size, std::string name, EFI_HANDLE* image,
                           std::string* error = nullptr);
  // StartImage: calls the image's entry point with its handle and the system table. A driver
  // whose entry fails is unloaded again, an application once its entry returns.
  EFI_STATUS StartImage(EFI_HANDLE image);
  // The memory of an image loaded from a file (null for an image linked into the host).
  const MappedImage* ImageMemory(EFI_HANDLE image) const;
  // Watches the images loaded from files from now on (null: none).
  void SetImageObserver(ImageObserver* observer);
  // UnloadImage as the boot service does it: an image not started goes at once; a started one's
  // Unload is called, refused with EFI_UNSUPPORTED when it has none; on success the image handle
  // goes away and the memory of an image loaded from a file is freed.
  EFI_STATUS UnloadImage(EFI_HANDLE image);
  // The loaded images still present, in load order.
  std::vector<EFI_HANDLE> Images() const;

  // ---- Driver connection ----------------------------------------------------------------------
  EFI_STATUS Connect(EFI_HANDLE controller, bool recursive = true,
                     EFI_DEVICE_PATH_PROTOCOL* remainingPath = nullptr);
  // Connects every handle recursively, as a boot manager's "connect all" does.
  void ConnectAll();
  EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImage = nullptr,
                        EFI_HANDLE child = nullptr);
  // ConnectController calls made by images through the boot services, oldest first.
  const std::vector<ConnectCall>& ConnectCalls() const;

  // ---- Time -----------------------------------------------------------------------------------
  // Lets virtual time pass as on an idle machine: every timer that falls due on the way fires at
  // its time, each in turn, so a one-second periodic timer fires ten times in ten seconds.
  void AdvanceTimeUs(uint64_t microseconds);
  void RunUntil(uint64_t timeNs);
  uint64_t NowNs() const;

  // ---- Task priority --------------------------------------------------------------------------
  EFI_TPL CurrentTpl() const;

  // ---- Events ---------------------------------------------------------------------------------
  size_t EventCount() const;  // events created and not yet closed
  // True when `event` is an armed timer; `periodNs` is 0 for a one-shot timer.
  bool TimerArmed(EFI_EVENT event, uint64_t* dueNs = nullptr, uint64_t* periodNs = nullptr) const;

  // ---- Pool memory ----------------------------------------------------------------------------
  std::vector<Allocation> LiveAllocations() const;
  std::string LiveAllocationReport() const;  // one line per live allocation, for test messages
  // Allocation requests seen so far, refused ones included: the numbering FailNthAllocation uses.
  uint64_t AllocationCount() const;
  // The nth allocation request from now (1 = the next) fails with EFI_OUT_OF_RESOURCES.
  void FailNthAllocation(uint64_t n);
  // The next n allocation requests succeed; every one after them fails.
  void FailAllocationsAfter(uint64_t n);
  void ClearAllocationFaults();
  uint64_t InjectedAllocationFailures() const;

  // ---- Service failures and counts ------------------------------------------------------------
  // The nth call from now (1 = the next) of the named boot service ("CreateEvent", "SetTimer",
  // "LocateHandleBuffer", ...) returns `status` without doing anything; `times` calls in a row
  // fail (0: every call from then on). The PCI I/O members count as "PciIo.Pci.Read",
  // "PciIo.Pci.Write" and "PciIo.Attributes".
  void FailService(const std::string& service, EFI_STATUS status, uint64_t nth = 1,
                   uint64_t times = 1);
  void ClearServiceFaults();
  // Calls of the named boot service made through the table so far.
  uint64_t ServiceCalls(const std::string& service) const;

  // ---- Misuse ---------------------------------------------------------------------------------
  const std::vector<Misuse>& Misuses() const;
  // Records a misuse noticed by host-side code (a console finding a broken protocol, ...).
  void ReportMisuse(const std::string& message);
  std::string MisuseReport() const;  // one line per misuse, for test messages
  void ClearMisuses();

  // ---- Inspection of the handle database ------------------------------------------------------
  std::vector<EFI_HANDLE> Handles() const;  // in creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  bool IsHandle(EFI_HANDLE handle) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;  // in installation order
  bool HasProtocol(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  void* InterfaceOf(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  // Handles that some driver opened a protocol of `controller` for BY_CHILD_CONTROLLER.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller) const;
  // Agents holding a protocol of `controller` BY_DRIVER.
  std::vector<EFI_HANDLE> DriversManaging(EFI_HANDLE controller) const;

  // ---- The hand-over to an operating system -----------------------------------------------------
  // ExitBootServices, through the table as a loader calls it (GetMemoryMap first for the key,
  // UEFI 2.x section 7.4): the notifications of the before-exit and exit event groups and of the
  // exit event type run, every timer stops, and from then on a boot service called is refused as
  // a misuse. True once it has happened.
  bool BootServicesEnded() const;
  uint64_t BootServicesEndedNs() const;
  const std::vector<HandOverEvent>& HandOverEvents() const;
  uint64_t TimersStoppedAtHandOver() const;
  const std::vector<CallAfterExit>& CallsAfterHandOver() const;

  // ---- Console output -------------------------------------------------------------------------
  // Text written to the system table's ConOut, converted to UTF-8.
  std::string ConsoleText() const;

 private:
  std::unique_ptr<detail::Core> core_;
};

}  // namespace fakefw
