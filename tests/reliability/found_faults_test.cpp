// Faults the fault sweeps and the fuzz targets found, each kept as the scenario that shows it.
#include <gtest/gtest.h>

#include <string>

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
INSTANTIATE_TEST_SUITE_P(PanelAndPort, SelfClonedCombination, ::testing::Values(0x08, 0x40),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return std::string(info.param == board::kPanelOutputCode
                                                  ? "PanelOnPortA"
                                                  : "HdmiMonitorOnPortB");
                         });

// On a chipset whose south block is reached through the sideband bridge, the hot-plug poll reads
// the south interrupt and hot-plug registers: it must open the bridge itself rather than rely on
// an earlier mode set having left it open. With nothing lit at start no mode set ran, and a
// monitor plugged in later must still be found.
TEST(HotPlugPoll, OnASidebandChipsetFindsAMonitorPluggedIntoAnUnlitMachine) {
  board::Board b = BoardFile("sideband-chipset.json");
  const board::DisplayDesc hdmi = *b.ports[kPortB].display;
  b.ports[kPortA].display.reset();
  b.ports[kPortB].display.reset();
  BoardHarness h(b);
  ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(h.Connect(), EFI_SUCCESS);
  EXPECT_TRUE(h.Children().empty());
  h.World().Plug(kPortB, hdmi);
  h.AdvanceUs(2'500'000);
  EXPECT_EQ(h.Children().size(), 1u);
  EXPECT_TRUE(h.ShowsFrameBuffer(kPortB));
  EXPECT_TRUE(h.ShutDownCleanly());
}

// An I2C transaction that hangs (never hands out data) is dropped with a controller reset before
// the controller is released: released under a transaction still active, the controller stayed
// hung and no HDMI or DVI monitor could be read again.
TEST(I2cController, HungTransactionIsResetAndTheNextDetectionReadsTheMonitor) {
  board::Board b = BoardFile("hdmi-dvi.json");
  b.ports[2].display.reset();
  const board::DisplayDesc hdmi = *b.ports[kPortB].display;
  BoardHarness h(b);
  ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
  h.Engine().FailEvent(vhw::FaultKind::I2c, 1);
  ASSERT_EQ(h.Connect(), EFI_SUCCESS);
  EXPECT_TRUE(h.Children().empty()) << "the first EDID read hung";
  h.World().Unplug(kPortB);
  h.AdvanceUs(1'500'000);
  h.World().Plug(kPortB, hdmi);
  h.AdvanceUs(1'500'000);
  EXPECT_EQ(h.Children().size(), 1u);
  EXPECT_TRUE(h.ShowsFrameBuffer(kPortB));
  EXPECT_TRUE(h.ShutDownCleanly());
}

}  // namespace
}  // namespace gop_test
