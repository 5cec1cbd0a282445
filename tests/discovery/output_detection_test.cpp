// DisplayPort and HDMI/DVI detection step by step on a recording register fake: what a port
// that is not lit yet is prepared with, what a port earlier firmware lit is spared, and the
// sink tests that keep or drop an output.
#include "discovery/output_detection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "discovery/outputs.h"
#include "tests/hw/i2c_scripted_bus.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using fakehw::FakeHardware;
using fakehw::Op;

namespace discovery_test {
namespace {

// Runs port preparation and sink detection against a register fake, a scripted AUX channel
// answered by Sink, and a scripted I2C bus. The fixture holds one output with its port settings; a
// test adjusts registers, sink or settings, calls one driver function, then checks the status, the
// output's fields and the logged accesses. Bit 31 of the port's buffer control decides the path:
// when it is set, the strap check and port setup are skipped. A detected EDID is pool memory that
// must be freed before TearDown counts live allocations.
constexpr uint32_t kPortC = 2;
constexpr uint32_t kBufferControlC = 0x64200;
constexpr uint32_t kHotPlugControl = 0xC4030, kLive = 0xC4000, kMask = 0xC4004, kEnable = 0xC400C;
constexpr uint32_t kStraps = 0xC2014;

Bytes ValidEdid() {
  Bytes e(128, 0);
  const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(e.data(), header, 8);
  e[18] = 1;
  e[19] = 4;
  e[20] = 0xB5;  // EDID 1.4 digital, 10 bits per colour
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = uint8_t(sum + e[i]);
  // Makes the 128 bytes add up to 0 modulo 256. The first 127 add up to 0xB4 in the low byte, so
  // this stores 0x4C.
  e[127] = uint8_t(0x100 - sum);
  return e;
}

// A DisplayPort sink: native reads and writes of its DPCD map; an EDID at I2C address 0x50.
class Sink {
 public:
  std::map<uint16_t, uint8_t> dpcd;
  Bytes edid;  // empty: no EDID answers
  std::vector<std::pair<uint16_t, uint8_t>> writes;

  // Answers one AUX request. Command bit 3 marks a native DPCD access and bit 0 a read; anything
  // else is I2C carried over AUX. Byte 3 holds the length minus one and write data starts at byte
  // 4.
  Reply operator()(const Bytes& r) {
    const uint8_t command = ScriptedAux::Command(r);
    const uint16_t address = ScriptedAux::Address(r);
    Reply reply{true, {auxtest::kAck}};
    if (command & 8) {
      if (command & 1) {
        // The bound is inclusive because of the minus-one length. Addresses a test has not set
        // read as 0, since the map creates them on access.
        for (int i = 0; i <= r[3]; i++) reply.bytes.push_back(dpcd[address + i]);
      } else {
        // Keeps the writes in order of arrival, so that a test can check their sequence as well as
        // their values.
        for (size_t i = 4; i < r.size(); i++) writes.push_back({uint16_t(address + i - 4), r[i]});
        for (size_t i = 4; i < r.size(); i++) dpcd[address + i - 4] = r[i];
      }
      return reply;
    }
    // Refusing other addresses means no dual-mode adaptor is found at 0x40 unless a test supplies
    // one. The empty check also keeps the modulo below from dividing by zero.
    if (address != 0x50 || edid.empty()) return {true, {auxtest::kI2cNack}};
    // A request without a length byte only addresses the device and gets a bare acknowledge.
    if ((command & 1) && r.size() == 4) {
      for (int i = 0; i <= r[3]; i++) reply.bytes.push_back(edid[(offset_++) % edid.size()]);
    } else if (r.size() > 4) {
      // The first data byte of a write sets the read position, which later reads advance across
      // separate requests.
      offset_ = r[4];
    }
    return reply;
  }

 private:
  size_t offset_ = 0;
};

class OutputDetection : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    gPlatformInfo.GpuClass = 2;
    gPlatformInfo.BufferTableSet = 1;
    aux = std::make_unique<ScriptedAux>(*hw, 0x64210);
    // Looks up the sink at each request, so a test can change it after SetUp.
    aux->respond = [this](const Bytes& r) { return sink(r); };
    i2c = std::make_unique<i2ctest::ScriptedI2c>(*hw);
    // A revision 1.2 sink offering rate code 0x14, four lanes and downspread, with no downstream
    // port and one sink counted.
    sink.dpcd = {{0x000, 0x12}, {0x001, 0x14}, {0x002, 0x84},
                 {0x003, 0x01}, {0x005, 0x00}, {0x200, 0x01}};
    sink.edid = ValidEdid();
    // All three straps present; a test for a missing strap clears one, such as 5 for port C's bit
    // 1.
    hw->regs[kStraps] = 0x7;
    hw->regs[kLive] = 1u << 22;  // port C's hot-plug line
    std::memset(&output, 0, sizeof(output));
    std::memset(&port, 0, sizeof(port));
    output.Kind = OutputKindPort;
    output.Port = kPortC;
    output.Config = &port;
    port.AuxChannel = 0x20;
    port.DdcPin = 4;
    port.SscDirect = 1;
  }
  void TearDown() override {
    FreePool(output.Edid);
    EXPECT_EQ(LiveAllocations(), 0u);
    RegisterTest::TearDown();
  }
  DisplayOutput* As(UINT32 connector) {
    output.ConnectorType = connector;
    return &output;
  }
  // Replaces the whole register. The lane field starts at bit 1 and holds the count minus one, so
  // 1 << 1 means two lanes and 0 means one.
  void LightPort(uint32_t lanesField) { hw->regs[kBufferControlC] = 0x80000000u | lanesField; }
  std::vector<uint16_t> DpcdReads() const {
    std::vector<uint16_t> reads;
    for (const auto& r : aux->requests) {
      // 9 is a native read. EDID reads over AUX carry I2C commands and stay out of the list, which
      // holds only the start address of each request.
      if (ScriptedAux::Command(r.bytes) == 9) reads.push_back(ScriptedAux::Address(r.bytes));
    }
    return reads;
  }
  // Registers written other than the AUX controller's and the I2C controller's.
  std::vector<uint32_t> PortWrites() const {
    std::vector<uint32_t> written;
    for (const auto& a : hw->log) {
      // Asking a sink writes these controller registers in any case; leaving them out makes an
      // empty list mean that the port itself was not touched.
      const bool aux = a.address >= 0x64210 && a.address <= 0x64224;
      const bool i2cRegs = a.address >= 0xC5100 && a.address <= 0xC510C;
      if (a.op == Op::MmioWrite && !aux && !i2cRegs) written.push_back(uint32_t(a.address));
    }
    return written;
  }

  std::unique_ptr<ScriptedAux> aux;
  std::unique_ptr<i2ctest::ScriptedI2c> i2c;
  Sink sink;
  DisplayOutput output;
  PortConfig port;
};

TEST_F(OutputDetection, UnlitDisplayPortIsPreparedStepByStep) {
  port.HotPlugInterrupt = 1;
  // Starts with every interrupt masked, so the check below shows that only port C's bit 22 was
  // opened.
  hw->regs[kMask] = 0xFFFFFFFF;
  EXPECT_EQ(PreparePortForDisplayPort(As(kConnectorDisplayPort)), EFI_SUCCESS);
  EXPECT_EQ(hw->Reg(kHotPlugControl), 0x1000u);  // port C's detection enable
  EXPECT_EQ(hw->Reg(kMask), ~(1u << 22));
  EXPECT_EQ(hw->Reg(kEnable), 1u << 22);
  // Sink woken to D0; a DisplayPort 1.2 sink gets single-stream mode and 10 ms.
  EXPECT_EQ(sink.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x600, 1}, {0x111, 0}}));
  size_t settle = 0;
  // Adds 1 for each stall of exactly 10000 microseconds.
  for (const auto& a : hw->log) settle += a.op == Op::Stall && a.value == 10000;
  EXPECT_EQ(settle, 1u);
  // Nine DisplayPort entries of set 1 at port C's translation registers.
  EXPECT_EQ(hw->Reg(0x64EC0), 0x2016u);
  EXPECT_EQ(hw->Reg(0x64EC0 + 8 * 8 + 4), 0xC7u);
  // Entries are two 32-bit words, 8 bytes apart. This is entry 9 at 0x64F08, the one HDMI
  // preparation fills, so DisplayPort must leave it alone.
  EXPECT_EQ(hw->regs.count(0x64EC0 + 8 * 9), 0u);
  // The revision at 0x000 is read first because it decides the single-stream write; a port that is
  // already lit skips that read.
  EXPECT_EQ(DpcdReads(), (std::vector<uint16_t>{0x000, 0x003, 0x005, 0x001, 0x002}));
  EXPECT_EQ(port.SinkLinkRate, 0x14);
  EXPECT_EQ(port.SinkLaneCaps, 0x84);
  EXPECT_EQ(port.SscInUse, 1);
}

TEST_F(OutputDetection, PortLitByEarlierFirmwareIsOnlyAskedForItsSink) {
  LightPort(3u << 1);
  EXPECT_EQ(PreparePortForDisplayPort(As(kConnectorDisplayPort)), EFI_SUCCESS);
  EXPECT_EQ(PortWrites(), std::vector<uint32_t>{});
  EXPECT_EQ(hw->Count(Op::MmioRead, kStraps), 0u);
  EXPECT_EQ(DpcdReads(), (std::vector<uint16_t>{0x003, 0x005, 0x001, 0x002}));
  EXPECT_TRUE(sink.writes.empty());

  // The same port as HDMI: no straps, translation entry or hot-plug enable either.
  hw->log.clear();
  // The key is the DDC pin from the port settings and the EDID address 0x50 in its 8-bit form.
  i2c->slaves[{4, 0xA0}] = ValidEdid();
  EXPECT_EQ(DetectHdmiDvi(As(kConnectorHdmi)), EFI_SUCCESS);
  EXPECT_EQ(PortWrites(), std::vector<uint32_t>{});
  EXPECT_EQ(output.SinkPresent, 1);
  EXPECT_EQ(port.BitsPerPixel, 24u);  // 30 from the EDID, taken as 24 on HDMI
}

TEST_F(OutputDetection, DisplayPortPreparationFailures) {
  const struct {
    const char* name;
    UINT32 gpuClass, portIndex, fuses, straps, live;
    EFI_STATUS status;
  } cases[] = {
      {"class 3 on port D", 3, 3, 0, 7, 1u << 23, EFI_UNSUPPORTED},
      {"class 4 on port E", 4, 4, 0, 7, 1u << 25, EFI_UNSUPPORTED},
      {"fused off", 2, 2, 0x21, 7, 1u << 22, EFI_DEVICE_ERROR},
      {"fuse bits not valid", 2, 2, 0x20, 7, 1u << 22, EFI_SUCCESS},
      {"strap missing", 2, 2, 0, 5, 1u << 22, EFI_DEVICE_ERROR},
      {"hot-plug line low", 2, 2, 0, 7, 1u << 23, EFI_DEVICE_ERROR},
      {"port A", 2, 0, 0, 7, 0xFFFFFFFF, EFI_DEVICE_ERROR},
      {"port E has no strap", 2, 4, 0, 0, 1u << 25, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    // Also clears the buffer control, so each row starts with an unlit port and goes through the
    // full checks. In the fuse rows 0x21 turns port C off, while 0x20 lacks the valid bit 0 and is
    // ignored.
    hw->regs.clear();
    hw->log.clear();
    gPlatformInfo.GpuClass = c.gpuClass;
    output.Port = c.portIndex;
    hw->regs[0x45050] = c.fuses;
    hw->regs[kStraps] = c.straps;
    hw->regs[kLive] = c.live;
    EXPECT_EQ(PreparePortForDisplayPort(As(kConnectorDisplayPort)), c.status) << c.name;
    if (c.status == EFI_UNSUPPORTED) {
      // An unsupported class and port pair must be turned away before any register is read or
      // written.
      EXPECT_TRUE(hw->log.empty()) << c.name;
    }
  }
}

// Downspread bit 0 is required in every case. Downstream bit 0 then picks the setting: clear uses
// SscDirect, set uses SscDownstream. So 0x01 with 0x03 follows SscDownstream, and a downspread of
// 0 gives no spread even with both settings on.
TEST_F(OutputDetection, SpreadSpectrumFollowsTheSinksDownstreamPort) {
  const struct {
    uint8_t downspread, downstream, direct, behind, inUse;
  } cases[] = {
      {0x01, 0x00, 1, 0, 1}, {0x01, 0x00, 0, 1, 0}, {0x01, 0x01, 1, 0, 0},
      {0x01, 0x03, 0, 1, 1}, {0x00, 0x00, 1, 1, 0},
  };
  // A lit port skips straps and the hot-plug line but still reads the sink's capabilities, which
  // is all this test needs.
  LightPort(0);
  for (auto c : cases) {
    sink.dpcd[0x003] = c.downspread;
    sink.dpcd[0x005] = c.downstream;
    port.SscDirect = c.direct;
    port.SscDownstream = c.behind;
    EXPECT_EQ(PreparePortForDisplayPort(As(kConnectorDisplayPort)), EFI_SUCCESS);
    EXPECT_EQ(port.SscInUse, c.inUse) << int(c.downspread) << " " << int(c.downstream);
  }
}

// Bit 0 of the downstream byte says a port is present and bits 2:1 give its type: 0x03 is analog,
// 0x05 another type, 0x01 type 00. A sink count of 0x40 has only a bit outside the count, so it
// means none. An EDID is enough by itself, even with a count of 0.
TEST_F(OutputDetection, DisplayPortSinkIsKeptByEdidOrByAnAnalogBranch) {
  const struct {
    const char* name;
    bool edid;
    uint8_t downstream, sinkCount;
    EFI_STATUS status;
    bool hasEdid;
  } cases[] = {
      {"monitor with EDID", true, 0x00, 0x00, EFI_SUCCESS, true},
      {"analog branch with a sink", false, 0x03, 0x01, EFI_SUCCESS, false},
      {"analog branch, sink count 0x40 only", false, 0x03, 0x40, EFI_NOT_FOUND, false},
      {"analog branch without sink", false, 0x03, 0x00, EFI_NOT_FOUND, false},
      {"other downstream type", false, 0x05, 0x01, EFI_NOT_FOUND, false},
      {"downstream type 00, no sink", false, 0x01, 0x00, EFI_NOT_FOUND, false},
  };
  LightPort(0);
  for (const auto& c : cases) {
    sink.edid = c.edid ? ValidEdid() : Bytes{};
    sink.dpcd[0x005] = c.downstream;
    sink.dpcd[0x200] = c.sinkCount;
    EXPECT_EQ(DetectDisplayPort(As(kConnectorDisplayPort)), c.status) << c.name;
    EXPECT_EQ(output.Edid != nullptr, c.hasEdid) << c.name;
    // The rows share one output, so the failing row after the analog success also shows that
    // SinkPresent goes back to 0.
    EXPECT_EQ(output.SinkPresent, c.status == EFI_SUCCESS ? 1 : 0) << c.name;
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(port.BitsPerPixel, c.edid ? 30u : 24u) << c.name;
    }
    FreePool(output.Edid);
    // Lets the next row's pointer check judge its own detection, and keeps TearDown from freeing
    // the same block twice.
    output.Edid = nullptr;
  }
}

TEST_F(OutputDetection, TrainAtDetectOnALitPortTakesItsLaneCount) {
  port.TrainAtDetect = 1;
  LightPort(1u << 1);  // two lanes
  EXPECT_EQ(DetectDisplayPort(As(kConnectorDisplayPort)), EFI_SUCCESS);
  // The sink offers four lanes, so 2 can only come from the lit port's register.
  EXPECT_EQ(port.TrainedLanes, 2);
}

TEST_F(OutputDetection, HdmiPortIsPreparedAndItsDisplayAsked) {
  port.HdmiLevelShift = 9;
  i2c->slaves[{4, 0xA0}] = ValidEdid();
  EXPECT_EQ(DetectHdmiDvi(As(kConnectorDvi)), EFI_SUCCESS);
  // 0x64EC0 + 9 x 8 = 0x64F08, just past the nine DisplayPort entries.
  EXPECT_EQ(hw->Reg(0x64F08), 0x3015u);  // entry 9 of port C, set 1 row 9
  EXPECT_EQ(hw->Reg(kHotPlugControl), 0x1000u);
  ASSERT_EQ(i2c->transactions.size(), 2u);  // the header, then the block
  EXPECT_EQ(i2c->transactions[0].command, (8u << 16) | 0xA0u | 0x4E000001u);
  EXPECT_NE(output.Edid, nullptr);
}

TEST_F(OutputDetection, HdmiPortsThatCannotCarryADisplay) {
  // A display answers in every row but the last, so each earlier failure comes from the cause in
  // the row's name.
  i2c->slaves[{4, 0xA0}] = ValidEdid();
  const struct {
    const char* name;
    UINT32 gpuClass, portIndex;
    UINT8 levelShift;
    uint32_t straps, live;
    bool adaptor;
  } cases[] = {
      {"port E", 2, 4, 0, 7, 0xFFFFFFFF, false},
      {"class 3 on port D", 3, 3, 0, 7, 0xFFFFFFFF, false},
      {"class 4 on port D", 4, 3, 0, 7, 0xFFFFFFFF, false},
      {"level shift without a table entry", 2, 2, 11, 7, 0xFFFFFFFF, false},
      {"strap missing", 2, 2, 0, 5, 0xFFFFFFFF, false},  // port C's strap is bit 1
      {"hot-plug line low", 2, 2, 0, 7, 0, false},
      {"dual-mode adaptor answering", 2, 2, 0, 7, 0xFFFFFFFF, true},
      {"no display on the DDC pins", 2, 2, 0, 7, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    hw->regs.clear();
    gPlatformInfo.GpuClass = c.gpuClass;
    output.Port = c.portIndex;
    port.HdmiLevelShift = c.levelShift;
    hw->regs[kStraps] = c.straps;
    hw->regs[kLive] = c.live;
    // The slaves are not put back, so this row has to stay last.
    if (std::string(c.name) == "no display on the DDC pins") i2c->slaves.clear();
    // Copies the flag because the handler stays installed after the row ends.
    aux->respond = [this, adaptor = c.adaptor](const Bytes& r) {
      if (adaptor && ScriptedAux::Address(r) == 0x40) {
        // Only a read with a length byte gets data; writes and address-only requests are just
        // acknowledged.
        const bool read = (ScriptedAux::Command(r) & 1) && r.size() == 4;
        return read ? Reply{true, {auxtest::kAck, 0xA8}} : Reply{true, {auxtest::kAck}};
      }
      return sink(r);
    };
    EXPECT_EQ(DetectHdmiDvi(As(kConnectorHdmi)), EFI_NOT_FOUND) << c.name;
    EXPECT_EQ(output.SinkPresent, 0) << c.name;
    EXPECT_EQ(output.Edid, nullptr) << c.name;
    if (c.levelShift > 10) {
      // Level shift 11 lies past the last usable value, 10, so the HDMI entry must stay unwritten.
      EXPECT_EQ(hw->regs.count(0x64F08), 0u) << c.name;
    }
    FreePool(output.Edid);
    output.Edid = nullptr;
  }
}

}  // namespace
}  // namespace discovery_test

namespace discovery_test {
namespace {

// Detection makes the sideband bridge reachable for its whole run and hides it again after.
TEST_F(OutputDetection, DetectionBracketsItsWorkWithTheBridge) {
  gPlatformInfo.ChipsetRevision = 0;
  // A reference into the fake's configuration space, so the handler below sees the current value
  // at each request. Bit 0 set means hidden.
  uint8_t& hide = hw->config[FakeHardware::kSideband][0xE1];
  hide = 0x01;
  // A DisplayPort candidate that finds no display, on a hidden-bridge chipset.
  std::vector<uint8_t> seen;
  // Samples the bridge state at each AUX request. It captures locals by reference, so it is valid
  // only while this test body runs.
  aux->respond = [&](const Bytes& r) {
    seen.push_back(hide);
    return sink(r);
  };
  sink.edid.clear();
  auto* candidate = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
  candidate->Kind = OutputKindPort;
  candidate->ConnectorType = kConnectorDisplayPort;
  candidate->Port = 4;  // port E: no strap test, reaches the hot-plug line test
  // The candidate gets its own pool copy, because FreeCandidateOutputs releases pool memory and
  // the fixture's port is a plain member. The copy keeps AUX channel 0x20, so port E still reaches
  // the scripted sink.
  candidate->Config = AllocateCopyPool(sizeof(PortConfig), &port);
  candidate->ConfigSize = sizeof(PortConfig);
  InsertTailList(&gDisplay.CandidateList, &candidate->Link);
  // Bit 25 is port E's hot-plug line; with it low, detection would stop before any AUX request.
  hw->regs[kLive] = 1u << 25;
  DetectOutputs();
  // Without this check, the loop below would pass even if the sink had never been asked.
  EXPECT_FALSE(seen.empty());
  for (uint8_t state : seen) EXPECT_EQ(state & 1, 0) << "bridge visible during detection";
  EXPECT_EQ(hide & 1, 1) << "hidden again afterwards";
  EXPECT_TRUE(IsListEmpty(&gDisplay.DetectedList));  // the sink has no EDID and no branch
  // Frees the candidate and its settings; otherwise TearDown's allocation count would not be 0.
  FreeCandidateOutputs();
}

}  // namespace
}  // namespace discovery_test
