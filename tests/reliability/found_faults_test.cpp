// Faults the fault sweeps and the fuzz targets found, each kept as the scenario that shows it.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace gop_test {
namespace {

constexpr uint32_t kPortA = 0, kPortB = 1;

// A combination entry that names one output twice, (a, a), describes that output alone: a
// group cloning an output with itself would drive one port from both display slots, rerouting
// its clock while its buffer runs.
class SelfClonedCombination : public BoardTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(SelfClonedCombination, IsShownAsThatOutputAlone) {
  board::Board b = BoardFile("laptop.json");
  b.table.combinations = std::vector<board::Combination>{{GetParam(), GetParam()}};
  Start(b);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Harness().Children().size(), 1u);
  const uint32_t port = GetParam() == board::kPanelOutputCode ? kPortA : kPortB;
  EXPECT_TRUE(Harness().ShowsFrameBuffer(port));
  EXPECT_TRUE(Harness().ShutDownCleanly());
}

// The panel's code and the HDMI monitor's slot code on the laptop board.
INSTANTIATE_TEST_SUITE_P(PanelAndPort, SelfClonedCombination, ::testing::Values(0x08, 0x40));

}  // namespace
}  // namespace gop_test
