// Graphics child handles on the fake firmware, with outputs and groups built by hand: device
// paths and names, the protocol set, the moving of the Graphics Output Protocol, teardown, and
// creations that fail part way.
#include "driver/child_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/component_names.h"
#include "firmware_services.h"
#include "tests/driver/driver_world.h"

namespace coretest {
namespace {

// Describes one output to build by hand. Connector, Kind, Port and Slot each fill one hex digit of
// the _ADR value, and Slot also gives the digit in the name.
struct OutputSpec {
  UINT64 Kind;
  UINT32 Connector;
  UINT32 Port;
  UINT64 Slot;
  bool Edid;
};

// Gives address 0x80011400: connector 1, kind 4, port 0, slot 0. Slots count from 0 but names from
// 1, so this output is called EDP1.
constexpr OutputSpec kPanel = {OutputKindPanel, kConnectorEdp, 0, 0, true};
constexpr OutputSpec kHdmi1 = {OutputKindPort, kConnectorHdmi, 1, 1, true};
constexpr OutputSpec kDp2 = {OutputKindPort, kConnectorDisplayPort, 2, 2, true};
// Gives 0x80014333 and the name DVI4: connector 4, kind 3, port 3, slot 3.
constexpr OutputSpec kDvi3 = {OutputKindPort, kConnectorDvi, 3, 3, true};

// Starts the driver without children, then lets each test add outputs and child records to the
// driver's own lists. These records become handles when a test calls one of the creation
// functions, and Stop in TearDown takes them all down again.
class Children : public DriverWorld {
 protected:
  void SetUp() override {
    DriverWorld::SetUp();
    // The end node keeps Start from making children, so those in the test are the ones it adds
    // itself.
    NodeBytes end = EndOnly();
    ASSERT_EQ(StartWith(end.Path()), EFI_SUCCESS);
  }
  void TearDown() override {
    // Must come before the base class's TearDown, while the fake firmware and the controller still
    // exist. A test that leaves the driver unable to stop fails here.
    EXPECT_EQ(StopAll(), EFI_SUCCESS);
    // Stop frees the outputs, so a pointer left in any slot would be dangling.
    for (DisplayOutput* output : gModeSet.ActiveOutput) EXPECT_EQ(output, nullptr);
    for (DisplayOutput* output : gModeSet.RequestedOutput) EXPECT_EQ(output, nullptr);
    DriverWorld::TearDown();
  }

  // An output in the detected list, its records from the driver's pool so that Stop frees them.
  DisplayOutput* AddOutput(const OutputSpec& spec) {
    auto* output = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
    output->Signature = kDisplayOutputSignature;
    output->Kind = spec.Kind;
    output->ConnectorType = spec.Connector;
    output->Port = spec.Port;
    output->HandleSlot = spec.Slot;
    // The size must match the record type that the kind implies, since code working on the output
    // picks the type of Config by its kind.
    output->ConfigSize = spec.Kind == OutputKindPanel ? sizeof(PanelConfig) : sizeof(PortConfig);
    output->Config = AllocateZeroPool(output->ConfigSize);
    if (spec.Edid) {
      output->Edid = static_cast<UINT8*>(AllocateZeroPool(128));
      // The fixed eight-byte pattern that starts each EDID base block of 128 bytes. The other 120
      // bytes stay zero; EdidValid is set by hand because no detection runs here.
      static const UINT8 header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
      std::copy(header, header + 8, output->Edid);
      output->EdidSize = 128;
      output->EdidValid = 1;
    }
    InsertTailList(&gDisplay.DetectedList, &output->Link);
    return output;
  }

  // Adds the record alone; its Handle stays null until a creation function runs. The order of
  // calls matters, as the first child in the list becomes the owner of the Graphics Output
  // Protocol when all are created.
  GraphicsChild* AddChild(DisplayOutput* primary, DisplayOutput* secondary = nullptr) {
    auto* group = static_cast<OutputGroup*>(AllocateZeroPool(sizeof(OutputGroup)));
    // A second output is what makes a group cloned, so the flag and the Secondary pointer are set
    // together.
    group->Cloned = secondary != nullptr;
    group->Primary = primary;
    group->Secondary = secondary;
    auto* child = static_cast<GraphicsChild*>(AllocateZeroPool(sizeof(GraphicsChild)));
    child->Signature = kGraphicsChildSignature;
    // The child record now holds the group, and the list holds the child. The test keeps plain
    // pointers for looking at them.
    child->OutputGroup = group;
    InsertTailList(&gDisplay.ChildList, &child->Link);
    return child;
  }

  std::u16string NameOf(EFI_HANDLE child) {
    CHAR16* name = nullptr;
    auto* cn2 = &gDriverImage.ComponentName2;
    EFI_STATUS status =
        cn2->GetControllerName(cn2, controller, child, const_cast<char*>("en-US"), &name);
    return status == EFI_SUCCESS ? std::u16string(name) : u"<none>";
  }

  // The same name through the legacy protocol, asked in its ISO 639-2 "eng".
  std::u16string LegacyNameOf(EFI_HANDLE child) {
    CHAR16* name = nullptr;
    EFI_COMPONENT_NAME_PROTOCOL* legacy = &gLegacyComponentName;
    EFI_STATUS status =
        legacy->GetControllerName(legacy, controller, child, const_cast<char*>("eng"), &name);
    return status == EFI_SUCCESS ? std::u16string(name) : u"<none>";
  }

  std::vector<std::string> ProtocolNames(EFI_HANDLE handle) {
    std::vector<std::string> names;
    for (const EFI_GUID& guid : fw.ProtocolsOn(handle)) names.push_back(Name(guid));
    // Sorted so that the result does not depend on the order of installation; the expected lists
    // are written in the same order.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Name(const EFI_GUID& guid) {
    if (GuidEqual(guid, CHILD_INSTANCE_PROTOCOL_GUID)) return "ChildInstance";
    if (GuidEqual(guid, DISPLAY_BRIGHTNESS_PROTOCOL_GUID)) return "Brightness";
    if (GuidEqual(guid, PANEL_SELF_TEST_PROTOCOL_GUID)) return "PanelSelfTest";
    if (GuidEqual(guid, EFI_EDID_DISCOVERED_PROTOCOL_GUID)) return "EdidDiscovered";
    if (GuidEqual(guid, EFI_EDID_ACTIVE_PROTOCOL_GUID)) return "EdidActive";
    if (GuidEqual(guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) return "GraphicsOutput";
    if (GuidEqual(guid, EFI_DEVICE_PATH_PROTOCOL_GUID)) return "DevicePath";
    // An unexpected protocol still gets an entry, so it makes the comparison fail instead of going
    // unnoticed.
    return fakefw::Firmware::GuidName(guid);
  }

  // The child's path must be the controller's path with one _ADR node before the end node.
  std::vector<uint8_t> AdrNodeOf(EFI_HANDLE child) {
    auto* parent =
        static_cast<const uint8_t*>(fw.InterfaceOf(controller, EFI_DEVICE_PATH_PROTOCOL_GUID));
    auto* path = static_cast<const uint8_t*>(fw.InterfaceOf(child, EFI_DEVICE_PATH_PROTOCOL_GUID));
    size_t prefix = 0;
    // Walks the parent's path node by node up to the node 7F/FF that ends the whole path. The
    // prefix is then the length of everything before it.
    while (!(parent[prefix] == 0x7F && parent[prefix + 1] == 0xFF)) {
      // Bytes 2 and 3 of a node hold its full length, header included, low byte first.
      prefix += parent[prefix + 2] | (parent[prefix + 3] << 8);
    }
    // The child's path must repeat the parent's bytes exactly, so that it names a device below
    // this controller.
    EXPECT_EQ(std::vector<uint8_t>(path, path + prefix),
              std::vector<uint8_t>(parent, parent + prefix));
    size_t length = path[prefix + 2] | (path[prefix + 3] << 8);
    std::vector<uint8_t> node(path + prefix, path + prefix + length);
    const uint8_t end[4] = {0x7F, 0xFF, 0x04, 0x00};
    // The end node has to follow directly, which rules out a second node behind the _ADR node.
    EXPECT_TRUE(std::equal(end, end + 4, path + prefix + length));
    return node;
  }

  static std::vector<uint8_t> AdrNode(std::vector<uint32_t> addresses) {
    // Four header bytes and four for each address: length 8 for a single output, 12 for a cloned
    // pair. The high length byte is fixed at 0, which holds for up to 62 addresses.
    std::vector<uint8_t> node = {0x02, 0x03, static_cast<uint8_t>(4 + 4 * addresses.size()), 0};
    for (uint32_t a : addresses) {
      std::vector<uint8_t> bytes = Le32(a);
      node.insert(node.end(), bytes.begin(), bytes.end());
    }
    return node;
  }
};

struct ChildCase {
  const char* Name;
  // One or two entries: the first becomes the primary output, the second the secondary of a cloned
  // group.
  std::vector<OutputSpec> Outputs;
  std::vector<uint32_t> Addresses;
  // The digit is the last one of slot + 1: slot 1 gives HDMI2, and slot 9 gives 10 and so
  // UNKNOWN0.
  std::u16string ChildName;
  std::vector<std::string> Protocols;  // sorted, as the sole child and owner
};

// Expected values: _ADR bits 31 and 16 set, then connector, kind, port and slot in four bits
// each (ACPI display output device ID); the name joins connector word and slot digit; EDID
// Discovered only for a single output with a validated EDID, brightness only with the panel,
// self-test only with an eDP panel; the owner adds the Graphics Output Protocol and EDID Active.
const ChildCase kChildCases[] = {
    {"panel alone",
     {kPanel},
     {0x80011400},
     u"EDP1",
     {"Brightness", "ChildInstance", "DevicePath", "EdidActive", "EdidDiscovered", "GraphicsOutput",
      "PanelSelfTest"}},
    {"HDMI cloned with DisplayPort",
     {kHdmi1, kDp2},
     {0x80012311, 0x80013322},
     u"HDMI2 + DP3",
     {"ChildInstance", "DevicePath", "GraphicsOutput"}},
    {"DVI",
     {kDvi3},
     {0x80014333},
     u"DVI4",
     {"ChildInstance", "DevicePath", "EdidActive", "EdidDiscovered", "GraphicsOutput"}},
    {"DVI without EDID",
     {{OutputKindPort, kConnectorDvi, 3, 3, false}},
     {0x80014333},
     u"DVI4",
     {"ChildInstance", "DevicePath", "GraphicsOutput"}},
    {"panel cloned with HDMI",
     {kPanel, kHdmi1},
     {0x80011400, 0x80012311},
     u"EDP1 + HDMI2",
     {"Brightness", "ChildInstance", "DevicePath", "GraphicsOutput", "PanelSelfTest"}},
    // Two unrecognised connectors would need 35 code units with the long word.
    {"two unrecognised connectors",
     {{OutputKindPort, 0, 1, 0, false}, {OutputKindPort, 7, 2, 9, false}},
     {0x80010310, 0x80017329},
     u"UNKNOWN1 + UNKNOWN0",
     {"ChildInstance", "DevicePath", "GraphicsOutput"}},
    {"one unrecognised connector",
     {{OutputKindPort, 0, 1, 0, false}, kDvi3},
     {0x80010310, 0x80014333},
     u"UNKNOWN MONITOR1 + DVI4",
     {"ChildInstance", "DevicePath", "GraphicsOutput"}},
};

class ChildShapes : public Children, public testing::WithParamInterface<ChildCase> {};

TEST_P(ChildShapes, PathNameAndProtocolsFollowTheGroup) {
  const ChildCase& c = GetParam();
  DisplayOutput* primary = AddOutput(c.Outputs[0]);
  // Null for a single output, which AddChild turns into a group that is not cloned.
  DisplayOutput* secondary = c.Outputs.size() > 1 ? AddOutput(c.Outputs[1]) : nullptr;
  GraphicsChild* child = AddChild(primary, secondary);
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);

  // Fatal on failure, because the lookups below need the handle.
  ASSERT_NE(child->Handle, nullptr);
  EXPECT_EQ(fw.ChildrenOf(controller), std::vector<EFI_HANDLE>{child->Handle});
  EXPECT_EQ(AdrNodeOf(child->Handle), AdrNode(c.Addresses));
  EXPECT_EQ(NameOf(child->Handle), c.ChildName);
  EXPECT_EQ(LegacyNameOf(child->Handle), c.ChildName);
  EXPECT_EQ(ProtocolNames(child->Handle), c.Protocols);
  EXPECT_EQ(gDisplay.GopOwner, child);
  // The interface is the child record itself, which is how the driver gets from a handle back to
  // its own data.
  EXPECT_EQ(fw.InterfaceOf(child->Handle, CHILD_INSTANCE_PROTOCOL_GUID), child);
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
      fw.InterfaceOf(child->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  ASSERT_NE(gop, nullptr);
  // The mode structure is shared driver state and not a copy made for the child.
  EXPECT_EQ(gop->Mode, gDisplay.GopMode);
  // Whether the protocol should be present was settled by the comparison of protocol names; this
  // part checks its contents where it exists.
  if (auto* discovered = static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(
          fw.InterfaceOf(child->Handle, EFI_EDID_DISCOVERED_PROTOCOL_GUID))) {
    EXPECT_EQ(discovered->SizeOfEdid, 128u);
    // The protocol hands out the output's own buffer, so that buffer must stay allocated for as
    // long as the protocol is installed.
    EXPECT_EQ(discovered->Edid, primary->Edid);
    auto* active = static_cast<EFI_EDID_ACTIVE_PROTOCOL*>(
        fw.InterfaceOf(child->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID));
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->SizeOfEdid, discovered->SizeOfEdid);
    EXPECT_EQ(active->Edid, discovered->Edid);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, ChildShapes, testing::ValuesIn(kChildCases),
                         [](const testing::TestParamInfo<ChildCase>& info) {
                           // Spaces are not allowed in GoogleTest names: "panel alone" becomes
                           // "panel_alone".
                           std::string name = info.param.Name;
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST_F(Children, OnlyTheFirstChildOwnsTheGraphicsOutputAndARepeatCreatesNothing) {
  GraphicsChild* first = AddChild(AddOutput(kPanel));
  // This output has a valid EDID too, so the missing EDID Active below is due to the child not
  // being the owner.
  GraphicsChild* second = AddChild(AddOutput(kDvi3));
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  std::vector<EFI_HANDLE> handles = fw.Handles();
  EXPECT_EQ(fw.ChildrenOf(controller).size(), 2u);
  EXPECT_EQ(gDisplay.GopOwner, first);
  EXPECT_FALSE(fw.HasProtocol(second->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  EXPECT_FALSE(fw.HasProtocol(second->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  // Counted over all handles, since the protocol must exist once in the whole system.
  EXPECT_EQ(fw.HandlesWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size(), 1u);

  // Children that already have a handle are passed over, and the owner stays the same.
  EXPECT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  EXPECT_EQ(fw.Handles(), handles);
  EXPECT_EQ(gDisplay.GopOwner, first);
}

TEST_F(Children, APathToTheOwnerChangesNothingAndAPathToAnotherMovesTheProtocol) {
  DisplayOutput* panel = AddOutput(kPanel);
  DisplayOutput* dvi = AddOutput(kDvi3);
  GraphicsChild* first = AddChild(panel);
  GraphicsChild* second = AddChild(dvi);
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  // The owner's primary output drives slot 0, the slot that the move below hands to the other
  // output.
  ASSERT_EQ(gModeSet.ActiveOutput[0], panel);

  NodeBytes toOwner = NodeThenEnd(0x02, 0x03, Le32(0x80011400));
  std::vector<EFI_HANDLE> handles = fw.Handles();
  // The handle list alone would miss a protocol that was removed and installed again, so the
  // install calls are counted as well.
  uint64_t installs = fw.ServiceCalls("InstallMultipleProtocolInterfaces");
  EXPECT_EQ(CreateChildForPath(controller, toOwner.Path()), EFI_SUCCESS);
  EXPECT_EQ(fw.Handles(), handles);
  EXPECT_EQ(fw.ServiceCalls("InstallMultipleProtocolInterfaces"), installs);

  NodeBytes toOther = NodeThenEnd(0x02, 0x03, Le32(0x80014333));
  CreateChildForPath(controller, toOther.Path());
  EXPECT_EQ(gDisplay.GopOwner, second);
  EXPECT_TRUE(fw.HasProtocol(second->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  // EDID Active travels with the Graphics Output Protocol: it describes the output the owner is
  // driving.
  EXPECT_TRUE(fw.HasProtocol(second->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  EXPECT_FALSE(fw.HasProtocol(first->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  EXPECT_FALSE(fw.HasProtocol(first->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  // The panel was switched off (its resources released) before the DVI output took slot 0.
  EXPECT_EQ(ResourcesOf(panel)->PllIndex, kPllReleased);
  EXPECT_EQ(ResourcesOf(panel)->PipeIndex, kPipeNone);
  EXPECT_EQ(gModeSet.ActiveOutput[0], dvi);
  // The former owner gives up its mode list together with the protocol.
  EXPECT_EQ(first->OutputGroup->Modes, nullptr);

  NodeBytes unknown = NodeThenEnd(0x02, 0x03, Le32(0x80019999));
  EXPECT_EQ(CreateChildForPath(controller, unknown.Path()), EFI_UNSUPPORTED);
  // A cloned node never matches a single output's node of the same first address.
  NodeBytes longer = NodeThenEnd(0x02, 0x03, {0x00, 0x14, 0x01, 0x80, 0x11, 0x23, 0x01, 0x80});
  // The payload holds 0x80011400 and 0x80012311, low byte first. The first equals the panel's
  // address, so a comparison that stopped after one address, or ignored the node length, would
  // match wrongly.
  EXPECT_EQ(CreateChildForPath(controller, longer.Path()), EFI_UNSUPPORTED);
}

TEST_F(Children, APathCreatesTheNamedChildOnly) {
  AddChild(AddOutput(kPanel));
  GraphicsChild* dvi = AddChild(AddOutput(kDvi3));
  NodeBytes toDvi = NodeThenEnd(0x02, 0x03, Le32(0x80014333));
  CreateChildForPath(controller, toDvi.Path());
  // The panel's record is in the list and comes first, yet it gets no handle.
  EXPECT_EQ(fw.ChildrenOf(controller), std::vector<EFI_HANDLE>{dvi->Handle});
  // The child named by the path becomes owner, whatever its place in the list.
  EXPECT_EQ(gDisplay.GopOwner, dvi);
}

TEST_F(Children, DestroyingTheOwnerTurnsItsOutputsOffAndLeavesNoOwner) {
  DisplayOutput* panel = AddOutput(kPanel);
  GraphicsChild* child = AddChild(panel);
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  // Kept aside because DestroyChild clears the field in the record.
  EFI_HANDLE handle = child->Handle;
  ASSERT_EQ(DestroyChild(controller, handle), EFI_SUCCESS);
  EXPECT_EQ(gDisplay.GopOwner, nullptr);
  // A handle ceases to exist when its last protocol is removed, so this shows that nothing was
  // left installed on it.
  EXPECT_FALSE(fw.IsHandle(handle));
  // The record itself stays in the driver's list. Its cleared fields mark it as not created and
  // keep a later creation or Stop from using freed memory.
  EXPECT_EQ(child->Handle, nullptr);
  EXPECT_EQ(child->DevicePath, nullptr);
  EXPECT_EQ(child->ControllerNameTable, nullptr);
  EXPECT_EQ(gModeSet.ActiveOutput[0], nullptr);
  EXPECT_EQ(ResourcesOf(panel)->PllIndex, kPllReleased);
  EXPECT_TRUE(fw.ChildrenOf(controller).empty());
  // Destroying a handle that is no child of ours fails and changes nothing.
  EXPECT_NE(DestroyChild(controller, image), EFI_SUCCESS);
}

TEST_F(Children, StopWithChildrenDestroysThemAndStopWithoutReleasesTheRest) {
  AddChild(AddOutput(kPanel));
  // One single and one cloned child, so that Stop has to deal with both kinds of group.
  AddChild(AddOutput(kHdmi1), AddOutput(kDp2));
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  ASSERT_EQ(fw.ChildrenOf(controller).size(), 2u);
  // Everything goes with the disconnect in TearDown; what must not survive is checked there.
}

// A creation that fails part way leaves the record without handle, path or name, and a later
// attempt creates the child once.
TEST_F(Children, ACreationThatFailsPartWayTakesBackWhatItMadeAndCanBeRetried) {
  // The numbers follow the order inside CreateChildHandle: allocations for the path's tail and the
  // appended path, the handle, the PCI I/O link, then EDID Discovered. A new allocation or install
  // among these steps shifts them. The third allocation is left out because its failure does not
  // stop the creation.
  struct Fault {
    const char* Name;
    const char* Service;  // null: the nth pool allocation
    uint64_t Nth;
  } faults[] = {
      {"the path's tail cannot be allocated", nullptr, 1},
      {"the appended path cannot be allocated", nullptr, 2},
      {"the handle cannot be made", "InstallMultipleProtocolInterfaces", 1},
      {"the PCI I/O link cannot be opened", "OpenProtocol", 1},
      {"EDID Discovered cannot be installed", "InstallMultipleProtocolInterfaces", 2},
  };
  // Needs an output with an EDID; without one EDID Discovered would not be installed and the last
  // fault would never strike.
  DisplayOutput* dvi = AddOutput(kDvi3);
  GraphicsChild* child = AddChild(dvi);
  for (const Fault& f : faults) {
    // Taken anew for each fault, before the attempt, so that a leak is reported under the fault
    // that caused it.
    size_t live = fw.LiveAllocations().size();
    if (f.Service != nullptr) {
      fw.FailService(f.Service, EFI_OUT_OF_RESOURCES, f.Nth);
    } else {
      fw.FailNthAllocation(f.Nth);
    }
    EXPECT_EQ(CreateChildHandle(controller, child), EFI_OUT_OF_RESOURCES) << f.Name;
    fw.ClearServiceFaults();
    fw.ClearAllocationFaults();
    EXPECT_EQ(child->Handle, nullptr) << f.Name;
    EXPECT_EQ(child->DevicePath, nullptr) << f.Name;
    EXPECT_EQ(child->ControllerNameTable, nullptr) << f.Name;
    // Searched over all handles, because the cleared child->Handle could hide one that was left
    // behind.
    EXPECT_TRUE(fw.HandlesWith(CHILD_INSTANCE_PROTOCOL_GUID).empty()) << f.Name;
    EXPECT_TRUE(fw.ChildrenOf(controller).empty()) << f.Name;
    EXPECT_EQ(fw.LiveAllocations().size(), live) << f.Name << "\n" << fw.LiveAllocationReport();
  }
  // The same record is used after five failed attempts, which works only if each of them put it
  // back into its initial state.
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  EXPECT_EQ(fw.HandlesWith(CHILD_INSTANCE_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(NameOf(child->Handle), u"DVI4");
}

TEST_F(Children, ANameThatCannotBeRecordedLeavesAChildWithoutName) {
  GraphicsChild* child = AddChild(AddOutput(kDvi3));
  // Follows the two allocations for the device path.
  fw.FailNthAllocation(3);  // the name table
  // The name is not essential: the child is created without it, and asking for the name then gives
  // an error.
  ASSERT_EQ(CreateChildHandle(controller, child), EFI_SUCCESS);
  EXPECT_NE(child->Handle, nullptr);
  EXPECT_EQ(NameOf(child->Handle), u"<none>");
}

TEST_F(Children, TheNameTableKeepsTheFirstNameForALanguage) {
  EFI_UNICODE_STRING_TABLE* table = nullptr;
  ASSERT_EQ(AddName("en-US", "en-US", &table, u"HDMI2 + DP3"), EFI_SUCCESS);
  // A language tag that is already in the table is refused, and the existing name is not replaced.
  EXPECT_EQ(AddName("en-US", "en-US", &table, u"DVI4"), EFI_ALREADY_STARTED);
  // Another tag of the same language is added, but lookups still find the first name.
  EXPECT_EQ(AddName("en-GB", "en-US", &table, u"DVI4"), EFI_SUCCESS);
  // The supported list decides by language, the part before the hyphen: "en-GB" was accepted
  // against "en-US" above, but "fr-FR" has no match.
  EXPECT_EQ(AddName("fr-FR", "en-US", &table, u"DVI4"), EFI_UNSUPPORTED);
  EXPECT_EQ(AddName("en-US", "en-US", &table, u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddName("en-US", "en-US", nullptr, u"DVI4"), EFI_INVALID_PARAMETER);
  // A missing list of supported languages supports none, so the answer is EFI_UNSUPPORTED, whereas
  // a missing table pointer is an invalid parameter.
  EXPECT_EQ(AddName("en-US", nullptr, &table, u"DVI4"), EFI_UNSUPPORTED);
  EXPECT_EQ(AddName("en-US", "", &table, u"DVI4"), EFI_UNSUPPORTED);
  CHAR16* name = nullptr;
  // The table has an entry for "en-GB" with the name DVI4, but the earlier "en-US" entry matches
  // the language first.
  ASSERT_EQ(LookupName("en-GB", "en-US", table, &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"HDMI2 + DP3");
  // A failing allocation keeps the old table.
  fw.FailNthAllocation(1);
  EFI_UNICODE_STRING_TABLE* before = table;
  // The duplicate is found before anything is allocated, so this call leaves the pending fault for
  // the next one.
  EXPECT_EQ(AddName("en-US;fr-FR", "en-fr-", &table, u"x"), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddName("fr-FR", "en-fr-", &table, u"x"), EFI_OUT_OF_RESOURCES);
  // The larger table has to be built before the old one is freed, or a failure here would lose the
  // names already recorded.
  EXPECT_EQ(table, before);
  fw.ClearAllocationFaults();
  // This table belongs to the test and not to a child record, so Stop would not free it.
  FreeNameTable(table);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

// ---- A console that will not let go -----------------------------------------------------------

// A host driver standing in for a console: it holds the Graphics Output Protocol BY_DRIVER and
// refuses to stop while `gConsoleRefuses` is set.
bool gConsoleRefuses = false;
// The agent under which the console opens and closes the protocol. The image's entry point sets it
// before the binding is installed.
EFI_HANDLE gConsoleImage = nullptr;
// Has static lifetime because the firmware keeps the pointer for as long as the protocol is
// installed.
EFI_DRIVER_BINDING_PROTOCOL gConsoleBinding;

EFI_STATUS EFIAPI ConsoleSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller,
                                   EFI_DEVICE_PATH_PROTOCOL*) {
  // TEST_PROTOCOL only asks whether the interface is there; it records no open, so nothing has to
  // be closed.
  return BootServices()->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                      gConsoleImage, controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI ConsoleStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller,
                               EFI_DEVICE_PATH_PROTOCOL*) {
  VOID* gop = nullptr;
  // With BY_DRIVER the firmware records this driver as managing the handle. The protocol can then
  // be removed only after the console has been disconnected, which is where ConsoleStop gets its
  // say.
  return BootServices()->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop,
                                      gConsoleImage, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}
EFI_STATUS EFIAPI ConsoleStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller, UINTN,
                              EFI_HANDLE*) {
  // Returns with the protocol still open, so the firmware has to refuse its removal.
  if (gConsoleRefuses) return EFI_DEVICE_ERROR;
  // Agent and controller must be the same pair as in ConsoleStart, or the close would not find the
  // open.
  return BootServices()->CloseProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                       gConsoleImage, controller);
}

TEST_F(Children, AChildWhoseConsoleRefusesToStopSurvivesWholeAndKeepsTheImageLoaded) {
  // Added first, so it becomes the owner and has the protocol that the console will hold.
  GraphicsChild* owner = AddChild(AddOutput(kPanel));
  GraphicsChild* other = AddChild(AddOutput(kDvi3));
  ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
  gConsoleRefuses = true;
  ASSERT_EQ(fw.LoadHostImage(
                [](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
                  // Must be set first: the binding's functions pass it as their agent handle as
                  // soon as the firmware calls them.
                  gConsoleImage = image;
                  gConsoleBinding = {
                      ConsoleSupported, ConsoleStart, ConsoleStop, 0x10, image, image};
                  // Starting from the image handle adds the binding to it; a null handle would
                  // make the firmware create a new one. The local copy is needed because the
                  // service takes a pointer to the handle.
                  EFI_HANDLE handle = image;
                  return table->BootServices->InstallMultipleProtocolInterfaces(
                      &handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gConsoleBinding, nullptr);
                },
                "console", &gConsoleImage),
            EFI_SUCCESS);
  ASSERT_EQ(fw.Connect(owner->Handle), EFI_SUCCESS);
  // Without a console that really manages the handle, the refusal would never be asked for and the
  // test would prove nothing.
  ASSERT_EQ(fw.DriversManaging(owner->Handle).size(), 1u);

  // The other child goes; the owner keeps every protocol and its link, so a later try can work.
  EXPECT_TRUE(EFI_ERROR(StopAll()));
  // One child that cannot be destroyed does not keep Stop from destroying the others.
  EXPECT_EQ(other->Handle, nullptr);
  ASSERT_NE(owner->Handle, nullptr);
  // The same seven protocols as in the "panel alone" case: whatever was removed before the refusal
  // must have been put back.
  EXPECT_EQ(ProtocolNames(owner->Handle),
            (std::vector<std::string>{"Brightness", "ChildInstance", "DevicePath", "EdidActive",
                                      "EdidDiscovered", "GraphicsOutput", "PanelSelfTest"}));
  // The parent link has to survive as well, because the firmware finds the children to stop
  // through it.
  EXPECT_EQ(fw.ChildrenOf(controller), std::vector<EFI_HANDLE>{owner->Handle});
  EXPECT_EQ(gDisplay.GopOwner, owner);

  // While the controller is still managed the image refuses to unload.
  EXPECT_TRUE(EFI_ERROR(fw.UnloadImage(image)));
  // A refused unload must leave the driver binding in place, or nothing could stop the controller
  // afterwards.
  EXPECT_TRUE(fw.HasProtocol(image, EFI_DRIVER_BINDING_PROTOCOL_GUID));
  EXPECT_EQ(gDisplay.ManagedController, controller);

  // Must be cleared before the test ends: TearDown expects Stop to succeed, and the flag is a
  // global that later tests would inherit.
  gConsoleRefuses = false;
  // TearDown stops and unloads: now everything goes.
}

}  // namespace
}  // namespace coretest
