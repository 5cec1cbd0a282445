// The translation entries each connector loads, chosen by GPU class, platform set and panel row,
// and how buffer boost is applied to them.
#include <gtest/gtest.h>

#include <memory>

#include "modeset/buffer_translation.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/register_test.h"

using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// The two 32-bit words of one entry; the defaulted equality lets a single EXPECT_EQ check both.
struct Pair {
  uint32_t first, second;
  bool operator==(const Pair&) const = default;
};

// Holds one output with both kinds of configuration. Panel() and Port() refill that same output
// and point its Config at a fixture member, so a pointer from an earlier call sees the values of
// the latest one.
class BufferTranslationEntries : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    std::memset(&output, 0, sizeof(output));
    std::memset(&panel, 0, sizeof(panel));
    std::memset(&port, 0, sizeof(port));
  }
  DisplayOutput* Panel(UINT32 portIndex, UINT8 row, UINT8 boost = 0) {
    output.Kind = OutputKindPanel;
    output.ConnectorType = kConnectorEdp;
    output.Port = portIndex;
    output.Config = &panel;
    panel.BufferTableRow = row;
    panel.BufferBoost = boost;
    return &output;
  }
  DisplayOutput* Port(UINT32 connector, UINT32 portIndex, UINT8 levelShift = 0, UINT8 boost = 0) {
    output.Kind = OutputKindPort;
    output.ConnectorType = connector;
    output.Port = portIndex;
    output.Config = &port;
    port.HdmiLevelShift = levelShift;
    port.BufferBoost = boost;
    return &output;
  }
  // Selects the tables through the global platform record, so it has to run before the load under
  // test.
  void Platform(UINT32 gpuClass, UINT32 set) {
    gPlatformInfo.GpuClass = gpuClass;
    gPlatformInfo.BufferTableSet = set;
  }
  // Both words of translation entry `e` of a port.
  Pair Entry(uint32_t port, uint32_t e) {
    return {hw->Reg(regs::TranslationEntry(port, e)), hw->Reg(regs::TranslationEntry(port, e) + 4)};
  }
  // Counts from the last clearing of the log, which is why the loops below empty it before each
  // load.
  size_t Writes() { return hw->Count(Op::MmioWrite); }

  DisplayOutput output;
  PanelConfig panel;
  PortConfig port;
};

TEST_F(BufferTranslationEntries, EdpRowFollowsClassRowAndSet) {
  // Entries 0, 3 and 9 of the row each variant should load (from the eDP tables).
  const struct {
    const char* name;
    UINT32 gpuClass, set;
    UINT8 row;
    Pair e0, e3, e9;
  } cases[] = {
      {"class 2 row 0", 2, 1, 0, {0x18, 0xA8}, {0x9010, 0x9C}, {0x18, 0xDF}},
      {"class 2 row 1", 2, 1, 1, {0x2016, 0xA0}, {0x9010, 0xC7}, {0, 0}},
      {"class 3 row 0", 3, 1, 0, {0x18, 0xA8}, {0x9010, 0x9C}, {0x18, 0xDF}},
      {"class 3 row 1", 3, 1, 1, {0x2016, 0xA2}, {0x80009010, 0xC7}, {0, 0}},
      {"class 4 row 0 set 0", 4, 0, 0, {0x18, 0xA8}, {0x9010, 0xDF}, {0x18, 0x8A}},
      {"class 4 row 1 set 0", 4, 0, 1, {0x18, 0xA2}, {0x80009010, 0xC7}, {0, 0}},
      {"class 4 row 0 set 1", 4, 1, 0, {0x18, 0xA8}, {0x9010, 0x9C}, {0x18, 0xDF}},
      {"class 4 row 1 set 1", 4, 1, 1, {0x2016, 0xA0}, {0x9010, 0xC7}, {0, 0}},
  };
  for (const auto& c : cases) {
    hw->regs.clear();
    hw->log.clear();
    Platform(c.gpuClass, c.set);
    // The marker makes a skipped entry visible: where a row has no entry 9, its first word must
    // change from 0xDEAD to 0.
    for (uint32_t e = 0; e < 10; e++) hw->regs[regs::TranslationEntry(3, e)] = 0xDEAD;  // 9 too
    LoadEdpDriveLevels(Panel(3, c.row), regs::TranslationEntry(3, 0));
    // Ten entries of two words each, whether or not the row fills entry 9.
    EXPECT_EQ(Writes(), 20u) << c.name;
    EXPECT_EQ(Entry(3, 0), c.e0) << c.name;
    EXPECT_EQ(Entry(3, 3), c.e3) << c.name;
    EXPECT_EQ(Entry(3, 9), c.e9) << c.name << ": written, as zeros where the row has none";
  }
}

TEST_F(BufferTranslationEntries, EdpRowOutsideTheTablesLoadsNothing) {
  Platform(4, 1);
  // Rows 0 and 1 load for this class and set, so 2 is the first row past them. The empty log rules
  // out every logged access, not only writes.
  LoadEdpDriveLevels(Panel(0, 2), regs::TranslationEntry(0, 0));
  LoadEdpDriveLevels(Panel(0, 15), regs::TranslationEntry(0, 0));
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(BufferTranslationEntries, DisplayPortEntriesByClassAndSet) {
  const struct {
    UINT32 gpuClass, set;
    Pair e0, e7;
  } cases[] = {
      {3, 0, {0x2016, 0xA2}, {0x2016, 0x88}},
      {3, 1, {0x2016, 0xA2}, {0x2016, 0x88}},
      {2, 0, {0x18, 0xA2}, {0x18, 0x88}},
      {4, 1, {0x2016, 0xA0}, {0x2016, 0xDF}},
  };
  for (const auto& c : cases) {
    for (UINT32 p = 1; p <= 4; p++) {
      hw->regs.clear();
      hw->log.clear();
      Platform(c.gpuClass, c.set);
      LoadDisplayPortTranslationEntries(Port(kConnectorDisplayPort, p));
      EXPECT_EQ(Writes(), 18u);  // entries 0 to 8
      EXPECT_EQ(Entry(p, 0), c.e0) << c.gpuClass << " port " << p;
      EXPECT_EQ(Entry(p, 7), c.e7) << c.gpuClass << " port " << p;
      // Looks for the key itself because a value of zero would not tell an untouched entry from
      // one written as zero. Entry 9 is the one the HDMI loader fills.
      EXPECT_EQ(hw->regs.count(regs::TranslationEntry(p, 9)), 0u);
    }
  }
  // The last pass left its 18 writes in the log; without this the check that port 0 loads nothing
  // would fail.
  hw->log.clear();
  LoadDisplayPortTranslationEntries(Port(kConnectorDisplayPort, 0));
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(BufferTranslationEntries, HdmiLoadsEntry9FromItsLevelShiftRow) {
  const struct {
    UINT32 port, set;
    UINT8 shift;
    Pair pair;  // entry 9 of the port
  } cases[] = {
      {1, 0, 9, {0x80003015, 0xC7}},  // bit 31 from the table itself
      {2, 1, 0, {0x18, 0xAC}},
      {3, 1, 10, {0x18, 0xC7}},
      {1, 1, 6, {0x6012, 0x87}},
  };
  for (const auto& c : cases) {
    hw->regs.clear();
    Platform(2, c.set);
    EXPECT_EQ(LoadHdmiTranslationEntry(Port(kConnectorHdmi, c.port, c.shift)), EFI_SUCCESS);
    EXPECT_EQ(Entry(c.port, regs::kTmdsEntry), c.pair) << c.port << " " << int(c.shift);
  }
  // Set 1 is still selected from the last case, where shift 10 loaded, so 11 is just out of range.
  // Port 4 is refused here even with a valid shift, although the DisplayPort loader accepts it. A
  // refusal must come before any register access.
  hw->log.clear();
  EXPECT_EQ(LoadHdmiTranslationEntry(Port(kConnectorHdmi, 1, 11)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LoadHdmiTranslationEntry(Port(kConnectorDvi, 2, 255)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LoadHdmiTranslationEntry(Port(kConnectorHdmi, 4, 0)), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(hw->log.empty());
}

TEST_F(BufferTranslationEntries, BufferBoostSetsBit31InEveryFirstWordAfterWritingIt) {
  Platform(2, 0);
  LoadDisplayPortTranslationEntries(Port(kConnectorDisplayPort, 1, 0, 1));
  for (uint32_t e = 0; e < 9; e++) {
    const uint32_t first = regs::TranslationEntry(1, e);
    EXPECT_EQ(hw->Reg(first) >> 31, 1u) << e;
    const std::vector<uint32_t> writes = hw->Writes(first);
    // Boost is a second write of the first word, not a changed table value: entry 0 gets 0x18,
    // then 0x80000018. Entry 3 is also written twice, with the same value both times, since its
    // table word has bit 31 set.
    ASSERT_EQ(writes.size(), 2u) << e;
    EXPECT_EQ(writes[1], writes[0] | 0x80000000u) << e;
  }
  EXPECT_EQ(Entry(1, 3).first, 0x80009010u);  // already carried it: unchanged
  EXPECT_EQ(Entry(1, 0).second, 0xA2u);       // second words untouched by boost
}

}  // namespace
