// EDID reading over I2C carried on AUX and over the DDC pins, its validation, and the
// dual-mode adaptor operations.
#include "discovery/edid_acquisition.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "hw/aux_channel.h"
#include "hw/dual_mode_adaptor.h"
#include "tests/hw/i2c_scripted_bus.h"
#include "tests/hw/register_test.h"
#include "tests/hw/scripted_aux.h"

using auxtest::Bytes;
using auxtest::Reply;
using auxtest::ScriptedAux;
using fakehw::FakeHardware;

namespace discovery_test {
namespace {

constexpr UINT8 kChannelC = 0x20;
constexpr uint32_t kControlC = 0x64210;

// I2C slaves behind a sink's AUX channel: each has a byte space; the first byte written in a
// transaction sets its offset, later bytes are stored there, reads return from it.
class I2cOverAux {
 public:
  std::map<uint8_t, Bytes> slaves;  // 7-bit address -> registers
  // Only the key counts. An address listed here is refused for every request, reads included,
  // whatever number is stored with it.
  std::map<uint8_t, int> nackWritesTo;
  int failReadNumber = 0;  // the Nth data read gets an I2C NACK (0 = none)
  // Called after a data byte has been stored, but not for the byte that sets the offset.
  std::function<void(uint8_t address, uint8_t reg, uint8_t value)> onStore;

  // Byte 0 holds the command in its upper half, byte 2 the slave address, byte 3 the length minus
  // one, and data follows from byte 4. For {0x50, 0x00, 0x50, 0x0F} the command is 5: bit 2 keeps
  // the transaction open (MOT), bit 0 means read, and the loop returns 15 + 1 = 16 bytes.
  Reply operator()(const Bytes& r) {
    const uint8_t command = r[0] >> 4, address = r[2];
    auto slave = slaves.find(address);
    if (slave == slaves.end() || nackWritesTo.count(address)) return {true, {auxtest::kI2cNack}};
    const bool mot = command & 4, read = command & 1;
    Reply reply{true, {auxtest::kAck}};
    // A request of three bytes carries only an address. It moves no data, but without MOT it still
    // ends the transaction below.
    if (r.size() > 3 && read) {
      // The count runs over the life of the object and is not reset between transactions. The
      // early return leaves the offset state open, so it takes a later request without MOT to
      // close it.
      if (++reads_ == failReadNumber) return {true, {auxtest::kI2cNack}};
      for (int i = 0; i <= r[3]; i++) reply.bytes.push_back(At(slave->second, offset_++));
    } else if (r.size() > 3) {
      for (size_t i = 4; i < r.size(); i++) Store(address, slave->second, r[i]);
    }
    if (!mot) offsetSet_ = false;  // the transaction ends with this request
    return reply;
  }

 private:
  // Reads past the end of the byte space return 0xFF instead of failing.
  uint8_t At(const Bytes& space, size_t at) { return at < space.size() ? space[at] : 0xFF; }
  // Writing 0x40 and then 0x11 in one transaction selects register 0x40 and stores 0x11 there.
  // Each stored byte moves the offset on by one.
  void Store(uint8_t address, Bytes& space, uint8_t value) {
    if (!offsetSet_) {
      offset_ = value;
      offsetSet_ = true;
      return;
    }
    if (offset_ < space.size()) space[offset_] = value;
    if (onStore) onStore(address, uint8_t(offset_), value);
    offset_++;
  }
  size_t offset_ = 0;
  bool offsetSet_ = false;
  int reads_ = 0;
};

// The bytes between header and checksum are only a pattern that makes misplaced data visible. The
// last byte brings the sum of all 128 to 0 modulo 256: if the first 127 added up to 0x30, it would
// be 0xD0.
Bytes ValidEdid() {
  Bytes e(128, 0);
  const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(e.data(), header, 8);
  for (int i = 8; i < 127; i++) e[i] = uint8_t(i * 7);
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = uint8_t(sum + e[i]);
  e[127] = uint8_t(0x100 - sum);
  return e;
}

class EdidAcquisition : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because both scripted devices are built on its hw.
    RegisterTest::SetUp();
    aux = std::make_unique<ScriptedAux>(*hw, kControlC);
    aux->respond = [this](const Bytes& r) { return sink(r); };
    i2c = std::make_unique<i2ctest::ScriptedI2c>(*hw);
    sink.slaves[0x50] = ValidEdid();
    std::memset(&output, 0, sizeof(output));
    std::memset(&port, 0, sizeof(port));
    std::memset(&panel, 0, sizeof(panel));
  }
  void TearDown() override {
    // The test owns the EDID buffer stored in the output, so it is freed before the live
    // allocations are counted.
    FreePool(output.Edid);
    EXPECT_EQ(LiveAllocations(), 0u) << "pool memory left";
    RegisterTest::TearDown();
  }
  // Fills in and returns the one shared output, so each call redirects the same object rather than
  // making a new one. The Edid fields are left as they were.
  DisplayOutput* Port(UINT32 connector, UINT8 channel = kChannelC, UINT8 ddcPin = 4) {
    output.Kind = OutputKindPort;
    output.ConnectorType = connector;
    output.Config = &port;
    port.AuxChannel = channel;
    port.DdcPin = ddcPin;
    return &output;
  }
  DisplayOutput* Panel(UINT32 connector) {
    output.Kind = OutputKindPanel;
    output.ConnectorType = connector;
    output.Config = &panel;
    panel.AuxChannel = kChannelC;
    return &output;
  }
  // Replaces the whole register space at address 0x40 with zeros and the identification byte,
  // dropping whatever an earlier call or test step put there.
  void AddAdaptor(uint8_t id) {
    Bytes registers(256, 0);
    registers[0x10] = id;
    sink.slaves[0x40] = registers;
  }
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> sent;
    for (const auto& r : aux->requests) sent.push_back(r.bytes);
    return sent;
  }
  // Port or Panel must have been called before, since this reads through the output as they left
  // it.
  EFI_STATUS Read() { return ReadEdid(&output, &output.Edid, &output.EdidSize); }

  std::unique_ptr<ScriptedAux> aux;
  std::unique_ptr<i2ctest::ScriptedI2c> i2c;
  I2cOverAux sink;
  uint8_t pending = 0;
  DisplayOutput output;
  PortConfig port;
  PanelConfig panel;
};

TEST_F(EdidAcquisition, BlockOverAuxIsOneOffsetWriteAndEightReads) {
  Port(kConnectorDisplayPort);
  EXPECT_EQ(Read(), EFI_SUCCESS);
  std::vector<Bytes> expected = {{0x40, 0x00, 0x50, 0x00, 0x00}};
  // Seven reads keep the transaction open and the eighth closes it: 8 x 16 = 128 bytes.
  for (int i = 0; i < 7; i++) expected.push_back({0x50, 0x00, 0x50, 0x0F});
  expected.push_back({0x10, 0x00, 0x50, 0x0F});  // the last piece ends the transaction
  EXPECT_EQ(Sent(), expected);
  ASSERT_NE(output.Edid, nullptr);
  EXPECT_EQ(output.EdidSize, 128u);
  EXPECT_EQ(output.EdidValid, 1u);
  EXPECT_EQ(Bytes(output.Edid, output.Edid + 128), ValidEdid());
}

TEST_F(EdidAcquisition, FailedStepsEndTheSinksI2cTransaction) {
  UINT8 buffer[128];
  sink.nackWritesTo[0x50] = 1;
  EXPECT_EQ(AuxI2cRead(kChannelC, 0xA0, 128, 0, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Sent().back(), (Bytes{0x00, 0x00, 0x50}));  // address-only write, no MOT
  // The refused offset write and the stop are the only two requests; no read is tried after the
  // refusal.
  EXPECT_EQ(Sent().size(), 2u);

  sink.nackWritesTo.clear();
  // The third data read really is the third: in the part above the slave refused before reaching a
  // read, so the count still stands at 0.
  sink.failReadNumber = 3;
  aux->requests.clear();
  EXPECT_EQ(AuxI2cRead(kChannelC, 0xA0, 128, 0, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Sent().size(), 5u);  // offset, two good reads, the failed one, the stop
  EXPECT_EQ(Sent().back(), (Bytes{0x10, 0x00, 0x50}));  // address-only read, no MOT

  EXPECT_EQ(AuxI2cRead(kChannelC, 0xA0, 0, 0, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AuxI2cRead(kChannelC, 0xA0, 1, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EdidAcquisition, InvalidBlocksAreDiscarded) {
  const struct {
    const char* name;
    int index;
    uint8_t value;
  } cases[] = {{"checksum off by one", 127, 0}, {"header byte", 7, 0xFF}, {"header first", 0, 1}};
  for (const auto& c : cases) {
    Bytes edid = ValidEdid();
    // The checksum case changes the computed byte by one and ignores its value column; the other
    // cases overwrite a header byte with theirs.
    edid[c.index] = c.index == 127 ? uint8_t(edid[127] + 1) : c.value;
    sink.slaves[0x50] = edid;
    // Set beforehand so that the check for 0 below proves the failing read clears it.
    output.EdidValid = 1;
    EXPECT_EQ(ReadEdid(Port(kConnectorDisplayPort), &output.Edid, &output.EdidSize),
              EFI_DEVICE_ERROR)
        << c.name;
    EXPECT_EQ(output.Edid, nullptr) << c.name;
    EXPECT_EQ(output.EdidSize, 0u) << c.name;
    EXPECT_EQ(output.EdidValid, 0u) << c.name;
  }
}

TEST_F(EdidAcquisition, ChannelFollowsTheOutput) {
  // Plain HDMI and DVI read over the DDC pins; through an adaptor over AUX.
  Bytes edid = ValidEdid();
  i2c->slaves[{4, 0xA0}] = edid;
  EXPECT_EQ(ReadEdid(Port(kConnectorHdmi), &output.Edid, &output.EdidSize), EFI_SUCCESS);
  ASSERT_EQ(i2c->transactions.size(), 1u);
  // The length lands from bit 16 upwards and the address in the low byte: 0x800000, 0xA0 and
  // 0x4E000001 combine to 0x4E8000A1.
  EXPECT_EQ(i2c->transactions[0].command, (128u << 16) | 0xA0u | 0x4E000001u);
  FreePool(output.Edid);
  // Clearing the pointer after the free keeps TearDown from freeing the same buffer again if a
  // later read stores none.
  output.Edid = nullptr;

  AddAdaptor(0xA8);
  EXPECT_EQ(ReadEdid(Port(kConnectorDvi), &output.Edid, &output.EdidSize), EFI_SUCCESS);
  // The count is still 1 from the HDMI read, so the DDC pins were not used once an adaptor
  // answered.
  EXPECT_EQ(i2c->transactions.size(), 1u);
  EXPECT_EQ(Sent().back(), (Bytes{0x10, 0x00, 0x50, 0x0F}));
  FreePool(output.Edid);
  output.Edid = nullptr;

  aux->requests.clear();
  EXPECT_EQ(ReadEdid(Panel(kConnectorEdp), &output.Edid, &output.EdidSize), EFI_SUCCESS);
  EXPECT_EQ(Sent().size(), 9u);
  FreePool(output.Edid);
  output.Edid = nullptr;

  aux->requests.clear();
  EXPECT_EQ(ReadEdid(Panel(kConnectorNone), &output.Edid, &output.EdidSize), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadEdid(Port(kConnectorNone), &output.Edid, &output.EdidSize), EFI_DEVICE_ERROR);
  // An output without a connector has no channel to read from, and must fail without sending a
  // request.
  EXPECT_TRUE(aux->requests.empty());
}

TEST_F(EdidAcquisition, OutOfMemoryLeavesTheOutputWithoutEdid) {
  FailAllocationsAfter(0);
  EXPECT_EQ(ReadEdid(Port(kConnectorDisplayPort), &output.Edid, &output.EdidSize),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(output.Edid, nullptr);
  EXPECT_EQ(output.EdidValid, 0u);
}

TEST_F(EdidAcquisition, BusReadLengthIsBoundedBeforeTheBusIsTouched) {
  std::vector<UINT8> buffer(509);
  EXPECT_EQ(I2cBusRead(0xA0, 4, 0, 509, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cBusRead(0xA0, 4, 0, 0, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cBusRead(0xA0, 4, 0, 8, nullptr), EFI_INVALID_PARAMETER);
  // The empty log shows that the three bad calls were rejected before any hardware access. 508
  // bytes is the longest read accepted, as the next call shows.
  EXPECT_TRUE(hw->log.empty());
  i2c->slaves[{4, 0xA0}] = Bytes(508, 0x5A);
  EXPECT_EQ(I2cBusRead(0xA0, 4, 0, 508, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer[507], 0x5A);
}

TEST_F(EdidAcquisition, AdaptorProbeRecognisesTheIdentificationByte) {
  // Bits 7:3 of register 0x10 equal to 10101 (0xA8 to 0xAF) name the adaptor kind recognised.
  const struct {
    uint8_t id;
    bool adaptor;
  } cases[] = {{0xA8, true},  {0xAF, true},  {0xAC, true},
               {0xA0, false}, {0xB8, false}, {0x28, false}};
  // Shifted right by 3, 0xA8, 0xAC and 0xAF all give 0x15, which is 10101. 0xA0 gives 0x14, 0xB8
  // gives 0x17 and 0x28 gives 0x05, so each of those differs in one bit.
  for (auto c : cases) {
    AddAdaptor(c.id);
    EXPECT_EQ(ProbeAdaptor(Port(kConnectorHdmi)), c.adaptor) << std::hex << int(c.id);
  }
  sink.slaves.erase(0x40);
  EXPECT_FALSE(ProbeAdaptor(Port(kConnectorHdmi)));  // nothing answers at 0x40
  aux->requests.clear();
  EXPECT_FALSE(ProbeAdaptor(Port(kConnectorHdmi, 0)));
  EXPECT_FALSE(ProbeAdaptor(Port(kConnectorHdmi, 0x55)));  // no controller for the code
  EXPECT_TRUE(aux->requests.empty());
}

TEST_F(EdidAcquisition, AdaptorSwitchesToConverterModeOnlyWhenNeeded) {
  AddAdaptor(0xA8);
  sink.slaves[0x40][0x41] = 0x01;
  EXPECT_EQ(AdaptorToConverterMode(Port(kConnectorDisplayPort)), EFI_SUCCESS);
  // Only writes have a fifth byte, and the one allowed is the offset 0x41, so nothing was written
  // to register 0x40.
  for (const Bytes& r : Sent()) EXPECT_EQ(r.size() > 4 && r[4] != 0x41, false) << "no write";
  EXPECT_EQ(aux->requests.size(), 2u);  // offset 0x41, one byte read

  // The adaptor takes the mode request and reports it after three polls.
  sink.slaves[0x40][0x41] = 0;
  // A bit other than bit 0 is set beforehand, so the check for 0x11 shows that the request is
  // read, changed and written back.
  sink.slaves[0x40][0x40] = 0x10;
  int polls = 0;
  sink.onStore = [&](uint8_t address, uint8_t reg, uint8_t value) {
    if (address == 0x40 && reg == 0x40) polls = 3, pending = value;
  };
  aux->respond = [&](const Bytes& r) {
    // A five-byte request with 0x41 last is the offset write that opens a poll. On the third one
    // the mode register changes before the sink answers, so the read of that same poll already
    // sees 0x11 & 1 = 1.
    if (polls > 0 && r.size() == 5 && r[4] == 0x41 && --polls == 0)
      sink.slaves[0x40][0x41] = pending & 1;
    return sink(r);
  };
  const uint64_t before = hw->StalledUs();
  EXPECT_EQ(AdaptorToConverterMode(Port(kConnectorDisplayPort)), EFI_SUCCESS);
  EXPECT_EQ(sink.slaves[0x40][0x40], 0x11);  // the request with bit 0 set, other bits kept
  // Three polls at 1 ms each make at least 3000 microseconds.
  EXPECT_GE(hw->StalledUs() - before, 3000u);

  // An adaptor that never switches fails after 201 polls of 1 ms.
  sink.slaves[0x40][0x41] = 0;
  sink.onStore = nullptr;
  // The plain responder is restored, so nothing sets register 0x41 any more and the wait has to
  // run out.
  aux->respond = [this](const Bytes& r) { return sink(r); };
  // Cleared so that only the stalls of the next call are counted.
  hw->log.clear();
  EXPECT_EQ(AdaptorToConverterMode(Port(kConnectorDisplayPort)), EFI_DEVICE_ERROR);
  size_t pollStalls = 0;
  for (const fakehw::Access& a : hw->log)
    pollStalls += a.op == fakehw::Op::Stall && a.value == 1000;
  EXPECT_EQ(pollStalls, 201u);
}

}  // namespace
}  // namespace discovery_test
