// The panel power-up at detection, panel VDD and its sink wait, and the power and backlight
// phases of the eDP enable and disable, on a recording register fake with a scripted sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "modeset/panel_power.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using fakehw::FakeHardware;
using fakehw::Op;

namespace {

constexpr uint32_t kStatus = regs::kPanelStatus, kControl = regs::kPanelControl,
                   kOffDelays = regs::kPanelOffDelays, kDivisor = regs::kPanelDivisor,
                   kHotPlugLive = regs::kSouthIsr, kHotPlugControl = regs::kHotPlugControl;

class PanelPowerSequence : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    gPlatformInfo.ReferenceClockMhz = 24;
    gPlatformInfo.GpuClass = 2;
    gPlatformInfo.GpuRevision = 2;
    gPlatformInfo.ChipsetKind = 3;
    aux = std::make_unique<ScriptedAux>(*hw, regs::AuxControl(0));
    aux->respond = [this](const Bytes& r) { return Dpcd(r); };
    dpcd = {{0x000, 0x12}, {0x001, 20}, {0x002, 0x84}, {0x003, 0x01}, {0x700, 0x03}};
    std::memset(&output, 0, sizeof(output));
    std::memset(&panel, 0, sizeof(panel));
    output.Kind = OutputKindPanel;
    output.ConnectorType = kConnectorEdp;
    output.Config = &panel;
    panel.AuxChannel = 0x40;
    const UINT32 delays[7] = {2100, 50, 2000, 5000, 6, 20, 30};
    std::memcpy(panel.PowerDelay, delays, sizeof(delays));
    panel.BacklightControl = 2;
    panel.BacklightPolarity = 4;
    panel.BacklightPwmHz = 200;
    panel.BacklightLevel = 128;
    panel.SscAllowed = 1;
  }
  // A sink answering native reads from its register map; `sinkAnswers` false: no reply.
  Reply Dpcd(const Bytes& r) {
    if (!sinkAnswers) return {false, {}};
    Reply reply{true, {auxtest::kAck}};
    const uint16_t address = ScriptedAux::Address(r);
    if ((ScriptedAux::Command(r) & 1) && r.size() == 4) {
      for (int i = 0; i <= r[3]; i++) reply.bytes.push_back(dpcd[address + i]);
    }
    return reply;
  }
  std::vector<uint16_t> DpcdReads() const {
    std::vector<uint16_t> reads;
    for (const auto& r : aux->requests) reads.push_back(ScriptedAux::Address(r.bytes));
    return reads;
  }
  size_t StallsOf(uint64_t us) const {
    size_t n = 0;
    for (const auto& a : hw->log) n += a.op == Op::Stall && a.value == us;
    return n;
  }
  std::vector<uint64_t> Stalls() const {
    std::vector<uint64_t> stalls;
    for (const auto& a : hw->log) {
      if (a.op == Op::Stall) stalls.push_back(a.value);
    }
    return stalls;
  }

  std::unique_ptr<ScriptedAux> aux;
  std::map<uint16_t, uint8_t> dpcd;
  bool sinkAnswers = true;
  DisplayOutput output;
  PanelConfig panel;
};

TEST_F(PanelPowerSequence, PowerUpOnAnUnlitPortProgramsThePanelAndReadsItsSink) {
  hw->regs[kOffDelays] = 0xFFFFFFFF;  // bits 31:29 and 15:13 are kept
  EXPECT_EQ(PowerUpPanel(&output), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(kHotPlugControl) & (1u << 28), 1u << 28);
  EXPECT_EQ(hw->Reg(kOffDelays), 0xE000E000u | (5000u << 16));
  EXPECT_EQ(hw->Reg(kDivisor), (1199u << 8) | 6u);
  EXPECT_EQ(hw->Reg(kControl), 0xAu);  // bit 1 set up, bit 3 VDD still forced
  EXPECT_EQ(hw->Reg(regs::kBacklightNorthPwm), 0x03A901D6u);
  EXPECT_EQ(hw->Reg(regs::kBacklightSouthPwm), 0x03A901D6u);
  EXPECT_EQ(hw->Reg(regs::kBacklightSouthControl) & regs::kBacklightInverted,
            regs::kBacklightInverted);                      // inverted polarity
  EXPECT_EQ(hw->Reg(regs::TranslationEntry(0, 0)), 0x18u);  // eDP entries on port A
  EXPECT_EQ(hw->Reg(regs::TranslationEntry(0, 9) + 4), 0xDFu);
  EXPECT_EQ(hw->Reg(regs::kSouthControl0) & 1, 1u);
  EXPECT_EQ(gModeSet.EdpDpcdRevision, 0x03);
  EXPECT_EQ(panel.SscInUse, 1);
  EXPECT_EQ(gModeSet.EdpFastLinkTraining, 0u);
  EXPECT_EQ(gModeSet.EdpLinkRateCode, 20);
  EXPECT_EQ(gModeSet.EdpLaneCaps, 0x84);
  EXPECT_EQ(DpcdReads(), (std::vector<uint16_t>{0x700, 0x003, 0x003, 0x001, 0x002}));
  // VDD on waits 10 ms, then the power-on delay of 210 ms without sink polling.
  EXPECT_EQ(StallsOf(10000), 1u);
  EXPECT_EQ(StallsOf(210000), 1u);
  // The reference clock of chipset kind 2 gives the other divisor.
  gPlatformInfo.ReferenceClockMhz = 125;
  hw->regs[kControl] = 0;
  EXPECT_EQ(PowerUpPanel(&output), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(kDivisor) >> 8, 6249u);
}

TEST_F(PanelPowerSequence, PanelLitByEarlierFirmwareIsOnlyAsked) {
  hw->regs[regs::PortBuffer(0)] = 0x80000000;
  EXPECT_EQ(PowerUpPanel(&output), EFI_SUCCESS);
  for (const auto& a : hw->log) {
    if (a.op == Op::MmioWrite) {
      const uint32_t aux = regs::AuxControl(0), auxEnd = aux + 4 * regs::kAuxDataWords;
      EXPECT_TRUE(a.address >= aux && a.address <= auxEnd)
          << "only the AUX controller is written, not " << std::hex << a.address;
    }
  }
  EXPECT_EQ(DpcdReads(), (std::vector<uint16_t>{0x700, 0x003, 0x003, 0x001, 0x002}));
}

TEST_F(PanelPowerSequence, SinkFactsDecideTheLink) {
  const struct {
    const char* name;
    uint8_t downspread, rate, lanes, presetValid, gpuRevision;
    EFI_STATUS status;
    uint32_t fast;
    uint8_t rateCode;
  } cases[] = {
      {"no fast training without a valid preset", 0x41, 10, 0x82, 0, 2, EFI_SUCCESS, 0, 10},
      {"fast training takes the preset rate", 0x41, 10, 0x82, 1, 2, EFI_SUCCESS, 1, 6},
      {"revision 1 runs 5.4 Gbit/s at 2.7", 0x00, 20, 0x84, 0, 1, EFI_SUCCESS, 0, 10},
      {"no link rate", 0x01, 0, 0x84, 0, 2, EFI_UNSUPPORTED, 0, 0},
      {"no lanes", 0x01, 10, 0x00, 0, 2, EFI_UNSUPPORTED, 0, 10},
  };
  for (const auto& c : cases) {
    hw->regs[regs::PortBuffer(0)] = 0x80000000;
    hw->regs[kControl] = 0x8;
    aux->requests.clear();
    dpcd[0x003] = c.downspread;
    dpcd[0x001] = c.rate;
    dpcd[0x002] = c.lanes;
    panel.PresetLinkValid = c.presetValid;
    panel.PresetLinkRate = 6;
    gPlatformInfo.GpuRevision = c.gpuRevision;
    EXPECT_EQ(PowerUpPanel(&output), c.status) << c.name;
    EXPECT_EQ(gModeSet.EdpFastLinkTraining, c.fast) << c.name;
    EXPECT_EQ(gModeSet.EdpLinkRateCode, c.rateCode) << c.name;
    EXPECT_EQ(hw->Reg(kControl) & 0x8, EFI_ERROR(c.status) ? 0u : 0x8u) << c.name << ": VDD";
    const std::vector<uint16_t> reads = DpcdReads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x001), c.fast ? 0 : 1) << c.name;
  }
}

TEST_F(PanelPowerSequence, PortDPanelsAndClassesWithoutThem) {
  output.Port = 3;
  for (UINT32 gpuClass : {3u, 4u}) {
    gPlatformInfo.GpuClass = gpuClass;
    EXPECT_EQ(PowerUpPanel(&output), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(hw->log.empty());
  gPlatformInfo.GpuClass = 2;
  EXPECT_EQ(PowerUpPanel(&output), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(kHotPlugControl) & (1u << 20), 1u << 20);
  EXPECT_EQ(hw->Count(Op::MmioRead, regs::kPresenceStraps), 1u);
  EXPECT_EQ(hw->Reg(regs::TranslationEntry(3, 0)), 0x18u);
}

TEST_F(PanelPowerSequence, SinkPresenceOnTheSouthBandChipsets) {
  const struct {
    UINT32 kind, port, live;
    EFI_STATUS status;
  } cases[] = {
      {4, 0, 1u << 24, EFI_SUCCESS},
      {4, 0, 1u << 23, EFI_DEVICE_ERROR},
      {5, 3, 1u << 23, EFI_SUCCESS},
      {5, 3, 0, EFI_DEVICE_ERROR},
      {4, 1, 0xFFFFFFFF, EFI_DEVICE_ERROR},
      {3, 0, 0, EFI_SUCCESS},
      {6, 3, 0, EFI_SUCCESS},
  };
  for (auto c : cases) {
    gPlatformInfo.ChipsetKind = c.kind;
    hw->regs[kHotPlugLive] = c.live;
    EXPECT_EQ(PanelSinkPresent(c.port), c.status) << c.kind << " port " << c.port;
  }
  // A panel whose sink never shows up after VDD on: the force is dropped again.
  gPlatformInfo.ChipsetKind = 4;
  hw->regs[kHotPlugLive] = 0;
  EXPECT_EQ(PowerUpPanel(&output), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw->Reg(kControl) & 0x8, 0u);
}

TEST_F(PanelPowerSequence, VddPollingMakesOneAttemptPerTenMillisecondsOfThePowerOnDelay) {
  panel.PanelHpdPoll = 1;
  sinkAnswers = false;
  const struct {
    UINT32 delay0;
    size_t attempts;
  } cases[] = {{50, 1}, {100, 1}, {2100, 21}};
  for (auto c : cases) {
    hw->log.clear();
    hw->regs[kControl] = 0;
    panel.PowerDelay[0] = c.delay0;
    EXPECT_EQ(PanelVddOn(&output), EFI_DEVICE_ERROR) << c.delay0;
    EXPECT_EQ(StallsOf(10000), 1 + c.attempts) << c.delay0;  // settle, then one per attempt
    EXPECT_EQ(hw->Reg(kControl) & 0x8, 0u) << c.delay0;
  }
  // The sink answering on the first attempt: its hot-plug event is acknowledged.
  sinkAnswers = true;
  hw->regs[kControl] = 0;
  hw->regs[kHotPlugControl] = 0x03000000;
  EXPECT_EQ(PanelVddOn(&output), EFI_SUCCESS);
  EXPECT_EQ(hw->Writes(kHotPlugControl).back(), 0x03000000u);
  // VDD already forced: 100 us, the sink check and one DPCD read.
  hw->log.clear();
  aux->requests.clear();
  EXPECT_EQ(PanelVddOn(&output), EFI_SUCCESS);
  EXPECT_EQ(Stalls().front(), 100u);
  EXPECT_EQ(DpcdReads(), (std::vector<uint16_t>{0x000}));
}

TEST_F(PanelPowerSequence, BacklightPhasesFollowThePanelDelays) {
  BacklightOn(&output, 2);
  // (delay 1 - delay 5) x 100 us, then delay 5 x 100 us plus one 200 Hz period.
  EXPECT_EQ(Stalls(), (std::vector<uint64_t>{3000, 2000 + 5000}));
  EXPECT_EQ(hw->Reg(regs::kBacklightNorthControl), 0x80000000u | (2u << 29));
  EXPECT_EQ(hw->Reg(regs::kBacklightSouthControl) >> 31, 1u);
  EXPECT_EQ(hw->Reg(kControl), 0x4u);
  // The enable comes after both PWMs are on and the wait is over.
  EXPECT_EQ(hw->log.back().op, Op::MmioWrite);
  EXPECT_EQ(hw->log.back().address, kControl);

  hw->log.clear();
  BacklightOff(&output);
  EXPECT_EQ(Stalls(), (std::vector<uint64_t>{3000, (2000 - 30) * 100}));
  EXPECT_EQ(hw->Reg(kControl), 0u);
  EXPECT_EQ(hw->Reg(regs::kBacklightNorthControl) >> 31, 0u);
  EXPECT_EQ(hw->Reg(regs::kBacklightSouthControl) >> 31, 0u);

  // No PWM frequency: no period to wait for; pipes other than 1 and 2 select 0.
  hw->log.clear();
  panel.BacklightPwmHz = 0;
  panel.PowerDelay[1] = 10;
  BacklightOn(&output, 0);
  EXPECT_EQ(Stalls(), (std::vector<uint64_t>{2000}));
  EXPECT_EQ(hw->Reg(regs::kBacklightNorthControl), 0x80000000u);
}

TEST_F(PanelPowerSequence, PowerStatusWaitsAreBoundedByTheProgrammedDelays) {
  // Power cycle 6 x 100 ms and power-off delay 5000 x 100 us: 2 x 1.1 s + 100 ms = 2.3 s.
  hw->regs[kDivisor] = (1199u << 8) | 6;
  hw->regs[kOffDelays] = 5000u << 16;
  hw->regs[kStatus] = 0x08000000;  // power cycle delay running, never ending
  EXPECT_EQ(WaitPanelPowerIdle(), EFI_TIMEOUT);
  EXPECT_EQ(StallsOf(1000), 2300u);
  // A sequencer programmed with absurd delays is given at most 5 s.
  hw->log.clear();
  hw->regs[kDivisor] = (1199u << 8) | 0xFF;
  hw->regs[kStatus] = 0x10000000;
  hw->regs[kControl] = 0x1;
  EXPECT_EQ(PanelPowerOff(), EFI_TIMEOUT);
  EXPECT_EQ(StallsOf(1000), 5000u);
  EXPECT_EQ(hw->Reg(kControl) & 1, 0u);
  // A sequencer that settles ends the wait at once.
  hw->log.clear();
  int busyReads = 3;
  hw->readHooks[kStatus] = [&](uint32_t) { return busyReads-- > 0 ? 0xB0000000u : 0u; };
  EXPECT_EQ(PanelPowerOff(), EFI_SUCCESS);
  EXPECT_EQ(StallsOf(1000), 3u);
  hw->readHooks[kStatus] = [](uint32_t) { return 0x80000000u; };  // on, not sequencing
  EXPECT_EQ(WaitPanelPowerIdle(), EFI_SUCCESS);
}

TEST_F(PanelPowerSequence, PowerOnSwitchesPowerThenDropsTheVddForce) {
  hw->regs[kControl] = 0x8;
  EXPECT_EQ(PanelPowerOn(&output), EFI_SUCCESS);
  const std::vector<uint32_t> writes = hw->Writes(kControl);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], 0x9u);
  EXPECT_EQ(writes[1], 0x1u);
  sinkAnswers = false;
  hw->regs[kControl] = 0x8;
  EXPECT_NE(PanelPowerOn(&output), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(kControl), 0x1u);
}

}  // namespace
