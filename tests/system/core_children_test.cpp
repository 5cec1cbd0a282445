// Graphics children on whole boards: the child of each output group with its path, name and
// protocols, the Graphics Output Protocol moved by a remaining path, the owner destroyed, a
// display left lit by an earlier boot stage adopted, and the minor-version switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_globals.h"
#include "sim/board/board_json.h"
#include "sim/firmware/console_driver.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

// Indexes into the board's ports, also used as the port argument of the picture checks. The names
// expected below end in the index plus one: port B is 1 and its child is HDMI2.
constexpr uint32_t kPortA = 0, kPortB = 1, kPortC = 2, kPortD = 3;

// Device path fields are little-endian, so 0x80011400 becomes 00 14 01 80.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// An ACPI _ADR node with one or two addresses, as bytes.
std::vector<uint8_t> AdrNode(std::vector<uint32_t> addresses) {
  // Type, subtype, then a 16-bit length that counts the 4-byte header: 8 for one address, 12 for
  // two. The high length byte is fixed at 0, which holds for up to 62 addresses.
  std::vector<uint8_t> node = {0x02, 0x03, static_cast<uint8_t>(4 + 4 * addresses.size()), 0};
  for (uint32_t a : addresses) {
    std::vector<uint8_t> bytes = Le32(a);
    node.insert(node.end(), bytes.begin(), bytes.end());
  }
  return node;
}

// A remaining path of one _ADR node.
std::vector<uint8_t> AdrPath(uint32_t address) {
  std::vector<uint8_t> path = AdrNode({address});
  // The end node that closes the whole path; its length of 4 covers just its own header.
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

// Casts without copying, so the vector must stay alive and unresized while the path is in use. The
// non-const reference keeps a temporary from being passed by mistake.
EFI_DEVICE_PATH_PROTOCOL* AsPath(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

// Tests pick out children by the name the driver reports, then compare handles, protocols and
// pictures. The driver is linked into the test, so its globals can be read directly as well.
class CoreChildren : public BoardTest {
 protected:
  fakefw::Firmware& Fw() { return Harness().Firmware(); }

  // Asks the driver's own Component Name 2 protocol, found on its image handle, about the pair of
  // controller and child. A failed query yields a marker text, which then shows up as a plain
  // mismatch in the test output.
  std::u16string NameOf(EFI_HANDLE child) {
    auto* cn2 = Harness().Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(Harness().World().DriverImage(),
                                                                 EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    CHAR16* name = nullptr;
    if (cn2->GetControllerName(cn2, Harness().Controller(), child, const_cast<char*>("en-US"),
                               &name) != EFI_SUCCESS) {
      return u"<none>";
    }
    return name;
  }

  // Returns the first match, or null if no child has the name; tests that go on to use the handle
  // should check it.
  EFI_HANDLE ChildNamed(const std::u16string& name) {
    for (EFI_HANDLE child : Harness().Children()) {
      if (NameOf(child) == name) return child;
    }
    return nullptr;
  }

  // Sorted so that a comparison does not depend on the order in which the firmware lists children.
  // Expected lists must be sorted too, and a child made twice still shows up as a duplicate.
  std::vector<std::u16string> ChildNames() {
    std::vector<std::u16string> names;
    for (EFI_HANDLE child : Harness().Children()) names.push_back(NameOf(child));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The last node of the child's path before its end node.
  std::vector<uint8_t> LastNodeOf(EFI_HANDLE child) {
    // Walks from node to node by the little-endian length in bytes 2 and 3, overwriting `last`
    // each time, so the node before the end node remains. The nodes inherited from the controller
    // are passed over this way. A path of nothing but an end node gives an empty vector.
    auto* p = Harness().Protocol<uint8_t>(child, EFI_DEVICE_PATH_PROTOCOL_GUID);
    std::vector<uint8_t> last;
    while (!(p[0] == 0x7F && p[1] == 0xFF)) {
      size_t length = p[2] | (p[3] << 8);
      last.assign(p, p + length);
      p += length;
    }
    return last;
  }

  bool Has(EFI_HANDLE handle, const EFI_GUID& guid) { return Fw().HasProtocol(handle, guid); }

  // Uses just the success of the picture read-out and discards the pixels; ShowsFrameBuffer fails
  // on the same condition.
  bool Dark(uint32_t port) {
    board::Picture picture;
    return !Harness().World().Picture(port, &picture);
  }

  // Call this last, as the driver is unloaded afterwards. Violations are checked once before the
  // shutdown, so that those of the test itself are reported apart from those the shutdown adds.
  // The mode-set arrays must then be empty, or they would still point at outputs of a driver that
  // has been torn down.
  void ExpectCleanEnd() {
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
    for (DisplayOutput* output : gModeSet.ActiveOutput) EXPECT_EQ(output, nullptr);
    for (DisplayOutput* output : gModeSet.RequestedOutput) EXPECT_EQ(output, nullptr);
  }
};

// Removes both the display on port A and the panel entry in the table, so that the hardware and
// its description agree. The board is taken by value and the caller's copy stays as it was.
board::Board WithoutPanel(board::Board b) {
  b.ports[kPortA].display.reset();
  b.table.panel.present = false;
  return b;
}

TEST_F(CoreChildren, ThePanelAloneIsOneChildWithItsEdidBrightnessAndSelfTest) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Harness().Children().size(), 1u);
  EFI_HANDLE child = Harness().Children()[0];
  EXPECT_EQ(NameOf(child), u"EDP1");
  EXPECT_EQ(LastNodeOf(child), AdrNode({0x80011400}));
  for (const EFI_GUID* guid :
       {&EFI_DEVICE_PATH_PROTOCOL_GUID, &CHILD_INSTANCE_PROTOCOL_GUID,
        &EFI_EDID_DISCOVERED_PROTOCOL_GUID, &PANEL_SELF_TEST_PROTOCOL_GUID,
        &DISPLAY_BRIGHTNESS_PROTOCOL_GUID, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
        &EFI_EDID_ACTIVE_PROTOCOL_GUID}) {
    EXPECT_TRUE(Has(child, *guid)) << fakefw::Firmware::GuidName(*guid);
  }
  // Together with the loop above this makes the set exact: the seven listed protocols are there
  // and no eighth is.
  EXPECT_EQ(Fw().ProtocolsOn(child).size(), 7u);

  auto* discovered =
      Harness().Protocol<EFI_EDID_DISCOVERED_PROTOCOL>(child, EFI_EDID_DISCOVERED_PROTOCOL_GUID);
  // Asserted rather than expected, because the comparison below reads 128 bytes from the driver's
  // buffer.
  ASSERT_EQ(discovered->SizeOfEdid, 128u);
  const std::vector<uint8_t>& edid = Harness().World().Description().ports[kPortA].display->edid;
  EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 128, discovered->Edid));
  auto* active = Harness().Protocol<EFI_EDID_ACTIVE_PROTOCOL>(child, EFI_EDID_ACTIVE_PROTOCOL_GUID);
  EXPECT_EQ(active->SizeOfEdid, discovered->SizeOfEdid);
  // Compares pointers, not contents: the active EDID must share the discovered one's buffer.
  EXPECT_EQ(active->Edid, discovered->Edid);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

TEST_F(CoreChildren, ACloneOfHdmiAndDisplayPortIsOneChildShowingOnBoth) {
  board::Board b = WithoutPanel(board::DefaultBoard());
  // Replaces the whole list with one pair, so the two monitors form a single group. The expected
  // name and the address node below list its members in the same order.
  b.table.combinations =
      std::vector<board::Combination>{{board::kHandleSlot1, board::kHandleSlot2}};
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Harness().Children().size(), 1u);
  EFI_HANDLE child = Harness().Children()[0];
  EXPECT_EQ(NameOf(child), u"HDMI2 + DP3");
  EXPECT_EQ(LastNodeOf(child), AdrNode({0x80012311, 0x80013322}));
  EXPECT_FALSE(Has(child, EFI_EDID_DISCOVERED_PROTOCOL_GUID));
  EXPECT_FALSE(Has(child, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  EXPECT_FALSE(Has(child, DISPLAY_BRIGHTNESS_PROTOCOL_GUID));
  EXPECT_FALSE(Has(child, PANEL_SELF_TEST_PROTOCOL_GUID));
  EXPECT_TRUE(Has(child, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortB));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortC));
  ExpectCleanEnd();
}

TEST_F(CoreChildren, ADviMonitorOnPortDIsChildDvi4) {
  // Written both to the table's child entry and to port D itself; change the two together so that
  // the description still fits the wiring.
  constexpr uint8_t kDdcPinD = 6;
  board::Board b = WithoutPanel(board::DefaultBoard());
  b.table.children[1] = {};
  b.table.children[2] = {};
  b.table.children[3] = board::ChildDevice{.handle = board::kHandleSlot3,
                                           .deviceType = board::kDeviceTypeDvi,
                                           .portCode = 3,
                                           .ddcPin = kDdcPinD};
  b.table.combinations.reset();
  // WithoutPanel has already taken the display off port A. With B and C cleared too, port D holds
  // the one display left, which is why a single child is expected.
  b.ports[kPortB].display.reset();
  b.ports[kPortC].display.reset();
  b.ports[kPortD].ddcPin = kDdcPinD;
  board::DisplayDesc dvi;
  dvi.kind = board::DisplayKind::Dvi;
  dvi.edid = board::LibraryEdid("Digital_Acer_ACR0007_0314D767FB3C");
  b.ports[kPortD].display = dvi;
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Harness().Children().size(), 1u);
  EFI_HANDLE child = Harness().Children()[0];
  EXPECT_EQ(NameOf(child), u"DVI4");
  EXPECT_EQ(LastNodeOf(child), AdrNode({0x80014333}));
  EXPECT_TRUE(Has(child, EFI_EDID_DISCOVERED_PROTOCOL_GUID));
  EXPECT_FALSE(Has(child, DISPLAY_BRIGHTNESS_PROTOCOL_GUID));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortD));
  ExpectCleanEnd();
}

TEST_F(CoreChildren, EveryGroupOfTheLaptopIsAChildAndTheFirstOwnsTheGraphicsOutput) {
  Start(board::DefaultBoard());
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(ChildNames(),
            (std::vector<std::u16string>{u"DP3", u"EDP1", u"EDP1 + HDMI2", u"HDMI2"}));
  // First means first in the driver's own order, not in the sorted names above, where the clone
  // comes third.
  EXPECT_EQ(Harness().ConsoleChild(), ChildNamed(u"EDP1 + HDMI2"));
  EXPECT_EQ(Fw().HandlesWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(Fw().HandlesWith(EFI_EDID_ACTIVE_PROTOCOL_GUID).size(), 0u) << "a clone has no EDID";
  // EDID Discovered exactly on the single-output children, each with its own output's EDID.
  for (auto [name, port] :
       {std::pair{u"EDP1", kPortA}, std::pair{u"HDMI2", kPortB}, std::pair{u"DP3", kPortC}}) {
    auto* discovered = Harness().Protocol<EFI_EDID_DISCOVERED_PROTOCOL>(
        ChildNamed(name), EFI_EDID_DISCOVERED_PROTOCOL_GUID);
    // Stops before the EDID pointer is read if a single-output child lacks the protocol.
    ASSERT_NE(discovered, nullptr);
    const std::vector<uint8_t>& edid = Harness().World().Description().ports[port].display->edid;
    EXPECT_TRUE(std::equal(edid.begin(), edid.begin() + 128, discovered->Edid));
  }
  EXPECT_FALSE(Has(ChildNamed(u"EDP1 + HDMI2"), EFI_EDID_DISCOVERED_PROTOCOL_GUID));
  // Every pair of controller and child has a name.
  for (EFI_HANDLE child : Harness().Children()) EXPECT_NE(NameOf(child), u"<none>");

  // A second connect creates nothing new.
  std::vector<EFI_HANDLE> handles = Fw().Handles();
  EXPECT_EQ(Connect(), EFI_SUCCESS);
  // Compares the handles themselves, not their number, so a child destroyed and made again under
  // another handle would be noticed.
  EXPECT_EQ(Fw().Handles(), handles);
  ExpectCleanEnd();
}

// A console holds the protocol, so that moving it makes the firmware stop the console: which
// UEFI allows only up to TPL_CALLBACK.
TEST_F(CoreChildren, ARemainingPathCreatesThatChildAndMovesTheProtocolToAnother) {
  Start(board::DefaultBoard());
  // Built on the harness's firmware, so it comes after Start; as a local it is gone before
  // TearDown destroys the harness. It is loaded before the connect so that it can bind as soon as
  // the protocol appears.
  fakefw::ConsoleDriver console(Fw());
  ASSERT_EQ(console.Load(), EFI_SUCCESS);
  std::vector<uint8_t> hdmi = AdrPath(0x80012311);
  ASSERT_EQ(Harness().Connect(AsPath(hdmi)), EFI_SUCCESS);
  // With a remaining path just the named child is made, where a connect without one gives this
  // board four.
  ASSERT_EQ(ChildNames(), std::vector<std::u16string>{u"HDMI2"});
  EFI_HANDLE hdmiChild = ChildNamed(u"HDMI2");
  EXPECT_EQ(Harness().ConsoleChild(), hdmiChild);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortB));
  EXPECT_TRUE(Dark(kPortA));

  // The owner's own node changes nothing.
  std::vector<EFI_HANDLE> handles = Fw().Handles();
  ASSERT_EQ(Harness().Connect(AsPath(hdmi)), EFI_SUCCESS);
  EXPECT_EQ(Fw().Handles(), handles);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortB));

  // Another child's node: the HDMI monitor goes dark, the DisplayPort monitor lights up.
  std::vector<uint8_t> dp = AdrPath(0x80013322);
  ASSERT_EQ(Harness().Connect(AsPath(dp)), EFI_SUCCESS);
  EFI_HANDLE dpChild = ChildNamed(u"DP3");
  ASSERT_NE(dpChild, nullptr);
  EXPECT_EQ(Harness().ConsoleChild(), dpChild);
  EXPECT_TRUE(Has(dpChild, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  // The active EDID travels with the graphics output: the new owner has both protocols and the old
  // one neither.
  EXPECT_FALSE(Has(hdmiChild, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  EXPECT_FALSE(Has(hdmiChild, EFI_EDID_ACTIVE_PROTOCOL_GUID));
  EXPECT_TRUE(Dark(kPortB));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortC));
  // The recursive connect took the console along to the new owner.
  EXPECT_EQ(console.BoundHandles(), std::vector<EFI_HANDLE>{dpChild});
  // One stop, caused by the move; repeating the owner's own node must not have added another. Read
  // before ExpectCleanEnd, whose disconnect may stop the console again.
  EXPECT_EQ(console.StopCount(), 1u);
  ExpectCleanEnd();
}

TEST_F(CoreChildren, DestroyingTheOwnerLeavesNoOwnerAndItsDisplaysDark) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_HANDLE owner = Harness().ConsoleChild();
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  // The third argument limits the disconnect to this child. Afterwards `owner` is a dead value,
  // good for nothing but the IsHandle look-up.
  EXPECT_EQ(Fw().Disconnect(Harness().Controller(), Harness().World().DriverImage(), owner),
            EFI_SUCCESS);
  EXPECT_FALSE(Fw().IsHandle(owner));
  // Read from the driver's global because a stale owner there would not show in the protocol
  // search that follows.
  EXPECT_EQ(gDisplay.GopOwner, nullptr);
  EXPECT_EQ(Harness().Gop(), nullptr);
  EXPECT_TRUE(Dark(kPortA));
  ExpectCleanEnd();
}

TEST_F(CoreChildren, ADisplayLitByAnEarlierStageIsAdoptedWithoutReprogramming) {
  Start("lit-by-firmware.json");
  vhw::Engine& engine = Harness().Engine();
  // Taken before the connect, as the baseline for the check that the pipe was not restarted.
  uint64_t blanksBefore = engine.VerticalBlankCount(0);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(NameOf(Harness().ConsoleChild()), u"EDP1");
  EXPECT_EQ(Harness().Gop()->Mode->Info->HorizontalResolution, 1920u);
  // No PLL was locked anew and the pipe kept running.
  EXPECT_EQ(engine.EventCount(vhw::FaultKind::PllLock), 0u);
  // A counter that started again from zero could fall below the baseline. Equality is allowed,
  // since the connect need not last until another blank.
  EXPECT_GE(engine.VerticalBlankCount(0), blanksBefore);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

TEST_F(CoreChildren, WithTheMinorSwitchEveryChildIsMadeAndThePanelStateIsNeverAsked) {
  Start(board::DefaultBoard());
  // Has to stand between Start and Connect: making the harness resets the driver's globals, and
  // the connect is what must see the switch. Resetting the call counts here limits the check below
  // to the connect.
  gDriverImage.MinorVersionSwitch = TRUE;
  Harness().Policy().ResetCalls();
  std::vector<uint8_t> hdmi = AdrPath(0x80012311);
  ASSERT_EQ(Harness().Connect(AsPath(hdmi)), EFI_SUCCESS);
  // The path names HDMI2 alone, yet all four children are made and the clone becomes the owner, so
  // with the switch set the path does not choose. Without it, the same path gives one child.
  EXPECT_EQ(Harness().Children().size(), 4u);
  EXPECT_EQ(NameOf(Harness().ConsoleChild()), u"EDP1 + HDMI2");
  EXPECT_EQ(Harness().Policy().Calls().getPanelState, 0u);
  ExpectCleanEnd();
}

TEST_F(CoreChildren, ARevisionOnePolicyIsNeverAskedForTheDriveSetting) {
  board::Board b = board::DefaultBoard();
  // Set before Start, which hands the board to the simulation.
  b.policy.revision = 1;
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // The counts are not reset in this test, so loading is covered as well as connecting. The
  // picture check below shows that the panel still lights without the setting.
  EXPECT_EQ(Harness().Policy().Calls().queryDriveSetting, 0u);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

}  // namespace
}  // namespace gop_test
