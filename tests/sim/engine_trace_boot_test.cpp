// The trace of what the driver does to the hardware, and state left by an earlier boot stage.
#include <string>
#include <vector>

#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

class Recorder final : public TraceSink {
 public:
  void Record(const TraceRecord& r) override {
    // The text is copied into a string the entry owns, so it does not depend on the record's
    // pointer later; null becomes "" because a std::string cannot be built from null.
    records.push_back({r.timeNs, r.kind, r.address, r.value, r.text ? r.text : ""});
  }
  struct Entry {
    uint64_t timeNs;
    TraceKind kind;
    uint64_t address, value;
    std::string text;
  };
  std::vector<Entry> records;
};

class Answering final : public Display {
 public:
  void Attach(PortSide*) override {}
  void Detach() override {}
  const char* Name() const override { return "answering"; }
  bool HotPlugDetect() const override { return false; }
  // Gives the same two bytes to any request, which makes the traced text predictable.
  bool Aux(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* size) override {
    reply[0] = 0x00;
    reply[1] = 0x12;
    *size = 2;
    return true;
  }
  I2cBus* Ddc() override { return nullptr; }
  bool LinkUp() const override { return false; }
  bool AcceptsVideo(const VideoSignal&, const char**) const override { return false; }
};

TEST_F(EngineTest, TraceRecordsPortConfigurationRegisterAndAuxAccessesWithTheirTime) {
  Build();
  Recorder recorder;
  memory.trace = &recorder;
  // Built a second time so that the engine starts with the trace sink in place; the records of its
  // power-up are dropped further down.
  engine = std::make_unique<Engine>(config, memory);
  PowerUp();
  Answering sink;
  const PlugGuard plugged = Plugged(0, &sink);
  recorder.records.clear();
  Cfg(0, 2, 0, 0x08, 1);
  Read(0x4F060);
  Write(0x64014, 0x90000000);
  Write(0x64010, 0x80000000 | 4u << 20);
  // Three records for the configuration read, one for the register read, two for the register
  // writes and one for the AUX transfer the last write starts. ASSERT, since the indexes below
  // need all seven.
  ASSERT_EQ(recorder.records.size(), 7u);
  EXPECT_EQ(recorder.records[0].kind, TraceKind::PortWrite);
  EXPECT_EQ(recorder.records[1].kind, TraceKind::ConfigRead);
  // Device 2 starts at bit 11, so this is 0x1008. The configuration read is recorded between the
  // address write and the data port read that causes it.
  EXPECT_EQ(recorder.records[1].address, 2u << 11 | 0x08);
  EXPECT_EQ(recorder.records[2].kind, TraceKind::PortRead);
  EXPECT_EQ(recorder.records[2].address, 0xCFCu);
  EXPECT_EQ(recorder.records[3].kind, TraceKind::MmioRead);
  EXPECT_EQ(recorder.records[3].address, 0x4F060u);
  EXPECT_EQ(recorder.records[6].kind, TraceKind::Aux);
  EXPECT_EQ(recorder.records[6].text, "AUX A: 90 00 00 00 -> 00 12");
  EXPECT_EQ(recorder.records[3].timeNs - recorder.records[2].timeNs, kMmioAccessNs);
}

// An earlier stage powered the engine and left the first well up and PLL 0 running: the
// driver finds it so at once, and nothing of it counts as a violation or as an event.
TEST_F(EngineTest, EarlierBootStageStateIsInPlaceAfterSettling) {
  Build();
  // Both wells are requested in one value, which counts as a violation when the driver does it;
  // BootWrite takes it as state left behind.
  const std::pair<uint32_t, uint32_t> writes[] = {
      {0x45400, (1u << 29) | (1u << 1) | (1u << 31)},
      {0x6C058, 5},
      {0x46010, 1u << 31},
      {0x4F060, 0x08},
      {0xC7204, 1},
  };
  config.panelPort = 0;
  engine = std::make_unique<Engine>(config, memory);
  for (const auto& [offset, value] : writes) E().BootWrite(offset, value);
  // Comes after all the boot writes and brings the status bits in line with them, so the reads
  // below need no polling.
  E().BootSettle();
  EXPECT_EQ(Read(0x45400) & 0x50000001u, 0x50000001u);
  EXPECT_EQ(Read(0x42000) & 0x0E000000u, 0x0E000000u);
  EXPECT_EQ(Read(0x6C060) & 1, 1u);
  EXPECT_EQ(Read(0xC7200), 1u << 31);
  EXPECT_EQ(E().CoreClockMhz(), 540u);
  // A count of 0 keeps fault numbers meaningful: the first lock the driver itself causes is still
  // event 1.
  EXPECT_EQ(E().EventCount(FaultKind::PllLock), 0u);
  EXPECT_EQ(E().ViolationCount(), 0u) << Violations();
}

}  // namespace
}  // namespace vhw::test
