// Candidates made from the video table's child entries and panel blocks, and the output groups
// made from the combination block.
#include "discovery/outputs.h"

#include <gtest/gtest.h>

#include <vector>

#include "discovery/candidates.h"
#include "discovery/video_table.h"
#include "driver_globals.h"
#include "table_builder.h"
#include "tests/hw/register_test.h"

namespace discovery_test {
namespace {

// The panel blocks for one panel index, with a distinct value in every field the driver reads.
struct PanelFields {
  uint32_t index = 5;
  uint16_t delays[5] = {2100, 50, 2000, 5000, 5000};
  uint16_t delay5 = 20;
  uint16_t delay6 = 30;
  uint8_t depthCode = 2;       // 30 bits per pixel
  uint8_t presetLink = 0x21;   // lanes code 2 (4 lanes), rate code 1 (10)
  uint8_t presetDrive = 0x12;  // swing 1, pre-emphasis 2
  bool hpdPoll = true;
  uint8_t bufferRow = 1;
  bool presetValid = true;
  bool edidOverAux = true;
  bool ssc = true;
  uint8_t backlightFlags = 0x06;  // control 2, polarity bit 2
  uint16_t pwmHz = 200;
  uint8_t level = 128;
  uint8_t dtd[18] = {0x3A, 0x39, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                     0x2C, 0x45, 0x00, 0,    0,    0,    0,    0,    0x1E};
  uint8_t pnp[10] = {0x10, 0xAC, 1, 2, 3, 4, 5, 6, 7, 8};
};

// Values are grouped by kind, not by panel: 10 bytes of delays each up to offset 160, a u32 with 2
// depth bits per panel, byte pairs for the preset, masks with one bit per panel, and delay pairs
// from 216. For panel 5 the delays start at 50 and depth code 2 becomes 0x800. The other panels
// stay zero, so a read at a wrong index shows up as zero.
Bytes EdpPanel(const PanelFields& f) {
  Bytes b(300, 0);
  const uint32_t p = f.index & 15;  // the layout has room for panels 0 to 15 only
  for (int d = 0; d < 5; d++) PutU16(b, 10 * p + 2 * d, f.delays[d]);
  PutU32(b, 160, uint32_t(f.depthCode) << (2 * p));
  PutU8(b, 164 + 2 * p, f.presetLink);
  PutU8(b, 165 + 2 * p, f.presetDrive);
  PutU16(b, 202, f.hpdPoll ? 1u << p : 0);
  PutU64(b, 204, uint64_t(f.bufferRow) << (4 * p));
  PutU16(b, 212, f.presetValid ? 1u << p : 0);
  PutU16(b, 216 + 4 * p, f.delay5);
  PutU16(b, 218 + 4 * p, f.delay6);
  return b;
}

Bytes PanelSelection(const PanelFields& f) {
  Bytes b(10, 0);
  // The index goes in unmasked, while the per-panel values are placed by the masked one: index 16
  // is written here as 16, but its values land in panel 0's fields.
  b[0] = f.index;
  b[2] = f.edidOverAux ? 0x40 : 0;
  PutU16(b, 8, f.ssc ? 1u << (f.index & 15) : 0);
  return b;
}

// Each panel has 66 bytes, with the 18 DTD bytes at 38 and the 10 PnP bytes right behind them at
// 56. For panel 15 the PnP bytes end at 1056, exactly the block's size.
Bytes PanelTimings(const PanelFields& f) {
  Bytes b(66 * 16, 0);
  const uint32_t p = f.index & 15;
  std::memcpy(b.data() + 38 + 66 * p, f.dtd, 18);
  std::memcpy(b.data() + 56 + 66 * p, f.pnp, 10);
  return b;
}

// Sixteen records of 6 bytes start at offset 1, and the levels follow at 1 + 6 * 16 = 97, one byte
// per panel. Panel 5 has its flags at 31, its frequency at 32 and its level at 102.
Bytes Backlight(const PanelFields& f) {
  Bytes b(113, 0);
  const uint32_t p = f.index & 15;
  b[1 + 6 * p] = f.backlightFlags;
  PutU16(b, 2 + 6 * p, f.pwmHz);
  b[97 + p] = f.level;
  return b;
}

const Bytes kPanelPresent = {0, 0, 0, 0, 0, 0, 0, 0x00, 0x08};  // u16 at 7: bit 11

// Fills the blocks a panel candidate draws on from the same f, so a test can change one field and
// see its effect alone. Block 12 is what lets entry 0 become the panel candidate.
TableBuilder PanelTable(const std::vector<ChildEntry>& entries, const PanelFields& f) {
  TableBuilder builder;
  builder
      .Block(1, {0, 0xC0, 0, 0, 0x28})  // core clock raise, hot-plug; SSC direct, downstream
      .Block(2, ChildDeviceData(entries))
      .Block(12, kPanelPresent)
      .Block(27, EdpPanel(f))
      .Block(40, PanelSelection(f))
      .Block(42, PanelTimings(f))
      .Block(43, Backlight(f));
  return builder;
}

// A test loads a table, calls MakeCandidates and looks at the list in gDisplay. The driver reaches
// the bytes through a raw pointer, so the fixture owns them in table_ until the next load or the
// end of the test.
class OutputsTest : public fakehw::RegisterTest {
 protected:
  void Load(const Bytes& bytes) { LoadPlaced(TableBuilder::Place(bytes)); }
  // The move frees the table loaded before, so TablePointer is stale until the next line sets it;
  // the parser may run only after that.
  void LoadPlaced(PlacedTable table) {
    table_ = std::move(table);
    gDisplay.Blocks.TablePointer = table_.data();
    ParseVideoTable();
  }
  std::vector<DisplayOutput*> Candidates() { return ListOf(&gDisplay.CandidateList); }
  static std::vector<DisplayOutput*> ListOf(LIST_ENTRY* head) {
    std::vector<DisplayOutput*> list;
    for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
      list.push_back(OutputFromLink(l));
    }
    return list;
  }
  void TearDown() override {
    FreeCandidateOutputs();
    EXPECT_EQ(LiveAllocations(), 0u);
    RegisterTest::TearDown();
  }

  PlacedTable table_;
};

ChildEntry Port(uint16_t type, uint8_t portCode, uint16_t handle = 0x40) {
  ChildEntry e;
  e.deviceType = type;
  e.portCode = portCode;
  e.handle = handle;
  return e;
}

TEST_F(OutputsTest, EachDeviceTypeMakesItsCandidatesInOrder) {
  // From the device type table: the connector types one child entry allows, in this order.
  struct Case {
    uint16_t type;
    std::vector<uint32_t> connectors;
  } cases[] = {
      {0x60D2, {kConnectorHdmi, kConnectorDvi}},
      {0x60D6, {kConnectorDisplayPort, kConnectorHdmi, kConnectorDvi}},
      {0x68C6, {kConnectorDisplayPort}},
      {0x68D2, {kConnectorDvi}},
      {0x68D6, {kConnectorDisplayPort, kConnectorDvi}},
      {0x0000, {}},
      {0x60D3, {}},
  };
  // The loop frees nothing between passes, so the comparison also requires that no candidate of
  // the previous table is left in the list.
  for (const Case& c : cases) {
    // Entry 0 belongs to the panel, so the port under test sits in entry 1. Without block 12 the
    // panel entry adds no candidate to the list.
    Load(TableBuilder().Block(2, ChildDeviceData({{}, Port(c.type, 7)})).Build());
    MakeCandidates();
    std::vector<uint32_t> made;
    for (DisplayOutput* o : Candidates()) {
      EXPECT_EQ(o->Kind, OutputKindPort);
      EXPECT_EQ(o->Signature, kDisplayOutputSignature);
      EXPECT_EQ(o->ConfigSize, sizeof(PortConfig));
      EXPECT_EQ(PortConfigOf(o)->DualModeHdmi,
                (c.type == 0x60D6 && o->ConnectorType == kConnectorHdmi) ? 1 : 0);
      made.push_back(o->ConnectorType);
    }
    EXPECT_EQ(made, c.connectors) << std::hex << c.type;
  }
}

TEST_F(OutputsTest, PortCodesAndHandlesMapToPortsAndSlots) {
  // Port code map: 1/7 -> 1, 2/8 -> 2, 3/9 -> 3, 11/12 -> 4, all others -> 0.
  const uint32_t portByCode[16] = {0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 4, 4, 0, 0, 0};
  for (uint8_t code = 0; code < 16; code++) {
    Load(TableBuilder().Block(2, ChildDeviceData({{}, Port(0x68C6, code)})).Build());
    MakeCandidates();
    ASSERT_EQ(Candidates().size(), 1u);
    EXPECT_EQ(Candidates()[0]->Port, portByCode[code]) << int(code);
  }
  // A handle gives a slot only when it equals that slot's code. 0x08, the panel's code, and 0x44,
  // two codes at once, give 0, which is also the slot of 0x04.
  const struct {
    uint16_t handle;
    uint64_t slot;
  } slots[] = {{0x04, 0}, {0x40, 1}, {0x20, 2}, {0x10, 3}, {0x08, 0}, {0x44, 0}};
  for (auto s : slots) {
    Load(TableBuilder().Block(2, ChildDeviceData({{}, Port(0x68C6, 1, s.handle)})).Build());
    MakeCandidates();
    ASSERT_EQ(Candidates().size(), 1u);
    EXPECT_EQ(Candidates()[0]->HandleSlot, s.slot) << std::hex << s.handle;
  }
}

TEST_F(OutputsTest, DualModeEntryGivesThreeCandidatesWithTheEntrysPortFields) {
  ChildEntry e = Port(0x60D6, 7, 0x20);
  // Bit 0x40 is the override flag and the bits below it are the setting, so 0x55 gives 1 and 0x15.
  // The setting is taken over even with the flag clear, as 0x2A on the next line shows.
  e.driveOverride = 0x40 | 0x15;
  e.altDriveOverride = 0x2A;  // no override bit
  e.hdmiLevelShift = 9;
  e.ddcPin = 5;
  e.flags = 0x0B;  // alternate route, lane reversal, buffer boost
  e.auxChannel = 0x10;
  e.trainAtDetect = 1;
  e.boostLevels = 0x21;  // HDMI/DVI code 2 (7), DisplayPort code 1 (3)
  // Byte 1 has just the hot-plug bit 0x80, and byte 4 just the direct SSC bit 0x08 without the
  // downstream bit 0x20, so SscDownstream must come out as 0.
  Load(TableBuilder().Block(1, {0, 0x80, 0, 0, 0x08}).Block(2, ChildDeviceData({{}, e})).Build());
  MakeCandidates();
  const std::vector<DisplayOutput*> c = Candidates();
  ASSERT_EQ(c.size(), 3u);
  const uint32_t expectedConnector[3] = {kConnectorDisplayPort, kConnectorHdmi, kConnectorDvi};
  for (int i = 0; i < 3; i++) {
    const PortConfig* p = PortConfigOf(c[i]);
    EXPECT_EQ(c[i]->ConnectorType, expectedConnector[i]);
    EXPECT_EQ(c[i]->Port, 1u);
    EXPECT_EQ(c[i]->HandleSlot, 2u);
    EXPECT_EQ(p->AuxChannel, 0x10);
    EXPECT_EQ(p->DdcPin, 5);
    EXPECT_EQ(p->HdmiLevelShift, 9);
    EXPECT_EQ(p->DriveOverride, 1);
    EXPECT_EQ(p->DriveSetting, 0x15);
    EXPECT_EQ(p->AltDriveOverride, 0);
    EXPECT_EQ(p->AltDriveSetting, 0x2A);
    EXPECT_EQ(p->AltRouteCapable, 1);
    EXPECT_EQ(p->LaneReversal, 1);
    EXPECT_EQ(p->BufferBoost, 1);
    EXPECT_EQ(p->TrainAtDetect, 1);
    EXPECT_EQ(p->HotPlugInterrupt, 1);
    EXPECT_EQ(p->SscDirect, 1);
    EXPECT_EQ(p->SscDownstream, 0);
    EXPECT_EQ(p->BufferBoostLevel, i == 0 ? 3 : 7);
    EXPECT_EQ(p->Resources.PipeIndex, 0u);
  }
}

// The panel is eDP on ports 0 and 3 and has no connector type on port 1. On port 0 it drops from
// four lanes to two when another entry of nonzero type sits on port 4 (codes 11 and 12); on port 3
// it keeps all four.
TEST_F(OutputsTest, PanelPortDecidesItsConnectorAndLanes) {
  struct Case {
    uint8_t panelPortCode;
    ChildEntry other;
    uint32_t port;
    uint32_t connector;
    uint32_t maxLanes;
  } cases[] = {
      {10, {}, 0, kConnectorEdp, 4},  // unmapped code: port 0
      {1, {}, 1, kConnectorNone, 0},  // a panel on port 1 is no eDP
      {3, {}, 3, kConnectorEdp, 4},
      {0, Port(0x68C6, 12), 0, kConnectorEdp, 2},  // port E in use: two lanes
      {0, Port(0x68C6, 11), 0, kConnectorEdp, 2},
      {0, Port(0x1234, 11), 0, kConnectorEdp, 2},  // any nonzero device type counts
      {0, Port(0x0000, 12), 0, kConnectorEdp, 4},  // an empty entry does not
      {3, Port(0x68C6, 12), 3, kConnectorEdp, 4},
  };
  for (const Case& c : cases) {
    ChildEntry panel;
    panel.portCode = c.panelPortCode;
    // The other entry goes to index 3 behind two empty ones, so the search for port 4 must not
    // stop at the first empty entry.
    Load(PanelTable({panel, {}, {}, c.other}, PanelFields()).Build());
    MakeCandidates();
    ASSERT_GE(Candidates().size(), 1u);
    DisplayOutput* o = Candidates()[0];
    EXPECT_EQ(o->Kind, OutputKindPanel);
    EXPECT_EQ(o->HandleSlot, 0u);
    EXPECT_EQ(o->Port, c.port) << int(c.panelPortCode);
    EXPECT_EQ(o->ConnectorType, c.connector) << int(c.panelPortCode);
    EXPECT_EQ(PanelConfigOf(o)->MaxLanes, c.maxLanes) << int(c.panelPortCode);
  }
}

TEST_F(OutputsTest, PanelConfigTakesEveryFieldOfItsPanelIndex) {
  ChildEntry panel;
  panel.auxChannel = 0x40;
  panel.flags = 0x0A;        // lane reversal, buffer boost
  panel.boostLevels = 0x12;  // DisplayPort/eDP code 2: level 7
  Load(PanelTable({panel}, PanelFields()).Build());
  MakeCandidates();
  ASSERT_EQ(Candidates().size(), 1u);
  const PanelConfig* g = PanelConfigOf(Candidates()[0]);
  const PanelFields f;
  EXPECT_EQ(Candidates()[0]->ConfigSize, sizeof(PanelConfig));
  EXPECT_EQ(g->BacklightControl, 2);
  // 0x06 splits into control 2 and polarity bit 0x04, which is kept in its place and not reduced
  // to 1.
  EXPECT_EQ(g->BacklightPolarity, 4);
  EXPECT_EQ(g->BacklightPwmHz, 200u);
  EXPECT_EQ(g->BacklightLevel, 128u);
  EXPECT_EQ(g->AuxChannel, 0x40);
  EXPECT_EQ(g->SscAllowed, 1);
  EXPECT_EQ(g->SscInUse, 0);
  EXPECT_EQ(g->BitsPerPixel, 30u);
  EXPECT_EQ(g->PanelEdidSupported, 1);
  EXPECT_EQ(g->PanelHpdPoll, 1);
  EXPECT_EQ(0, std::memcmp(g->PanelDtd, f.dtd, 18));
  EXPECT_EQ(0, std::memcmp(g->PanelPnpId, f.pnp, 10));
  EXPECT_EQ(g->PowerDelay[0], 2100u);
  EXPECT_EQ(g->PowerDelay[1], 50u);
  EXPECT_EQ(g->PowerDelay[2], 2000u);
  EXPECT_EQ(g->PowerDelay[3], 5000u);
  EXPECT_EQ(g->PowerDelay[4], 6u);  // 5000 / 1000 + 1
  EXPECT_EQ(g->PowerDelay[5], 20u);
  EXPECT_EQ(g->PowerDelay[6], 30u);
  EXPECT_EQ(g->CoreClockRaiseAllowed, 1);
  EXPECT_EQ(g->BufferTableRow, 1);
  EXPECT_EQ(g->PresetLinkValid, 1);
  // 0x21 splits into rate code 1 and lane code 2, and 0x12 into swing 1 and pre-emphasis 2. The
  // digits differ within each byte, so swapped halves would fail here.
  EXPECT_EQ(g->PresetLinkRate, 10);
  EXPECT_EQ(g->PresetLaneCount, 4);
  EXPECT_EQ(g->PresetPreEmphasis, 2);
  EXPECT_EQ(g->PresetVoltageSwing, 1);
  EXPECT_EQ(g->LaneReversal, 1);
  EXPECT_EQ(g->BufferBoost, 1);
  EXPECT_EQ(g->BufferBoostLevel, 7);
}

TEST_F(OutputsTest, PresetCodesAndDepthCodesMapAsTabled) {
  // Rate codes 0/1/2 give 6/10/20, lane codes 0/1/2 give 1/2/4, other codes stay as they are.
  const struct {
    uint8_t link;
    uint8_t rate;
    uint8_t lanes;
  } links[] = {{0x00, 6, 1}, {0x11, 10, 2}, {0x22, 20, 4}, {0x37, 7, 3}};
  for (auto l : links) {
    PanelFields f;
    f.presetLink = l.link;
    Load(PanelTable({{}}, f).Build());
    MakeCandidates();
    EXPECT_EQ(PanelConfigOf(Candidates()[0])->PresetLinkRate, l.rate);
    EXPECT_EQ(PanelConfigOf(Candidates()[0])->PresetLaneCount, l.lanes);
  }
  const uint32_t depths[4] = {18, 24, 30, 36};
  for (uint8_t code = 0; code < 4; code++) {
    PanelFields f;
    f.depthCode = code;
    Load(PanelTable({{}}, f).Build());
    MakeCandidates();
    EXPECT_EQ(PanelConfigOf(Candidates()[0])->BitsPerPixel, depths[code]);
  }
  // Without the valid bit the preset fields stay zero.
  PanelFields invalid;
  // The link and drive bytes stay in the block as 0x21 and 0x12; just the panel's bit in the mask
  // at 212 goes. Zeros therefore prove that the bit is checked.
  invalid.presetValid = false;
  Load(PanelTable({{}}, invalid).Build());
  MakeCandidates();
  const PanelConfig* g = PanelConfigOf(Candidates()[0]);
  EXPECT_EQ(g->PresetLinkRate | g->PresetLaneCount | g->PresetVoltageSwing | g->PresetPreEmphasis,
            0);
}

TEST_F(OutputsTest, PanelIndexBeyondTheSixteenPanelsLeavesItsFieldsAbsent) {
  PanelFields f;
  // The builders mask 16 to 0, so panel 0's fields hold real values. A driver that wrapped the
  // index the same way would pick them up and fail the zero checks below.
  f.index = 16;
  ChildEntry panel;
  panel.auxChannel = 0x40;
  Load(PanelTable({panel}, f).Build());
  MakeCandidates();
  ASSERT_EQ(Candidates().size(), 1u);
  const PanelConfig* g = PanelConfigOf(Candidates()[0]);
  EXPECT_EQ(g->BacklightPwmHz, 0u);
  EXPECT_EQ(g->BacklightLevel, 0u);
  EXPECT_EQ(g->SscAllowed, 0);
  EXPECT_EQ(g->BitsPerPixel, 0u);
  EXPECT_EQ(g->PowerDelay[0] | g->PowerDelay[4] | g->PowerDelay[6], 0u);
  EXPECT_EQ(g->PresetLinkValid, 0);
  EXPECT_EQ(g->PanelDtd[0] | g->PanelPnpId[0], 0);
  // What does not depend on the index is still there.
  EXPECT_EQ(g->AuxChannel, 0x40);
  EXPECT_EQ(g->PanelEdidSupported, 1);
  EXPECT_EQ(g->MaxLanes, 4u);
}

TEST_F(OutputsTest, PanelOffTheEdpPortsKeepsOnlyItsCommonFields) {
  ChildEntry panel;
  // Code 1 maps to port 1, where the panel gets no connector type. The eDP fields checked below
  // stay zero although the table holds nonzero values for them.
  panel.portCode = 1;
  panel.auxChannel = 0x40;
  Load(PanelTable({panel}, PanelFields()).Build());
  MakeCandidates();
  const PanelConfig* g = PanelConfigOf(Candidates()[0]);
  EXPECT_EQ(g->BacklightPwmHz, 200u);  // not an eDP field
  EXPECT_EQ(g->AuxChannel, 0);
  EXPECT_EQ(g->BitsPerPixel, 0u);
  EXPECT_EQ(g->PowerDelay[0], 0u);
  EXPECT_EQ(g->CoreClockRaiseAllowed, 0);
}

TEST_F(OutputsTest, ShortBlocksGiveAbsentFieldsWithoutReadingPastThem) {
  // Child block with 100 data bytes: entries 0 and 1 whole, entry 2 cut after its byte 18.
  ChildEntry e2 = Port(0x68C6, 2, 0x20);
  e2.ddcPin = 3;  // byte 19 of the entry: data offset 100, just outside
  e2.auxChannel = 0x30;
  // Entry 2 starts at 5 + 2 * 38 = 81, so its type at 83 and port code at 97 survive the cut at
  // 100 and it still makes a candidate. Entry 3 would start at 119 and makes none.
  Bytes children = ChildDeviceData({{}, Port(0x60D2, 1), e2, Port(0x68C6, 3)});
  children.resize(100);
  // Block 27 cut inside panel 5's delays: delays 0 to 2 there, the rest absent.
  Bytes edp = EdpPanel(PanelFields());
  edp.resize(56);
  // The cut block 27 goes last, so a read past it leaves the allocation. Behind block 2 comes
  // block 12, whose id would turn up as DdcPin 12 if the size of block 2 were ignored.
  Bytes table = TableBuilder()
                    .Block(2, children)
                    .Block(12, kPanelPresent)
                    .Block(40, PanelSelection(PanelFields()))
                    .Block(27, edp)
                    .Build();
  Load(table);
  MakeCandidates();
  const std::vector<DisplayOutput*> c = Candidates();
  ASSERT_EQ(c.size(), 4u);  // panel, HDMI, DVI, DisplayPort of entry 2
  const PanelConfig* g = PanelConfigOf(c[0]);
  EXPECT_EQ(g->PowerDelay[0], 2100u);
  EXPECT_EQ(g->PowerDelay[2], 2000u);
  EXPECT_EQ(g->PowerDelay[3], 0u);
  EXPECT_EQ(g->PowerDelay[4], 0u);  // absent, not 0 / 1000 + 1
  EXPECT_EQ(g->BitsPerPixel, 0u);
  EXPECT_EQ(c[3]->ConnectorType, kConnectorDisplayPort);
  EXPECT_EQ(c[3]->Port, 2u);
  EXPECT_EQ(PortConfigOf(c[3])->DdcPin, 0);
  EXPECT_EQ(PortConfigOf(c[3])->AuxChannel, 0);
}

TEST_F(OutputsTest, NoAcceptedTableOrNoPresenceBlockMeansNoCandidate) {
  MakeCandidates();
  EXPECT_TRUE(Candidates().empty());
  // These letters sum to 271 where the builder's default sums to 272. The blocks are complete, so
  // it is the signature alone that keeps the candidates out.
  Load(TableBuilder()
           .Signature('D', 'D', 'D', 'C')
           .Block(2, ChildDeviceData({{}, Port(0x68C6, 1)}))
           .Block(12, kPanelPresent)
           .Build());
  MakeCandidates();
  EXPECT_TRUE(Candidates().empty());
  Load(TableBuilder().Block(2, ChildDeviceData({{}, Port(0x68C6, 1)})).Build());
  MakeCandidates();
  ASSERT_EQ(Candidates().size(), 1u);
  EXPECT_EQ(Candidates()[0]->Kind, OutputKindPort);
}

TEST_F(OutputsTest, AllocationFailureStopsMakingAndKeepsWhatWasMade) {
  Load(PanelTable({{}, Port(0x60D6, 1), Port(0x68C6, 2, 0x20)}, PanelFields()).Build());
  // Each candidate takes two allocations (record and configuration); six succeed: the panel
  // and the first two candidates of entry 1. The seventh fails, and with it the rest.
  for (int allowed : {0, 1, 6, 7}) {
    FailAllocationsAfter(allowed);
    MakeCandidates();
    // Limits 1 and 7 stop between a record and its configuration. The division rounds that
    // half-made candidate away, and the zero count after freeing shows that its record was given
    // back though it never reached the list.
    EXPECT_EQ(Candidates().size(), size_t(allowed / 2)) << allowed;
    FailAllocationsAfter(-1);
    FreeCandidateOutputs();
    EXPECT_EQ(LiveAllocations(), 0u) << allowed;
  }
}

// ---- Groups ------------------------------------------------------------------------------------

class GroupsTest : public OutputsTest {
 protected:
  // A detected output as detection leaves it; code 0x08 makes the panel, others a port output.
  DisplayOutput* Detected(OutputCode code) {
    // Comes from calloc and not from the pool, so it counts neither as a live allocation nor
    // towards the failure limit; TearDown frees it through owned_.
    auto* o = static_cast<DisplayOutput*>(std::calloc(1, sizeof(DisplayOutput)));
    o->Signature = kDisplayOutputSignature;
    o->Kind = code == kOutputCodePanel ? OutputKindPanel : OutputKindPort;
    // A code found in no slot leaves HandleSlot at the zero from calloc, the same value as a match
    // at slot 0. Kind is what tells the panel from the port output in slot 0.
    for (uint64_t slot = 0; slot < 4; slot++) {
      if (kOutputCodeBySlot[slot] == code) o->HandleSlot = slot;
    }
    InsertTailList(&gDisplay.DetectedList, &o->Link);
    owned_.push_back(o);
    return o;
  }
  struct Group {
    UINT32 cloned;
    DisplayOutput* primary;
    DisplayOutput* secondary;
    bool operator==(const Group&) const = default;
  };
  std::vector<Group> Groups() {
    std::vector<Group> groups;
    LIST_ENTRY* head = &gDisplay.ChildList;
    for (LIST_ENTRY* l = FirstListEntry(head); l != nullptr; l = NextListEntry(head, l)) {
      GraphicsChild* child = ChildFromLink(l);
      EXPECT_EQ(child->Signature, kGraphicsChildSignature);
      EXPECT_EQ(child->Handle, nullptr);
      EXPECT_EQ(child->OutputGroup->Modes, nullptr);
      groups.push_back(
          {child->OutputGroup->Cloned, child->OutputGroup->Primary, child->OutputGroup->Secondary});
    }
    return groups;
  }
  // Takes the head anew in each round because the child that holds the link is freed. The group
  // goes before its child, since the pointer to it is read from the child.
  void FreeGroups() {
    LIST_ENTRY* head = &gDisplay.ChildList;
    while (!IsListEmpty(head)) {
      GraphicsChild* child = ChildFromLink(head->ForwardLink);
      RemoveEntryList(&child->Link);
      FreePool(child->OutputGroup);
      FreePool(child);
    }
  }
  void TearDown() override {
    FreeGroups();
    for (DisplayOutput* o : owned_) std::free(o);
    OutputsTest::TearDown();
  }
  // Sixteen entries of 3 bytes fill offsets 0 to 47 and the count stands at 48, so at most 16
  // entries may be passed. The count is a separate argument so that it can disagree with them.
  static Bytes Combinations(const std::vector<std::pair<uint8_t, uint8_t>>& entries,
                            uint16_t count) {
    Bytes b(50, 0);
    for (size_t i = 0; i < entries.size(); i++) {
      PutU8(b, 3 * i, 0xEE);  // byte 0 is not read
      PutU8(b, 3 * i + 1, entries[i].first);
      PutU8(b, 3 * i + 2, entries[i].second);
    }
    PutU16(b, 48, count);
    return b;
  }

  std::vector<DisplayOutput*> owned_;
};

TEST_F(GroupsTest, CombinationEntriesMakeGroupsOfDetectedOutputs) {
  Load(TableBuilder()
           .Block(253, Combinations({{0x08, 0x04},
                                     {0x00, 0x00},
                                     {0x40, 0x00},
                                     {0x08, 0x20},
                                     {0x0C, 0x00},
                                     {0x00, 0x40}},
                                    6))
           .Build());
  // hdmi appears just as the second half of the clone pair and gets no group of its own: the
  // fallback to one group per output applies only when no entry made a group.
  DisplayOutput* panel = Detected(0x08);
  DisplayOutput* hdmi = Detected(0x04);
  DisplayOutput* dp = Detected(0x40);
  MakeOutputGroups();
  // (0x08, 0x04): cloned; (0, 0) skipped; (0x40, 0): single; (0x08, 0x20): 0x20 not detected;
  // 0x0C has two bits and names no output; (0, 0x40): code 0 names none.
  const std::vector<Group> expected = {{1, panel, hdmi}, {0, dp, nullptr}};
  EXPECT_EQ(Groups(), expected);
  (void)panel;
}

TEST_F(GroupsTest, NoMatchingEntryFallsBackToOneGroupPerOutput) {
  struct Case {
    const char* name;
    Bytes block;  // empty: no combination block at all
  } cases[] = {
      {"panel only detected for a clone entry", Combinations({{0x08, 0x04}}, 1)},
      {"no entries", Combinations({}, 0)},
      {"absent block", {}},
  };
  for (const Case& c : cases) {
    TableBuilder builder;
    if (!c.block.empty()) builder.Block(253, c.block);
    builder.Block(1, {0});
    Load(builder.Build());
    // Nothing of the previous pass may be seen in this one. Resetting the list head drops the old
    // outputs without freeing them, as owned_ still holds them.
    FreeGroups();
    InitializeListHead(&gDisplay.DetectedList);
    DisplayOutput* panel = Detected(0x08);
    DisplayOutput* dvi = Detected(0x10);
    MakeOutputGroups();
    const std::vector<Group> expected = {{0, panel, nullptr}, {0, dvi, nullptr}};
    EXPECT_EQ(Groups(), expected) << c.name;
  }
}

TEST_F(GroupsTest, CountNamingMoreEntriesThanTheBlockHoldsReadsOnlyTheBlock) {
  // 16 entries fit before the count; the count says 200, the block is the table's last bytes.
  Load(TableBuilder().Block(253, Combinations({{0x40, 0x00}}, 200)).Build());
  DisplayOutput* dp = Detected(0x40);
  MakeOutputGroups();
  const std::vector<Group> expected = {{0, dp, nullptr}};
  EXPECT_EQ(Groups(), expected);
}

TEST_F(GroupsTest, NothingDetectedOrNoTableMakesNoGroup) {
  Load(TableBuilder().Block(253, Combinations({{0x08, 0x00}}, 1)).Build());
  MakeOutputGroups();
  EXPECT_TRUE(Groups().empty());
  // Takes the driver back to having no table, after which the boot services must be set again.
  // Without a table not even the fallback makes a group, unlike with a table that merely lacks
  // block 253.
  ResetDriverGlobals();
  gFirmware.BootServices = hw->BootServicesTable();
  Detected(0x08);
  MakeOutputGroups();
  EXPECT_TRUE(Groups().empty());
}

TEST_F(GroupsTest, AllocationFailureKeepsTheGroupsMade) {
  Load(TableBuilder().Block(1, {0}).Build());
  DisplayOutput* a = Detected(0x08);
  Detected(0x04);
  // With three successes the second output has one of its two allocations when the next one fails.
  // That one must be given back, because FreeGroups reaches just the listed children and the leak
  // check in TearDown would count it.
  FailAllocationsAfter(3);  // group and child of the first, then the second group's fails
  MakeOutputGroups();
  const std::vector<Group> expected = {{0, a, nullptr}};
  EXPECT_EQ(Groups(), expected);
  FailAllocationsAfter(-1);
}

TEST_F(GroupsTest, FindOutputByCodeMatchesExactCodes) {
  EXPECT_EQ(FindOutputByCode(0x08, nullptr), EFI_NOT_FOUND);  // empty list
  DisplayOutput* panel = Detected(0x08);
  DisplayOutput* slot3 = Detected(0x10);
  DisplayOutput* found = nullptr;
  EXPECT_EQ(FindOutputByCode(0x08, &found), EFI_SUCCESS);
  EXPECT_EQ(found, panel);
  EXPECT_EQ(FindOutputByCode(0x10, &found), EFI_SUCCESS);
  EXPECT_EQ(found, slot3);
  // Codes are compared whole: 0x18 holds both detected codes but names neither. The panel's
  // HandleSlot is 0, the slot of 0x04, yet 0x04 must not find it.
  for (OutputCode code : {0x00, 0x04, 0x18, 0x80}) {
    EXPECT_EQ(FindOutputByCode(code, &found), EFI_NOT_FOUND) << int(code);
  }
}

}  // namespace
}  // namespace discovery_test
