// The fake firmware's driver model: ConnectController and DisconnectController running driver
// bindings in UEFI order, uninstalling an interface that a driver holds, and images coming and
// going. The drivers here are tiny: a bus driver that takes a PCI function and makes children,
// a leaf driver that binds to a child, and a rival bus driver of lower version.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace {

// The bus driver installs this protocol on every child it makes and the leaf driver consumes it,
// so it is the link that lets one connect of the PCI function reach the leaf.
constexpr EFI_GUID kChildIoGuid = {0x7a1f0e55, 0x1c2b, 0x4d3e, {0x9f, 1, 2, 3, 4, 5, 6, 7}};

class ConfigSpace : public fakefw::PciConfigModel {
 public:
  uint32_t ConfigRead(uint32_t offset, uint8_t width) override {
    // Starts at zero so that a read of 1 or 2 bytes leaves the upper bytes clear. The caller has
    // to keep width at 4 or less and offset + width within the 4096 bytes, as nothing is checked
    // here.
    uint32_t value = 0;
    memcpy(&value, bytes + offset, width);
    return value;
  }
  void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) override {
    memcpy(bytes + offset, &value, width);
  }
  uint8_t bytes[4096] = {};
};

// Each event a driver sees, as "<driver> <function> @<controller label>".
using Log = std::vector<std::string>;

struct TestDriver;
// Unload is handed nothing but the image handle, so this map leads back to the driver object.
// Entry fills the slot; looking up an image that never ran Entry yields a null pointer.
std::map<EFI_HANDLE, TestDriver*>& DriversByImage() {
  static std::map<EFI_HANDLE, TestDriver*> drivers;
  return drivers;
}

#pragma pack(push, 1)
// Packed, because a device path is walked by adding each node's length to its address, which
// leaves no room for padding. The 18 bytes are a 12-byte ACPI node and a 6-byte PCI node; with 8
// for the ADR node and 4 for the end node the path is 30 bytes.
struct ChildPath {
  uint8_t parent[18];  // PciRoot(0)/Pci(d,f) without its end node
  ACPI_ADR_DEVICE_PATH adr;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// One class plays all three drivers; the fields choose what it binds to and which mistakes it
// makes. MakeDriver sets the name and binding, the fixture's Load sets the log and labels, then
// Entry sets the image and services. From Entry on the object must stay where it is, because the
// firmware holds the address of its binding.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: the binding functions find the driver from This
  const char* name;
  const EFI_GUID* consumes;  // opened BY_DRIVER on the controller
  // At most 2, the size of the children array. Zero makes a plain device driver.
  int childrenToMake = 0;
  // An error here makes Stop return before it closes anything, so the driver still holds the
  // controller afterwards.
  EFI_STATUS stopResult = EFI_SUCCESS;
  // Supported then returns success with its BY_DRIVER open still in place.
  bool supportedLeaksOpen = false;
  // Stop then reports success for a list of children without closing or uninstalling anything.
  bool stopForgetsChildren = false;
  // The driver keeps no reference to the timer event and never closes it, so it is still there
  // when the image unloads.
  bool startCreatesTimer = false;
  EFI_HANDLE image = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  Log* log = nullptr;
  std::map<EFI_HANDLE, std::string>* labels = nullptr;
  // The path and io members are the installed interfaces themselves, not copies. Uninstalling has
  // to pass the same addresses, so a child's slot cannot move or be reused while its handle lives.
  struct Child {
    EFI_HANDLE handle = nullptr;
    ChildPath path;
    int io = 0;
  };
  Child children[2];

  void Note(const std::string& what, EFI_HANDLE controller) {
    auto it = labels->find(controller);
    log->push_back(std::string(name) + " " + what + " @" +
                   (it != labels->end() ? it->second : "?"));
  }

  static TestDriver* Of(EFI_DRIVER_BINDING_PROTOCOL* self) {
    return reinterpret_cast<TestDriver*>(self);
  }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* d = Of(self);
    d->Note("Supported", controller);
    void* interface = nullptr;
    // The test for support is the BY_DRIVER open itself. It fails when the protocol is absent, as
    // for the leaf driver on the PCI function, and when another driver already holds it, as for
    // the rival once the bus driver has started.
    EFI_STATUS status = d->bs->OpenProtocol(controller, d->consumes, &interface, d->image,
                                            controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) return status;
    // Undoes the trial open so that the controller is left as it was found; Start makes its own
    // open again.
    if (!d->supportedLeaksOpen) d->bs->CloseProtocol(controller, d->consumes, d->image, controller);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* d = Of(self);
    d->Note("Start", controller);
    void* interface = nullptr;
    // Unlike the one in Supported, this open is kept. It is the record that the driver manages the
    // controller, and Stop with a count of zero closes it.
    EFI_STATUS status = d->bs->OpenProtocol(controller, d->consumes, &interface, d->image,
                                            controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(status)) return status;
    if (d->startCreatesTimer) {
      EFI_EVENT event = nullptr;
      d->bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &event);
    }
    void* parentPath = nullptr;
    d->bs->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &parentPath);
    for (int i = 0; i < d->childrenToMake; i++) {
      Child& child = d->children[i];
      // Takes the parent's nodes without their end node, so that the ADR node can follow directly.
      // This relies on the controller's path being exactly a root node and one PCI node.
      memcpy(child.path.parent, parentPath, sizeof child.path.parent);
      child.path.adr.Header = {ACPI_DEVICE_PATH, ACPI_ADR_DP, {8, 0}};
      // The index keeps the paths apart: the first child gets 0x80010300, the second 0x80010301.
      child.path.adr.ADR = 0x80010300u + i;
      child.path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
      // A null handle asks for a new one. A value left from an earlier start would be taken for an
      // existing handle.
      child.handle = nullptr;
      status =
          d->bs->InstallMultipleProtocolInterfaces(&child.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   &child.path, &kChildIoGuid, &child.io, nullptr);
      if (EFI_ERROR(status)) return status;
      (*d->labels)[child.handle] = "child" + std::to_string(i + 1);
      // Opening the parent's protocol on behalf of the child is what records the parent and child
      // relation. ChildrenOf, the recursive connect and the list of children given to Stop depend
      // on it.
      d->bs->OpenProtocol(controller, d->consumes, &interface, d->image, child.handle,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
    return EFI_SUCCESS;
  }

  // Stopping a bus driver takes two kinds of call: one with a count above zero that lists children
  // to destroy, then one with zero that gives up the controller. A driver without children sees
  // only the second.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                UINTN count, EFI_HANDLE* handles) {
    TestDriver* d = Of(self);
    d->Note("Stop(" + std::to_string(count) + ")", controller);
    if (EFI_ERROR(d->stopResult)) return d->stopResult;
    if (count == 0) return d->bs->CloseProtocol(controller, d->consumes, d->image, controller);
    if (d->stopForgetsChildren) return EFI_SUCCESS;
    for (UINTN n = 0; n < count; n++) {
      for (Child& child : d->children) {
        // Handles that match no slot are passed over without an error.
        if (child.handle != handles[n]) continue;
        // The child's open on the parent is closed while its handle still exists, because removing
        // both protocols below leaves nothing on the handle and it goes away.
        d->bs->CloseProtocol(controller, d->consumes, d->image, child.handle);
        d->bs->UninstallMultipleProtocolInterfaces(child.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   &child.path, &kChildIoGuid, &child.io, nullptr);
        child.handle = nullptr;
      }
    }
    return EFI_SUCCESS;
  }

  // Unload as a well-behaved driver does it: disconnect from everything, then leave.
  static EFI_STATUS EFIAPI Unload(EFI_HANDLE image) {
    TestDriver* d = DriversByImage()[image];
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // The driver keeps no list of its controllers, so it tries every handle. The buffer is a
    // snapshot: a child destroyed in one turn may still come up in a later one, which is why the
    // result of each disconnect is ignored.
    d->bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles);
    for (UINTN i = 0; i < count; i++) d->bs->DisconnectController(handles[i], image, nullptr);
    // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
    d->bs->FreePool(handles);
    // The binding goes last, since disconnecting needs it to reach Stop.
    return d->bs->UninstallMultipleProtocolInterfaces(image, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                      &d->binding, nullptr);
  }

  // The image entry: installs the binding and offers Unload.
  EFI_STATUS Entry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* table) {
    image = imageHandle;
    bs = table->BootServices;
    DriversByImage()[imageHandle] = this;
    // The binding is installed on the image handle itself, so both fields are the same. This is
    // why the tests can pass an image handle wherever a service wants a driver handle.
    binding.ImageHandle = imageHandle;
    binding.DriverBindingHandle = imageHandle;
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    bs->OpenProtocol(imageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                     reinterpret_cast<void**>(&loaded), imageHandle, imageHandle,
                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    // Without this the image could not be unloaded: UnloadImage answers EFI_UNSUPPORTED for an
    // image that offers no Unload.
    loaded->Unload = Unload;
    return bs->InstallMultipleProtocolInterfaces(&imageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                 &binding, nullptr);
  }
};

TestDriver MakeDriver(const char* name, uint32_t version, const EFI_GUID* consumes) {
  TestDriver d{};
  d.binding = {
      TestDriver::Supported, TestDriver::Start, TestDriver::Stop, version, nullptr, nullptr};
  d.name = name;
  d.consumes = consumes;
  return d;
}

// Each test starts with one PCI function and three loaded drivers, none of them connected.
// TearDown fails on any recorded misuse, so a test that provokes one must check it and then call
// ClearMisuses.
class DriverModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The misuse messages checked below contain this name in place of the GUID.
    fakefw::Firmware::NameGuid(kChildIoGuid, "ChildIo");
    bs = fw.BootServices();
    pci = fw.AddPciFunction(config, 2, 0);
    labels[pci] = "pci";
    // Read only when Start runs, so a test can still change it before it connects.
    bus.childrenToMake = 1;
    // The load order, leaf first, differs from the version order of bus 0x20, leaf 0x10 and rival
    // 0x05. The logs can therefore tell sorting by version from sorting by load order.
    for (TestDriver* d : {&leaf, &bus, &rival}) Load(d);
  }
  void TearDown() override { EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport(); }

  void Load(TestDriver* d) {
    d->log = &log;
    d->labels = &labels;
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(fw.LoadHostImage([d](EFI_HANDLE h, EFI_SYSTEM_TABLE* t) { return d->Entry(h, t); },
                               d->name, &image),
              EFI_SUCCESS);
    labels[image] = d->name;
  }

  // Declared before the firmware because members are built in order and the firmware is
  // constructed from the clock.
  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
  ConfigSpace config;
  EFI_HANDLE pci = nullptr;
  Log log;
  std::map<EFI_HANDLE, std::string> labels;
  TestDriver leaf = MakeDriver("leaf", 0x10, &kChildIoGuid);
  TestDriver bus = MakeDriver("bus", 0x20, &EFI_PCI_IO_PROTOCOL_GUID);
  TestDriver rival = MakeDriver("rival", 0x05, &EFI_PCI_IO_PROTOCOL_GUID);
};

TEST_F(DriverModelTest, ConnectTriesDriversByVersionAndRecursesIntoChildren) {
  // The bus driver has the highest version and starts first. On the second pass the leaf driver
  // finds no ChildIo on the PCI function and the rival finds PciIo taken. The recursion then
  // offers child1: the bus driver finds no PciIo there, the leaf driver starts, and the other two
  // are asked once more.
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  // After each driver that starts, the remaining ones are offered the controller again.
  const Log expected = {
      "bus Supported @pci",   "bus Start @pci",        "leaf Supported @pci",
      "rival Supported @pci", "bus Supported @child1", "leaf Supported @child1",
      "leaf Start @child1",   "bus Supported @child1", "rival Supported @child1",
  };
  EXPECT_EQ(log, expected);
  ASSERT_EQ(fw.ChildrenOf(pci).size(), 1u);
  EFI_HANDLE child = bus.children[0].handle;
  EXPECT_EQ(fw.ChildrenOf(pci)[0], child);
  EXPECT_EQ(fw.DriversManaging(pci), std::vector<EFI_HANDLE>{bus.image});
  EXPECT_EQ(fw.DriversManaging(child), std::vector<EFI_HANDLE>{leaf.image});

  // Connecting again starts nothing new: every driver that wants it already has it.
  log.clear();
  // Passing false leaves the children out, so child1 does not show up in the log.
  EXPECT_EQ(fw.Connect(pci, false), EFI_NOT_FOUND);
  EXPECT_EQ(log, (Log{"bus Supported @pci", "leaf Supported @pci", "rival Supported @pci"}));
}

TEST_F(DriverModelTest, ConnectOffersTheNamedDriverFirst) {
  // The list ends with a null handle. The rival has the lowest version, so only being named can
  // put it first; the others follow by version.
  EFI_HANDLE list[] = {rival.image, nullptr};
  ASSERT_EQ(bs->ConnectController(pci, list, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(log, (Log{"rival Supported @pci", "rival Start @pci", "bus Supported @pci",
                      "leaf Supported @pci"}));
  ASSERT_EQ(fw.ConnectCalls().size(), 1u);
  EXPECT_TRUE(fw.ConnectCalls()[0].driverListGiven);
  EXPECT_FALSE(fw.ConnectCalls()[0].recursive);
}

TEST_F(DriverModelTest, DisconnectStopsChildDriversThenChildrenThenTheController) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  log.clear();
  ASSERT_EQ(bs->DisconnectController(pci, nullptr, nullptr), EFI_SUCCESS);
  // The leaf driver has to let go of ChildIo before the bus driver can uninstall it, and the bus
  // driver gives up the controller only once its child is gone.
  EXPECT_EQ(log, (Log{"leaf Stop(0) @child1", "bus Stop(1) @pci", "bus Stop(0) @pci"}));
  EXPECT_TRUE(fw.ChildrenOf(pci).empty());
  EXPECT_TRUE(fw.DriversManaging(pci).empty());
  EXPECT_TRUE(fw.OpenRecords(pci, EFI_PCI_IO_PROTOCOL_GUID).empty());
  EXPECT_EQ(fw.Handles().size(), 4u);  // the PCI function and the three images
}

TEST_F(DriverModelTest, DisconnectOfOneChildStopsTheControllerOnlyWithTheLastChild) {
  bus.childrenToMake = 2;
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  EFI_HANDLE first = bus.children[0].handle;
  EFI_HANDLE second = bus.children[1].handle;
  log.clear();

  // A driver that does not manage the controller, or a child that is not its own: nothing runs.
  EXPECT_EQ(bs->DisconnectController(pci, leaf.image, nullptr), EFI_SUCCESS);
  // Here the PCI function is passed as its own child.
  EXPECT_EQ(bs->DisconnectController(pci, bus.image, pci), EFI_SUCCESS);
  EXPECT_TRUE(log.empty());

  // One child remains, so there is no Stop(0) and the bus driver goes on managing the function.
  ASSERT_EQ(bs->DisconnectController(pci, bus.image, first), EFI_SUCCESS);
  EXPECT_EQ(log, (Log{"leaf Stop(0) @child1", "bus Stop(1) @pci"}));
  EXPECT_EQ(fw.ChildrenOf(pci), std::vector<EFI_HANDLE>{second});
  log.clear();
  ASSERT_EQ(bs->DisconnectController(pci, bus.image, second), EFI_SUCCESS);
  EXPECT_EQ(log, (Log{"leaf Stop(0) @child2", "bus Stop(1) @pci", "bus Stop(0) @pci"}));
}

TEST_F(DriverModelTest, UninstallingAnInterfaceInUseStopsItsDriverFirst) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  TestDriver::Child& child = bus.children[0];
  log.clear();
  // Only ChildIo is removed. The device path stays on the handle, so the child still exists and
  // can take the interface back below.
  ASSERT_EQ(bs->UninstallProtocolInterface(child.handle, &kChildIoGuid, &child.io), EFI_SUCCESS);
  EXPECT_EQ(log, Log{"leaf Stop(0) @child1"});
  EXPECT_TRUE(fw.DriversManaging(child.handle).empty());

  // Put it back and connect: the leaf driver binds to it again.
  ASSERT_EQ(
      bs->InstallProtocolInterface(&child.handle, &kChildIoGuid, EFI_NATIVE_INTERFACE, &child.io),
      EFI_SUCCESS);
  ASSERT_EQ(fw.Connect(child.handle), EFI_SUCCESS);
  EXPECT_EQ(fw.DriversManaging(child.handle), std::vector<EFI_HANDLE>{leaf.image});
}

TEST_F(DriverModelTest, AnInterfaceWhoseDriverRefusesToStopStaysAndTheDriverRestarts) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  TestDriver::Child& child = bus.children[0];
  leaf.stopResult = EFI_DEVICE_ERROR;
  log.clear();
  EXPECT_EQ(bs->UninstallProtocolInterface(child.handle, &kChildIoGuid, &child.io),
            EFI_ACCESS_DENIED);
  // Only the first entry is compared, so whatever is logged while the driver is connected again
  // does not matter.
  EXPECT_EQ(log.front(), "leaf Stop(0) @child1");
  EXPECT_EQ(fw.InterfaceOf(child.handle, kChildIoGuid), &child.io);
  EXPECT_EQ(fw.DriversManaging(child.handle), std::vector<EFI_HANDLE>{leaf.image});
  leaf.stopResult = EFI_SUCCESS;
}

TEST_F(DriverModelTest, AnExclusiveOpenTakesTheInterfaceFromItsDriver) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  EFI_HANDLE child = bus.children[0].handle;
  int tool = 0;
  EFI_HANDLE toolHandle = nullptr;
  // The new handle serves only as the agent for the open below.
  ASSERT_EQ(fw.InstallProtocol(&toolHandle, kChildIoGuid, &tool), EFI_SUCCESS);
  log.clear();
  void* interface = nullptr;
  // BY_DRIVER together with EXCLUSIVE makes the firmware disconnect the present holder instead of
  // refusing the open.
  ASSERT_EQ(bs->OpenProtocol(child, &kChildIoGuid, &interface, toolHandle, child,
                             EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(log, Log{"leaf Stop(0) @child1"});
  EXPECT_EQ(fw.DriversManaging(child), std::vector<EFI_HANDLE>{toolHandle});
  // While it is held exclusively, connecting finds no taker.
  EXPECT_EQ(fw.Connect(child, false), EFI_NOT_FOUND);
  // The close has to name the same agent and controller as the open. It frees the interface, so
  // the leaf driver can bind again.
  ASSERT_EQ(bs->CloseProtocol(child, &kChildIoGuid, toolHandle, child), EFI_SUCCESS);
  EXPECT_EQ(fw.Connect(child, false), EFI_SUCCESS);
}

TEST_F(DriverModelTest, UninstallThatStopsADriverAboveCallbackIsAMisuse) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  TestDriver::Child& child = bus.children[0];
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // The misuse is recorded but the call is still carried out, hence the success.
  EXPECT_EQ(bs->UninstallProtocolInterface(child.handle, &kChildIoGuid, &child.io), EFI_SUCCESS);
  bs->RestoreTPL(old);
  ASSERT_EQ(fw.Misuses().size(), 1u) << fw.MisuseReport();
  EXPECT_NE(fw.Misuses()[0].message.find("held BY_DRIVER called at TPL_NOTIFY"), std::string::npos)
      << fw.MisuseReport();
  fw.ClearMisuses();
}

TEST_F(DriverModelTest, DriverBindingMistakesAreRecorded) {
  // Supported must leave the controller as it found it.
  rival.supportedLeaksOpen = true;
  EFI_HANDLE list[] = {rival.image, nullptr};
  bs->ConnectController(pci, list, nullptr, FALSE);
  ASSERT_FALSE(fw.Misuses().empty());
  EXPECT_NE(fw.Misuses()[0].message.find("rival Supported must leave the opens it found as they "
                                         "were; left open PciIo on 'PCI 0:2.0' BY_DRIVER"),
            std::string::npos)
      << fw.MisuseReport();
  fw.ClearMisuses();
  // The leaked open is closed by hand with the agent and controller that Supported used. Otherwise
  // the rival would still hold PciIo and the bus driver could not start in the next part.
  bs->CloseProtocol(pci, &EFI_PCI_IO_PROTOCOL_GUID, rival.image, pci);
  rival.supportedLeaksOpen = false;

  // Stop for the children must destroy them before the controller can be stopped.
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  bus.stopForgetsChildren = true;
  EXPECT_EQ(fw.Disconnect(pci), EFI_DEVICE_ERROR);
  ASSERT_EQ(fw.Misuses().size(), 1u) << fw.MisuseReport();
  EXPECT_NE(fw.Misuses()[0].message.find("are still its children"), std::string::npos);
  fw.ClearMisuses();
  bus.stopForgetsChildren = false;
  // This works the second time because the forgetful Stop returned before touching the child or
  // its opens, so everything is still there to be taken down.
  EXPECT_EQ(fw.Disconnect(pci), EFI_SUCCESS);
}

TEST_F(DriverModelTest, UnloadedImageAndItsProtocolsGoAway) {
  ASSERT_EQ(fw.Connect(pci), EFI_SUCCESS);
  log.clear();
  // Runs the driver's own Unload, whose loop over all handles causes the same stops as a full
  // disconnect.
  ASSERT_EQ(bs->UnloadImage(bus.image), EFI_SUCCESS);
  EXPECT_EQ(log, (Log{"leaf Stop(0) @child1", "bus Stop(1) @pci", "bus Stop(0) @pci"}));
  EXPECT_FALSE(fw.IsHandle(bus.image));
  EXPECT_EQ(fw.Images(), (std::vector<EFI_HANDLE>{leaf.image, rival.image}));
  // The field still holds the old value, which no longer names an image.
  EXPECT_EQ(bs->UnloadImage(bus.image), EFI_INVALID_PARAMETER);
}

// An Unload that forgets to disconnect: it only takes its binding away.
EFI_STATUS EFIAPI SloppyUnload(EFI_HANDLE image) {
  TestDriver* d = DriversByImage()[image];
  return d->bs->UninstallMultipleProtocolInterfaces(image, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                    &d->binding, nullptr);
}

TEST_F(DriverModelTest, WhatAnImageLeavesBehindAtUnloadIsAMisuseAndIsClosed) {
  bus.startCreatesTimer = true;
  // Not recursive, so the leaf driver never binds to the child and the leftovers are the bus
  // driver's own.
  ASSERT_EQ(fw.Connect(pci, false), EFI_SUCCESS);
  ASSERT_EQ(fw.EventCount(), 1u);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      fw.InterfaceOf(bus.image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  // Replaces the Unload that Entry put there. The driver's opens, its child and its timer are then
  // all left for the firmware to find.
  loaded->Unload = SloppyUnload;
  ASSERT_EQ(bs->UnloadImage(bus.image), EFI_SUCCESS);
  const std::string report = fw.MisuseReport();
  EXPECT_NE(report.find("bus unloaded but still had PciIo on 'PCI 0:2.0' open BY_DRIVER"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("bus unloaded but still had PciIo on 'PCI 0:2.0' open BY_CHILD_CONTROLLER"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("bus unloaded but its ChildIo"), std::string::npos) << report;
  EXPECT_NE(report.find("event #1 created by bus was still open"), std::string::npos) << report;
  EXPECT_TRUE(fw.OpenRecords(pci, EFI_PCI_IO_PROTOCOL_GUID).empty());
  EXPECT_EQ(fw.EventCount(), 0u);
  fw.ClearMisuses();
}

TEST_F(DriverModelTest, ImagesWithoutUnloadOrWithAFailingEntry) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(
      fw.LoadHostImage([](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }, "plain", &image),
      EFI_SUCCESS);
  EXPECT_EQ(bs->UnloadImage(image), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.IsHandle(image));

  // An entry point that fails is unloaded at once; what it installed is a misuse and goes too.
  int stray = 0;
  EFI_HANDLE failed = nullptr;
  EFI_STATUS status = fw.LoadHostImage(
      [&](EFI_HANDLE h, EFI_SYSTEM_TABLE* t) {
        // LoadHostImage is not given a place for the handle in this call, so the entry itself
        // keeps it for the check below.
        failed = h;
        // The handle is not null, so the protocol lands on the image's own handle.
        t->BootServices->InstallProtocolInterface(&h, &kChildIoGuid, EFI_NATIVE_INTERFACE, &stray);
        return EFI_ABORTED;
      },
      "failing");
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_FALSE(fw.IsHandle(failed));
  ASSERT_EQ(fw.Misuses().size(), 1u);
  EXPECT_NE(fw.Misuses()[0].message.find("failing failed to start (EFI_ABORTED) but left ChildIo"),
            std::string::npos)
      << fw.MisuseReport();
  fw.ClearMisuses();
}

}  // namespace
