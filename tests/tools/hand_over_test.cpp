// The hand-over to an operating system in gopsim run: the loader takes the Graphics Output mode,
// calls ExitBootServices, and its console draws into the frame buffer; every display lit before
// shows that picture afterwards, no driver code runs, and the report says what stayed powered.
#include <gtest/gtest.h>

#include "sim/board/os_loader.h"
#include "sim/board/png_writer.h"
#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

struct HandOverCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> lit;  // displays that show the OS console's picture
  const char* shows;             // what they show
};

void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

class GopsimHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(GopsimHandOver, LitDisplaysKeepTheOsPictureAndNoDriverCodeRuns) {
  const HandOverCase& c = GetParam();
  const std::string folder = gopsim_test::ScratchFolder(std::string("hand-over-") + c.name);
  std::vector<std::string> arguments = c.arguments;
  arguments.insert(arguments.end(), {"--quiet", "--json", "--out", folder});
  const gopsim_test::Output run = RunGopsim(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out.substr(0, 400);
  const Json report = Json::parse(run.out);
  const Json& h = report["hand_over"];
  EXPECT_EQ(h["exit_boot_services"], "success");
  EXPECT_TRUE(h["console_drew"].get<bool>());
  EXPECT_FALSE(h["driver_exit_event"].get<bool>());
  EXPECT_FALSE(h["driver_code_after"].get<bool>()) << h["after"].dump();
  EXPECT_GE(h["timers_stopped"], 1) << "the hot-plug monitor's timer";
  EXPECT_TRUE(h["findings"].empty()) << h["findings"].dump();
  EXPECT_NE(h["exit_event"].get<std::string>().find("needs none"), std::string::npos);
  std::vector<std::string> lit;
  for (const Json& d : h["displays"]) {
    EXPECT_TRUE(d["os_picture"].get<bool>()) << d.dump();
    EXPECT_EQ(d["shows"], c.shows);
    lit.push_back(d["port"]);
    // The picture file after the hand-over is the OS console's (at the mode's size or scaled).
    board::Picture picture;
    std::string error;
    ASSERT_TRUE(board::ReadPng(folder + "/" + d["picture"].get<std::string>(), &picture, &error))
        << error;
    if (picture.width == h["mode"]["width"]) {
      EXPECT_TRUE(picture.pixels == board::OsConsolePicture(picture.width, picture.height));
    }
  }
  EXPECT_EQ(lit, c.lit);
  const Json& powered = h["powered"];
  EXPECT_EQ(powered["core_clock_mhz"], 540);
  EXPECT_EQ(powered["plls"][0], "PLL 0 locked (DisplayPort 270.00 MHz)");
  EXPECT_TRUE(powered["panel"]["backlight"].get<bool>());
  // Boot services ended: the driver was neither stopped nor unloaded, and nobody called them.
  EXPECT_FALSE(report["pool_left"]["checked"].get<bool>());
  EXPECT_TRUE(report["misuses"].empty()) << report["misuses"].dump();
  for (const Json& phase : report["phases"]) EXPECT_NE(phase["name"], "stop");
}

const HandOverCase kCases[] = {
    {"option_on_the_laptop", {"run", "--hand-over"}, {"A", "B"}, "the OS console's picture"},
    {"board_event",
     {"run", gopsim_test::SourcePath("tests/tools/boards/os-hand-over.json")},
     {"A", "B"},
     "the OS console's picture"},
    // In mode 1 (640 x 480) the pipes scale the frame buffer up to the displays' 1920 x 1080.
    {"scaled_mode",
     {"run", gopsim_test::SourcePath("boards/hotplug.json"), "--hand-over"},
     {"A", "B"},
     "the OS console's picture, scaled from 640 x 480"},
};

INSTANTIATE_TEST_SUITE_P(Runs, GopsimHandOver, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
