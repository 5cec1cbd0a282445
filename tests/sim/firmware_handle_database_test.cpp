// The fake firmware's handle database, exercised through its boot-services table as a driver
// would: open rules and records, all-or-nothing multiple installs, device-path uniqueness,
// buffers the caller frees, and the locate services.
#include <gtest/gtest.h>

#include "sim/firmware/firmware.h"

namespace {

// Each test starts from three handles, two agents and a device, and plays a driver's part by
// calling the boot services on them. The status returned is checked first, then the state left
// behind, read through the firmware's own inspection calls such as OpenRecords, Handles and
// LiveAllocations. Much of the checking is about failures: a refused call must leave no record,
// handle or half-done install. TearDown requires an empty misuse list, so a test that provokes a
// misuse has to clear it before it ends.
constexpr EFI_GUID kAlphaGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// The agents carry this protocol and the device carries alpha, so an agent is a valid handle on
// which opening alpha is still unsupported.
constexpr EFI_GUID kBetaGuid = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};

class HandleDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bs = fw.BootServices();
    // Each handle variable is null on entry, so each install creates a new handle. Tests below
    // rely on the total of three and on the device being created last.
    ASSERT_EQ(fw.InstallProtocol(&agentA, kBetaGuid, &agentStorage[0]), EFI_SUCCESS);
    ASSERT_EQ(fw.InstallProtocol(&agentB, kBetaGuid, &agentStorage[1]), EFI_SUCCESS);
    ASSERT_EQ(fw.InstallProtocol(&device, kAlphaGuid, &alpha), EFI_SUCCESS);
  }
  void TearDown() override { EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport(); }

  // Opens alpha on the device with the device itself as controller, so tests vary just the agent
  // and the attributes. A caller that does not want the interface still gets a valid output
  // pointer passed for it.
  EFI_STATUS Open(EFI_HANDLE agent, uint32_t attributes, void** out = nullptr) {
    void* interface = nullptr;
    EFI_STATUS status =
        bs->OpenProtocol(device, &kAlphaGuid, out ? out : &interface, agent, device, attributes);
    return status;
  }

  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
  // The values are never read. Distinct addresses are all the tests need to tell one interface
  // from another.
  int agentStorage[2] = {};
  int alpha = 0;
  EFI_HANDLE agentA = nullptr;
  EFI_HANDLE agentB = nullptr;
  EFI_HANDLE device = nullptr;
};

TEST_F(HandleDatabaseTest, ByDriverIsExclusiveBetweenAgents) {
  void* interface = nullptr;
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_BY_DRIVER, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &alpha);
  // Cleared so that the next check proves the refused call wrote the pointer itself.
  interface = nullptr;
  // The holder is told it already has it, and still gets the interface back.
  EXPECT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_BY_DRIVER, &interface), EFI_ALREADY_STARTED);
  EXPECT_EQ(interface, &alpha);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);  // agent A has no driver binding to stop
  // Opens that take no ownership are always granted.
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  // Once agent A's record is closed nothing owns the interface, and the open by agent B that was
  // denied above succeeds.
  ASSERT_EQ(bs->CloseProtocol(device, &kAlphaGuid, agentA, device), EFI_SUCCESS);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
}

TEST_F(HandleDatabaseTest, ExclusiveOpenShutsOutEveryOtherOwner) {
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_SUCCESS);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_EXCLUSIVE), EFI_ACCESS_DENIED);
  // TEST_PROTOCOL hands back no interface, so a null output is accepted, and it takes no
  // ownership, so the exclusive holder does not block it.
  EXPECT_EQ(bs->OpenProtocol(device, &kAlphaGuid, nullptr, agentB, agentA,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  void* interface = nullptr;
  // The controller is agent A because naming the device as its own child would be refused as a bad
  // argument, before the exclusive holder came into play.
  EXPECT_EQ(bs->OpenProtocol(device, &kAlphaGuid, &interface, agentB, agentA,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_ACCESS_DENIED);
}

TEST_F(HandleDatabaseTest, RepeatedOpensCountAndCloseRemovesTheAgentsRecords) {
  // These four opens make three records: the two identical ones by agent A share a record with an
  // open count of 2, while a different attribute or agent gets its own.
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kAlphaGuid, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  // Records come back in the order they were first opened: agent A's GET_PROTOCOL, agent A's
  // BY_DRIVER, then agent B's.
  EXPECT_EQ(entries[0].AgentHandle, agentA);
  EXPECT_EQ(entries[0].ControllerHandle, device);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(entries[0].OpenCount, 2u);
  EXPECT_EQ(entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[2].AgentHandle, agentB);
  // The buffer is the caller's pool, and is accounted as such until it is freed.
  ASSERT_EQ(fw.LiveAllocations().size(), 1u);
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);
  EXPECT_TRUE(fw.LiveAllocations().empty());

  // Closing removes every record of that agent and controller, whatever its attributes.
  ASSERT_EQ(bs->CloseProtocol(device, &kAlphaGuid, agentA, device), EFI_SUCCESS);
  // Agent B's record is the one left; both of agent A's went in the single close.
  EXPECT_EQ(fw.OpenRecords(device, kAlphaGuid).size(), 1u);
  EXPECT_EQ(bs->CloseProtocol(device, &kAlphaGuid, agentA, device), EFI_NOT_FOUND);
  // The device does not carry beta, so there is nothing to close, whichever agent asks.
  EXPECT_EQ(bs->CloseProtocol(device, &kBetaGuid, agentB, device), EFI_NOT_FOUND);
}

TEST_F(HandleDatabaseTest, OpenProtocolRefusesBadArguments) {
  // One refused open per row. The text in `what` is printed on failure, since the rows share the
  // same assertion.
  struct Case {
    const char* what;
    EFI_HANDLE handle;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    uint32_t attributes;
    EFI_STATUS expected;
  };
  // The address of a local variable serves as a handle the database has never issued.
  int bogus = 0;
  // Expected values: UEFI 2.x OpenProtocol, "Status Codes Returned" and the attribute table.
  const Case cases[] = {
      {"unknown handle", &bogus, agentA, device, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_INVALID_PARAMETER},
      {"BY_DRIVER without a valid agent", device, &bogus, device, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"BY_DRIVER without a controller", device, agentA, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER,
       EFI_INVALID_PARAMETER},
      {"BY_CHILD_CONTROLLER naming the handle itself", device, agentA, device,
       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER},
      {"two attributes that do not combine", device, agentA, device,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"protocol not on the handle", agentA, agentA, agentA, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
       EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    // Starts non-null, so the null check below can tell a cleared output from an untouched one.
    void* interface = &bogus;
    EXPECT_EQ(
        bs->OpenProtocol(c.handle, &kAlphaGuid, &interface, c.agent, c.controller, c.attributes),
        c.expected)
        << c.what;
    // The output is required to be cleared when the protocol is missing from a valid handle; for
    // the other refusals the test asserts nothing about it.
    if (c.expected == EFI_UNSUPPORTED) {
      EXPECT_EQ(interface, nullptr) << c.what;
    }
  }
  // Kept out of the table because the loop passes a real output pointer for each row. A null one
  // is refused here, unlike with TEST_PROTOCOL.
  EXPECT_EQ(bs->OpenProtocol(device, &kAlphaGuid, nullptr, agentA, device,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // Refused opens must leave no trace, or a later open could be denied because of an owner that
  // never got the interface.
  EXPECT_TRUE(fw.OpenRecords(device, kAlphaGuid).empty());
}

TEST_F(HandleDatabaseTest, MultipleInstallIsAllOrNothing) {
  int beta = 0;
  EFI_HANDLE handle = nullptr;
  // The second pair repeats the first protocol: the call fails and leaves no handle behind.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kAlphaGuid, &alpha, &kBetaGuid, &beta,
                                                  &kAlphaGuid, &alpha, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, nullptr);
  // The three handles from SetUp; a handle created for the failed call would make it four.
  EXPECT_EQ(fw.Handles().size(), 3u);

  // On an existing handle the protocols installed before the failure are taken away again.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&agentA, &kAlphaGuid, &alpha, &kBetaGuid, &beta,
                                                  nullptr),
            EFI_INVALID_PARAMETER);
  // Agent A already has beta, so alpha goes on first and the call then fails on the second pair.
  // Alpha must be gone again.
  EXPECT_FALSE(fw.HasProtocol(agentA, kAlphaGuid));
  // The rollback must take off what this call added and not the beta interface that was there
  // before.
  EXPECT_EQ(fw.InterfaceOf(agentA, kBetaGuid), &agentStorage[0]);

  // The handle is still null after the failed call, so this call creates a new one.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kAlphaGuid, &alpha, &kBetaGuid, &beta,
                                                  nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(fw.ProtocolsOn(handle).size(), 2u);
}

TEST_F(HandleDatabaseTest, MultipleUninstallPutsBackWhatItRemovedOnFailure) {
  int beta = 0;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kAlphaGuid, &alpha, &kBetaGuid, &beta,
                                                  nullptr),
            EFI_SUCCESS);
  int wrong = 0;
  // The alpha pair matches and can be removed, but beta is named with the wrong interface pointer.
  // The failure there must put alpha back.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kAlphaGuid, &alpha, &kBetaGuid, &wrong,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.InterfaceOf(handle, kAlphaGuid), &alpha);
  EXPECT_EQ(fw.InterfaceOf(handle, kBetaGuid), &beta);

  // Removing the last protocols removes the handle.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kAlphaGuid, &alpha, &kBetaGuid, &beta,
                                                    nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(fw.IsHandle(handle));
  void* interface = nullptr;
  // The handle value is stale by now, so it is refused as a bad parameter and not as a handle
  // lacking the protocol.
  EXPECT_EQ(bs->HandleProtocol(handle, &kAlphaGuid, &interface), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabaseTest, ADevicePathNamesOneHandleOnly) {
  // PciRoot(0)/Pci(2,0)/End, as the graphics controller's path.
  const uint8_t path[] = {0x02, 0x01, 12,   0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                          0,    0x01, 0x01, 6, 0,    0,    2,    0x7F, 0xFF, 4, 0};
  // Equal bytes at another address, so the duplicate has to be found by comparing contents, not
  // pointers.
  const uint8_t samePath[sizeof path] = {0x02, 0x01, 12,   0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                                         0,    0x01, 0x01, 6, 0,    0,    2,    0x7F, 0xFF, 4, 0};
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&first, &EFI_DEVICE_PATH_PROTOCOL_GUID, path, nullptr),
      EFI_SUCCESS);
  EFI_HANDLE second = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(
                &second, &kAlphaGuid, &alpha, &EFI_DEVICE_PATH_PROTOCOL_GUID, samePath, nullptr),
            EFI_ALREADY_STARTED);
  // Alpha came first in the list, so the failure on the path must undo it and drop the new handle
  // as well.
  EXPECT_EQ(second, nullptr);

  // LocateDevicePath finds the handle whose path is the longest prefix of the one asked for.
  const uint8_t longer[] = {0x02, 0x01, 12,   0,    0xD0, 0x41, 0x03, 0x0A, 0,    0,
                            0,    0,    0x01, 0x01, 6,    0,    0,    2,    0x02, 0x03,
                            8,    0,    0,    4,    1,    0x80, 0x7F, 0xFF, 4,    0};
  // The service advances this pointer past the part that matched. The cast fits the parameter's
  // type; the array itself is const and must not be written.
  auto* cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(longer));
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &cursor, &found), EFI_SUCCESS);
  EXPECT_EQ(found, first);
  // The matching nodes are 12 and 6 bytes long, so the cursor stops at 12 + 6 = 18, where the
  // remaining path begins.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(cursor), longer + 18);  // at the _ADR node
}

TEST_F(HandleDatabaseTest, LocateServicesListHandlesInCreationOrder) {
  int second = 0;
  EFI_HANDLE later = nullptr;
  // Installed after the device, so it must come second in the lists below.
  ASSERT_EQ(fw.InstallProtocol(&later, kAlphaGuid, &second), EFI_SUCCESS);

  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kAlphaGuid, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], device);
  EXPECT_EQ(buffer[1], later);
  bs->FreePool(buffer);
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  // Three handles from SetUp plus the one added here.
  EXPECT_EQ(count, 4u);
  bs->FreePool(buffer);

  const EFI_GUID absent = {0x99, 0, 0, {0}};
  // Any non-null value will do: the point is that a failed search sets the pointer to null, so a
  // caller cannot free a stale buffer.
  buffer = reinterpret_cast<EFI_HANDLE*>(&count);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &absent, nullptr, &count, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);

  // LocateHandle reports the size it needs before it fills a buffer.
  UINTN size = sizeof(EFI_HANDLE);
  // Two handles carry alpha, but size starts with room for one. The first call fails and raises
  // size to two handles, and the second call passes that value back.
  EFI_HANDLE handles[2] = {};
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kAlphaGuid, nullptr, &size, handles),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kAlphaGuid, nullptr, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(handles[1], later);

  void* interface = nullptr;
  // With two candidates the earliest handle wins, so the device's interface is returned and not
  // the later one.
  ASSERT_EQ(bs->LocateProtocol(&kAlphaGuid, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &alpha);
  EXPECT_EQ(bs->LocateProtocol(&absent, nullptr, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);

  EFI_GUID** protocols = nullptr;
  ASSERT_EQ(bs->ProtocolsPerHandle(device, &protocols, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(GuidEqual(*protocols[0], kAlphaGuid));
  // One free releases the whole result. The GUIDs it points to are not freed one by one, and the
  // check below confirms that nothing stays allocated.
  bs->FreePool(protocols);
  EXPECT_TRUE(fw.LiveAllocations().empty());
}

TEST_F(HandleDatabaseTest, UninstallDropsPassiveOpensButNotChildLinks) {
  ASSERT_EQ(Open(agentA, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(Open(agentB, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(bs->UninstallProtocolInterface(device, &kAlphaGuid, &alpha), EFI_SUCCESS);
  // Alpha was the device's sole protocol, so taking it off also removes the handle. The two
  // passive opens did not stand in the way.
  EXPECT_FALSE(fw.IsHandle(device));

  // A BY_CHILD_CONTROLLER link keeps the interface in place.
  EFI_HANDLE parent = nullptr;
  ASSERT_EQ(fw.InstallProtocol(&parent, kAlphaGuid, &alpha), EFI_SUCCESS);
  void* interface = nullptr;
  // Agent A opens the parent's interface on behalf of agent B as child. The handles are borrowed
  // from SetUp because the link needs valid ones.
  ASSERT_EQ(bs->OpenProtocol(parent, &kAlphaGuid, &interface, agentA, agentB,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(parent, &kAlphaGuid, &alpha), EFI_ACCESS_DENIED);
  // A pointer that was never installed on the handle is reported as not found, even though the
  // child link would block the right one.
  EXPECT_EQ(bs->UninstallProtocolInterface(parent, &kAlphaGuid, &agentStorage[0]), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.HasProtocol(parent, kAlphaGuid));
}

TEST_F(HandleDatabaseTest, RemovingAHandleStillNamedInAnOwningOpenIsAMisuse) {
  EFI_HANDLE child = nullptr;
  int childProtocol = 0;
  ASSERT_EQ(fw.InstallProtocol(&child, kBetaGuid, &childProtocol), EFI_SUCCESS);
  void* interface = nullptr;
  // The child's handle is recorded as the controller of an open on the device, so the database
  // still refers to it when it is removed below.
  ASSERT_EQ(bs->OpenProtocol(device, &kAlphaGuid, &interface, agentA, child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  // Beta is the child's sole protocol, so the uninstall succeeds and the handle goes. The firmware
  // notes the misuse and drops the record that named it.
  ASSERT_EQ(bs->UninstallProtocolInterface(child, &kBetaGuid, &childProtocol), EFI_SUCCESS);
  ASSERT_EQ(fw.Misuses().size(), 1u);
  EXPECT_NE(fw.Misuses()[0].message.find("went away"), std::string::npos);
  EXPECT_TRUE(fw.OpenRecords(device, kAlphaGuid).empty());
  // Without this, the empty-list check in TearDown would fail the test.
  fw.ClearMisuses();
}

}  // namespace
