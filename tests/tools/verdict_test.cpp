// gopsim's verdict per display: each board below breaks one link of the chain from the frame
// buffer to the display, and the display's verdict names that link as the hardware has it. A
// display the mode set holds active that is dark fails the run (exit 1) and the result names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// A board file: `base` from boards/ without its expectations, with `patch` merged into it
// (RFC 7386).
std::string PatchedBoard(const std::string& base, const Json& patch, const std::string& name) {
  Json board = ReadJson(gopsim_test::SourcePath("boards/" + base));
  for (auto& [letter, port] : board["ports"].items()) port.erase("expect");
  board.merge_patch(patch);
  board["name"] = name;
  const std::string path = gopsim_test::ScratchFolder("verdict-board") + "/" + name + ".json";
  std::ofstream(path) << board.dump(1);
  return path;
}

const Json* Display(const Json& report, const std::string& port) {
  for (const Json& d : report["state"]["displays"]) {
    if (d["port"] == port) return &d;
  }
  return nullptr;
}

struct VerdictCase {
  const char* name;
  const char* base;  // board of boards/
  Json patch;
  const char* port;
  const char* reason;  // the verdict's reason code
  const char* text;    // a part of its text
  bool reportedLit;    // the mode set holds the display's output active
  int exitCode;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

const Json kAllRates = Json::array({"1.62", "2.7", "5.4"});

const VerdictCase kCases[] = {
    {"pll_not_locked",
     "laptop.json",
     {{"faults", {{"pllLock", {1}}}}},
     "B",
     "pll-not-locked",
     "PLL 1 (HDMI mode, 148.50 MHz) is enabled but not locked",
     true,
     1},
    // Display PLL 0 fused off: the core display clock never runs, nothing is lit (and enabling a
    // fused PLL is a violation of its own).
    {"no_clock",
     "laptop.json",
     {{"straps", {{"fuses", "0x1001"}}}},
     "A",
     "no-clock",
     "display PLL 0, which the core display clock runs on, is enabled but fused off",
     false,
     1},
    {"power_well_off",
     "laptop.json",
     {{"faults", {{"powerWell", {3}}}}},
     "B",
     "power-well-off",
     "the power well of port B is requested but not up",
     true,
     1},
    {"panel_power_off",
     "laptop.json",
     {{"faults", {{"panelSequencer", "all"}}}},
     "A",
     "panel-power-off",
     "power sequencer has not finished powering it up",
     true,
     1},
    {"link_not_trained",
     "dp-fallback.json",
     {{"ports", {{"C", {{"display", {{"failRates", kAllRates}}}}}}}},
     "C",
     "link-not-trained",
     "its sink never reported its link trained in 3 training(s)",
     true,
     1},
    {"link_lost",
     "dp-fallback.json",
     {{"ports", {{"C", {{"display", {{"loseAlignmentAfter", "1ms"}}}}}}}},
     "C",
     "link-not-trained",
     "it was trained earlier and lost it",
     true,
     1},
    {"plane_off",
     "laptop.json",
     {{"faults", {{"verticalBlank", "all"}}}},
     "A",
     "plane-off",
     "its registers wait for a vertical blank that has not come",
     true,
     1},
    {"dropped_at_detection_aux_defers",
     "panel-only.json",
     {{"ports", {{"A", {{"display", {{"auxFaults", {{"nativeDefers", "always"}}}}}}}}}},
     "A",
     "dropped-at-detection",
     "every AUX request to it was deferred",
     false,
     0},
    {"dropped_at_detection_hot_plug_low",
     "laptop.json",
     {{"ports", {{"B", {{"display", {{"hotPlug", false}}}}}}}},
     "B",
     "dropped-at-detection",
     "its hot-plug line is low",
     false,
     0},
    {"dropped_at_detection_never_probed", "gpu-class4.json", Json::object(), "D",
     "dropped-at-detection", "no AUX or DDC traffic reached it", false, 0},
    {"not_driven", "laptop.json", Json::object(), "C", "not-driven",
     "its child DP3 has no Graphics Output Protocol (the console shows EDP1 + HDMI2)", false, 0},
    {"lit", "laptop.json", Json::object(), "A", "picture",
     "shows 1920 x 1080 from pipe 0 through transcoder 3", true, 0},
};

class GopsimVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(GopsimVerdict, NamesTheLinkThatKeepsTheDisplayDark) {
  const VerdictCase& c = GetParam();
  const std::string board = PatchedBoard(c.base, c.patch, c.name);
  const gopsim_test::Output run = RunGopsim({"run", board, "--json", "--quiet"});
  ASSERT_NE(run.exitCode, 2) << run.err;
  const Json report = Json::parse(run.out);
  const Json* display = Display(report, c.port);
  ASSERT_NE(display, nullptr);
  const Json& verdict = (*display)["verdict"];
  EXPECT_EQ(verdict["reason"], c.reason) << verdict.dump();
  EXPECT_NE(verdict["text"].get<std::string>().find(c.text), std::string::npos) << verdict.dump();
  EXPECT_EQ(verdict["lit"].get<bool>(), std::string(c.reason) == "picture");
  EXPECT_EQ(verdict["reported_lit"].get<bool>(), c.reportedLit);
  EXPECT_EQ(run.exitCode, c.exitCode) << report["findings"].dump();
  bool named = false;
  for (const Json& f : report["findings"]) {
    if (f["kind"] == "dark-reported-lit") {
      named = named || f["text"].get<std::string>().find("display " + std::string(c.port)) == 0;
    }
  }
  EXPECT_EQ(named, c.reportedLit && !verdict["lit"].get<bool>()) << report["findings"].dump();
}

INSTANTIATE_TEST_SUITE_P(Boards, GopsimVerdict, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The laptop with the HDMI monitor's PLL never locking: the driver's mode set still holds the
// monitor's output active, but the monitor is dark; the readable report says which display and
// why, and the run fails.
TEST(GopsimVerdictReport, LaptopWithAPllLockFaultFailsNamingTheDarkDisplay) {
  const std::string board =
      PatchedBoard("laptop.json", {{"faults", {{"pllLock", {1}}}}}, "laptop-pll-lock");
  const gopsim_test::Output run = RunGopsim({"run", board, "--quiet"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("  B HDMI monitor: dark (pll-not-locked): no clock reaches port B: PLL "
                         "1 (HDMI mode, 148.50 MHz) is enabled but not locked, and no clock is "
                         "routed to the port; the mode set holds it active"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Result: FINDINGS: display B (HDMI monitor) is dark though the mode set "
                         "holds it active: pll-not-locked;"),
            std::string::npos)
      << run.out;
}

}  // namespace
