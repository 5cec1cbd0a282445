// The engine's verdict on a display: an HDMI pipe to port B programmed step by step, each case
// leaving out or breaking one step, and the verdict names the step that is missing.
#include <functional>

#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

// DDC pins where nothing answers.
class SilentBus final : public I2cBus {
 public:
  bool Start(uint8_t, bool) override { return false; }
  bool WriteByte(uint8_t) override { return false; }
  uint8_t ReadByte() override { return 0xFF; }
  void Stop() override {}
};

// A TMDS monitor that takes any video, or refuses all of it with `refusal`.
class Monitor final : public Display {
 public:
  explicit Monitor(const char* refusal = nullptr) : refusal_(refusal) {}
  void Attach(PortSide*) override {}
  void Detach() override {}
  const char* Name() const override { return "monitor"; }
  bool HotPlugDetect() const override { return true; }
  bool Aux(const uint8_t*, uint32_t, uint8_t*, uint32_t*) override { return false; }
  I2cBus* Ddc() override { return &ddc_; }
  bool LinkUp() const override { return false; }
  bool AcceptsVideo(const VideoSignal&, const char** reason) const override {
    if (reason != nullptr) *reason = refusal_;
    return refusal_ == nullptr;
  }

 private:
  const char* refusal_;
  SilentBus ddc_;
};

// 1920 x 1080 at 148.5 MHz: totals 2200 x 1125.
constexpr uint32_t kHTotal = 0x0897077F, kHSync = 0x080307D7;
constexpr uint32_t kVTotal = 0x04640437, kVSync = 0x0440043B;

// How far the pipe to port B is programmed, and what is changed on the way.
struct Steps {
  bool pll = true;           // PLL 1 in HDMI mode at 148.5 MHz, enabled
  bool pllLocks = true;      // it locks (else a fault holds the lock back)
  uint32_t routedPll = 1;    // PLL routed to port B (none when >= 4)
  uint32_t clockSelect = 2;  // transcoder 0's clock select (port + 1)
  bool transcoder = true;    // port function and transcoder enabled
  bool plane = true;         // plane 0 enabled
};

class EngineVerdictTest : public EngineTest {
 protected:
  void SetUp() override {
    PowerUp();
    for (uint32_t k = 0; k < pageTable.size(); ++k) {
      E().MmioWrite64(config.registerBar + 0x800000 + 8ull * k,
                      (config.stolenBase + 4096ull * k) | 1);
    }
  }

  void Program(const Steps& steps) {
    if (!steps.pllLocks) E().SetPersistentFault(FaultKind::PllLock, 1u << 1);
    if (steps.pll) {
      Write(0x6C058, (Read(0x6C058) & ~(0x3Fu << 6)) | 0x21u << 6);
      Write(0x6C040, 1u << 31 | 8192u << 9 | 371);
      Write(0x6C044, 3u << 8 | 1u << 7 | 1u << 5 | 1u << 2 | 1);
      Or(0x46014, 1u << 31);
      StallUs(3000);
    }
    if (steps.routedPll < 4) Write(0x6C05C, (1u << 3) | steps.routedPll << 4);
    Or(0x45400, 1u << 5);  // port B's power well
    StallUs(10);
    Write(0x64EA8, 0x00003015);
    Write(0x64EAC, 0x000000C7);
    Write(0x46140, steps.clockSelect << 29);
    const uint32_t words[] = {kHTotal, kHTotal, kHSync, kVTotal, kVTotal, kVSync};
    for (uint32_t i = 0; i < 6; ++i) Write(0x60000 + 4 * i, words[i]);
    Write(0x6001C, (1920u - 1) << 16 | (1080 - 1));
    Write(0x70188, (1920 * 4 + 63) >> 6);
    Write(0x70190, (1080u - 1) << 16 | (1920 - 1));
    Or(0x64100, 1u << 31);
    if (steps.transcoder) {
      Write(0x60400, 1u << 31 | 1u << 28 | 0u << 24 | 3u << 16);
      Or(0x70008, 1u << 31);
    }
    StallUs(100);
    if (steps.plane) {
      Write(0x70240, 1u << 31 | 2u << 14 | 16);
      Or(0x70180, (1u << 31) | 4u << 24);
      Write(0x7019C, 0);
      StallUs(40000);  // two frames: the plane registers latch at a vertical blank
    }
  }
};

struct VerdictCase {
  const char* name;
  Steps steps;
  const char* refusal;  // the monitor's, or null: it takes the video
  VerdictReason reason;
  const char* text;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class EngineVerdict : public EngineVerdictTest,
                      public ::testing::WithParamInterface<VerdictCase> {};

const VerdictCase kCases[] = {
    {"lit",
     {},
     nullptr,
     VerdictReason::Picture,
     "shows 1920 x 1080 from pipe 0 through transcoder 0"},
    {"pll_routed_but_off",
     {.pll = false},
     nullptr,
     VerdictReason::NoClock,
     "PLL 1, routed to port B, is off"},
    {"pll_not_locked",
     {.pllLocks = false},
     nullptr,
     VerdictReason::PllNotLocked,
     "PLL 1, routed to port B, is enabled but not locked"},
    {"nothing_routed",
     {.routedPll = 4},
     nullptr,
     VerdictReason::NoClock,
     "no PLL is routed to port B"},
    {"clock_select_names_another_port",
     {.clockSelect = 3},
     nullptr,
     VerdictReason::TranscoderNotRunning,
     "transcoder 0 is set up for port B but does not run: its clock select does not name its "
     "port"},
    {"no_transcoder",
     {.transcoder = false, .plane = false},
     nullptr,
     VerdictReason::TranscoderNotRunning,
     "no transcoder sends video to port B"},
    {"plane_disabled",
     {.plane = false},
     nullptr,
     VerdictReason::PlaneOff,
     "the video runs but plane 0 is disabled"},
    {"monitor_refuses",
     {},
     "timing not in the EDID",
     VerdictReason::SignalRefused,
     "the display refuses the video: timing not in the EDID"},
};

TEST_P(EngineVerdict, NamesTheMissingStep) {
  const VerdictCase& c = GetParam();
  Monitor monitor(c.refusal);
  const PlugGuard plugged = Plugged(1, &monitor);
  Program(c.steps);
  const DisplayVerdict v = E().Verdict(1);
  EXPECT_EQ(v.reason, c.reason) << VerdictReasonCode(v.reason) << ": " << v.text;
  EXPECT_STREQ(v.text, c.text);
  EXPECT_EQ(v.lit, c.reason == VerdictReason::Picture);
}

INSTANTIATE_TEST_SUITE_P(Steps, EngineVerdict, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineVerdictTest, PortNothingDrivesIsExplainedByItsSideChannels) {
  Monitor monitor;
  const PlugGuard plugged = Plugged(1, &monitor);
  EXPECT_STREQ(E().Verdict(1).text, "nothing drives port B; no AUX or DDC traffic reached it");
  EXPECT_EQ(E().Verdict(1).reason, VerdictReason::NotDriven);
  EXPECT_STREQ(E().Verdict(2).text, "no display is plugged in");
}

}  // namespace
}  // namespace vhw::test
