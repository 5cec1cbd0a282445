// A small world for unit tests of the driver core: the fake firmware with the driver image
// loaded, the graphics controller 0:2.0 and the LPC bridge 0:31.0 as configuration spaces on a
// FakeHardware whose register file keeps what is written (with the display scratch register
// showing a lit display, so that no engine power-up runs), a frame buffer in host memory behind
// BAR 2, and the platform display policy of a board.
//
// It has no display engine: detection finds nothing and mode sets fail. Tests that need
// displays build their outputs and groups by hand or run on a board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "driver_globals.h"
#include "hw/supported_devices.h"
#include "sim/board/platform_policy.h"
#include "sim/firmware/firmware.h"
#include "sim/hw/hardware_seam.h"
#include "tests/hw/engine_registers.h"
#include "tests/hw/fake_hardware.h"
#include "uefi/display_protocols.h"

namespace coretest {

constexpr uint64_t kRegisterBase = fakehw::kRegisterBase;
constexpr uint32_t kScratchRegister = regs::kDisplayScratch;
// Lit, but with no output code of any output the tests build: nothing is adopted.
constexpr uint32_t kScratchLitByNobody = 0x000001;
constexpr uint8_t kStolenCode32Mb = 0x01;
constexpr size_t kFrameBufferBytes = 32u << 20;

// The register-level tests' FakeHardware as the controller under the fake firmware: the
// configuration spaces of 0:2.0 and 0:31.0 behind 0xCF8/0xCFC (the sideband bridge absent) and
// behind the graphics controller's PCI I/O, the register file behind BAR 0 and a frame buffer
// in host memory behind BAR 2. The boot services are the firmware's, not the FakeHardware's.
class MiniPlatform : public fakehw::FakeHardware, public fakefw::PciConfigModel {
 public:
  MiniPlatform()
      : frameBuffer_(static_cast<uint8_t*>(std::aligned_alloc(4096, kFrameBufferBytes))) {
    std::memset(frameBuffer_.get(), 0, kFrameBufferBytes);
    sidebandBridgePresent = false;
    SetConfig16(kGraphics, 0x04, 0);  // decoding off until Start turns it on
    SetGraphicsIdentity(kSupportedDevices.VendorId, kSupportedDevices.GpuClass[0].Ids[0], 0x03,
                        0x00, 0x00);
    SetConfig32(kGraphics, 0x10, static_cast<uint32_t>(kRegisterBase) | 0x4);
    SetConfig32(kGraphics, 0x14, static_cast<uint32_t>(kRegisterBase >> 32));
    uint64_t aperture = reinterpret_cast<uint64_t>(frameBuffer_.get());
    SetConfig32(kGraphics, 0x18, static_cast<uint32_t>(aperture) | 0xC);
    SetConfig32(kGraphics, 0x1C, static_cast<uint32_t>(aperture >> 32));
    SetConfig16(kGraphics, 0x50, static_cast<uint16_t>(kStolenCode32Mb << 8));
    SetConfig16(kLpc, 0x00, kSupportedDevices.VendorId);
    SetConfig16(kLpc, 0x02, kSupportedDevices.ChipsetKind[0].Ids[0]);
    regs[kScratchRegister] = kScratchLitByNobody;
  }

  void SetGraphicsIdentity(uint16_t vendor, uint16_t device, uint8_t baseClass, uint8_t subClass,
                           uint8_t interface) {
    SetConfig16(kGraphics, 0x00, vendor);
    SetConfig16(kGraphics, 0x02, device);
    config[kGraphics][0x09] = interface;
    config[kGraphics][0x0A] = subClass;
    config[kGraphics][0x0B] = baseClass;
  }
  uint16_t Command() const {
    uint16_t v;
    std::memcpy(&v, &config[kGraphics][0x04], 2);
    return v;
  }
  uint8_t* FrameBuffer() { return frameBuffer_.get(); }
  uint32_t configReads = 0;  // through PCI I/O

  // ---- PciConfigModel (the graphics controller's PCI I/O) ----
  uint32_t ConfigRead(uint32_t offset, uint8_t width) override {
    configReads++;
    uint32_t v = 0;
    std::memcpy(&v, &config[kGraphics][offset & 0xFF], width);
    return v;
  }
  void ConfigWrite(uint32_t offset, uint8_t width, uint32_t value) override {
    std::memcpy(&config[kGraphics][offset & 0xFF], &value, width);
  }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> frameBuffer_;
};

// The firmware with the driver loaded, the controller and the policy.
class DriverWorld : public testing::Test {
 protected:
  explicit DriverWorld(board::Policy policy = {}) : policy_(policy, {}) {}

  void SetUp() override {
    ResetDriverGlobals();
    controller = fw.AddGraphicsController(hw);
    if (policy_.Settings().installed) {
      EFI_HANDLE handle = nullptr;
      ASSERT_EQ(
          fw.InstallProtocol(&handle, PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID, policy_.Protocol()),
          EFI_SUCCESS);
    }
    ASSERT_EQ(fw.LoadDriverImage(_ModuleEntryPoint, "QueltGop", &image), EFI_SUCCESS);
    binding = &gDriverImage.DriverBinding;
  }

  void TearDown() override {
    if (fw.IsHandle(image)) {
      EXPECT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
    }
    EXPECT_TRUE(fw.LiveAllocations().empty()) << fw.LiveAllocationReport();
    EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport();
  }

  // Start as the firmware would call it, at the application's priority.
  EFI_STATUS StartWith(EFI_DEVICE_PATH_PROTOCOL* remaining) {
    return binding->Start(binding, controller, remaining);
  }
  EFI_STATUS StopAll() { return fw.Disconnect(controller, image); }

  // After a Start that failed or a Stop: decoding is off again, none of our opens of the
  // controller remain, nothing is allocated, no event exists and the controller is not managed.
  void ExpectReleased() {
    EXPECT_EQ(hw.Command() & kDecodeBits, 0);
    EXPECT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 0u);
    EXPECT_EQ(OurOpens(EFI_DEVICE_PATH_PROTOCOL_GUID), 0u);
    EXPECT_TRUE(fw.LiveAllocations().empty()) << fw.LiveAllocationReport();
    EXPECT_EQ(gDisplay.ManagedController, nullptr);
    EXPECT_EQ(fw.EventCount(), 0u);
    EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
  }

  // The agents of the open records of the controller's protocol that are ours.
  size_t OurOpens(const EFI_GUID& protocol) {
    size_t n = 0;
    for (const fakefw::OpenRecord& r : fw.OpenRecords(controller, protocol)) n += r.agent == image;
    return n;
  }

  static constexpr uint16_t kDecodeBits = 0x7;  // I/O, memory, bus master

  vhw::VirtualClock clock;
  MiniPlatform hw;
  board::PlatformPolicy policy_;
  fakefw::Firmware fw{clock};
  EFI_HANDLE controller = nullptr;
  EFI_HANDLE image = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
};

// Device-path nodes for remaining paths.
struct NodeBytes {
  std::vector<uint8_t> bytes;
  EFI_DEVICE_PATH_PROTOCOL* Path() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
  }
};
inline NodeBytes NodeThenEnd(uint8_t type, uint8_t subType, std::vector<uint8_t> payload) {
  NodeBytes n;
  uint16_t length = static_cast<uint16_t>(4 + payload.size());
  n.bytes = {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  n.bytes.insert(n.bytes.end(), payload.begin(), payload.end());
  n.bytes.insert(n.bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return n;
}
inline NodeBytes EndOnly() { return NodeBytes{{0x7F, 0xFF, 0x04, 0x00}}; }
inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace coretest
