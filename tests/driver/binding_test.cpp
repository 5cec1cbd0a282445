// The driver binding on the fake firmware: what Supported accepts, the stages of Start and their
// release path, Stop, and the hot-plug timer's lifetime.
#include <gtest/gtest.h>

#include "driver/driver_binding.h"
#include "driver/hot_plug_monitor.h"
#include "firmware_services.h"
#include "tests/driver/driver_world.h"

namespace coretest {
namespace {

// Runs on DriverWorld's default policy. Suites that need another policy pass it to the DriverWorld
// constructor instead.
class Binding : public DriverWorld {};

// ---- Supported ----------------------------------------------------------------------------

struct RemainingCase {
  const char* Name;
  NodeBytes Path;
  EFI_STATUS Status;
};

TEST_F(Binding, SupportedLooksOnlyAtTheFirstNodeOfTheRemainingPath) {
  // Expected values: only an end node or an ACPI _ADR node (02/03) may start the path; the
  // refusal comes before any protocol is opened.
  RemainingCase cases[] = {
      {"hardware vendor node", NodeThenEnd(0x01, 0x04, std::vector<uint8_t>(16, 0xAB)),
       EFI_UNSUPPORTED},
      {"PCI node", NodeThenEnd(0x01, 0x01, {0, 2}), EFI_UNSUPPORTED},
      {"messaging vendor node", NodeThenEnd(0x03, 0x0A, std::vector<uint8_t>(16, 0)),
       EFI_UNSUPPORTED},
      {"ACPI HID node", NodeThenEnd(0x02, 0x01, std::vector<uint8_t>(8, 0)), EFI_UNSUPPORTED},
      {"end of instance", NodeBytes{{0x7F, 0x01, 0x04, 0x00}}, EFI_UNSUPPORTED},
      {"end node", EndOnly(), EFI_SUCCESS},
      {"_ADR node", NodeThenEnd(0x02, 0x03, Le32(0x80011400)), EFI_SUCCESS},
      {"_ADR node of a wrong length", NodeThenEnd(0x02, 0x03, {1, 2}), EFI_SUCCESS},
  };
  // Type and subtype alone decide: 7F/01 ends an instance and is refused although its type is that
  // of an end node, and an _ADR node passes even with a two-byte payload.
  for (RemainingCase& c : cases) {
    // The call counter runs on across the cases, so each one compares with its own starting value.
    uint64_t opens = fw.ServiceCalls("OpenProtocol");
    EXPECT_EQ(binding->Supported(binding, controller, c.Path.Path()), c.Status) << c.Name;
    if (c.Status == EFI_UNSUPPORTED) {
      EXPECT_EQ(fw.ServiceCalls("OpenProtocol"), opens) << c.Name;
    }
  }
  // A null remaining path puts no condition on the children, so the answer rests on the controller
  // alone.
  EXPECT_EQ(binding->Supported(binding, controller, nullptr), EFI_SUCCESS);
  // Supported may open protocols to look at the device but must close them again, or its own opens
  // would still stand when Start runs.
  EXPECT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 0u);
  EXPECT_EQ(OurOpens(EFI_DEVICE_PATH_PROTOCOL_GUID), 0u);
}

struct IdentityCase {
  const char* Name;
  uint16_t Vendor;
  uint16_t Device;
  uint8_t BaseClass, SubClass, Interface;
  EFI_STATUS Status;
};

TEST_F(Binding, SupportedAcceptsOnlyAListedVgaCompatibleDisplayController) {
  // The IDs come from the driver's own list, so the test follows when that list changes.
  const uint16_t vendor = kSupportedDevices.VendorId;
  const uint16_t listed = kSupportedDevices.GpuClass[2].Ids[4];
  // Expected values: vendor, class 03/00/00 and a device ID of the supported list must all match.
  IdentityCase cases[] = {
      {"listed device", vendor, listed, 0x03, 0x00, 0x00, EFI_SUCCESS},
      {"other display sub-class", vendor, listed, 0x03, 0x80, 0x00, EFI_UNSUPPORTED},
      {"programming interface 1", vendor, listed, 0x03, 0x00, 0x01, EFI_UNSUPPORTED},
      {"not a display controller", vendor, listed, 0x04, 0x00, 0x00, EFI_UNSUPPORTED},
      {"other vendor", static_cast<uint16_t>(vendor ^ 1), listed, 0x03, 0x00, 0x00,
       EFI_UNSUPPORTED},
      {"unlisted device", vendor, 0xFFFF, 0x03, 0x00, 0x00, EFI_UNSUPPORTED},
  };
  // Each refused row differs from the accepted one in a single property, which ties the refusal to
  // that property. Flipping the lowest bit of the vendor ID is enough to make it a different
  // vendor.
  for (const IdentityCase& c : cases) {
    hw.SetGraphicsIdentity(c.Vendor, c.Device, c.BaseClass, c.SubClass, c.Interface);
    EXPECT_EQ(binding->Supported(binding, controller, nullptr), c.Status) << c.Name;
    // Checked for refusals too, since an early return must not leave PCI I/O open.
    EXPECT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 0u) << c.Name;
  }
}

TEST_F(Binding, SupportedOnAManagedControllerAnswersWithoutLookingAtIt) {
  NodeBytes end = EndOnly();
  ASSERT_EQ(StartWith(end.Path()), EFI_SUCCESS);
  // This identity would be refused if it were read, so success below shows that the managed state
  // is checked first.
  hw.SetGraphicsIdentity(0, 0, 0, 0, 0);
  uint32_t reads = hw.configReads;
  NodeBytes noSuchChild = NodeThenEnd(0x02, 0x03, Le32(0x12345678));
  EXPECT_EQ(binding->Supported(binding, controller, noSuchChild.Path()), EFI_SUCCESS);
  EXPECT_EQ(hw.configReads, reads);
  // The one open belongs to Start; Supported has added none.
  EXPECT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 1u);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

// ---- Start --------------------------------------------------------------------------------

TEST_F(Binding, StartWithAnEndNodeTakesTheControllerOverButMakesNoChild) {
  // An end node asks for the controller to be started without any child, while a null path asks
  // for all children.
  NodeBytes end = EndOnly();
  // Line times and watermarks of an earlier start belong to the memory latency it read.
  gModeSet.PipeLineTime[1] = 7;
  gModeSet.PlaneWatermark[2] = {3, 4};
  ASSERT_EQ(StartWith(end.Path()), EFI_SUCCESS);
  // Start must clear both values seeded above, the 7 and the pair {3, 4}, before new ones are
  // worked out.
  EXPECT_EQ(gModeSet.PipeLineTime[1], 0u);
  EXPECT_EQ(gModeSet.PlaneWatermark[2].Lines, 0u);
  // Masked on both sides so that other bits of the command register do not affect the result.
  EXPECT_EQ(hw.Command() & kDecodeBits, kDecodeBits);
  // Unlike Supported, Start keeps both protocols open for as long as it manages the controller;
  // Stop closes them.
  EXPECT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 1u);
  EXPECT_EQ(OurOpens(EFI_DEVICE_PATH_PROTOCOL_GUID), 1u);
  EXPECT_EQ(gDisplay.ManagedController, controller);
  EXPECT_NE(gPlatformInfo.ApertureBase, 0u);
  EXPECT_TRUE(fw.TimerArmed(gDisplay.HotPlugTimerEvent));
  EXPECT_TRUE(fw.ChildrenOf(controller).empty());
  EXPECT_EQ(policy_.Calls().getVideoTable, 1u);
  EXPECT_EQ(policy_.Calls().getPanelState, 1u);
  EXPECT_TRUE(gDisplay.PanelStateAvailable);
  EXPECT_TRUE(gDisplay.DriveQueryAvailable);
  // Start must return at the task priority level it was called at, whatever it raised in between.
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);

  // A second Start finds the controller managed and touches nothing again.
  EXPECT_EQ(StartWith(end.Path()), EFI_SUCCESS);
  // Still 1: the second Start returned success before it reached the policy.
  EXPECT_EQ(policy_.Calls().getVideoTable, 1u);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

TEST_F(Binding, StartWithTheMinorSwitchNeverAsksForThePanelState) {
  // Must be set before Start, which reads it. With the switch off, the same path makes Start
  // return EFI_UNSUPPORTED, as the next test shows.
  gDriverImage.MinorVersionSwitch = TRUE;
  NodeBytes adr = NodeThenEnd(0x02, 0x03, Le32(0x80011400));
  // No display: the _ADR path is ignored and "all children" are none at all.
  EXPECT_EQ(StartWith(adr.Path()), EFI_SUCCESS);
  EXPECT_EQ(policy_.Calls().getPanelState, 0u);
  EXPECT_FALSE(gDisplay.PanelStateAvailable);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

TEST_F(Binding, StartWithAnAdrPathButNoSuchChildFailsYetKeepsTheController) {
  NodeBytes adr = NodeThenEnd(0x02, 0x03, Le32(0x80011400));
  // A failed child request does not take the release path: the error is returned, but the
  // controller stays managed and has to be stopped like any other.
  EXPECT_EQ(StartWith(adr.Path()), EFI_UNSUPPORTED);
  EXPECT_EQ(gDisplay.ManagedController, controller);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

struct PolicyCase {
  const char* Name;
  board::Policy Policy;
  EFI_STATUS Status;
  bool PanelStateAvailable;
  bool DriveQueryAvailable;
  // Expected number of calls, which tells a query that was made and failed (1) from one that was
  // never made (0).
  uint32_t DriveQueries;
};

// The policy has to be known when DriverWorld is constructed. GoogleTest sets the parameter before
// it builds the fixture, so GetParam works in the constructor.
class PolicyAnswers : public DriverWorld, public testing::WithParamInterface<PolicyCase> {
 public:
  PolicyAnswers() : DriverWorld(GetParam().Policy) {}
};

TEST_P(PolicyAnswers, StartRecordsWhatThePolicyCanAnswer) {
  const PolicyCase& c = GetParam();
  EXPECT_EQ(StartWith(nullptr), c.Status);
  // The flags are firmware BOOLEANs, so they are compared with zero to get a bool.
  EXPECT_EQ(gDisplay.PanelStateAvailable != 0, c.PanelStateAvailable);
  EXPECT_EQ(gDisplay.DriveQueryAvailable != 0, c.DriveQueryAvailable);
  // Revision 1 expects 0, as the function must not be called where the protocol does not have it.
  // Failing queries expect 1: asked once, and the failure only clears the flag.
  EXPECT_EQ(policy_.Calls().queryDriveSetting, c.DriveQueries);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

board::Policy PolicyWith(uint32_t revision, bool panelFails, bool driveFails,
                         board::TableHandout handout = board::TableHandout::Table) {
  board::Policy p;
  p.revision = revision;
  p.panelStateFails = panelFails;
  p.driveQueryFails = driveFails;
  p.tableHandout = handout;
  return p;
}

// Expected values: the panel flag follows GetPanelState's status, the drive flag that of the
// third function, which exists only from revision 2 on. A null table is an absent table.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyAnswers,
    testing::Values(
        PolicyCase{"revision 2", PolicyWith(2, false, false), EFI_SUCCESS, true, true, 1},
        PolicyCase{"revision 1", PolicyWith(1, false, false), EFI_SUCCESS, true, false, 0},
        PolicyCase{"failing queries", PolicyWith(3, true, true), EFI_SUCCESS, false, false, 1},
        PolicyCase{"null table", PolicyWith(2, false, false, board::TableHandout::Null),
                   EFI_SUCCESS, true, true, 1}),
    [](const testing::TestParamInfo<PolicyCase>& info) {
      // GoogleTest allows letters, digits and underscores in these names, so "revision 2" becomes
      // "revision_2". Names must still differ after the replacement.
      std::string name = info.param.Name;
      // The cast is needed because isalnum is undefined for negative char values.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// ---- The release path -----------------------------------------------------------------------

TEST_F(Binding, EachFailingStageOfStartTakesTheReleasePath) {
  // Nth counts the calls of that service, so the numbers depend on Start opening PCI I/O first and
  // the device path second. Another OpenProtocol call before these would shift them.
  struct Stage {
    const char* Name;
    const char* Service;
    uint64_t Nth;
  } stages[] = {
      {"PCI I/O cannot be opened", "OpenProtocol", 1},
      {"the device path cannot be opened", "OpenProtocol", 2},
      {"no policy protocol", "LocateProtocol", 1},
  };
  for (const Stage& s : stages) {
    fw.FailService(s.Service, EFI_NOT_FOUND, s.Nth);
    EXPECT_EQ(StartWith(nullptr), EFI_NOT_FOUND) << s.Name;
    // Cleared at once so that the fault cannot reach the checks below or the next stage.
    fw.ClearServiceFaults();
    // Also a condition for the next stage: if the controller stayed managed, the next Start would
    // return success at once and never meet its fault.
    ExpectReleased();
  }
}

TEST_F(Binding, StartFailsAfterTheReleasePathWhenTheEngineCannotBeIdentified) {
  // Supported turns this identity down with EFI_UNSUPPORTED. Start makes its own check and reports
  // EFI_DEVICE_ERROR.
  hw.SetGraphicsIdentity(kSupportedDevices.VendorId, 0xFFFF, 0x03, 0, 0);
  EXPECT_EQ(StartWith(nullptr), EFI_DEVICE_ERROR);
  ExpectReleased();
}

// Here the policy answers the table request with an error, which ends Start. A successful answer
// with a null table does not, as the "null table" case above shows.
class TableRefused : public DriverWorld {
 public:
  TableRefused() : DriverWorld(PolicyWith(2, false, false, board::TableHandout::Fails)) {}
};

TEST_F(TableRefused, StartFailsWithTheTablesStatusAfterTheReleasePath) {
  EXPECT_EQ(StartWith(nullptr), EFI_NOT_FOUND);
  ExpectReleased();
}

// ---- Stop and the timer -----------------------------------------------------------------------

TEST_F(Binding, StopWithoutChildrenReleasesEverythingStartBuilt) {
  ASSERT_EQ(fw.Connect(controller), EFI_SUCCESS);
  // Makes sure there is something to release, so that the check after Stop means something.
  ASSERT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 1u);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
  ExpectReleased();
  // The pointers are cleared as well as the resources released, so that a later Start cannot take
  // up an old table or mode.
  EXPECT_EQ(gDisplay.Blocks.TablePointer, nullptr);
  EXPECT_EQ(gDisplay.GopMode, nullptr);
  EXPECT_FALSE(gDisplay.HotPlugTimerActive);
}

TEST_F(Binding, AStartWhoseTimerCouldNotBeMadeStopsWithoutClosingAnEvent) {
  // The two faults hit different points: a failed CreateEvent leaves no event behind, while a
  // failed SetTimer comes when the event already exists and Start has to close it. Start succeeds
  // either way, without hot-plug polling.
  for (const char* service : {"CreateEvent", "SetTimer"}) {
    fw.FailService(service, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(StartWith(nullptr), EFI_SUCCESS) << service;
    fw.ClearServiceFaults();
    EXPECT_FALSE(gDisplay.HotPlugTimerActive) << service;
    EXPECT_EQ(fw.EventCount(), 0u) << service;
    // Counted after Start, so the close that Start itself makes when SetTimer fails is left out
    // and the comparison covers Stop alone.
    uint64_t closes = fw.ServiceCalls("CloseEvent");
    EXPECT_EQ(StopAll(), EFI_SUCCESS) << service;
    EXPECT_EQ(fw.ServiceCalls("CloseEvent"), closes) << service;
  }
}

TEST_F(Binding, WithoutAVideoTableTheTimerChangesNothing) {
  ASSERT_EQ(fw.Connect(controller), EFI_SUCCESS);
  std::vector<EFI_HANDLE> before = fw.Handles();
  // Three seconds of simulated time. Comparing the full handle list afterwards would show a child
  // that was added as well as one that was removed.
  fw.AdvanceTimeUs(3'000'000);
  EXPECT_EQ(fw.Handles(), before);
  EXPECT_TRUE(fw.TimerArmed(gDisplay.HotPlugTimerEvent));
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

TEST_F(Binding, ReleasingTheDetectedOutputsLeavesNoModeSetReferenceToThem) {
  ASSERT_EQ(StartWith(nullptr), EFI_SUCCESS);
  // Taken from the pool and not from the stack because FreeDetectedOutputs gives the record back
  // to the pool.
  auto* output = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
  output->Signature = kDisplayOutputSignature;
  InsertTailList(&gDisplay.DetectedList, &output->Link);
  // The two references sit in different slots of different arrays, so clearing just slot 0 or just
  // the active outputs would not be enough.
  gModeSet.ActiveOutput[1] = output;
  gModeSet.RequestedOutput[0] = output;
  // From here on output is dangling and must not be read; the checks look at the mode set's own
  // pointers.
  FreeDetectedOutputs();
  EXPECT_EQ(gModeSet.ActiveOutput[1], nullptr);
  EXPECT_EQ(gModeSet.RequestedOutput[0], nullptr);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

}  // namespace
}  // namespace coretest
