// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes into values, a
// hardware seam that answers nothing, a firmware with the driver image loaded, and the checks
// every input ends with (no pool left, no misuse). A failed check aborts, which libFuzzer reports
// as a crash together with the input that caused it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "driver_globals.h"
#include "sim/firmware/firmware.h"
#include "sim/hw/clock.h"
#include "sim/hw/hardware_seam.h"

namespace fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  abort();
}

inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// Consumes the fuzzer's bytes front to back; once they run out every value reads as zero, so a
// short input is simply a run with quiet defaults.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  bool Bit() { return (U8() & 1) != 0; }
  // A value in [0, bound); 0 when bound is 0.
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : U32() % bound; }
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out(count, 0);
    for (size_t i = 0; i < count; i++) out[i] = U8();
    return out;
  }
  size_t Remaining() const { return size_ - at_; }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Hardware that is not there: registers read as zero and writes go nowhere. For targets whose
// code touches a register or two on the way (the hot-plug poll, the adoption of a lit display)
// without depending on what the hardware says.
class NullHardware final : public vhw::HardwareSeam {
 public:
  NullHardware() { vhw::InstallHardwareSeam(this); }
  ~NullHardware() {
    if (vhw::InstalledHardwareSeam() == this) vhw::InstallHardwareSeam(nullptr);
  }
  uint32_t MmioRead32(uint64_t) override { return 0; }
  void MmioWrite32(uint64_t, uint32_t) override {}
  void MmioWrite64(uint64_t, uint64_t) override {}
  uint32_t PortRead(uint16_t, uint8_t width) override { return 0xFFFFFFFFu >> (32 - 8 * width); }
  void PortWrite(uint16_t, uint8_t, uint32_t) override {}
  bool InterruptsEnabled() const override { return interrupts_; }
  void SetInterruptsEnabled(bool enabled) override { interrupts_ = enabled; }

 private:
  bool interrupts_ = true;
};

// A PCI function with an all-zero configuration space, enough for a controller handle that
// carries a device path and a PCI I/O protocol.
class BlankPciFunction final : public fakefw::PciConfigModel {
 public:
  uint32_t ConfigRead(uint32_t, uint8_t) override { return 0; }
  void ConfigWrite(uint32_t, uint8_t, uint32_t) override {}
};

// The fake firmware with the driver image loaded and a graphics controller handle, kept for the
// whole fuzzing process: building it once keeps the executions fast, and the checks after each
// input make sure that no input leaves anything behind for the next one.
class DriverHost {
 public:
  DriverHost() : firmware_(clock_) {
    controller_ = firmware_.AddGraphicsController(pci_);
    ResetDriverGlobals();
    Check(firmware_.LoadDriverImage(_ModuleEntryPoint, "QueltGop", &image_) == EFI_SUCCESS,
          "the driver image loads");
    for (const fakefw::Allocation& a : firmware_.LiveAllocations()) baseline_.insert(a.address);
  }

  fakefw::Firmware& Firmware() { return firmware_; }
  EFI_BOOT_SERVICES* BootServices() { return firmware_.BootServices(); }
  EFI_HANDLE Controller() const { return controller_; }
  EFI_HANDLE Image() const { return image_; }

  // Takes the controller's PCI I/O as Start does, so that children can be made below it.
  void OpenControllerByDriver() {
    void* interface = nullptr;
    Check(BootServices()->OpenProtocol(controller_, &EFI_PCI_IO_PROTOCOL_GUID, &interface, image_,
                                       controller_, EFI_OPEN_PROTOCOL_BY_DRIVER) == EFI_SUCCESS,
          "the controller's PCI I/O opens by driver");
    baseline_.clear();
    for (const fakefw::Allocation& a : firmware_.LiveAllocations()) baseline_.insert(a.address);
  }

  // The end of every input: the pool is as it was before the input, nothing was misused and the
  // task priority is back at the application level.
  void CheckClean(const char* target) {
    std::string left;
    for (const fakefw::Allocation& a : firmware_.LiveAllocations()) {
      if (baseline_.count(a.address) == 0) {
        left += "  " + std::to_string(a.size) + " bytes from " + a.origin + "\n";
      }
    }
    if (!left.empty()) Fail(std::string(target) + ": pool left after the input:\n" + left);
    if (!firmware_.Misuses().empty()) {
      Fail(std::string(target) + ": firmware misuse:\n" + firmware_.MisuseReport());
    }
    Check(firmware_.CurrentTpl() == TPL_APPLICATION,
          std::string(target) + ": task priority restored");
  }

 private:
  vhw::VirtualClock clock_;
  fakefw::Firmware firmware_;
  BlankPciFunction pci_;
  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE image_ = nullptr;
  std::set<const void*> baseline_;
};

// The host for the next input, made afresh every so many inputs: the firmware keeps a record of
// every handle it ever made (so that a stale handle is recognised), and its searches slow down
// as those records pile up. `prepare` runs on every new host.
constexpr uint32_t kInputsPerHost = 256;
inline DriverHost& HostForInput(void (*prepare)(DriverHost&) = nullptr) {
  // Never destroyed at exit: the firmware's own statics may be gone by then.
  static DriverHost* host = nullptr;
  static uint32_t inputs = 0;
  if (host == nullptr || ++inputs % kInputsPerHost == 0) {
    delete host;
    host = new DriverHost();
    if (prepare != nullptr) prepare(*host);
  }
  return *host;
}

}  // namespace fuzz
