// gopsim board make: a board from a machine's video table and its EDIDs. Made from the table a
// board of boards/ hands out and that board's EDIDs, it runs as the board itself does; every
// guess is in the file, naming its field; bad input is refused with the exit status it earns.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

// Takes the file name without its .bin; the cases put a port letter and "=" in front of the path
// to form the PORT=FILE value of --edid.
std::string Edid(const char* name) {
  return gopsim_test::SourcePath(std::string("tests/data/edid/") + name + ".bin");
}

// The binary table of a board of boards/, in the test's folder.
std::string TableOf(const std::string& board, const std::string& folder) {
  // The name is fixed, so a second call with the same folder overwrites the first board's table.
  // Anything that still has to read the first one, such as a made board that refers to its table
  // by file, must run before that call.
  const std::string table = folder + "/table.bin";
  const gopsim_test::Output written =
      RunGopsim({"board", gopsim_test::SourcePath("boards/" + board), "--table-out", table});
  // A fatal gtest assertion returns without a value, which a function returning a string cannot
  // do. A failed export is therefore recorded here and the path is handed back all the same.
  EXPECT_EQ(written.exitCode, 0) << written.err;
  return table;
}

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  // With exceptions turned off, a missing or malformed file gives a discarded value instead of
  // throwing, so callers can test is_discarded().
  return Json::parse(in, nullptr, false);
}

const Json* Display(const Json& report, const std::string& port) {
  for (const Json& d : report["state"]["displays"]) {
    // The pointer leads into the caller's report, which has to outlive it; a port that is not
    // listed gives nullptr.
    if (d["port"] == port) return &d;
  }
  return nullptr;
}

TEST(GopsimBoardMake, LaptopsTableAndEdidsMakeABoardThatRunsAsTheLaptop) {
  const std::string folder = gopsim_test::ScratchFolder("board-make-laptop");
  const std::string table = TableOf("laptop.json", folder);
  const std::string made = folder + "/mine.json";
  const gopsim_test::Output make =
      RunGopsim({"board", "make", "--table", table, "--edid",
                 "A=" + Edid("Digital_AU_Optronics_AUO0C9C_E5E52DBDA351"), "--edid",
                 "B=" + Edid("Digital_AOC_AOC2201_21C03B71C30F"), "--edid",
                 "C=" + Edid("Digital_Dell_DELA0E2_253E7AEC3A33"), "--out", made});
  ASSERT_EQ(make.exitCode, 0) << make.err;
  EXPECT_NE(make.out.find("Board mine written to " + made), std::string::npos) << make.out;

  const Json board = ReadJson(made);
  ASSERT_FALSE(board.is_discarded());
  // The board and its table lie in the same folder, so the stored path is the bare file name.
  EXPECT_EQ(board["videoTable"], (Json{{"file", "table.bin"}})) << "relative to the board";
  EXPECT_EQ(board["ports"]["A"]["display"]["kind"], "edp");
  EXPECT_EQ(board["ports"]["B"]["display"]["kind"], "hdmi");
  EXPECT_EQ(board["ports"]["B"]["ddcPin"], 5);
  EXPECT_EQ(board["ports"]["C"]["display"]["kind"], "dp");
  EXPECT_EQ(board["ports"]["C"]["ddcPin"], 4);
  // Every guess names its field; the identities and each display's kind are guesses.
  std::vector<std::string> fields;
  for (const Json& g : board["guesses"]) {
    const std::string text = g.get<std::string>();
    // A guess reads "field: reason", so the text before the first colon is the field. Without a
    // colon, find gives npos and the whole text is kept.
    fields.push_back(text.substr(0, text.find(':')));
  }
  // The check goes one way: each of these fields must be among the guesses, while further guesses
  // do not fail the test.
  for (const char* field : {"gpu.class", "chipset.kind", "ports.A.display.kind",
                            "ports.B.display.kind", "ports.C.display.kind"}) {
    EXPECT_NE(std::find(fields.begin(), fields.end(), field), fields.end()) << field;
  }

  const gopsim_test::Output run = RunGopsim({"run", made, "--quiet", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // This parse throws on anything but one JSON document, so with --json nothing else may be
  // printed to stdout.
  const Json report = Json::parse(run.out);
  std::vector<std::string> children;
  for (const Json& c : report["state"]["children"]) children.push_back(c["name"]);
  // Vectors are compared, so the order counts as well as the names: the combined child comes
  // first, then one for each port.
  EXPECT_EQ(children, (std::vector<std::string>{"EDP1 + HDMI2", "EDP1", "HDMI2", "DP3"}));
  EXPECT_EQ((*Display(report, "A"))["verdict"]["reason"], "picture");
  EXPECT_EQ((*Display(report, "B"))["verdict"]["reason"], "picture");
  // Port C got an EDID like the others but stays without a picture. The exit status of 0 asserted
  // above shows that "not-driven" is no finding for this board.
  EXPECT_EQ((*Display(report, "C"))["verdict"]["reason"], "not-driven");
}

TEST(GopsimBoardMake, PanelWithoutAnEdidShowsTheTablesTimingAndAdaptorIsInferred) {
  const std::string folder = gopsim_test::ScratchFolder("board-make-panel");
  const std::string panel = folder + "/panel.json";
  const gopsim_test::Output make =
      RunGopsim({"board", "make", "--table", TableOf("panel-only.json", folder), "--out", panel});
  ASSERT_EQ(make.exitCode, 0) << make.err;
  const Json board = ReadJson(panel);
  EXPECT_EQ(board["ports"]["A"]["display"]["kind"], "edp");
  EXPECT_TRUE(board["ports"]["A"]["display"].contains("nativeTiming"));
  const gopsim_test::Output run = RunGopsim({"run", panel, "--quiet", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json report = Json::parse(run.out);
  const Json* display = Display(report, "A");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ((*display)["verdict"]["reason"], "picture");
  EXPECT_EQ((*display)["width"], 1920);

  // A dual-mode connector and an HDMI monitor's EDID: an adaptor carries the monitor.
  const std::string adaptor = folder + "/adaptor.json";
  // This writes another table over the table.bin that the panel board was made from, which is why
  // the panel's run comes first.
  ASSERT_EQ(RunGopsim({"board", "make", "--table", TableOf("dual-mode-adaptor.json", folder),
                       "--edid", "B=" + Edid("Digital_AOC_AOC2201_21C03B71C30F"), "--out", adaptor})
                .exitCode,
            0);
  EXPECT_EQ(ReadJson(adaptor)["ports"]["B"]["display"]["kind"], "dual-mode-adaptor");
}

TEST(GopsimBoardMake, BadInputIsRefusedWithItsExitStatus) {
  const std::string folder = gopsim_test::ScratchFolder("board-make-bad");
  const std::string table = TableOf("laptop.json", folder);
  std::vector<char> damaged(64, 'x');
  // The stream is a temporary that closes at the end of the statement, so the 64 bytes are on disk
  // before gopsim starts. The file can be read but holds no table, which separates exit status 1
  // from the 2 of a missing file.
  std::ofstream(folder + "/damaged.bin", std::ios::binary).write(damaged.data(), 64);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  };
  // The case with port F names an EDID that exists, so only the letter can be the reason for the
  // refusal.
  const Case cases[] = {
      {{"--table", folder + "/none.bin"}, 2, "none.bin: cannot be read"},
      {{"--table", table, "--edid", "F=" + Edid("Digital_AOC_AOC2201_21C03B71C30F")},
       2,
       "expected PORT=FILE with a port letter A to E"},
      {{"--table", table, "--edid", "B=" + folder + "/none.bin"}, 2, "none.bin: cannot be read"},
      {{"--table", folder + "/damaged.bin"}, 1, "the driver refuses the video table"},
  };
  for (const Case& c : cases) {
    // Every case shares a usable --out, which leaves the appended arguments as the cause of the
    // failure.
    std::vector<std::string> arguments = {"board", "make", "--out", folder + "/out.json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const gopsim_test::Output make = RunGopsim(arguments);
    EXPECT_EQ(make.exitCode, c.exitCode) << c.message;
    EXPECT_NE(make.err.find(c.message), std::string::npos) << make.err;
  }
}

}  // namespace
