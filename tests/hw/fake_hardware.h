// A small recording stand-in for the hardware, for register-level unit tests: a register file
// with per-register behaviour the test scripts, the three configuration spaces behind
// 0xCF8/0xCFC, the sideband message interface, the interrupt flag, a page-table store, and a
// boot-services table whose Stall advances a counter and whose pool counts what is live and can
// be told to fail. Every access is logged in order.
//
// It knows only what a test tells it; scenario tests use the virtual engine instead. Tests
// derive their fixture from fakehw::RegisterTest (tests/hw/register_test.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver_globals.h"
#include "hw/raw_io.h"
#include "sim/hw/hardware_seam.h"

namespace fakehw {

enum class Op { MmioRead, MmioWrite, MmioWrite64, PortRead, PortWrite, Stall, SbRead, SbWrite };

struct Access {
  Op op;
  uint64_t address;  // register offset (MMIO, sideband), absolute address (64-bit), port
  uint64_t value;
  uint8_t width;
};

constexpr uint64_t kRegisterBase = 0xE0000000ull;

class FakeHardware : public vhw::HardwareSeam {
 public:
  // Value a register read returns: by default the stored value. A hook may compute it from the
  // number of reads so far and the virtual time.
  using ReadHook = std::function<uint32_t(uint32_t stored)>;
  using WriteHook = std::function<uint32_t(uint32_t written)>;  // returns what is stored

  FakeHardware() {
    Install();
    config[kGraphics][0x04] = 0x06;
  }
  ~FakeHardware() {
    vhw::InstallHardwareSeam(nullptr);
    gFirmware.BootServices = nullptr;
    Current() = nullptr;
    for (auto& [memory, size] : pool) std::free(memory);
  }

  // ---- registers ----
  std::map<uint32_t, uint32_t> regs;
  std::map<uint32_t, ReadHook> readHooks;
  std::map<uint32_t, WriteHook> writeHooks;
  std::map<uint64_t, uint64_t> stores64;  // absolute address -> value
  uint64_t store64Count = 0;

  uint32_t Reg(uint32_t offset) { return regs.count(offset) ? regs[offset] : 0; }

  // ---- configuration spaces (bus 0): 0:2.0, 0:31.0, 0:31.1 ----
  static constexpr int kGraphics = 0, kLpc = 1, kSideband = 2;
  uint8_t config[3][256] = {};
  void SetConfig16(int dev, uint32_t off, uint16_t v) { std::memcpy(&config[dev][off], &v, 2); }
  void SetConfig32(int dev, uint32_t off, uint32_t v) { std::memcpy(&config[dev][off], &v, 4); }
  uint32_t cf8 = 0x12345670;  // another user's address, to be restored
  bool interrupts = true;
  uint32_t sidebandPollsBusy = 2;  // reads of 0xD8 that still show busy
  bool sidebandNeverDone = false;

  // ---- pool memory ----
  // Live allocations; AllocatePool fails once `allocationsLeft` reaches 0 (-1: never). New
  // memory is filled with 0xA5: the driver must zero what it needs zeroed.
  std::map<void*, size_t> pool;
  int allocationsLeft = -1;
  size_t unknownFrees = 0;  // FreePool of memory this pool never handed out
  // The boot-services table, for a test that resets the driver globals and hands it back.
  EFI_BOOT_SERVICES* BootServicesTable() { return &boot_; }

  // ---- time and log ----
  uint64_t nowUs = 0;
  std::vector<Access> log;

  size_t Count(Op op, uint64_t address) const {
    size_t n = 0;
    for (const Access& a : log) n += (a.op == op && a.address == address);
    return n;
  }
  size_t Count(Op op) const {
    size_t n = 0;
    for (const Access& a : log) n += (a.op == op);
    return n;
  }
  uint64_t StalledUs() const {
    uint64_t n = 0;
    for (const Access& a : log) n += a.op == Op::Stall ? a.value : 0;
    return n;
  }
  // Writes to one register in order.
  std::vector<uint32_t> Writes(uint32_t offset) const {
    std::vector<uint32_t> out;
    for (const Access& a : log) {
      if ((a.op == Op::MmioWrite || a.op == Op::SbWrite) && a.address == offset) {
        out.push_back(static_cast<uint32_t>(a.value));
      }
    }
    return out;
  }

  // ---- vhw::HardwareSeam ----
  uint32_t MmioRead32(uint64_t address) override {
    const uint32_t offset = static_cast<uint32_t>(address - kRegisterBase);
    const uint32_t v = ReadRegister(offset);
    log.push_back({Op::MmioRead, offset, v, 4});
    return v;
  }
  void MmioWrite32(uint64_t address, uint32_t value) override {
    const uint32_t offset = static_cast<uint32_t>(address - kRegisterBase);
    log.push_back({Op::MmioWrite, offset, value, 4});
    WriteRegister(offset, value);
  }
  void MmioWrite64(uint64_t address, uint64_t value) override {
    stores64[address] = value;
    store64Count++;
  }
  uint32_t PortRead(uint16_t port, uint8_t width) override {
    uint32_t v = 0;
    if (port == 0xCF8 && width == 4) {
      v = cf8;
    } else if (port >= 0xCFC && port <= 0xCFF) {
      v = ConfigRead(port - 0xCFC, width);
    }
    log.push_back({Op::PortRead, port, v, width});
    return v;
  }
  void PortWrite(uint16_t port, uint8_t width, uint32_t value) override {
    log.push_back({Op::PortWrite, port, value, width});
    if (port == 0xCF8 && width == 4) {
      cf8 = value;
    } else if (port >= 0xCFC && port <= 0xCFF) {
      ConfigWrite(port - 0xCFC, width, value);
    }
  }
  bool InterruptsEnabled() const override { return interrupts; }
  void SetInterruptsEnabled(bool enabled) override { interrupts = enabled; }

  void DoStall(uint64_t us) {
    nowUs += us;
    log.push_back({Op::Stall, 0, us, 0});
  }

 private:
  EFI_BOOT_SERVICES boot_{};

  static FakeHardware*& Current() {
    static FakeHardware* current = nullptr;
    return current;
  }
  static EFI_STATUS EFIAPI StallThunk(UINTN us) {
    Current()->DoStall(us);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocateThunk(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    FakeHardware& hw = *Current();
    if (hw.allocationsLeft == 0) return EFI_OUT_OF_RESOURCES;
    if (hw.allocationsLeft > 0) hw.allocationsLeft--;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(memory, 0xA5, size);
    hw.pool[memory] = size;
    *buffer = memory;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreeThunk(VOID* buffer) {
    FakeHardware& hw = *Current();
    auto found = hw.pool.find(buffer);
    if (found == hw.pool.end()) {
      hw.unknownFrees++;
      return EFI_INVALID_PARAMETER;
    }
    hw.pool.erase(found);
    std::free(buffer);
    return EFI_SUCCESS;
  }

  void Install() {
    Current() = this;
    vhw::InstallHardwareSeam(this);
    boot_.Stall = StallThunk;
    boot_.AllocatePool = AllocateThunk;
    boot_.FreePool = FreeThunk;
    gFirmware.BootServices = &boot_;
  }

  uint32_t ReadRegister(uint32_t offset) {
    const uint32_t stored = Reg(offset);
    auto hook = readHooks.find(offset);
    return hook == readHooks.end() ? stored : hook->second(stored);
  }
  void WriteRegister(uint32_t offset, uint32_t value) {
    auto hook = writeHooks.find(offset);
    regs[offset] = hook == writeHooks.end() ? value : hook->second(value);
  }

  int DecodeDevice(uint32_t* reg) const {
    if ((cf8 & 0x80000000u) == 0) return -1;
    const uint32_t bus = (cf8 >> 16) & 0xFF, dev = (cf8 >> 11) & 0x1F, fn = (cf8 >> 8) & 7;
    *reg = cf8 & 0xFC;
    if (bus != 0) return -1;
    if (dev == 2 && fn == 0) return kGraphics;
    if (dev == 31 && fn == 0) return kLpc;
    if (dev == 31 && fn == 1) return kSideband;
    return -1;
  }
  uint32_t ConfigRead(uint32_t lane, uint8_t width) {
    uint32_t reg = 0;
    const int dev = DecodeDevice(&reg);
    if (dev < 0) return 0xFFFFFFFFu >> (32 - 8 * width);
    if (dev == kSideband && reg + lane == 0xD8 && width == 1) return SidebandPoll();
    uint32_t v = 0;
    std::memcpy(&v, &config[dev][reg + lane], width);
    return v;
  }
  void ConfigWrite(uint32_t lane, uint8_t width, uint32_t value) {
    uint32_t reg = 0;
    const int dev = DecodeDevice(&reg);
    if (dev < 0) return;
    std::memcpy(&config[dev][reg + lane], &value, width);
    if (dev == kSideband && reg + lane == 0xD8 && (value & 1)) SidebandStart();
  }

  uint32_t sbBusyLeft_ = 0;
  void SidebandStart() {
    uint8_t* sb = config[kSideband];
    uint16_t low;
    uint32_t high, data;
    std::memcpy(&low, sb + 0xD0, 2);
    std::memcpy(&high, sb + 0xDC, 4);
    std::memcpy(&data, sb + 0xD4, 4);
    const uint32_t offset = (high << 16) | low;
    if (sb[0xD9] == 1) {
      log.push_back({Op::SbWrite, offset, data, 4});
      WriteRegister(offset, data);
    } else {
      const uint32_t v = ReadRegister(offset);
      log.push_back({Op::SbRead, offset, v, 4});
      std::memcpy(sb + 0xD4, &v, 4);
    }
    sbBusyLeft_ = sidebandPollsBusy;
    sb[0xD8] |= 1;
  }
  uint32_t SidebandPoll() {
    uint8_t* sb = config[kSideband];
    if (sidebandNeverDone) return sb[0xD8];
    if (sbBusyLeft_ > 0) {
      sbBusyLeft_--;
      return sb[0xD8];
    }
    sb[0xD8] &= ~1u;
    return sb[0xD8];
  }
};

}  // namespace fakehw
