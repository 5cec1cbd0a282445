// The fault sweep: for every board's scenario, each pool allocation made to fail in turn, and
// separately each AUX transaction, each I2C transaction and each timed event the driver polls
// for (power wells, fuses, PLL lock, mailbox, sideband, vertical blank, transcoder stop, panel
// sequencer). Every run must end soundly (scenario_run.h says what that means).
//
// The test command samples the fault points of a kind evenly (the first and the last always
// among them); GOP_FAULT_SWEEP=full runs every point (scripts/fault-sweep), GOP_FAULT_SWEEP=N at
// most N per kind. Each test writes its counts to BUILD/reliability/ for the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability/scenario_run.h"
#include "tests/support/harness.h"

namespace reliability {
namespace {

using vhw::FaultKind;

// Virtual time a faulted run may take beyond the fault-free run: the longest wait the driver
// allows for any one event with room to spare, so that only a wait without end passes it.
constexpr uint64_t kBoundMarginUs = 30'000'000;

enum class Group { Allocations, Aux, I2c, Polls, Sideband };

struct KindPlan {
  Fault like;
  uint32_t sampled;  // points per kind the test command runs
};

std::vector<KindPlan> KindsOf(Group group) {
  auto engine = [](FaultKind kind, uint32_t sampled) {
    return KindPlan{{Fault::Type::Engine, kind, 0}, sampled};
  };
  switch (group) {
    case Group::Allocations:
      return {{{Fault::Type::Allocation, FaultKind::Count, 0}, 8}};
    case Group::Aux:
      return {engine(FaultKind::AuxBusy, 3), engine(FaultKind::AuxCompletion, 3),
              engine(FaultKind::AuxError, 3)};
    case Group::I2c:
      return {engine(FaultKind::I2c, 4)};
    case Group::Polls:
      return {engine(FaultKind::PowerWell, 2),     engine(FaultKind::FuseReady, 2),
              engine(FaultKind::PllLock, 2),       engine(FaultKind::Mailbox, 2),
              engine(FaultKind::VerticalBlank, 2), engine(FaultKind::TranscoderStop, 2),
              engine(FaultKind::PanelSequencer, 2)};
    // A group of its own: each message held runs the rest of the scenario through a bridge
    // that answers late, the slowest runs of the sweep.
    case Group::Sideband:
      return {engine(FaultKind::Sideband, 2)};
  }
  return {};
}

const char* GroupName(Group group) {
  switch (group) {
    case Group::Allocations:
      return "allocations";
    case Group::Aux:
      return "aux";
    case Group::I2c:
      return "i2c";
    case Group::Polls:
      return "polls";
    default:
      return "sideband";
  }
}

// How many points of a kind to run: every one in the full sweep.
uint32_t PointsToRun(uint32_t points, uint32_t sampled) {
  const char* setting = std::getenv("GOP_FAULT_SWEEP");
  if (setting != nullptr && std::string(setting) == "full") return points;
  if (setting != nullptr && std::atoi(setting) > 0) sampled = std::atoi(setting);
  return std::min(points, sampled);
}

// GOP_FAULT_SHARD=i/n keeps every nth of the chosen points from the ith on, so that one case can
// be spread over n processes (scripts/fault-sweep does); the counts of the shards add up.
struct Shard {
  uint32_t index = 0;
  uint32_t count = 1;
};
Shard ShardOfThisProcess() {
  Shard shard;
  const char* setting = std::getenv("GOP_FAULT_SHARD");
  unsigned index = 0, count = 0;
  if (setting != nullptr && std::sscanf(setting, "%u/%u", &index, &count) == 2 && count > 0 &&
      index < count) {
    shard.index = index;
    shard.count = count;
  }
  return shard;
}

// `count` points spread evenly over 1..points, the first and the last among them.
std::vector<uint32_t> Spread(uint32_t points, uint32_t count) {
  std::vector<uint32_t> out;
  if (count == 0 || points == 0) return out;
  if (count == 1) return {1};
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t n =
        1 + static_cast<uint32_t>((static_cast<uint64_t>(points - 1) * i) / (count - 1));
    if (out.empty() || out.back() != n) out.push_back(n);
  }
  return out;
}

struct SweepCase {
  std::string board;
  Group group;
};

std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  for (const std::string& board : gop_test::BoardFileNames()) {
    for (Group g : {Group::Allocations, Group::Aux, Group::I2c, Group::Polls, Group::Sideband}) {
      cases.push_back({board, g});
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  std::string name = info.param.board.substr(0, info.param.board.size() - 5);
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_" + GroupName(info.param.group);
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryFaultPointEndsSoundly) {
  const SweepCase& c = GetParam();
  const board::Board board = gop_test::BoardFile(c.board);
  const RunResult baseline = RunScenario(board, Fault{}, nullptr, 0);
  ASSERT_TRUE(baseline.problems.empty()) << "the fault-free run:\n" << baseline.Report();
  const uint64_t boundUs = baseline.virtualUs + kBoundMarginUs;

  std::filesystem::create_directories(GOP_BINARY_DIR "/reliability");
  const Shard shard = ShardOfThisProcess();
  std::string file = std::string(GOP_BINARY_DIR "/reliability/sweep-") + CaseName({c, 0});
  if (shard.count > 1)
    file += "-" + std::to_string(shard.index) + "of" + std::to_string(shard.count);
  std::ofstream out(file + ".txt");
  for (const KindPlan& plan : KindsOf(c.group)) {
    const uint32_t points = baseline.points.Count(plan.like);
    std::vector<uint32_t> chosen;
    const std::vector<uint32_t> spread = Spread(points, PointsToRun(points, plan.sampled));
    for (size_t i = shard.index; i < spread.size(); i += shard.count) chosen.push_back(spread[i]);
    uint32_t failed = 0;
    uint32_t reconnected = 0;
    uint32_t stuck = 0;
    std::set<std::string> explained;
    uint64_t slowestUs = 0;
    for (uint32_t n : chosen) {
      Fault fault = plan.like;
      fault.n = n;
      const RunResult r = RunScenario(board, fault, &baseline.recovered, boundUs);
      slowestUs = std::max(slowestUs, r.virtualUs);
      const bool sound = r.problems.empty() && r.faultFired;
      failed += sound ? 0 : 1;
      explained.insert(r.explained.begin(), r.explained.end());
      stuck += r.hardwareStuck ? 1 : 0;
      if (r.neededReconnect) {
        reconnected++;
        std::printf("%s, %s: only Stop and Start recovered; the rebuild left %s\n", c.board.c_str(),
                    fault.Describe().c_str(), r.rebuildLeft.c_str());
      }
      EXPECT_TRUE(r.faultFired) << fault.Describe() << ": the fault never happened";
      EXPECT_TRUE(r.problems.empty()) << fault.Describe() << ":\n" << r.Report();
    }
    const char* kind =
        plan.like.type == Fault::Type::Allocation ? "allocation" : FaultKindName(plan.like.kind);
    out << "board=" << c.board << " kind=" << kind << " points=" << points
        << " runs=" << chosen.size() << " failed=" << failed << " reconnected=" << reconnected
        << " stuck=" << stuck
        << " extraUs=" << (slowestUs > baseline.virtualUs ? slowestUs - baseline.virtualUs : 0);
    for (const std::string& e : explained) out << " explained=" << e;
    out << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultSweep, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace reliability
