// The reliability scenario (tests/reliability/scenario_run.h: connect, draw, mode change, the
// timeline, a display pulled out and plugged back, recovery, Stop, Unload) and a sample of the
// fault sweep, run on the shipped image and on the host build: every run must end as the host
// build's does (the same problems, none for a sound run; the same recovered state; the same fault
// points; the same virtual time; the same violations explained).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/image_runs/image_files.h"
#include "tests/reliability/scenario_run.h"
#include "tests/support/harness.h"

namespace image_runs {
namespace {

using reliability::Fault;
using reliability::RunResult;
using reliability::RunScenario;

constexpr uint64_t kBoundMarginUs = 30'000'000;  // as the fault sweep allows a faulted run

std::string SnakeName(const std::string& boardFile) {
  std::string name = boardFile.substr(0, boardFile.size() - 5);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Everything a run ends with, side by side.
::testing::AssertionResult SameOutcome(const RunResult& host, const RunResult& image) {
  std::string differences;
  auto differ = [&](const char* what, const std::string& a, const std::string& b) {
    if (a != b) differences += std::string("  ") + what + ": host " + a + ", image " + b + "\n";
  };
  auto joined = [](const auto& list) {
    std::string text;
    for (const auto& item : list) text += "[" + item + "]";
    return text;
  };
  differ("problems", joined(host.problems), joined(image.problems));
  differ("recovered state", host.recovered.Describe(), image.recovered.Describe());
  differ("fault fired", std::to_string(host.faultFired), std::to_string(image.faultFired));
  differ("needed Stop and Start", std::to_string(host.neededReconnect),
         std::to_string(image.neededReconnect));
  differ("rebuild left", host.rebuildLeft, image.rebuildLeft);
  differ("hardware stuck", std::to_string(host.hardwareStuck), std::to_string(image.hardwareStuck));
  differ("violations explained", joined(host.explained), joined(image.explained));
  differ("virtual time (us)", std::to_string(host.virtualUs), std::to_string(image.virtualUs));
  differ("allocations", std::to_string(host.points.allocations),
         std::to_string(image.points.allocations));
  for (uint32_t k = 0; k < vhw::kFaultKinds; k++) {
    differ(reliability::FaultKindName(static_cast<vhw::FaultKind>(k)),
           std::to_string(host.points.events[k]), std::to_string(image.points.events[k]));
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the image's run ends otherwise:\n" << differences;
}

class ImageScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageScenario, EndsAsTheHostBuildsScenarioDoes) {
  const board::Board board = gop_test::BoardFile(GetParam());
  const RunResult host = RunScenario(board, Fault{}, nullptr, 0);
  const RunResult image = RunScenario(board, Fault{}, nullptr, 0, ShippedImage());
  EXPECT_TRUE(image.problems.empty()) << image.Report();
  EXPECT_TRUE(SameOutcome(host, image));
}

INSTANTIATE_TEST_SUITE_P(Boards, ImageScenario, ::testing::ValuesIn(gop_test::BoardFileNames()),
                         [](const auto& info) { return SnakeName(info.param); });

// Every fault kind at its first and its last point of the scenario (the host sweep samples more;
// the full sweep, every point, runs on the host build). GOP_IMAGE_SWEEP=N runs N points per kind
// spread over the scenario instead, GOP_IMAGE_SWEEP=full every point, for a longer look.
struct SweepCase {
  std::string board;
  Fault::Type type;
  vhw::FaultKind kind;
};

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const std::string& board : gop_test::BoardFileNames()) {
    cases.push_back({board, Fault::Type::Allocation, vhw::FaultKind::Count});
    for (uint32_t k = 0; k < vhw::kFaultKinds; k++) {
      cases.push_back({board, Fault::Type::Engine, static_cast<vhw::FaultKind>(k)});
    }
  }
  return cases;
}

std::string SweepName(const ::testing::TestParamInfo<SweepCase>& info) {
  std::string kind = info.param.type == Fault::Type::Allocation
                         ? std::string("allocation")
                         : reliability::FaultKindName(info.param.kind);
  for (char& c : kind) c = c == ' ' ? '_' : c;
  return SnakeName(info.param.board) + "_" + kind;
}

// The points of a kind to run: its first and last, or as GOP_IMAGE_SWEEP says.
std::vector<uint32_t> PointsToRun(uint32_t points) {
  const char* setting = std::getenv("GOP_IMAGE_SWEEP");
  uint32_t count = 2;
  if (setting != nullptr && std::string(setting) == "full") count = points;
  if (setting != nullptr && std::atoi(setting) > 0)
    count = static_cast<uint32_t>(std::atoi(setting));
  count = std::min(count, points);
  std::vector<uint32_t> chosen;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t n =
        count == 1 ? 1 : 1 + static_cast<uint32_t>(uint64_t{points - 1} * i / (count - 1));
    if (chosen.empty() || chosen.back() != n) chosen.push_back(n);
  }
  return chosen;
}

class ImageFaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ImageFaultSweep, FirstAndLastFaultPointEndAsOnTheHostBuild) {
  const SweepCase& c = GetParam();
  const board::Board board = gop_test::BoardFile(c.board);
  const RunResult baseline = RunScenario(board, Fault{}, nullptr, 0);
  ASSERT_TRUE(baseline.problems.empty()) << baseline.Report();
  Fault like{c.type, c.kind, 0};
  const uint32_t points = baseline.points.Count(like);
  if (points == 0) GTEST_SKIP() << "the scenario of this board has no such fault point";
  const uint64_t boundUs = baseline.virtualUs + kBoundMarginUs;
  for (uint32_t n : PointsToRun(points)) {
    Fault fault = like;
    fault.n = n;
    const RunResult host = RunScenario(board, fault, &baseline.recovered, boundUs);
    const RunResult image = RunScenario(board, fault, &baseline.recovered, boundUs, ShippedImage());
    EXPECT_TRUE(image.faultFired) << fault.Describe();
    EXPECT_TRUE(image.problems.empty()) << fault.Describe() << ":\n" << image.Report();
    EXPECT_TRUE(SameOutcome(host, image)) << fault.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ImageFaultSweep, ::testing::ValuesIn(SweepCases()), SweepName);

}  // namespace
}  // namespace image_runs
