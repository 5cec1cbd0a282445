// A board's expectations: met ones keep the run clean, one that is not met fails it (exit 1) and
// the report names the port, what was expected and what the hardware showed.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;
using Json = nlohmann::json;

// Writes a copy of the laptop board in which each port named in `expectations` gets a new "expect"
// object and returns its path. The port's old object is replaced whole, not merged; the other
// ports keep theirs. The scratch folder is emptied on each call, so a second call in the same test
// would delete the first board.
std::string LaptopWith(const Json& expectations, const std::string& name) {
  std::ifstream in(gopsim_test::SourcePath("boards/laptop.json"));
  Json board = Json::parse(in);
  for (auto& [letter, e] : expectations.items()) board["ports"][letter]["expect"] = e;
  const std::string path = gopsim_test::ScratchFolder("expect-board") + "/" + name + ".json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // gopsim opens it.
  std::ofstream(path) << board.dump(1);
  return path;
}

TEST(GopsimExpect, MetExpectationsKeepTheRunClean) {
  const gopsim_test::Output run =
      RunGopsim({"run", gopsim_test::SourcePath("boards/laptop.json"), "--json", "--quiet"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json report = Json::parse(run.out);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(report["expectations"].empty());
  for (const Json& e : report["expectations"]) EXPECT_TRUE(e["met"].get<bool>()) << e.dump();
}

TEST(GopsimExpect, UnmetExpectationFailsTheRunAndIsNamed) {
  // Port A carries two expectations in one object, one wrong (5.4) and one right (4 lanes), to
  // show that each is judged on its own.
  const std::string board =
      LaptopWith({{"B", {{"shows", "dark"}}}, {"A", {{"linkRate", "5.4"}, {"lanes", 4}}}},
                 "laptop-wrong-expectations");
  const gopsim_test::Output run = RunGopsim({"run", board, "--quiet"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("  port A link rate 5.4 Gbit/s: NOT MET, got 2.7 Gbit/s\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  port A lanes 4: met\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  port B shows dark: NOT MET, got picture\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Result: FINDINGS: port A: expected link rate 5.4 Gbit/s, got 2.7 "
                         "Gbit/s; port B: expected dark, got picture;"),
            std::string::npos)
      << run.out;

  const gopsim_test::Output json = RunGopsim({"run", board, "--quiet", "--json"});
  const Json report = Json::parse(json.out);
  EXPECT_FALSE(report["clean"].get<bool>());
  size_t unmet = 0;
  // Two, not three: A's link rate and B's picture count, while A's met lane count must not appear
  // as a finding.
  for (const Json& f : report["findings"]) unmet += f["kind"] == "expectation" ? 1 : 0;
  EXPECT_EQ(unmet, 2u) << report["findings"].dump();
}

TEST(GopsimExpect, DarkReasonIsCheckedToo) {
  // Only a reason is given, yet the report line reads "shows dark (link-not-trained)". Port C is
  // in fact dark, so the mismatch in the reason alone must fail the run.
  const gopsim_test::Output run = RunGopsim(
      {"run", LaptopWith({{"C", {{"reason", "link-not-trained"}}}}, "laptop-wrong-reason"),
       "--quiet"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("  port C shows dark (link-not-trained): NOT MET, got dark (not-driven)"),
            std::string::npos)
      << run.out;
}

}  // namespace
