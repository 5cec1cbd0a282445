// Detection on whole boards: which outputs each kind of display leaves in the detected list,
// the groups made from them, and the hot-plug poll seeing displays come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/output_detection.h"
#include "discovery/outputs.h"
#include "driver_globals.h"
#include "tests/hw/engine_registers.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

// Describe adds the port number to 'A' to get the letter, so port 2 prints as "C" in the expected
// lists below.
constexpr uint32_t kPortA = 0, kPortB = 1, kPortC = 2, kPortD = 3;

// One detected output as a short text: connector, port letter, "edid" when it holds one.
std::string Describe(DisplayOutput* o) {
  // The connector value is used as an index only when it is below 5. Any larger value prints as
  // "none", so the table is not read past its end.
  static const char* kConnectors[] = {"none", "eDP", "HDMI", "DP", "DVI"};
  std::string text = std::string(kConnectors[o->ConnectorType < 5 ? o->ConnectorType : 0]) + " " +
                     char('A' + o->Port);
  // The suffix tests only the pointer. A panel whose EDID was made from the table prints "edid"
  // just like one that was read.
  if (o->Edid != nullptr) text += " edid";
  if (!o->SinkPresent) text += " no-sink";
  return text;
}

// Entries keep the order of the linked list, so a comparison with an expected list checks the
// order as well as the members, and also that there is nothing extra.
std::vector<std::string> Detected() {
  std::vector<std::string> list;
  LIST_ENTRY* head = &gDisplay.DetectedList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
    list.push_back(Describe(OutputFromLink(l)));
  }
  return list;
}

// The connector is part of the key because one port can have candidates of several connector
// kinds. The result is null when no entry matches both.
DisplayOutput* DetectedOn(uint32_t port, uint32_t connector) {
  LIST_ENTRY* head = &gDisplay.DetectedList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
    DisplayOutput* o = OutputFromLink(l);
    if (o->Port == port && o->ConnectorType == connector) return o;
  }
  return nullptr;
}

// The groups of the children, as "primary" or "primary + secondary".
std::vector<std::string> Groups() {
  // A group without a secondary is described by its primary alone, which is how a display that is
  // not cloned appears in the expected lists.
  std::vector<std::string> list;
  LIST_ENTRY* head = &gDisplay.ChildList;
  for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
    const OutputGroup* g = ChildFromLink(l)->OutputGroup;
    std::string text = Describe(g->Primary);
    if (g->Secondary != nullptr) text += " + " + Describe(g->Secondary);
    list.push_back(text);
  }
  return list;
}

using Strings = std::vector<std::string>;

// Each test describes a board, boots it, compares the lists and finishes with ExpectCleanEnd. The
// lists come from the driver's global gDisplay, so they must be read while the driver is still
// connected.
class Detection : public BoardTest {
 protected:
  // ASSERT_EQ can only be used in a function returning void, so Boot hands nothing back.
  void Boot(const board::Board& b) {
    Start(b);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
  }
  // Violations are read before the shutdown, so this check and its report cover what the test
  // itself caused; the shutdown is judged separately.
  void ExpectCleanEnd() {
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
  }
};

TEST_F(Detection, LaptopFindsPanelHdmiAndDisplayPortAndClonesAsTabled) {
  Boot(board::DefaultBoard());
  EXPECT_EQ(Detected(), (Strings{"eDP A edid", "HDMI B edid", "DP C edid"}));
  // Only the first group is compared here: the panel as primary with HDMI as its clone.
  EXPECT_EQ(Groups()[0], "eDP A edid + HDMI B edid");
  const PanelConfig* panel = PanelConfigOf(DetectedOn(kPortA, kConnectorEdp));
  EXPECT_EQ(panel->BitsPerPixel, 24u);
  EXPECT_NE(gModeSet.EdpLinkRateCode, 0);
  const PortConfig* dp = PortConfigOf(DetectedOn(kPortC, kConnectorDisplayPort));
  EXPECT_EQ(dp->SinkLinkRate, 0x14);
  // The mask keeps the low five bits, so flags in the upper three bits of the byte do not disturb
  // the comparison with 4 lanes.
  EXPECT_EQ(dp->SinkLaneCaps & 0x1F, 4);
  ExpectCleanEnd();
}

TEST_F(Detection, HdmiAndDviAreToldApartByTheAudioBlock) {
  Boot(BoardFile("hdmi-dvi.json"));
  // Both ports carry HDMI and DVI candidates; the audio block keeps HDMI on B and DVI on C.
  EXPECT_EQ(Detected(), (Strings{"HDMI B edid", "DVI C edid"}));
  EXPECT_EQ(Groups(), (Strings{"HDMI B edid", "DVI C edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, DualModeAdaptorIsReachedAsDisplayPortOnly) {
  Boot(BoardFile("dual-mode-adaptor.json"));
  // Comparing the whole list also shows that no HDMI or DVI entry for port B is left beside the
  // DisplayPort one.
  EXPECT_EQ(Detected(), (Strings{"DP B edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, UnrecognisedAdaptorIsTreatedAsAPlainHdmiConnector) {
  Boot(BoardFile("adaptor-unrecognised.json"));
  const Strings detected = Detected();
  // The count asks for exactly one HDMI entry on port B and leaves room for other outputs. A
  // failure prints the size of the whole list.
  EXPECT_EQ(std::count(detected.begin(), detected.end(), "HDMI B edid"), 1) << detected.size();
  ExpectCleanEnd();
}

TEST_F(Detection, AnalogBranchWithoutEdidIsKept) {
  Boot(BoardFile("dp-branch-analog.json"));
  // The bare "DP C" says two things: no EDID is held, and SinkPresent is set, as otherwise "
  // no-sink" would follow.
  EXPECT_EQ(Detected(), (Strings{"DP C"}));
  EXPECT_EQ(PortConfigOf(DetectedOn(kPortC, kConnectorDisplayPort))->BitsPerPixel, 24u);
  ExpectCleanEnd();
}

TEST_F(Detection, AnalogBranchWithoutASinkIsDropped) {
  board::Board noSink = BoardFile("dp-branch-analog.json");
  // The same board as in the test above, changed only in its sink count, so the count alone makes
  // the difference between kept and dropped.
  noSink.ports[kPortC].display->sinkCount = 0;
  Boot(noSink);
  EXPECT_EQ(Detected(), Strings{});
  EXPECT_EQ(Groups(), Strings{});
  ExpectCleanEnd();
}

TEST_F(Detection, TrainAtDetectRecordsTheLanesInUse) {
  Boot(BoardFile("dp-train-at-detect.json"));
  DisplayOutput* dp = DetectedOn(kPortC, kConnectorDisplayPort);
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(PortConfigOf(dp)->TrainedLanes & 0x1F, 4);
  ExpectCleanEnd();
}

TEST_F(Detection, ClassFourCannotReachPortD) {
  Boot(BoardFile("gpu-class4.json"));
  EXPECT_EQ(Detected(), (Strings{"eDP A edid", "HDMI B edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, PanelStateOtherThanUsableDropsThePanel) {
  board::Board b = board::DefaultBoard();
  // State 2 removes the panel but leaves the HDMI and DisplayPort outputs in place.
  b.policy.panelState = 2;
  Boot(b);
  EXPECT_EQ(Detected(), (Strings{"HDMI B edid", "DP C edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, FailingPanelStateQueryCountsAsUsable) {
  board::Board b = board::DefaultBoard();
  b.policy.panelState = 2;
  // The state is still 2, the value that drops the panel in the test above. With the query
  // failing, that value must not be used, so the panel stays.
  b.policy.panelStateFails = true;
  Boot(b);
  EXPECT_EQ(Detected(), (Strings{"eDP A edid", "HDMI B edid", "DP C edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, PanelWithoutReadableEdidGetsOneMadeFromTheTable) {
  board::Board b = board::DefaultBoard();
  b.table.panel.edidOverAux = false;
  Boot(b);
  DisplayOutput* panel = DetectedOn(kPortA, kConnectorEdp);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->Edid, nullptr);
  // The descriptors of an EDID base block start at byte 54 and take 18 bytes each. The second
  // starts at 72 and its text 5 bytes later, at 77, with room for 13 characters.
  EXPECT_EQ(0, std::memcmp(panel->Edid + 77, "NotebookPanel", 13));
  EXPECT_EQ(0, std::memcmp(panel->Edid + 54, PanelConfigOf(panel)->PanelDtd, 18));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

TEST_F(Detection, TableWithAWrongSignatureGivesNoOutputs) {
  board::Board bad = board::DefaultBoard();
  bad.table.damage.badSignature = true;
  // Start and Connect are called directly because Boot would demand a successful Connect, whose
  // status is left open here.
  Start(bad);
  Connect();
  EXPECT_EQ(Detected(), Strings{});
  EXPECT_TRUE(Harness().ShutDownCleanly());
}

TEST_F(Detection, TableCutInItsLastBlockKeepsTheBlocksBefore) {
  board::Board cut = board::DefaultBoard();
  cut.table.damage.truncateLastBlock = 40;  // the combination block, last in the table
  Boot(cut);
  EXPECT_EQ(Detected(), (Strings{"eDP A edid", "HDMI B edid", "DP C edid"}));
  // Without the combination block every output gets a group of its own.
  EXPECT_EQ(Groups(), (Strings{"eDP A edid", "HDMI B edid", "DP C edid"}));
  ExpectCleanEnd();
}

TEST_F(Detection, HotPlugPollSeesADisplayGoAndComeBack) {
  Boot(board::DefaultBoard());
  EXPECT_EQ(PollHotPlug(&gDisplay.Blocks), EFI_NOT_FOUND);
  // The description is copied by value: the board it comes from is a temporary that is gone at the
  // end of this statement, and the copy is needed again for Plug.
  const board::DisplayDesc dp = *board::DefaultBoard().ports[kPortC].display;
  Harness().World().Unplug(kPortC);
  EXPECT_EQ(PollHotPlug(&gDisplay.Blocks), EFI_SUCCESS);
  // One unplug must be reported once. The second poll finds nothing, so the success after Plug can
  // only come from the new event.
  EXPECT_EQ(PollHotPlug(&gDisplay.Blocks), EFI_NOT_FOUND) << "the status was cleared";
  Harness().World().Plug(kPortC, dp);
  EXPECT_EQ(PollHotPlug(&gDisplay.Blocks), EFI_SUCCESS);
  ExpectCleanEnd();
}

}  // namespace
}  // namespace gop_test

namespace gop_test {
namespace {

// The registers written while the driver starts, with the engine's own trace.
struct WriteLog : vhw::TraceSink {
  std::vector<uint32_t> written;
  void Record(const vhw::TraceRecord& r) override {
    if (r.kind == vhw::TraceKind::MmioWrite) written.push_back(uint32_t(r.address));
  }
  // Both ends of the range are inclusive, so passing the same address twice asks about a single
  // register.
  bool Touched(uint32_t first, uint32_t last) const {
    return std::any_of(written.begin(), written.end(),
                       [&](uint32_t a) { return a >= first && a <= last; });
  }
};

TEST(DetectionOfALitPanel, PanelLitByAnEarlierStageIsNotPoweredUpAgain) {
  // The log is declared before the world that holds a pointer to it, so it is destroyed after it.
  WriteLog log;
  board::BoardWorld world(BoardFile("lit-by-firmware.json"), &log);
  ASSERT_EQ(world.LoadDriver(), EFI_SUCCESS);
  // Writes made while loading are discarded; the checks below judge only what connecting the
  // controller writes.
  log.written.clear();
  ASSERT_EQ(world.ConnectController(), EFI_SUCCESS);
  DisplayOutput* panel = DetectedOn(kPortA, kConnectorEdp);
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->Edid, nullptr);
  EXPECT_NE(gModeSet.EdpLaneCaps, 0) << "the sink was still asked";
  // Sequencer, panel control, backlight PWM, port A's translation entries, the ready marker.
  EXPECT_FALSE(log.Touched(regs::kPanelStatus, regs::kPanelDivisor));
  EXPECT_FALSE(log.Touched(regs::kBacklightNorthPwm, regs::kBacklightNorthPwm));
  EXPECT_FALSE(
      log.Touched(regs::TranslationEntry(kPortA, 0), regs::TranslationEntry(kPortA, 9) + 4));
  EXPECT_FALSE(log.Touched(regs::kSouthControl0, regs::kSouthControl0));
  EXPECT_EQ(world.Engine().ViolationCount(), 0u);
  // This test does not use the Detection fixture, so it disconnects and unloads the driver itself,
  // in the reverse order of the start.
  EXPECT_EQ(world.DisconnectController(), EFI_SUCCESS);
  EXPECT_EQ(world.UnloadDriver(), EFI_SUCCESS);
}

}  // namespace
}  // namespace gop_test
