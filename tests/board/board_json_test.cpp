// Board files: every board of boards/ loads, laptop.json is the built-in board, and a faulty file
// is refused with a message that names the field.
#include "sim/board/board_json.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/board/default_board.h"
#include "sim/board/identity.h"

namespace board {
namespace {

// The root comes from the build as a macro, so the board files are found whatever directory the
// test is started in.
const std::string kBoards = std::string(GOP_SOURCE_DIR) + "/boards";

// Loads each .json file of the directory through the same entry point as a real run. A new board
// file is covered as soon as it is put there.
TEST(BoardFiles, EveryBoardLoadsAndSaysWhatItIsFor) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kBoards)) {
    if (entry.path().extension() != ".json") continue;
    const LoadResult r = LoadBoardFile(entry.path().string());
    // This has to be an ASSERT, because the next lines dereference the board. It also ends the
    // whole test, so files after the first unreadable one are not visited.
    ASSERT_TRUE(r.board) << r.error;
    EXPECT_FALSE(r.board->description.empty());
    // A description has to stay on one line: a line break anywhere in it fails the test.
    EXPECT_EQ(r.board->description.find('\n'), std::string::npos);
    count++;
  }
  // With no .json file in the directory the loop body would check nothing and still pass. The
  // count demands at least two boards.
  EXPECT_GT(count, 1);
}

TEST(BoardFiles, LaptopFileIsTheBuiltInBoard) {
  const LoadResult r = LoadBoardFile(kBoards + "/laptop.json");
  ASSERT_TRUE(r.board) << r.error;
  // The comparison covers the whole board, so a change to either laptop.json or DefaultBoard() has
  // to be made in the other as well.
  EXPECT_TRUE(*r.board == DefaultBoard());
  // Two boards that both lack the EDID bytes would still compare equal, so their presence on port
  // A (index 0) is checked separately.
  EXPECT_FALSE(r.board->ports[0].display->edid.empty()) << "EDID found in the library";
}

TEST(BoardFiles, ClassAndKindPickIdentitiesFromTheIdentityTable) {
  const LoadResult r = ParseBoard(R"({"description": "x", "gpu": {"class": 4},
      "chipset": {"kind": 4, "revision": 0}, "videoTable": {}})",
                                  "t.json", ".");
  ASSERT_TRUE(r.board) << r.error;
  // The expected ID is looked up by class rather than written out, so the test keeps holding when
  // the identity table gets another device for class 4.
  EXPECT_EQ(r.board->identity.gpuDeviceId, *GpuDeviceOfClass(4));
  EXPECT_EQ(r.board->identity.gpuClass, 4u);
  EXPECT_EQ(r.board->identity.chipsetKind, 4u);
  // The JSON text gives no vendor, so a nonzero value shows that the loader filled it in by
  // itself.
  EXPECT_NE(r.board->identity.vendorId, 0);
  EXPECT_TRUE(r.board->southBehindBridge)
      << "kind 4 at revision 0 reaches the south block by sideband";

  // The second board must give the opposite answer, which a flag fixed at true would fail. Both
  // kind and revision differ from the first board, so this pair does not show which of the two
  // decides.
  const LoadResult later = ParseBoard(R"({"description": "x", "gpu": {"class": 2},
      "chipset": {"kind": 5, "revision": 1}, "videoTable": {}})",
                                      "t.json", ".");
  ASSERT_TRUE(later.board) << later.error;
  EXPECT_FALSE(later.board->southBehindBridge);
}

TEST(BoardFiles, NamedValuesBecomeTableCodes) {
  const LoadResult r = ParseBoard(R"({"description": "x", "gpu": {"deviceId": "0x1234"},
      "chipset": {"kind": 1},
      "videoTable": {"outputs": [{"handle": "slot3", "type": "dp+hdmi", "port": "E",
                                  "aux": "D", "ddcPin": 3, "laneReversal": true,
                                  "bufferBoost": true, "trainAtDetect": true}],
                     "combinations": [["panel", "slot3"], ["slot3"]]},
      "ports": {"E": {"display": {"kind": "dp", "maxLinkRate": "5.4", "failRates": ["5.4", "2.7"]}}},
      "timeline": [{"at": "1.5s", "event": "unplug", "port": "E"},
                   {"at": 2000000, "event": "panelState", "value": 0}]})",
                                  "t.json", ".");
  ASSERT_TRUE(r.board) << r.error;
  const Board& b = *r.board;
  EXPECT_EQ(b.identity.gpuClass, 0u) << "an unlisted device ID is kept, to test refusals";
  // The table lists a single output, yet it is read back from children[1], not children[0]. Keep
  // this in mind when relating a position in "outputs" to a child entry.
  const ChildDevice& c = b.table.children[1];
  EXPECT_EQ(c.handle, 0x10);
  EXPECT_EQ(c.deviceType, 0x60D6);
  EXPECT_EQ(c.portCode, 11);
  EXPECT_EQ(c.auxChannel, 0x30);
  // With laneReversal and bufferBoost both on, the flags byte is 0x0A, that is bits 1 and 3.
  // trainAtDetect is checked in a field of its own.
  EXPECT_EQ(c.flags, 0x0A);
  EXPECT_EQ(c.trainAtDetect, 1);
  // Port letters become indexes counted from A = 0, so E is ports[4].
  EXPECT_EQ(b.ports[4].ddcPin, 3) << "the port's pin pair defaults to the table's";
  // Link rates are stored as DisplayPort codes in steps of 0.27 Gbit/s per lane: 5.4 / 0.27 = 20 =
  // 0x14 and 2.7 / 0.27 = 10 = 0x0A. The order of the list is kept.
  EXPECT_EQ(b.ports[4].display->failRates, (std::vector<uint8_t>{0x14, 0x0A}));
  ASSERT_EQ(b.table.combinations->size(), 2u);
  // Names in a combination turn into output handles: "panel" is 0x08 and "slot3" is the 0x10
  // checked above. A combination of one output has 0 in its second place, as the next line shows.
  EXPECT_EQ((*b.table.combinations)[0], (Combination{0x08, 0x10}));
  EXPECT_EQ((*b.table.combinations)[1], (Combination{0x10, 0}));
  ASSERT_EQ(b.timeline.size(), 2u);
  // Times are held in microseconds, so "1.5s" becomes 1.5 x 1000000 = 1500000.
  EXPECT_EQ(b.timeline[0].atUs, 1500000u);
  EXPECT_EQ(b.timeline[1].kind, EventKind::PanelState);
}

// Each faulty board is refused, and the message names the place of the fault.
TEST(BoardFiles, FaultyBoardsAreRefusedWithTheFieldNamed) {
  // The shared fields carry no braces and no videoTable, so a case can append its own fault and
  // close the object. Cases about description or gpu write out their whole body, because base
  // already holds good values for those.
  const std::string base = R"("description": "x", "gpu": {"class": 2}, "chipset": {"kind": 6})";
  // The message is searched for as a part of the error text. A case may therefore give only the
  // field path, as for videoTable.signature, and leave the rest of the wording free.
  struct Case {
    std::string body;
    std::string message;
  };
  // Keep each body to one fault: with two, the result would depend on which the parser meets
  // first. Limits are probed just outside the range, such as 256 for a code that ends at 255. The
  // timeline cases break order in two ways, by an event after handOver and by a time of 1 after 5.
  const Case cases[] = {
      {"{" + base + ", \"videoTable\": {}", "not valid JSON"},
      {"{" + base + "}", "videoTable: missing"},
      {R"({"gpu": {"class": 2}, "chipset": {"kind": 6}, "videoTable": {}})",
       "description: missing"},
      {"{" + base + R"(, "videoTable": {}, "colour": 3})", "colour: unknown field"},
      {R"({"description": "x", "gpu": {"class": 7}, "chipset": {"kind": 6}, "videoTable": {}})",
       "gpu.class: expected 2, 3 or 4"},
      {R"({"description": "x", "gpu": {"class": 2, "deviceId": 1}, "chipset": {"kind": 6},
           "videoTable": {}})",
       "gpu: give either class or deviceId"},
      {"{" + base + R"(, "videoTable": {"outputs": [{"type": "hdmi2"}]}})",
       "videoTable.outputs[0].type: unknown value"},
      {"{" + base + R"(, "videoTable": {"outputs": [{"port": "F"}]}})",
       "videoTable.outputs[0].port"},
      {"{" + base + R"(, "videoTable": {"signature": "AB"}})", "videoTable.signature"},
      {"{" + base + R"(, "videoTable": {"panel": {"bitsPerPixel": 20}}})",
       "videoTable.panel.bitsPerPixel: expected 18, 24, 30 or 36"},
      {"{" + base + R"(, "videoTable": {"panel": {"powerDelays": [1, 2]}}})",
       "videoTable.panel.powerDelays: expected 7 values"},
      {"{" + base + R"(, "stolenSizeCode": "0x1G", "videoTable": {}})",
       "stolenSizeCode: '0x1G' is not a number"},
      {"{" + base + R"(, "stolenSizeCode": 256, "videoTable": {}})",
       "stolenSizeCode: 256 is above 255"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"display": {"kind": "crt"}}}})",
       "ports.B.display.kind: unknown value 'crt'"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"display": {"kind": "hdmi",
           "edid": "No_Such_Monitor"}}}})",
       "ports.B.display.edid: cannot read EDID file"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"display": {"kind": "dual-mode-adaptor",
           "monitor": {"kind": "dp"}}}}})",
       "ports.B.display.monitor.kind: the monitor behind an adaptor is hdmi or dvi"},
      {"{" + base + R"(, "videoTable": {"file": "nowhere.bin"}})",
       "videoTable.file: cannot read the video table nowhere.bin"},
      {"{" + base + R"(, "videoTable": {}, "guesses": [1]})", "guesses[0]: expected a string"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"expect": {"shows": "lit"}}}})",
       "ports.B.expect.shows: unknown value 'lit' (picture or dark)"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"expect": {"reason": "broken"}}}})",
       "ports.B.expect.reason: unknown value 'broken'"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"expect": {"size": "1920 by 1080"}}}})",
       "ports.B.expect.size: expected a size such as \"1920 x 1080\""},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"expect": {"shows": "dark",
           "linkRate": "2.7"}}}})",
       "ports.B.expect.shows: a dark display has no size, content or link to expect"},
      {"{" + base + R"(, "videoTable": {}, "ports": {"B": {"expect": {"lanes": 3}}}})",
       "ports.B.expect.lanes: expected 1, 2 or 4"},
      {"{" + base + R"(, "videoTable": {}, "timeline": [{"at": 1, "event": "handOver"},
           {"at": 2, "event": "stop"}]})",
       "timeline[0]: handOver must be the last event"},
      {"{" + base + R"(, "videoTable": {}, "timeline": [{"at": "soon", "event": "stop"}]})",
       "timeline[0].at: 'soon' is not a time"},
      {"{" + base + R"(, "videoTable": {}, "timeline": [{"at": 5, "event": "plug", "port": "B"}]})",
       "timeline[0].display: missing"},
      {"{" + base + R"(, "videoTable": {}, "timeline": [{"at": 5, "event": "stop"},
           {"at": 1, "event": "unload"}]})",
       "timeline: events must be in time order"},
  };
  // The checks in this loop are EXPECTs, so one failing case does not hide the others, and the
  // body is printed to tell which case it was.
  for (const Case& c : cases) {
    const LoadResult r = ParseBoard(c.body, "broken.json", ".");
    EXPECT_FALSE(r.board) << c.body;
    // The name given as the second argument of ParseBoard has to appear in the error, so that the
    // user learns which file is at fault.
    EXPECT_NE(r.error.find("broken.json: "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.message), std::string::npos)
        << "expected '" << c.message << "' in: " << r.error;
  }
}

TEST(BoardFiles, ExpectationsAreRead) {
  const LoadResult r = ParseBoard(R"({"description": "x", "gpu": {"class": 2},
      "chipset": {"kind": 6}, "videoTable": {},
      "ports": {"A": {"expect": {"shows": "picture", "size": "1920x1080", "content": "test card",
                                 "linkRate": "2.7", "lanes": 4}},
                "B": {"expect": {"reason": "dropped-at-detection"}}}})",
                                  "t.json", ".");
  ASSERT_TRUE(r.board) << r.error;
  const PortExpectation& a = *r.board->ports[0].expect;
  EXPECT_EQ(a.lit, true);
  // The size is accepted without spaces here, although the refusal message for a bad size shows it
  // as "1920 x 1080".
  EXPECT_EQ(a.width, 1920u);
  EXPECT_EQ(a.height, 1080u);
  EXPECT_EQ(a.content, "test card");
  EXPECT_EQ(a.linkRate, 0x0A);
  EXPECT_EQ(a.lanes, 4u);
  const PortExpectation& b = *r.board->ports[1].expect;
  // Port B gives only a reason and no "shows", so the loader has to derive the dark state from it.
  EXPECT_EQ(b.lit, false) << "a reason says the display is dark";
  EXPECT_EQ(b.darkReason, "dropped-at-detection");
}

// Every board is a scenario that checks itself: each display it starts with, and each port a
// display is plugged into on its timeline, has an expectation.
TEST(BoardFiles, EveryBoardExpectsWhatEachOfItsDisplaysShows) {
  for (const auto& entry : std::filesystem::directory_iterator(kBoards)) {
    if (entry.path().extension() != ".json") continue;
    // Adds the file name to failures reported in this pass of the loop, since the port letter
    // alone would not tell which board is incomplete.
    SCOPED_TRACE(entry.path().filename().string());
    const LoadResult r = LoadBoardFile(entry.path().string());
    ASSERT_TRUE(r.board) << r.error;
    for (uint32_t port = 0; port < kPortCount; port++) {
      // Starts from the display present at the beginning and can only turn true afterwards. An
      // Unplug event does not clear it, so a port that ends up empty still needs an expectation.
      bool plugged = r.board->ports[port].display.has_value();
      for (const TimelineEvent& e : r.board->timeline) {
        plugged = plugged || (e.kind == EventKind::Plug && e.port == port);
      }
      if (plugged) {
        EXPECT_TRUE(r.board->ports[port].expect) << "port " << PortLetter(port);
      }
    }
  }
}

TEST(BoardFiles, MissingFileIsNamed) {
  const LoadResult r = LoadBoardFile("/nonexistent/board.json");
  EXPECT_FALSE(r.board);
  // The full text is compared here, not a part of it, so any change to this wording has to be made
  // in both places.
  EXPECT_EQ(r.error, "/nonexistent/board.json: cannot open the board file");
}

}  // namespace
}  // namespace board
