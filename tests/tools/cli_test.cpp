// gopsim's command line: one exit status for every subcommand (0 clean, 1 a finding, 2 input that
// cannot be read and usage errors), clear messages for what it does not know, --version and
// --help with examples, and `run` on several boards ending with a line per board.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

// The arguments leave out the program's own name; an empty list runs gopsim with none.
struct UsageCase {
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;  // on stderr, or on stdout for help and version
};

// gtest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages, so it must stay in the namespace of UsageCase. Without it gtest would print the raw
// bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) {
  for (const std::string& a : c.arguments) *out << a << " ";
}

class GopsimUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(GopsimUsage, ExitsWithItsStatusAndSaysWhy) {
  const UsageCase& c = GetParam();
  const gopsim_test::Output output = RunGopsim(c.arguments);
  EXPECT_EQ(output.exitCode, c.exitCode) << output.err;
  // Both streams are searched as one text, so a case does not tell which of them carried the
  // message. The cut to 400 characters shortens only the failure output, not the text searched.
  EXPECT_NE((output.err + output.out).find(c.message), std::string::npos)
      << "stderr: " << output.err << "\nstdout: " << output.out.substr(0, 400);
}

// Each message is matched as a substring, so the start of a longer line is enough: the list of
// subcommands may go on after "table".
const UsageCase kUsage[] = {
    {{"bogus"}, 2, "gopsim: unknown subcommand 'bogus'; the subcommands are run, edid, table"},
    {{}, 2, "gopsim: A subcommand is required (gopsim --help)"},
    {{"run", "--bogus"}, 2, "gopsim run: unknown option --bogus (gopsim run --help)"},
    {{"edid"}, 2, "gopsim edid: missing files (gopsim edid --help)"},
    {{"diff", "only-one"}, 2, "gopsim diff: missing folder_b"},
    {{"--version"}, 0, "gopsim running Quelt(R) GOP Driver [9.0.1033], version 9.0.1033"},
    {{"--help"}, 0, "Examples:\n  gopsim run "},
    {{"run", "--help"}, 0, "Exit status: 0 clean; 1 a finding"},
    {{"table", "/nonexistent.bin"}, 2, "gopsim table: /nonexistent.bin: cannot be read"},
    {{"run", "/nonexistent.json", "--quiet"}, 2, "/nonexistent.json"},
};

// gtest allows only letters, digits and underscores in these names, which the arguments do not
// keep to, so the index is used. A case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Commands, GopsimUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GopsimTableCli, TableTheDriverRefusesIsAFinding) {
  const std::string path = gopsim_test::ScratchFolder("cli-table") + "/random.bin";
  std::vector<char> bytes(300);
  // The bytes look random but are the same on every run: i = 0 gives 11, i = 1 gives 48 and i = 7
  // gives 270 % 251 = 19.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 37 + 11) % 251);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(300));
  const gopsim_test::Output output = RunGopsim({"table", path});
  EXPECT_EQ(output.exitCode, 1);
  // Here the refusal is part of the report on stdout, whereas `board make` puts its refusal on
  // stderr.
  EXPECT_NE(output.out.find("not accepted"), std::string::npos) << output.out;
}

TEST(GopsimBoardCli, BoardSummaryListsTheTimelineFaultsAndExpectations) {
  const gopsim_test::Output output =
      RunGopsim({"board", gopsim_test::SourcePath("boards/hotplug.json")});
  ASSERT_EQ(output.exitCode, 0) << output.err;
  // The leading spaces and the newlines belong to the match, so they pin the layout of each line;
  // the order of the lines among themselves is not checked.
  for (const char* line : {"  port C: nothing at start; expected: dark (not-driven)\n",
                           "  timeline (6 events, after the controller is connected):\n",
                           "    at 2 s: unplug port B\n", "    at 8 s: set mode 1\n"}) {
    EXPECT_NE(output.out.find(line), std::string::npos) << line << "\nin:\n" << output.out;
  }
}

// Several boards: a progress line each, then a table of one line per board; the exit status is the
// worst of theirs; each board's whole run in a folder of its own.
TEST(GopsimRunMany, EndsWithALinePerBoardAndTheWorstStatus) {
  const std::string folder = gopsim_test::ScratchFolder("run-many");
  std::ifstream in(gopsim_test::SourcePath("boards/laptop.json"));
  Json board = Json::parse(in);
  // The nested braces build the object {"pllLock": [1]}: a pair that starts with a string becomes
  // a member, and {1} becomes an array.
  board["faults"] = {{"pllLock", {1}}};
  // The new name keeps this board's row and run folder apart from those of the laptop it was
  // copied from.
  board["name"] = "laptop-pll-lock";
  const std::string faulty = folder + "/laptop-pll-lock.json";
  std::ofstream(faulty) << board.dump();

  // The faulty board stands between two clean ones, so an exit status of 1 shows that the worst
  // result counts and not the last.
  const gopsim_test::Output output =
      RunGopsim({"run", gopsim_test::SourcePath("boards/laptop.json"), faulty,
                 gopsim_test::SourcePath("boards/panel-only.json"), "--out", folder + "/runs"});
  EXPECT_EQ(output.exitCode, 1);
  // Progress goes to stderr and the table to stdout. The virtual time is pinned to the microsecond
  // here and again in the table row below, so a change in the laptop's timing has to be made in
  // both.
  EXPECT_NE(output.err.find("gopsim: [1/3] laptop: clean; 2 of 3 displays lit; 3.442771 s of "
                            "virtual time"),
            std::string::npos)
      << output.err;
  EXPECT_NE(output.err.find("gopsim: [2/3] laptop-pll-lock: FINDINGS"), std::string::npos);
  EXPECT_NE(output.out.find("Board            Result      Displays lit    Virtual time  "
                            "Violations\n"),
            std::string::npos)
      << output.out;
  EXPECT_NE(output.out.find("laptop           clean       2 of 3            3.442771 s           "
                            "0\n"),
            std::string::npos)
      << output.out;
  // One dark display is enough for FINDINGS, even with 0 violations. Against the clean laptop the
  // fault costs display B and makes the run 0.473016 s of virtual time longer.
  EXPECT_NE(output.out.find("laptop-pll-lock  FINDINGS    1 of 3            3.915787 s           "
                            "0  display B (HDMI monitor) is dark"),
            std::string::npos)
      << output.out;
  EXPECT_NE(output.out.find("3 boards: 2 clean, 1 with findings\n"), std::string::npos);
  for (const char* run : {"laptop", "laptop-pll-lock", "panel-only"}) {
    EXPECT_TRUE(std::filesystem::exists(folder + "/runs/" + run + "/report.json")) << run;
  }

  // A board that cannot be read does not stop the others: the first still gets its full result,
  // the second gets an entry with an error, and the exit status is the worse one, 2.
  const gopsim_test::Output unreadable =
      RunGopsim({"run", gopsim_test::SourcePath("boards/panel-only.json"), folder + "/none.json",
                 "--quiet", "--json"});
  EXPECT_EQ(unreadable.exitCode, 2);
  const Json runs = Json::parse(unreadable.out);
  ASSERT_EQ(runs["runs"].size(), 2u);
  EXPECT_EQ(runs["runs"][0]["result"], "clean");
  EXPECT_EQ(runs["runs"][0]["displays_lit"], 1);
  EXPECT_EQ(runs["runs"][1]["result"], "unreadable");
  EXPECT_NE(runs["runs"][1]["error"].get<std::string>().find("none.json"), std::string::npos);
}

}  // namespace
