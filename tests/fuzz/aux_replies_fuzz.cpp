// Fuzz target: the AUX reply path. A DisplayPort sink whose every answer comes from the fuzzer
// (whether and how the controller completes, the reply header, the reply size the controller
// reports, the data bytes and so every DPCD value) meets the driver's AUX requests, I2C over AUX,
// EDID reading, the dual-mode adaptor operations, DisplayPort detection and link training.
//
// Input: a few bytes choosing the port's strap and enable registers, then per operation a
// selector and its arguments, with the sink's answers drawn from the same stream as the requests
// arrive. Once the input runs out the sink acknowledges everything with zeros.
//
// Checked beyond the sanitizers: every request the driver sends is well formed and sent only
// to an idle channel, operations return one of their defined statuses, and each is bounded in
// transactions and in stalled time.
#include <string.h>

#include "discovery/edid_acquisition.h"
#include "discovery/output_detection.h"
#include "firmware_services.h"
#include "hw/aux_channel.h"
#include "hw/dual_mode_adaptor.h"
#include "hw/link_training.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/hw/fake_hardware.h"

namespace {

constexpr uint32_t kBusy = 1u << 31, kDone = 1u << 30, kTimeoutFlag = 1u << 28,
                   kReceiveError = 1u << 25;
constexpr uint32_t kFlags = kDone | kTimeoutFlag | kReceiveError;
constexpr uint32_t kSizeShift = 20, kSizeMask = 0x1Fu << kSizeShift;

struct Channel {
  uint8_t code;
  uint32_t control;
};
constexpr Channel kChannels[] = {
    {0x40, 0x64010}, {0x10, 0x64110}, {0x20, 0x64210}, {0x30, 0x64310}};

// One AUX controller whose transactions end as the fuzzer says.
class FuzzSink {
 public:
  FuzzSink(fakehw::FakeHardware& hw, fuzz::Input& in, uint32_t control)
      : hw_(hw), in_(in), control_(control) {
    hw.writeHooks[control] = [this](uint32_t v) { return Write(v); };
    hw.readHooks[control] = [this](uint32_t stored) { return Read(stored); };
  }
  uint64_t transactions = 0;

 private:
  uint32_t Read(uint32_t stored) {
    if (busyReads_ > 0) {
      if (busyReads_ != kForever) busyReads_--;
      return stored | kBusy;
    }
    return stored & ~kBusy;
  }

  uint32_t Write(uint32_t v) {
    // Flags written 1 are cleared; the other fields take what was written.
    const uint32_t previous = hw_.Reg(control_);
    uint32_t stored = (v & ~(kFlags | kBusy)) | (previous & kFlags & ~v);
    if ((v & kBusy) == 0) return stored;
    fuzz::Check(busyReads_ == 0, "a request is sent only to an idle channel");
    transactions++;
    CheckRequest((v & kSizeMask) >> kSizeShift);
    switch (in_.U8() & 0x0F) {
      case 1:  // the reply never comes back: the controller flags its time-out
        return stored | kDone | kTimeoutFlag;
      case 2:
        return stored | kDone | kReceiveError;
      case 3:  // completion lost: done never sets
        return stored;
      case 4:  // the controller stays busy for a while, or for good
        busyReads_ = in_.Bit() ? kForever : 1 + in_.Below(40);
        return stored;
      default:
        return Reply(stored);
    }
  }

  // Message bytes as the driver laid them out in the data registers.
  uint8_t MessageByte(uint32_t index) {
    return static_cast<uint8_t>(hw_.Reg(control_ + 4 + 4 * (index / 4)) >> (24 - 8 * (index % 4)));
  }

  // The DisplayPort AUX request encoding: 3 header bytes for an address-only request, else 4
  // plus, for a write, the data; never more than 16 data bytes.
  void CheckRequest(uint32_t size) {
    fuzz::Check(size >= 3 && size <= 20, "request size between 3 and 20 bytes");
    const uint8_t command = MessageByte(0) >> 4;
    fuzz::Check((MessageByte(0) & 0x0F) == 0, "address bits 19:16 are zero");
    if (size == 3) {
      fuzz::Check((command & 0x8) == 0, "only I2C requests are address-only");
      wanted_ = 0;
      return;
    }
    const uint32_t length = MessageByte(3) + 1u;
    fuzz::Check(length <= 16, "at most 16 data bytes per request");
    const bool read = (command & 1) != 0;
    fuzz::Check(read ? size == 4 : size == 4 + length, "request size matches its length byte");
    wanted_ = read ? length : 0;
  }

  // A completed transaction: reply header, the reply size the controller reports (near the
  // right one by default) and data bytes.
  uint32_t Reply(uint32_t stored) {
    const uint8_t header = in_.U8();
    const int8_t sizeDelta = static_cast<int8_t>(in_.U8());
    int size = static_cast<int>(wanted_) + 1 + sizeDelta;
    if (size < 0) size = 0;
    if (size > 31) size = 31;
    uint8_t bytes[20] = {header};
    for (uint32_t i = 1; i < 20; i++) bytes[i] = in_.U8();
    for (uint32_t w = 0; w < 5; w++) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 4; b++) word |= uint32_t(bytes[4 * w + b]) << (24 - 8 * b);
      hw_.regs[control_ + 4 + 4 * w] = word;
    }
    return (stored & ~kSizeMask) | kDone | (static_cast<uint32_t>(size) << kSizeShift);
  }

  static constexpr uint32_t kForever = 0xFFFFFFFF;
  fakehw::FakeHardware& hw_;
  fuzz::Input& in_;
  uint32_t control_;
  uint32_t busyReads_ = 0;
  uint32_t wanted_ = 0;
};

bool OneOf(EFI_STATUS status, std::initializer_list<EFI_STATUS> allowed) {
  for (EFI_STATUS s : allowed) {
    if (status == s) return true;
  }
  return false;
}

struct Port {
  DisplayOutput output;
  PortConfig config;
};

void MakePort(Port* p, uint32_t connector, uint8_t channel, fuzz::Input& in) {
  memset(p, 0, sizeof(*p));
  p->output.Signature = kDisplayOutputSignature;
  p->output.Kind = OutputKindPort;
  p->output.ConnectorType = connector;
  p->output.Port = 1 + in.Below(4);
  p->config.AuxChannel = channel;
  p->config.DdcPin = 5;
  p->config.BitsPerPixel = 24;
  p->config.TrainAtDetect = in.Bit() ? 1 : 0;
  p->config.HotPlugInterrupt = in.Bit() ? 1 : 0;
  p->output.Config = &p->config;
  p->output.ConfigSize = sizeof(p->config);
}

void Release(Port* p) {
  FreePool(p->output.Edid);
  p->output.Edid = nullptr;
}

// Generous ceilings for one operation: 30 protocol attempts of 10 hardware attempts each, for the
// few AUX operations an operation is built of.
constexpr uint64_t kTransactionsPerAuxOperation = 300;
constexpr uint64_t kStallNsPerAuxOperation = 1'300'000'000;  // 30 x (10 x 40 polls + back-off)

void RunOperation(fuzz::Input& in, FuzzSink& sink, uint8_t channel, fuzz::DriverHost& host) {
  const uint64_t transactionsBefore = sink.transactions;
  const uint64_t nsBefore = host.Firmware().NowNs();
  uint64_t auxOperations = 1;
  const uint8_t selector = in.U8() % 10;
  EFI_STATUS status = EFI_SUCCESS;
  const char* name = "";
  switch (selector) {
    case 0:
    case 1: {  // a native or I2C read of up to 17 bytes into a buffer of exactly that size
      name = "AuxRead";
      const uint8_t command = selector == 0 ? kAuxCommandNative : (in.Bit() ? 4 : 0);
      const uint16_t address = in.U16();
      const uint32_t length = in.Below(18);
      std::unique_ptr<uint8_t[]> buffer(length ? new uint8_t[length] : nullptr);
      status = AuxRead(channel, address, command, length, buffer.get());
      fuzz::Check(
          OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, EFI_TIMEOUT}),
          "AuxRead status");
      break;
    }
    case 2: {
      name = "AuxWrite";
      const uint8_t command = in.Bit() ? kAuxCommandNative : (in.Bit() ? 4 : 0);
      const uint16_t address = in.U16();
      const uint32_t length = in.Below(18);
      std::vector<uint8_t> data = in.Bytes(length);
      status = AuxWrite(channel, address, command, length, length ? data.data() : nullptr);
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
                                 EFI_DEVICE_ERROR, EFI_TIMEOUT}),
                  "AuxWrite status");
      break;
    }
    case 3: {  // I2C over AUX in 16-byte pieces, as EDID and adaptor reads do
      name = "AuxI2cRead";
      const uint32_t length = in.Below(130);
      const uint8_t offset = in.U8();
      std::unique_ptr<uint8_t[]> buffer(length ? new uint8_t[length] : nullptr);
      status = AuxI2cRead(channel, 0xA0, length, offset, buffer.get());
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}),
                  "AuxI2cRead status");
      auxOperations = 2 + (length + 15) / 16;
      break;
    }
    case 4: {
      name = "ReadEdid";
      Port p;
      MakePort(&p, kConnectorDisplayPort, channel, in);
      status = ReadEdid(&p.output, &p.output.Edid, &p.output.EdidSize);
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_DEVICE_ERROR}), "ReadEdid status");
      fuzz::Check((status == EFI_SUCCESS) == (p.output.Edid != nullptr && p.output.EdidValid == 1),
                  "an EDID is kept exactly on success");
      if (status == EFI_SUCCESS) {
        fuzz::Check(
            ValidateEdidHeader(p.output.Edid) == EFI_SUCCESS && EdidChecksumValid(p.output.Edid),
            "a kept EDID is valid");
      }
      Release(&p);
      auxOperations = 10;
      break;
    }
    case 5: {
      name = "adaptor";
      Port p;
      MakePort(&p, kConnectorHdmi, channel, in);
      if (ProbeAdaptor(&p.output)) {
        status = AdaptorToConverterMode(&p.output);
        fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_DEVICE_ERROR}), "adaptor mode status");
      }
      auxOperations = 2 + 3 * 3 + 201 * 3;  // the mode switch polls up to 201 times
      break;
    }
    case 6:
    case 7: {
      name = "DetectDisplayPort";
      Port p;
      MakePort(&p, kConnectorDisplayPort, channel, in);
      status = DetectDisplayPort(&p.output);
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_NOT_FOUND}), "detection status");
      if (status != EFI_SUCCESS) fuzz::Check(p.output.SinkPresent == 0, "no sink after a drop");
      Release(&p);
      auxOperations = 2000;  // probe, capabilities, EDID and a detection-time link probe
      break;
    }
    case 8: {
      name = "TrainLink";
      Port p;
      MakePort(&p, kConnectorDisplayPort, channel, in);
      static const uint8_t kRates[] = {0x06, 0x0A, 0x14};
      const uint8_t rate = kRates[in.Below(3)];
      const uint8_t lanes = static_cast<uint8_t>((1u << in.Below(3)) | (in.U8() & 0xC0));
      status = TrainLink(&p.output, channel, rate, lanes, kNoDriveSettingQuery);
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_UNSUPPORTED,
                                 EFI_INVALID_PARAMETER}),
                  "link training status");
      auxOperations = 2000;
      break;
    }
    default: {
      name = "DPCD byte";
      UINT8 value = 0;
      status =
          in.Bit() ? DpcdRead8(channel, in.U16(), &value) : DpcdWrite8(channel, in.U16(), in.U8());
      fuzz::Check(OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
                                 EFI_DEVICE_ERROR, EFI_TIMEOUT}),
                  "DPCD byte status");
      break;
    }
  }
  const uint64_t transactions = sink.transactions - transactionsBefore;
  const uint64_t stalledNs = host.Firmware().NowNs() - nsBefore;
  if (transactions > auxOperations * kTransactionsPerAuxOperation) {
    fuzz::Fail(std::string(name) + ": " + std::to_string(transactions) + " AUX transactions");
  }
  if (stalledNs > auxOperations * kStallNsPerAuxOperation) {
    fuzz::Fail(std::string(name) + ": " + std::to_string(stalledNs / 1000) + " us of waiting");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DriverHost& host = fuzz::HostForInput();
  fuzz::Input in(data, size);
  fakehw::FakeHardware hw;
  // Stalls and pool go to the firmware, whose clock and pool accounting the checks read.
  gFirmware.BootServices = host.BootServices();
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  gPlatformInfo.GpuClass = 2 + in.Below(3);
  gPlatformInfo.GpuRevision = in.U8() & 3;
  // The registers detection reads: fuses, presence straps, live hot-plug state, port enables.
  hw.regs[0x45050] = in.U8();
  hw.regs[0xC2014] = in.U8() & 7;
  hw.regs[0xC4000] = in.U32() & 0x2E00000;
  for (uint32_t port = 1; port <= 4; port++) {
    if (in.Bit()) hw.regs[0x64000 + 0x100 * port] = 0x80000000u | ((in.U8() & 7) << 1);
  }
  const Channel& channel = kChannels[in.Below(4)];
  FuzzSink sink(hw, in, channel.control);
  const uint32_t operations = 1 + in.Below(6);
  for (uint32_t i = 0; i < operations && !in.Empty(); i++) {
    RunOperation(in, sink, channel.code, host);
  }
  // An unknown channel code has no controller: refused without touching any register.
  const size_t accesses = hw.log.size();
  UINT8 byte = 0;
  fuzz::Check(AuxRead(0x55, 0, kAuxCommandNative, 1, &byte) != EFI_SUCCESS &&
                  AuxWrite(0x55, 0, kAuxCommandNative, 1, &byte) != EFI_SUCCESS,
              "an unknown AUX channel is refused");
  fuzz::Check(hw.log.size() == accesses, "an unknown AUX channel touches no register");
  gFirmware.BootServices = host.BootServices();
  host.CheckClean("aux replies");
  return 0;
}
