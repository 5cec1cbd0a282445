// A board brought to life: the virtual clock, the virtual display engine with the board's
// displays plugged in, the fake firmware with the graphics controller and a few other PCI
// functions, the platform display policy, and the driver linked into the host. Tests (through
// tests/support/harness.h) and gopsim drive the driver through it.
//
// Only one world runs at a time: it installs the engine as the hardware seam, its firmware serves
// the boot services and its policy answers the policy protocol, and it maps the controller's BARs
// at their fixed addresses (bus_addresses.h), so a second world alive at once stops the program.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/board_displays.h"
#include "sim/board/bus_addresses.h"
#include "sim/board/driver_state.h"
#include "sim/board/os_loader.h"
#include "sim/board/pci_functions.h"
#include "sim/board/platform_policy.h"
#include "sim/board/png_writer.h"
#include "sim/firmware/firmware.h"
#include "sim/hw/engine.h"
#include "sim/image/driver_image_file.h"
#include "sim/image/hardware_trap.h"

namespace board {

// The name the driver image is loaded under.
constexpr char kDriverImageName[] = "QueltGop";

// What a timeline event did.
struct EventOutcome {
  TimelineEvent event;
  uint64_t timeNs = 0;    // virtual time it was applied
  EFI_STATUS status = 0;  // of the service it called, where it called one
  std::string text;       // one line for logs ("plug hdmi monitor on B", ...)
};

class BoardWorld {
 public:
  // `driverImage`, when given, is the driver that LoadDriver loads: the PE32+ file runs through
  // the fake firmware's loader, its hardware accesses carried to the engine by the trap layer
  // (sim/image). Without it the driver linked into the host runs.
  explicit BoardWorld(const Board& board, vhw::TraceSink* trace = nullptr,
                      std::shared_ptr<const image::DriverImageFile> driverImage = nullptr);
  ~BoardWorld();
  BoardWorld(const BoardWorld&) = delete;
  BoardWorld& operator=(const BoardWorld&) = delete;

  const Board& Description() const { return board_; }
  vhw::VirtualClock& Clock() { return clock_; }
  fakefw::Firmware& Firmware() { return *firmware_; }
  vhw::Engine& Engine() { return *engine_; }
  PlatformPolicy& Policy() { return *policy_; }
  const std::vector<uint8_t>& VideoTableBytes() const { return policy_->Table(); }

  // Handles the firmware made for the board.
  EFI_HANDLE Controller() const { return controller_; }
  EFI_HANDLE DriverImage() const { return image_; }
  const std::vector<EFI_HANDLE>& OtherPciHandles() const { return otherPci_; }
  // Adds a PCI function with a fixed header (for example a display controller the driver must
  // refuse); the firmware gives it PciRoot(0)/Pci(device,function) and a PCI I/O protocol.
  EFI_HANDLE AddFixedPciFunction(uint8_t device, uint8_t function, uint16_t vendorId,
                                 uint16_t deviceId, uint32_t classCode, uint8_t revision,
                                 const std::string& name);

  // ---- The driver ------------------------------------------------------------------------------
  // Returns the driver's globals to their load state and loads the image through the firmware.
  EFI_STATUS LoadDriver();
  // ConnectController on the graphics controller (recursive); starts the timeline's clock.
  EFI_STATUS ConnectController(EFI_DEVICE_PATH_PROTOCOL* remainingPath = nullptr);
  EFI_STATUS DisconnectController();
  EFI_STATUS UnloadDriver();
  bool DriverLoaded() const { return image_ != nullptr; }
  // The image file that runs as the driver (null: the driver linked into the host).
  const image::DriverImageFile* DriverImageFile() const { return driverImage_.get(); }
  // Why the last LoadDriver of an image file failed, when the loader refused it.
  const std::string& DriverLoadError() const { return loadError_; }
  // The driver's global records: the host's, or the loaded image's (found through its map). Null
  // pointers while an image file is not loaded or has no map beside it.
  DriverState DriverGlobals() const;
  // The trap layer of an image file run (null otherwise).
  const image::HardwareTrap* Trap() const { return trap_.get(); }

  // ---- Time and the timeline ---------------------------------------------------------------
  // Lets time pass, applying the board's timeline events that fall due on the way.
  void RunForUs(uint64_t microseconds);
  // Applies every remaining timeline event, then lets `afterUs` more pass.
  void RunTimeline(uint64_t afterUs = 0);
  const std::vector<EventOutcome>& Outcomes() const { return outcomes_; }
  // Applies one event now (also for events that are not on the board's timeline).
  EventOutcome Apply(const TimelineEvent& event);
  // Virtual time since ConnectController, in microseconds (0 before it).
  uint64_t TimelineNowUs() const;

  // ---- The hand-over to an operating system ---------------------------------------------------
  // An OS loader calls ExitBootServices and its console draws into the frame buffer as the
  // Graphics Output mode described it (os_loader.h). No boot service works afterwards: the driver
  // can be neither stopped nor unloaded.
  EFI_STATUS HandOverToOs();
  const OsHandOver& HandOver() const { return handOver_; }

  // ---- Displays -------------------------------------------------------------------------------
  void Plug(uint32_t port, const DisplayDesc& display);
  void Unplug(uint32_t port);
  // The display on a port now, or null.
  BoardDisplay* DisplayOn(uint32_t port);

  // ---- Pictures -------------------------------------------------------------------------------
  // What the display on `port` shows; false when it shows nothing.
  bool Picture(uint32_t port, board::Picture* picture);
  // The graphics memory the frame buffer lives in (stolen memory, seen by the CPU as BAR 2 at
  // kApertureBarAddress).
  uint8_t* StolenMemory() { return stolen_->Bytes(); }
  uint64_t StolenBytes() const { return stolenBytes_; }

 private:
  void BuildEngine(vhw::TraceSink* trace);
  void BuildFirmware(vhw::TraceSink* trace);
  void AddOtherPciFunctions();
  void InstallPolicy();
  void PlugBoardDisplays();
  EFI_STATUS CallSetMode(uint32_t mode);
  EFI_STATUS CallSetBrightness(uint32_t level);

  Board board_;
  vhw::VirtualClock clock_;
  std::unique_ptr<FixedMapping> registerWindow_;  // BAR 0, no access
  std::unique_ptr<FixedMapping> stolen_;          // BAR 2
  uint64_t stolenBytes_ = 0;
  std::vector<uint64_t> pageTable_;
  std::unique_ptr<vhw::Engine> engine_;
  std::vector<std::unique_ptr<EngineConfigSpace>> engineFunctions_;
  std::vector<std::unique_ptr<FixedPciFunction>> fixedFunctions_;
  std::unique_ptr<PlatformPolicy> policy_;
  // Displays are kept until the world ends: a display pulled out may still be named in traces.
  std::vector<std::unique_ptr<BoardDisplay>> displays_;
  BoardDisplay* onPort_[kPortCount] = {};
  std::shared_ptr<const image::DriverImageFile> driverImage_;
  std::unique_ptr<image::HardwareTrap> trap_;  // outlives the firmware and its images
  std::unique_ptr<fakefw::Firmware> firmware_;
  std::string loadError_;

  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE image_ = nullptr;
  EFI_HANDLE policyHandle_ = nullptr;
  std::vector<EFI_HANDLE> otherPci_;
  bool connected_ = false;
  uint64_t connectNs_ = 0;
  size_t nextEvent_ = 0;
  std::vector<EventOutcome> outcomes_;
  OsHandOver handOver_;
};

// Stolen memory in MiB for a stolen-size code (configuration word 0x50 bits 15:8), or 0 for a code
// the platform does not define.
uint32_t StolenMegabytes(uint8_t code);

}  // namespace board
