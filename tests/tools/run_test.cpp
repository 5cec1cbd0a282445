// gopsim run on every board of boards/ and on a board with a timeline: it exits zero with a
// clean report, and the report's key facts are those of the board: the children and their
// names, the console's mode, and what each display shows, in the report and in the pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sim/board/board_json.h"
#include "sim/board/png_writer.h"
#include "sim/firmware/test_card.h"
#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

struct BoardRun {
  gopsim_test::Output output;
  Json report;
  std::string folder;
};

// Each board runs once for all the tests that look at it.
const BoardRun& RunBoard(const std::string& boardPath) {
  static std::map<std::string, BoardRun> runs;
  auto found = runs.find(boardPath);
  if (found != runs.end()) return found->second;
  BoardRun run;
  run.folder =
      gopsim_test::ScratchFolder("run-" + std::filesystem::path(boardPath).stem().string());
  run.output = RunGopsim({"run", boardPath, "--json", "--quiet", "--out", run.folder});
  run.report = Json::parse(run.output.out, nullptr, false);
  return runs.emplace(boardPath, std::move(run)).first->second;
}

std::vector<std::string> BoardFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(gopsim_test::SourcePath("boards"))) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const Json* DisplayOn(const Json& report, const std::string& port) {
  for (const Json& d : report["state"]["displays"]) {
    if (d["port"] == port) return &d;
  }
  return nullptr;
}

TEST(GopsimRun, EveryBoardRunsCleanAndPicturesEveryDisplay) {
  const std::vector<std::string> files = BoardFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const BoardRun& run = RunBoard(file);
    ASSERT_EQ(run.output.exitCode, 0) << run.output.err;
    ASSERT_FALSE(run.report.is_discarded()) << "not JSON: " << run.output.out.substr(0, 200);
    EXPECT_TRUE(run.report["clean"].get<bool>());
    EXPECT_TRUE(run.report["violations"].empty()) << run.report["violations"].dump(1);
    EXPECT_TRUE(run.report["misuses"].empty()) << run.report["misuses"].dump(1);
    EXPECT_EQ(run.report["pool_left"]["allocations"], 0);

    // Every display the board plugs in is reported, and its picture is the size reported.
    const board::LoadResult loaded = board::LoadBoardFile(file);
    ASSERT_TRUE(loaded.board) << loaded.error;
    for (uint32_t port = 0; port < board::kPortCount; port++) {
      if (!loaded.board->ports[port].display) continue;
      const std::string letter(1, board::PortLetter(port));
      const Json* display = DisplayOn(run.report, letter);
      ASSERT_NE(display, nullptr) << "port " << letter;
      board::Picture picture;
      std::string error;
      ASSERT_TRUE(board::ReadPng(run.folder + "/" + (*display)["picture"].get<std::string>(),
                                 &picture, &error))
          << error;
      if ((*display)["showing"].get<bool>()) {
        EXPECT_EQ(picture.width, (*display)["width"]);
        EXPECT_EQ(picture.height, (*display)["height"]);
      }
    }
    EXPECT_TRUE(std::filesystem::exists(run.folder + "/trace.txt"));
  }
}

// What each board shows once booted: from the boards' descriptions in docs/boards.md, the child
// names (connector word and slot digit), the console on the first group, and the mode list's
// first mode (the display's own size, or 640 x 480 for a display without EDID).
struct BoardFacts {
  const char* file;
  std::vector<std::string> children;         // in list order; the first one is the console
  uint32_t width, height;                    // the console's mode
  std::map<std::string, std::string> shows;  // port: "test card" or "nothing"
};

const BoardFacts kBoards[] = {
    {"laptop.json",
     {"EDP1 + HDMI2", "EDP1", "HDMI2", "DP3"},
     1920,
     1080,
     {{"A", "test card"}, {"B", "test card"}, {"C", "nothing"}}},
    {"panel-only.json", {"EDP1"}, 1920, 1080, {{"A", "test card"}}},
    {"dp-fallback.json", {"DP3"}, 1920, 1080, {{"C", "test card"}}},
    {"hdmi-dvi.json", {"HDMI2", "DVI3"}, 1920, 1080, {{"B", "test card"}, {"C", "nothing"}}},
    // A recognised adaptor is reached as DisplayPort; an unrecognised one as HDMI.
    {"dual-mode-adaptor.json", {"DP2"}, 1920, 1080, {{"B", "test card"}}},
    {"adaptor-unrecognised.json", {"HDMI2"}, 1920, 1080, {{"B", "test card"}}},
    {"dp-branch-analog.json", {"DP3"}, 640, 480, {{"C", "test card"}}},
    {"panel-preset-link.json", {"EDP1"}, 1920, 1080, {{"A", "test card"}}},
    {"dp-train-at-detect.json", {"DP3"}, 1920, 1080, {{"C", "test card"}}},
    {"lit-by-firmware.json", {"EDP1"}, 1920, 1080, {{"A", "test card"}}},
    {"sideband-chipset.json",
     {"EDP1", "HDMI2"},
     1920,
     1080,
     {{"A", "test card"}, {"B", "nothing"}}},
    // After its timeline: the HDMI monitor back, a DisplayPort monitor added, mode 1.
    {"hotplug.json",
     {"EDP1 + HDMI2", "EDP1", "HDMI2", "DP3"},
     640,
     480,
     {{"A", "test card"}, {"B", "test card"}, {"C", "nothing"}}},
    // The DisplayPort monitor on port D is never detected by this class of GPU.
    {"gpu-class4.json",
     {"EDP1", "HDMI2"},
     1920,
     1080,
     {{"A", "test card"}, {"B", "nothing"}, {"D", "nothing"}}},
};

void PrintTo(const BoardFacts& facts, std::ostream* out) { *out << facts.file; }

class GopsimBoard : public ::testing::TestWithParam<BoardFacts> {};

TEST_P(GopsimBoard, ReportsTheChildrenConsoleAndPictures) {
  const BoardFacts& facts = GetParam();
  const BoardRun& run = RunBoard(gopsim_test::SourcePath(std::string("boards/") + facts.file));
  ASSERT_EQ(run.output.exitCode, 0) << run.output.err;
  const Json& state = run.report["state"];

  std::vector<std::string> children;
  for (const Json& c : state["children"]) children.push_back(c["name"]);
  EXPECT_EQ(children, facts.children);
  ASSERT_FALSE(state["children"].empty());
  EXPECT_TRUE(state["children"][0]["console"].get<bool>());

  const Json& console = state["console"];
  EXPECT_EQ(console["width"], facts.width);
  EXPECT_EQ(console["height"], facts.height);
  EXPECT_EQ(console["card"]["display_name"], facts.children[0]);

  for (const auto& [port, shows] : facts.shows) {
    SCOPED_TRACE("port " + port);
    const Json* display = DisplayOn(run.report, port);
    ASSERT_NE(display, nullptr);
    if (shows == "nothing") {
      EXPECT_FALSE((*display)["showing"].get<bool>());
      continue;
    }
    ASSERT_TRUE((*display)["showing"].get<bool>()) << (*display)["reason"];
    EXPECT_EQ((*display)["content"].get<std::string>().rfind(shows, 0), 0u)
        << (*display)["content"];
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, GopsimBoard, ::testing::ValuesIn(kBoards), [](const auto& info) {
  std::string name = std::filesystem::path(info.param.file).stem();
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

TEST(GopsimRun, PanelPictureIsTheConsoleTestCardPixelForPixel) {
  const BoardRun& run = RunBoard(gopsim_test::SourcePath("boards/laptop.json"));
  const Json* panel = DisplayOn(run.report, "A");
  ASSERT_NE(panel, nullptr);
  board::Picture picture;
  std::string error;
  ASSERT_TRUE(
      board::ReadPng(run.folder + "/" + (*panel)["picture"].get<std::string>(), &picture, &error))
      << error;
  const fakefw::CardPicture card = fakefw::RenderTestCard(1920, 1080, "EDP1 + HDMI2");
  ASSERT_EQ(picture.width, card.width);
  ASSERT_EQ(picture.height, card.height);
  EXPECT_TRUE(picture.pixels == card.pixels);

  // A display that shows nothing gets a black picture with a label.
  const Json* idle = DisplayOn(run.report, "C");
  ASSERT_NE(idle, nullptr);
  ASSERT_TRUE(
      board::ReadPng(run.folder + "/" + (*idle)["picture"].get<std::string>(), &picture, &error));
  const size_t lit = std::count_if(picture.pixels.begin(), picture.pixels.end(),
                                   [](uint32_t p) { return p != 0; });
  EXPECT_GT(lit, 0u);
  EXPECT_LT(lit, picture.pixels.size() / 10);
}

TEST(GopsimRun, LinksShowTheFallbackAttemptsAndTheTrainedRate) {
  const BoardRun& run = RunBoard(gopsim_test::SourcePath("boards/dp-fallback.json"));
  ASSERT_EQ(run.report["state"]["links"].size(), 1u);
  const Json& link = run.report["state"]["links"][0];
  EXPECT_EQ(link["port"], "C");
  EXPECT_EQ(link["link_khz"], 162000);
  EXPECT_TRUE(link["trained"].get<bool>());
  std::vector<std::string> rates, reached;
  for (const Json& a : link["training_attempts"]) {
    rates.push_back(a["rate_code"]);
    reached.push_back(a["reached"]);
  }
  // The sink never locks at 5.4 and 2.7 Gbit/s (the board), so the source steps down.
  EXPECT_EQ(rates, (std::vector<std::string>{"0x14", "0x0A", "0x06"}));
  EXPECT_EQ(reached,
            (std::vector<std::string>{"no clock recovery", "no clock recovery", "trained"}));
}

TEST(GopsimRun, TraceListsEveryKindOfAccessInTimeOrder) {
  const BoardRun& run = RunBoard(gopsim_test::SourcePath("boards/laptop.json"));
  std::ifstream trace(run.folder + "/trace.txt");
  std::set<std::string> kinds;
  double last = 0;
  size_t lines = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    double time = 0;
    std::string kind;
    fields >> time >> kind;
    EXPECT_GE(time, last) << line;
    last = time;
    kinds.insert(kind);
    lines++;
  }
  EXPECT_GT(lines, 1000u);
  for (const char* kind : {"mmio-r", "mmio-w", "cfg-r", "cfg-w", "io-w", "aux", "i2c", "stall"}) {
    EXPECT_TRUE(kinds.count(kind)) << kind;
  }
}

// The timeline: the HDMI monitor is pulled out at 1 s and a DVI monitor plugged in at 3 s, the
// console asks for mode 2 at 5 s and the panel is dimmed to 40 at 6 s.
TEST(GopsimRun, TimelineRebuildsForTheNewMonitorAndFollowsModeAndBrightness) {
  const BoardRun& run =
      RunBoard(gopsim_test::SourcePath("tests/tools/boards/laptop-timeline.json"));
  ASSERT_EQ(run.output.exitCode, 0) << run.output.err;
  EXPECT_TRUE(run.report["clean"].get<bool>());
  std::vector<std::string> events;
  for (const Json& phase : run.report["phases"]) {
    for (const Json& e : phase.value("events", Json::array())) events.push_back(e);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"unplug port B: success",
                                              "plug DVI monitor into port B: success",
                                              "set mode 2: success", "brightness 40: success"}));
  const Json& state = run.report["state"];
  EXPECT_EQ(state["children"][0]["name"], "EDP1 + DVI2");
  EXPECT_EQ(state["console"]["mode"], 2);
  EXPECT_EQ(state["console"]["width"], 800);
  const Json* panel = DisplayOn(run.report, "A");
  const Json* monitor = DisplayOn(run.report, "B");
  ASSERT_TRUE(panel && monitor);
  for (const Json* d : {panel, monitor}) {
    EXPECT_EQ((*d)["content"], "test card, scaled from 800 x 600");
  }
  EXPECT_EQ((*monitor)["signal"], "DVI");
  // Level 40 of 255 drives the backlight at about 16 %.
  EXPECT_NEAR((*panel)["light_per_mille"].get<int>(), 40 * 1000 / 255, 10);
}

TEST(GopsimRun, BoardThatDoesNotLoadExitsTwoNamingIt) {
  const gopsim_test::Output output = RunGopsim({"run", "no-such-board.json", "--quiet"});
  EXPECT_EQ(output.exitCode, 2);
  EXPECT_NE(output.err.find("no-such-board.json"), std::string::npos) << output.err;
}

}  // namespace
