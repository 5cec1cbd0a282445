// DisplayPort link training against a scripted DPCD sink on a recorded AUX controller: the
// drive-level rules, clock recovery and equalisation ends, the lane count written, the DP 1.2
// recheck, and the cases with no table entry.
#include "hw/link_training.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "hw/aux_channel.h"
#include "hw/drive_levels.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::ScriptedAux;
using auxtest::ScriptedSink;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

constexpr UINT8 kChannel = 0x10;  // channel B, port 1's
constexpr uint32_t kAuxControl = regs::AuxControl(1);
constexpr uint32_t kBufferControl = regs::PortBuffer(1);
constexpr uint32_t kLinkControl = regs::PortLink(1);

UINT32 gRouteFlag = 1;
EFI_STATUS EFIAPI QueryDriveSetting(UINT32* flag) {
  *flag = gRouteFlag;
  return EFI_SUCCESS;
}
PlatformDisplayPolicyProtocol gPolicy = {2, nullptr, nullptr, QueryDriveSetting};

class LinkTraining : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    gPlatformInfo.GpuRevision = 2;
    sink = std::make_unique<ScriptedSink>();
    aux = std::make_unique<ScriptedAux>(*hw, kAuxControl);
    aux->respond = sink->Responder();
    output = DisplayOutput{};
    port = PortConfig{};
    output.Kind = OutputKindPort;
    output.ConnectorType = kConnectorDisplayPort;
    output.Port = 1;
    output.Config = &port;
    port.AuxChannel = kChannel;
    SetPortLanes(4);
  }
  void SetPortLanes(uint32_t lanes) { hw->regs[kBufferControl] = (lanes - 1) << 1; }
  uint32_t TranslationSelected() const { return (hw->Reg(kBufferControl) >> 24) & 0xF; }
  void UsePanel(UINT8 row) {
    panel = PanelConfig{};
    panel.AuxChannel = kChannel;
    panel.BufferTableRow = row;
    output.Kind = OutputKindPanel;
    output.ConnectorType = kConnectorEdp;
    output.Config = &panel;
  }
  // Clock recovery locks once the sink sees swing `swing`; equalisation once pre-emphasis
  // `pre`; alignment with equalisation.
  void SinkLocksAt(uint32_t swing, uint32_t pre, uint32_t lanes = 4) {
    sink->status = [=](ScriptedSink& s) {
      const uint16_t cr = lanes == 4 ? 0x1111 : lanes == 2 ? 0x11 : 0x1;
      const uint16_t eq = lanes == 4 ? 0x7777 : lanes == 2 ? 0x77 : 0x7;
      uint16_t status = 0;
      if (s.Swing() >= swing) status = cr;
      if (status && (s.dpcd[0x102] & 3) >= 2 && s.PreEmphasis() >= pre) status = eq;
      s.dpcd[0x202] = uint8_t(status);
      s.dpcd[0x203] = uint8_t(status >> 8);
      s.dpcd[0x204] = status == eq ? 1 : 0;
    };
    sink->adjust = [=](ScriptedSink& s) {
      const uint16_t lane = uint16_t((s.Swing() < swing ? swing : s.Swing()) | (pre << 2));
      return uint16_t(lane | lane << 4 | lane << 8 | lane << 12);
    };
  }

  std::unique_ptr<ScriptedSink> sink;
  std::unique_ptr<ScriptedAux> aux;
  DisplayOutput output{};
  PortConfig port{};
  PanelConfig panel{};
};

TEST_F(LinkTraining, TrainsThroughClockRecoveryAndEqualisation) {
  SinkLocksAt(2, 1);
  EXPECT_EQ(TrainLink(&output, kChannel, 10, 0x84, kNoDriveSettingQuery), EFI_SUCCESS);
  EXPECT_EQ(sink->dpcd[0x100], 10);
  EXPECT_EQ(sink->dpcd[0x101], 0x84);
  EXPECT_EQ(sink->dpcd[0x102] & 0x23, 0x00) << "pattern off, scrambling on";
  EXPECT_EQ((hw->Reg(kLinkControl) >> 8) & 7, 2u) << "idle pattern at the end";
  EXPECT_EQ(TranslationSelected(), 8u) << "row 1, swing 2, pre-emphasis 1";
  EXPECT_EQ(sink->LaneSet(3), 0x0E) << "swing 2 is row 1's largest: the flag goes with it";
}

TEST_F(LinkTraining, LaneCountWrittenFromThePortAndFraming) {
  struct Case {
    uint32_t portLanes;
    UINT8 flags;
    uint8_t written;
  };
  const Case cases[] = {{4, 0x84, 0x84}, {4, 0x82, 0x04}, {2, 0x84, 0x82}, {1, 0x01, 0x01}};
  for (const Case& c : cases) {
    SetUp();
    SetPortLanes(c.portLanes);
    SinkLocksAt(0, 0, c.portLanes);
    EXPECT_EQ(TrainLink(&output, kChannel, 6, c.flags, kNoDriveSettingQuery), EFI_SUCCESS)
        << int(c.flags);
    EXPECT_EQ(sink->dpcd[0x101], c.written) << int(c.flags);
  }
}

TEST_F(LinkTraining, ClockRecoveryEnds) {
  // The same request six times in a row, counting the initial 0: five status checks.
  sink->adjust = [](ScriptedSink&) { return uint16_t(0); };
  UINT16 adjust = 0;
  EXPECT_EQ(TrainClockRecovery(&output, kChannel, 4, 0, &adjust, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(sink->statusReads, 5);

  // Row 1 with a request of swing 3, pre 0: swing 2 (select 7) with the maximum-swing flag, so
  // the next failing check ends training.
  SetUp();
  sink->adjust = [](ScriptedSink&) { return uint16_t(0x3333); };
  EXPECT_EQ(TrainClockRecovery(&output, kChannel, 4, 0, &adjust, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(sink->statusReads, 2);
  EXPECT_EQ(TranslationSelected(), 7u);
  EXPECT_EQ(sink->LaneSet(), 0x06) << "swing 2 with the maximum-swing flag";

  // A sink that keeps changing its request never holds training forever.
  SetUp();
  sink->adjust = [](ScriptedSink& s) { return uint16_t(s.statusReads % 2 ? 0x0000 : 0x4444); };
  EXPECT_EQ(TrainClockRecovery(&output, kChannel, 4, 0, &adjust, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_LE(sink->statusReads, 32);

  // An adjust request that cannot be read counts as 0.
  SetUp();
  sink->adjustFails = true;
  EXPECT_EQ(ReadAdjustRequest(kChannel), 0);
  EXPECT_EQ(TrainClockRecovery(&output, kChannel, 4, 0, &adjust, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(sink->statusReads, 5);
}

TEST_F(LinkTraining, ReadIntervalOfRevision12Sinks) {
  struct Case {
    uint8_t revision, interval;
    uint64_t crUs, eqUs;
  };
  const Case cases[] = {
      {0x12, 0, 100, 400}, {0x12, 2, 8000, 8000}, {0x11, 3, 100, 400}, {0x12, 9, 0, 0}};
  for (const Case& c : cases) {
    SetUp();
    SinkLocksAt(0, 0);
    sink->dpcd[0x000] = c.revision;
    sink->dpcd[0x00E] = c.interval;
    ASSERT_EQ(TrainLink(&output, kChannel, 10, 0x84, kNoDriveSettingQuery), EFI_SUCCESS);
    // The sink locks at once: one clock-recovery and one equalisation interval were waited.
    std::vector<uint64_t> stalls;
    for (const fakehw::Access& a : hw->log) {
      if (a.op == Op::Stall) stalls.push_back(a.value);
    }
    const auto count = [&](uint64_t us) { return std::count(stalls.begin(), stalls.end(), us); };
    EXPECT_GE(count(c.crUs), c.crUs == c.eqUs ? 2 : 1) << int(c.interval);
    EXPECT_GE(count(c.eqUs), 1) << int(c.interval);
    EXPECT_EQ(count(12000), 0) << "an older sink's interval code is not used";
  }
}

TEST_F(LinkTraining, DriveLevelRules) {
  struct Case {
    UINT32 row;
    UINT16 adjust;
    UINT32 lanes;
    UINT32 swing, pre;
  };
  const Case cases[] = {
      {1, 0x0003, 4, 2, 0},  // swing 3 lowered to row 1's 2 for pre-emphasis 0
      {0, 0x000D, 4, 0, 3},  // swing 1 with pre 3: lowered to 0, pre never lowered
      {1, 0x0020, 1, 2, 0},  // one-lane link: lane 1 still counts
      {1, 0x2000, 2, 0, 0},  // lane 3 ignored on two lanes
      {1, 0x2000, 4, 2, 0}, {0, 0x0003, 4, 3, 0}, {0, 0x0009, 4, 1, 2},
  };
  for (const Case& c : cases) {
    const DriveLevels levels = ComputeDriveLevels(c.row, c.adjust, c.lanes);
    EXPECT_EQ(levels.Swing, c.swing) << std::hex << c.adjust;
    EXPECT_EQ(levels.PreEmphasis, c.pre) << std::hex << c.adjust;
  }
  // Row 0, swing 0 and pre 3: translation select 3 and lane byte 0x38.
  UsePanel(0);
  hw->regs[regs::PortBuffer(0)] = 0;
  output.Port = 0;
  SetPortDrive(&output, regs::PortBuffer(0), 0, 3, kNoDriveSettingQuery);
  EXPECT_EQ(hw->Reg(regs::PortBuffer(0)) >> regs::kBufferSelectShift, 3u);
  WriteLaneSettings(kChannel, 2, 0, 3, false, true);
  ASSERT_FALSE(sink->WritesTo(0x103).empty());
  EXPECT_EQ(sink->WritesTo(0x103).back(), (std::vector<uint8_t>{0x38, 0x38}));
}

TEST_F(LinkTraining, PortDriveOverridesAndCombinationsWithoutAnEntry) {
  struct Case {
    UINT32 routeFlag;
    UINT8 altCapable, altOverride, alt, override, setting;
    UINT32 swing, pre;
    uint32_t select;  // 0xFF: register not written
  };
  // Settings: bits 5:3 swing, bits 2:0 pre-emphasis; row 1 for a DisplayPort port.
  const Case cases[] = {
      {1, 0, 0, 0, 0, 0, 1, 1, 5},       {1, 0, 0, 0, 1, 0x08, 2, 0, 4},  // override swing 1 pre 0
      {0, 1, 1, 0x11, 1, 0x08, 0, 0, 8},  // alternative route (flag 0): swing 2 pre 1
      {1, 1, 1, 0x11, 1, 0x08, 0, 0, 4},  // flag 1: the normal override
      {0, 1, 0, 0x11, 1, 0x08, 1, 0, 4},  // alternative route without its override
      {1, 0, 0, 0, 1, 0x18, 0, 0, 0xFF},  // swing 3 has no entry in row 1: nothing written
      {1, 0, 0, 0, 0, 0, 1, 3, 0xFF},     // swing 1 with pre 3 is never written
      {1, 0, 0, 0, 1, 0x3A, 1, 1, 5},     // fields above 3: the override is ignored
  };
  const DriveSettingQuery query = {&gPolicy, TRUE};
  for (const Case& c : cases) {
    gRouteFlag = c.routeFlag;
    port.AltRouteCapable = c.altCapable;
    port.AltDriveOverride = c.altOverride;
    port.AltDriveSetting = c.alt;
    port.DriveOverride = c.override;
    port.DriveSetting = c.setting;
    hw->regs[kBufferControl] = 0x0F000000;
    hw->log.clear();
    SetPortDrive(&output, kBufferControl, c.swing, c.pre, query);
    if (c.select == 0xFF) {
      EXPECT_EQ(hw->Count(Op::MmioWrite, kBufferControl), 0u) << int(c.setting);
    } else {
      EXPECT_EQ(TranslationSelected(), c.select) << int(c.setting);
    }
  }
}

TEST_F(LinkTraining, EqualisationKeepsAdjustingUntilAligned) {
  SetPortLanes(2);
  int checks = 0;
  sink->status = [&](ScriptedSink& s) {
    checks++;
    s.dpcd[0x202] = checks < 3 ? 0x11 : 0x77;
    s.dpcd[0x204] = checks < 4 ? 0 : 1;  // status 0x77 once without alignment
  };
  sink->adjust = [](ScriptedSink&) { return uint16_t(0x0011); };
  EXPECT_EQ(TrainEqualization(&output, kChannel, 2, 0, 0, 2, kNoDriveSettingQuery), EFI_SUCCESS);
  EXPECT_EQ(checks, 4);
  EXPECT_EQ((hw->Reg(kLinkControl) >> 8) & 7, 1u) << "pattern 2 selected";
  EXPECT_EQ(sink->dpcd[0x102] & 0x23, 0x22);

  // Never equalised: six checks; lost clock recovery: at once.
  SetUp();
  sink->status = [](ScriptedSink& s) { s.dpcd[0x202] = 0x11; };
  EXPECT_EQ(TrainEqualization(&output, kChannel, 2, 0, 0, 3, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(sink->statusReads, 6);
  EXPECT_EQ((hw->Reg(kLinkControl) >> 8) & 7, 4u) << "pattern 3 selected";
  SetUp();
  EXPECT_EQ(TrainEqualization(&output, kChannel, 2, 0, 0, 2, kNoDriveSettingQuery),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(sink->statusReads, 1);
}

TEST_F(LinkTraining, PatternThreeOnlyFromRevision2WithSinkSupport) {
  struct Case {
    UINT8 gpuRevision, flags;
    uint8_t pattern;
  };
  const Case cases[] = {{2, 0xC4, 3}, {1, 0xC4, 2}, {2, 0x84, 2}};
  for (const Case& c : cases) {
    SetUp();
    gPlatformInfo.GpuRevision = c.gpuRevision;
    SinkLocksAt(0, 0);
    ASSERT_EQ(TrainLink(&output, kChannel, 10, c.flags, kNoDriveSettingQuery), EFI_SUCCESS);
    bool seen = false;
    for (const auto& w : sink->WritesTo(0x102)) seen |= (w[0] & 3) == c.pattern;
    EXPECT_TRUE(seen) << int(c.flags);
  }
}

TEST_F(LinkTraining, Dp12SinkAtHighRateRechecksAlignmentOnce) {
  SinkLocksAt(0, 0);
  sink->dpcd[0x000] = 0x12;
  // The alignment read on its own after training (pattern off) is the recheck; the first one
  // finds alignment lost.
  int alignmentReads = 0;
  aux->respond = [&](const Bytes& rq) {
    const bool read = ScriptedAux::Command(rq) == 9;
    if (read && ScriptedAux::Address(rq) == 0x204 && rq.size() == 4 && rq[3] == 0 &&
        sink->dpcd[0x102] == 0) {
      alignmentReads++;
      if (alignmentReads == 1) sink->dpcd[0x204] = 0;
    }
    return sink->Answer(rq);
  };
  EXPECT_EQ(TrainLink(&output, kChannel, 20, 0x84, kNoDriveSettingQuery), EFI_SUCCESS);
  EXPECT_EQ(alignmentReads, 1) << "lost once, retrained, then the result without a check";
  EXPECT_EQ(sink->WritesTo(0x100).size(), 1u);
  EXPECT_GE(sink->statusReads, 4) << "clock recovery and equalisation twice";
  EXPECT_GE(hw->StalledUs(), 220000u);

  // Below rate 20: no recheck.
  SetUp();
  SinkLocksAt(0, 0);
  sink->dpcd[0x000] = 0x12;
  ASSERT_EQ(TrainLink(&output, kChannel, 10, 0x84, kNoDriveSettingQuery), EFI_SUCCESS);
  EXPECT_LT(hw->StalledUs(), 220000u);
}

TEST_F(LinkTraining, NoTableRowOrNoPortRegistersMeansNoTraining) {
  UsePanel(2);
  output.Port = 0;
  EXPECT_EQ(TrainLink(&output, kChannel, 10, 0x84, kNoDriveSettingQuery), EFI_UNSUPPORTED);
  EXPECT_TRUE(sink->writes.empty());
  UsePanel(0);
  output.Port = 9;
  EXPECT_EQ(TrainLink(&output, kChannel, 10, 0x84, kNoDriveSettingQuery), EFI_UNSUPPORTED);
  EXPECT_TRUE(sink->writes.empty());
}

TEST_F(LinkTraining, PresetEqualisationCheck) {
  UsePanel(1);
  output.Port = 0;
  panel.PresetLaneCount = 2;
  panel.PresetVoltageSwing = 2;
  panel.PresetPreEmphasis = 0;
  sink->dpcd[0x202] = 0x77;
  sink->dpcd[0x204] = 1;
  EXPECT_EQ(CheckPresetEqualization(&output, kChannel, 2), EFI_SUCCESS);
  // Swing 2 is row 1's largest: the maximum-swing flag goes with it.
  ASSERT_FALSE(sink->WritesTo(0x103).empty());
  EXPECT_EQ(sink->WritesTo(0x103).back(), (std::vector<uint8_t>{0x06, 0x06}));
  sink->dpcd[0x204] = 0;
  EXPECT_EQ(CheckPresetEqualization(&output, kChannel, 3), EFI_DEVICE_ERROR);
}

}  // namespace
