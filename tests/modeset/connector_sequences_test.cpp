// Connector sequences on recorded registers with a scripted sink: the eDP preset link and its
// refusals, the eDP rate fall-back with its shut-downs, the DisplayPort bandwidth refusal (stream
// programmed without a link), the
// detection-time probe down to one lane, and ports outside the register table.
#include "modeset/connector_sequences.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hw/ports.h"
#include "tests/hw/engine_model.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using auxtest::ScriptedSink;
using fakehw::EngineModel;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// Runs the connector enable, disable and probe functions from end to end on fake registers and
// checks what they leave there and in the sink's DPCD. SetUp builds the engine model and one
// scripted sink that answers AUX channels A and C. A test then describes its output with MakePanel
// or MakeDp, picks the rates and lane counts that train with SinkTrainsWhen, and calls the
// sequence. The sink logs each change of rate or lanes in attempts, which shows the fall-back
// path. SetUp must come first, as it replaces the sink and both AUX models.
constexpr UINT8 kChannelA = 0x40;  // the driver's code of AUX channel A
constexpr UINT8 kChannelC = 0x20;  // and of channel C
constexpr uint32_t kPanelControl = regs::kPanelControl;

// One training attempt as the sink saw it: the bytes at DPCD 0x100 and 0x101, the second cut down
// to its lane count.
struct Attempt {
  uint8_t rate;
  uint8_t lanes;
};

class ConnectorSequences : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    // Some tests call SetUp again midway, so the model is reset in place: a fault such as
    // portWells must not last into the next case.
    engine = EngineModel{};
    engine.Attach(*hw);
    gPlatformInfo.GpuRevision = 2;
    gPlatformInfo.ChipsetKind = 6;
    sink = std::make_unique<ScriptedSink>();
    attempts.clear();
    auxA = std::make_unique<ScriptedAux>(*hw, regs::AuxControl(0));
    auxC = std::make_unique<ScriptedAux>(*hw, regs::AuxControl(2));
    auxA->respond = auxC->respond = sink->Responder();
    // PLLs lock once enabled; every vertical blank comes at once.
    hw->readHooks[regs::kPllStatus] = [](uint32_t) { return 0x01010101u; };
    for (uint32_t p = 0; p < 3; p++)
      hw->readHooks[regs::PipeEventStatus(p)] = [](uint32_t) { return 1u; };
    timing = DisplayTiming{};
    // A line is 1920 + 280 = 2200 pixels and a frame 1080 + 45 = 1125 lines, so 148500 kHz gives
    // the 60 Hz that request asks for.
    timing.PixelClockKhz = 148500;
    timing.HActive = 1920;
    timing.HBlank = 280;
    timing.VActive = 1080;
    timing.VBlank = 45;
  }

  // The sink locks clock recovery and equalisation at once, but only at the rates and lane
  // counts `good` accepts; every attempt (rate and lanes written) is logged.
  void SinkTrainsWhen(std::function<bool(uint8_t rate, uint8_t lanes)> good) {
    // The callback outlives this call, so good is captured by copy; attempts is reached through
    // this.
    sink->status = [this, good](ScriptedSink& s) {
      const uint8_t rate = s.dpcd[0x100], lanes = s.dpcd[0x101] & 0x1F;
      // The status may be read several times in one attempt, so an entry is added only when the
      // rate or lane count changes. A retry at the same pair therefore does not show in the log.
      if (attempts.empty() || attempts.back().rate != rate || attempts.back().lanes != lanes) {
        attempts.push_back({rate, lanes});
      }
      // Each lane has a nibble whose low three bits are clock recovery, equalisation and symbol
      // lock. Two lanes need 0x77, all of it in 0x202; four lanes fill 0x203 as well.
      const uint16_t eq = lanes == 4 ? 0x7777 : lanes == 2 ? 0x77 : 0x7;
      const uint16_t status = good(rate, lanes) ? eq : 0;
      s.dpcd[0x202] = uint8_t(status);
      s.dpcd[0x203] = uint8_t(status >> 8);
      // Bit 0 is inter-lane alignment, which equalisation needs besides the lane bits.
      s.dpcd[0x204] = status ? 1 : 0;
    };
    // The sink asks for swing 0 and pre-emphasis 0 on all lanes, so the outcome of training
    // depends on good alone.
    sink->adjust = [](ScriptedSink&) { return uint16_t(0); };
  }

  // Describes a panel on port 0. The lane and rate limits go into gModeSet, not into the panel's
  // configuration, whereas MakeDp stores them in the port's own.
  void MakePanel(UINT8 laneCaps, UINT8 rateCode) {
    output = DisplayOutput{};
    panel = PanelConfig{};
    output.Kind = OutputKindPanel;
    output.ConnectorType = kConnectorEdp;
    output.Port = 0;
    output.Config = &panel;
    panel.AuxChannel = kChannelA;
    panel.MaxLanes = 4;
    panel.BitsPerPixel = 24;
    panel.BufferTableRow = 1;
    panel.BacklightPwmHz = 200;
    // Pipe 0, PLL 1, plane 0 and the eDP transcoder. Pipe, plane and transcoder must match units
    // below, because the enable function is given both.
    panel.Resources = {0, 1, 0, kTranscoderEdp};
    gModeSet.EdpLaneCaps = laneCaps;
    gModeSet.EdpLinkRateCode = rateCode;
    units = {0, 0, kTranscoderEdp};
    // Bit 3 is the forced VDD; starting with it set lets the fall-back test prove that a
    // successful enable drops it.
    hw->regs[kPanelControl] = 0x0A;  // VDD forced on since the power-up
  }
  // Describes a DisplayPort output on port 2 with pipe 1, PLL 2 and transcoder 1. The driver
  // counts PLLs from 1 and the engine from 0, so the tests look for PLL 2 at kPllEnable[1].
  void MakeDp(UINT8 laneCaps, UINT8 rateCode) {
    output = DisplayOutput{};
    port = PortConfig{};
    output.Kind = OutputKindPort;
    output.ConnectorType = kConnectorDisplayPort;
    output.Port = 2;
    output.Config = &port;
    port.AuxChannel = kChannelC;
    port.BitsPerPixel = 24;
    port.SinkLaneCaps = laneCaps;
    port.SinkLinkRate = rateCode;
    port.Resources = {1, 2, 1, 1};
    units = {1, 1, 1};
  }
  // Writes that switched a register's bit from 1 to 0.
  size_t TimesCleared(uint32_t offset, uint32_t bit) const {
    size_t n = 0;
    // The bit counts as off before the first write, so a first write that clears it is not
    // counted. Written values 1, 1, 0, 0, 1, 0 give 2.
    bool on = false;
    for (const fakehw::Access& a : hw->log) {
      if (a.op != Op::MmioWrite || a.address != offset) continue;
      const bool now = (a.value & bit) != 0;
      n += on && !now;
      on = now;
    }
    return n;
  }

  EngineModel engine;
  std::unique_ptr<ScriptedSink> sink;
  std::unique_ptr<ScriptedAux> auxA, auxC;  // channels A and C, both answered by the sink
  DisplayOutput output{};
  PanelConfig panel{};
  PortConfig port{};
  DisplayTiming timing{};
  DisplayUnits units{};           // the pipe, plane and transcoder of the output's slot
  std::vector<Attempt> attempts;  // (rate, lanes) in the order the sink saw them
  const ModeRequest request = {1920, 1080, 60, 4};
};

// Rate codes 20, 10 and 6 are 5.4, 2.7 and 1.62 Gbit/s. Each failed rate is followed by a
// shut-down of port and panel, so three attempts make two shut-downs and the last one leaves
// everything on.
TEST_F(ConnectorSequences, EdpFallsBackTo162AfterTwoShutDownsWithPowerCycles) {
  MakePanel(0x84, 20);
  SinkTrainsWhen([](uint8_t rate, uint8_t) { return rate == 6; });
  EXPECT_EQ(EnableEdpOutput(&output, units, &request, &timing), EFI_SUCCESS);
  // ASSERT, because a shorter log would make the indexing below read past its end.
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[0].rate, 20);
  EXPECT_EQ(attempts[1].rate, 10);
  EXPECT_EQ(attempts[2].rate, 6);
  EXPECT_EQ(TimesCleared(regs::PortBuffer(0), regs::kBufferEnable), 2u) << "two port shut-downs";
  EXPECT_EQ(TimesCleared(kPanelControl, 1u << 0), 2u) << "panel power cycled each time";
  EXPECT_EQ((hw->Reg(regs::PortLink(0)) >> regs::kLinkPatternShift) & 7, 3u) << "pixel data";
  EXPECT_NE(hw->Reg(regs::kTranscoderConfig[3]) & regs::kTranscoderEnable, 0u)
      << "eDP transcoder enabled";
  EXPECT_NE(hw->Reg(kPanelControl) & 0x4, 0u) << "backlight on";
  EXPECT_EQ(hw->Reg(kPanelControl) & 0x8, 0u) << "VDD no longer forced";
  EXPECT_EQ(hw->Reg(regs::Scaler(0, regs::kScalerControl)), 0u) << "native size: scaler untouched";
}

// Starting at 2.7 Gbit/s leaves one lower rate to try; when that fails too, its status reaches the
// caller and the port is already off.
TEST_F(ConnectorSequences, EdpTrainingFailingEverywhereReturnsTheFailure) {
  MakePanel(0x84, 10);
  SinkTrainsWhen([](uint8_t, uint8_t) { return false; });
  EXPECT_EQ(EnableEdpOutput(&output, units, &request, &timing), EFI_DEVICE_ERROR);
  EXPECT_EQ(attempts.size(), 2u) << "2.7 then 1.62";
  EXPECT_EQ(hw->Reg(regs::PortBuffer(0)) & regs::kBufferEnable, 0u);
  EXPECT_EQ(hw->Reg(regs::kTranscoderConfig[3]) & regs::kTranscoderEnable, 0u)
      << "no transcoder without a link";
}

TEST_F(ConnectorSequences, EdpPanelThatNeverAnswersOrNeverIdlesFailsBeforeTheLink) {
  MakePanel(0x84, 10);
  // Replaces the responder that SetUp installed on channel A. The second SetUp below brings the
  // sink back, so the next case fails for its own reason.
  auxA->respond = [](const Bytes&) { return Reply{false, {}}; };
  EXPECT_TRUE(EFI_ERROR(EnableEdpOutput(&output, units, &request, &timing)));
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPllControl), 0u) << "no PLL programmed";
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::PortBuffer(0)), 0u) << "port buffer untouched";

  // A sequencer that never goes idle: panel power is never switched on.
  SetUp();
  MakePanel(0x84, 10);
  hw->regs[regs::kPanelStatus] = 0x38000000;
  EXPECT_EQ(EnableEdpOutput(&output, units, &request, &timing), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->Reg(kPanelControl) & 1u, 0u);
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPllControl), 0u);
}

TEST_F(ConnectorSequences, EdpPresetLink) {
  struct Case {
    const char* name;
    UINT8 laneCaps, presetLanes, swing, pre, row;
    EFI_STATUS status;
  };
  // Row 1 allows swing 2 at pre-emphasis 0 and 1, swing 1 at 2, swing 0 at 3.
  const Case cases[] = {
      {"good", 0xC4, 2, 1, 1, 1, EFI_SUCCESS},
      {"more lanes than the panel", 0x82, 4, 0, 0, 1, EFI_INVALID_PARAMETER},
      {"swing beyond the row", 0x84, 2, 2, 2, 1, EFI_DEVICE_ERROR},
      {"pre-emphasis field beyond 3", 0x84, 2, 0, 5, 1, EFI_DEVICE_ERROR},
      {"row without a table", 0x84, 2, 0, 0, 2, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so a DPCD value left by the previous one cannot satisfy these
    // checks.
    SetUp();
    MakePanel(c.laneCaps, 10);
    gModeSet.EdpFastLinkTraining = 1;
    panel.PresetLinkValid = 1;
    panel.PresetLinkRate = 10;
    panel.PresetLaneCount = c.presetLanes;
    panel.PresetVoltageSwing = c.swing;
    panel.PresetPreEmphasis = c.pre;
    panel.BufferTableRow = c.row;
    // The sink would train at anything, so a failing status can only come from the checks on the
    // preset values.
    SinkTrainsWhen([](uint8_t, uint8_t) { return true; });
    EXPECT_EQ(EnableEdpOutput(&output, units, &request, &timing), c.status) << c.name;
    // The rate byte reaches the sink even when the preset is refused. The lane count is checked
    // after that and before the write to 0x101, which is why that write is missing for
    // EFI_INVALID_PARAMETER.
    EXPECT_EQ(sink->dpcd[0x100], 10) << c.name;
    if (c.status == EFI_SUCCESS) {
      // The preset's 2 lanes plus bit 7, enhanced framing, which the panel's 0xC4 also has; its
      // bit 6 is not carried over.
      EXPECT_EQ(sink->dpcd[0x101], 0x82);
      // Swing sits in bits 1:0 and pre-emphasis in bits 4:3, so 1 | (1 << 3) = 0x09.
      EXPECT_EQ(sink->LaneSet(), 0x09) << "swing 1, pre-emphasis 1, no flags";
      // Training pattern off (bits 1:0) and scrambling back on (bit 5 clear), as pixel data needs.
      EXPECT_EQ(sink->dpcd[0x102] & 0x23, 0);
      EXPECT_EQ((hw->Reg(regs::PortLink(0)) >> regs::kLinkPatternShift) & 7, 3u);
    } else {
      // Refusals return at once: no shut-down, port buffer and link left on.
      EXPECT_NE(hw->Reg(regs::PortBuffer(0)) & regs::kBufferEnable, 0u) << c.name;
      EXPECT_NE(hw->Reg(regs::PortLink(0)) & regs::kLinkEnable, 0u) << c.name;
      EXPECT_EQ(TimesCleared(regs::PortBuffer(0), regs::kBufferEnable), 0u) << c.name;
    }
    if (c.status == EFI_INVALID_PARAMETER) {
      EXPECT_TRUE(sink->WritesTo(0x101).empty());
    }
  }
}

// The bandwidth status is kept and returned after the stream is programmed, so a caller can see
// EFI_UNSUPPORTED while the transcoder and plane are enabled.
TEST_F(ConnectorSequences, DisplayPortModeTooLargeForTheLinkProgramsTheStreamWithoutALink) {
  MakeDp(0x81, 6);  // one lane at 1.62 Gbit/s: 72000 kHz at 18 bits per pixel
  SinkTrainsWhen([](uint8_t, uint8_t) { return true; });
  EXPECT_EQ(EnableDpOutput(&output, units, &request, &timing), EFI_UNSUPPORTED);
  EXPECT_TRUE(attempts.empty()) << "no training";
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::kPllEnable[1]), 0u) << "no PLL programmed";
  EXPECT_NE(hw->Reg(regs::kTranscoderConfig[1]) & regs::kTranscoderEnable, 0u)
      << "the transcoder is programmed all the same";
  EXPECT_NE(hw->Reg(regs::Plane(1, regs::kPlaneControl)) & regs::kPlaneEnable, 0u)
      << "and the plane";
}

TEST_F(ConnectorSequences, DisplayPortLowersDepthAcrossFallBack) {
  MakeDp(0x82, 10);  // two lanes
  port.BitsPerPixel = 30;
  // 2 x 270000 x 8 / 30 = 144000 < 148500: 24 bits at 2.7; at 1.62 only 18 bits fit.
  SinkTrainsWhen([](uint8_t rate, uint8_t) { return rate == 6; });
  // 2 x 162000 x 8 / 18 = 144000, still below 148500, so the lower rate is refused by the
  // bandwidth check before a second training starts.
  EXPECT_EQ(EnableDpOutput(&output, units, &request, &timing), EFI_UNSUPPORTED);
  ASSERT_EQ(attempts.size(), 1u) << "2.7 Gbit/s tried, 1.62 cannot carry even 18 bits";
  SetUp();
  MakeDp(0x84, 10);
  port.BitsPerPixel = 30;
  SinkTrainsWhen([](uint8_t rate, uint8_t) { return rate == 6; });
  EXPECT_EQ(EnableDpOutput(&output, units, &request, &timing), EFI_SUCCESS);
  // 4 x 162000 x 8 / 30 = 172800 >= 148500: 30 bits still fit at 1.62; stream depth code 2.
  EXPECT_EQ((hw->Reg(regs::Transcoder(1, regs::kStreamAttributes)) >> 5) & 7, 2u);
}

// The probe tries each rate from the sink's highest down before it halves the lanes and starts
// again at the top, so one lane at 5.4 Gbit/s is the seventh attempt.
TEST_F(ConnectorSequences, ProbeEndsOnOneLaneKeepingTheSinkBits) {
  MakeDp(0xC4, 20);
  // Nothing is assigned at the start. The probe needs a PLL for its training and must put back
  // these same values, checked below.
  port.Resources = {3, 5, 3, 4};
  SinkTrainsWhen([](uint8_t, uint8_t lanes) { return lanes == 1; });
  EXPECT_EQ(ProbeDpLink(&output), EFI_SUCCESS);
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{20, 4}, {10, 4}, {6, 4}, {20, 2},
                                                             {10, 2}, {6, 2},  {20, 1}};
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (const Attempt& a : attempts) seen.push_back({a.rate, a.lanes});
  EXPECT_EQ(seen, expected);
  // One lane in the low bits, with bits 7 and 6 kept from the sink's 0xC4.
  EXPECT_EQ(port.TrainedLanes, 0xC1);
  EXPECT_EQ(port.Resources.PipeIndex, kPipeNone);
  EXPECT_EQ(port.Resources.PllIndex, kPllReleased);
  EXPECT_EQ(port.Resources.TranscoderIndex, kTranscoderNone);
  EXPECT_EQ(hw->Reg(regs::PortBuffer(2)) & regs::kBufferEnable, 0u) << "port left off";
  EXPECT_EQ(hw->Reg(regs::kPllEnable[1]) & regs::kPllEnableBit, 0u) << "PLL released";

  SetUp();
  MakeDp(0x84, 10);
  SinkTrainsWhen([](uint8_t, uint8_t) { return false; });
  EXPECT_EQ(ProbeDpLink(&output), EFI_DEVICE_ERROR);
  EXPECT_EQ(port.TrainedLanes, 0);
  EXPECT_EQ(attempts.size(), 6u) << "2.7 and 1.62 at 4, 2 and 1 lanes";
}

TEST_F(ConnectorSequences, PortPowerThatNeverComesReturnsAtOnce) {
  MakeDp(0x84, 10);
  engine.faults.portWells = true;
  // The sink would train, so an empty attempt log proves that the sequence stopped at the port
  // power.
  SinkTrainsWhen([](uint8_t, uint8_t) { return true; });
  EXPECT_EQ(EnableDpOutput(&output, units, &request, &timing), EFI_DEVICE_ERROR);
  EXPECT_TRUE(attempts.empty());
  EXPECT_EQ(hw->Count(Op::MmioWrite, regs::PortBuffer(2)), 0u) << "buffer never switched on";
  SetUp();
  MakeDp(0x84, 10);
  // Set again because SetUp has reset the engine model and its faults with it.
  engine.faults.portWells = true;
  EXPECT_EQ(ProbeDpLink(&output), EFI_DEVICE_ERROR);
}

// Port 5 has no register entry. The enables, the probe and also the disables must look that up
// before their first access.
TEST_F(ConnectorSequences, PortOutsideTheTableTouchesNoPortRegister) {
  MakeDp(0x84, 10);
  output.Port = 5;
  EXPECT_EQ(FindPortRegisters(5), nullptr);
  // Cleared so that the empty-log check covers just the five calls below.
  hw->log.clear();
  EXPECT_EQ(EnableDpOutput(&output, units, &request, &timing), EFI_UNSUPPORTED);
  EXPECT_EQ(EnableHdmiOutput(&output, units, &request, &timing), EFI_UNSUPPORTED);
  EXPECT_EQ(ProbeDpLink(&output), EFI_UNSUPPORTED);
  DisableDpOutput(&output, units);
  DisableHdmiOutput(&output, units);
  EXPECT_TRUE(hw->log.empty());
}

}  // namespace
