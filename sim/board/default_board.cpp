/*
 * Builds a laptop board in code, with its identity, video table, displays and the result expected
 * on each port. The table and the ports describe the same wiring and share the DDC pin constants,
 * so a change to one side must be carried to the other.
 */
#include "sim/board/default_board.h"

#include "sim/board/board_json.h"
#include "sim/board/identity.h"

namespace board {
namespace {

constexpr char kPanelEdid[] = "Digital_AU_Optronics_AUO0C9C_E5E52DBDA351";
constexpr char kHdmiEdid[] = "Digital_AOC_AOC2201_21C03B71C30F";
constexpr char kDisplayPortEdid[] = "Digital_Dell_DELA0E2_253E7AEC3A33";

// The video table's own port numbering, not the index into ports: port A is 10 here but ports[0]
// below.
constexpr uint8_t kPortCodeA = 10;
constexpr uint8_t kPortCodeB = 1;
constexpr uint8_t kPortCodeC = 2;
constexpr uint8_t kDdcPinB = 5;
constexpr uint8_t kDdcPinC = 4;

DisplayDesc LibraryDisplay(DisplayKind kind, const char* edidName) {
  DisplayDesc d;
  d.kind = kind;
  d.edidSource = edidName;
  // Empty when the library has no such file; nothing here reports that.
  d.edid = LibraryEdid(edidName);
  return d;
}

VideoTable LaptopTable() {
  VideoTable t;
  t.features.coreClockRaise = true;
  t.features.hotPlug = true;
  t.children[0] = ChildDevice{.handle = kPanelOutputCode,
                              .deviceType = kDeviceTypeIntegratedPanel,
                              .portCode = kPortCodeA,
                              .auxChannel = kAuxChannelA};
  t.children[1] = ChildDevice{.handle = kHandleSlot1,
                              .deviceType = kDeviceTypeHdmiDvi,
                              .portCode = kPortCodeB,
                              .ddcPin = kDdcPinB};
  t.children[2] = ChildDevice{.handle = kHandleSlot2,
                              .deviceType = kDeviceTypeDisplayPort,
                              .portCode = kPortCodeC,
                              .ddcPin = kDdcPinC,
                              .auxChannel = kAuxChannelC};
  // Only the panel and slot 1 form a pair; a zero leaves the second place empty. Slot 2 appears
  // alone, which fits the dark result expected on port C.
  t.combinations = std::vector<Combination>{
      {kPanelOutputCode, kHandleSlot1},
      {kPanelOutputCode, 0},
      {kHandleSlot1, 0},
      {kHandleSlot2, 0},
  };
  return t;
}

}  // namespace

Board DefaultBoard() {
  Board b;
  b.name = "laptop";
  b.description =
      "Laptop: 1920 x 1080 eDP panel on port A, HDMI monitor on port B, DisplayPort monitor on "
      "port C; the panel can be cloned with the HDMI monitor";
  // Both lookups must find an entry, as their results are dereferenced at once.
  b.identity = IdentityOf(*GpuDeviceOfClass(2), 4, *ChipsetDeviceOfKind(6), 1);
  b.southBehindBridge = SouthBlockBehindBridge(b.identity);
  // StolenMegabytes turns this into 64 MiB.
  b.stolenSizeCode = 0x02;
  b.table = LaptopTable();

  DisplayDesc panel = LibraryDisplay(DisplayKind::EdpPanel, kPanelEdid);
  panel.maxLinkRate = 0x0A;
  b.ports[0].display = panel;
  b.ports[1].ddcPin = kDdcPinB;
  b.ports[1].display = LibraryDisplay(DisplayKind::Hdmi, kHdmiEdid);
  b.ports[2].ddcPin = kDdcPinC;
  b.ports[2].display = LibraryDisplay(DisplayKind::DisplayPort, kDisplayPortEdid);

  // What the run shows: the panel and the HDMI monitor cloned on the console's test card, the
  // DisplayPort monitor detected but on a child of its own that no console uses.
  PortExpectation lit;
  lit.lit = true;
  lit.width = 1920;
  lit.height = 1080;
  lit.content = "test card";
  b.ports[0].expect = lit;
  // Set after the copy, so the HDMI port's copy of lit carries no link rate or lane count.
  b.ports[0].expect->linkRate = 0x0A;
  b.ports[0].expect->lanes = 4;
  b.ports[1].expect = lit;
  PortExpectation dark;
  dark.lit = false;
  dark.darkReason = "not-driven";
  b.ports[2].expect = dark;
  return b;
}

}  // namespace board
