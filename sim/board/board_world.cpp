/*
 * Turns a board description into a running machine and drives the display driver in it on virtual
 * time. The constructor builds the engine, then the firmware around it, then the policy, and last
 * plugs the displays. Driver calls go through the firmware, so their hardware accesses end in the
 * engine that is installed as the seam. Timeline events count from the first connect and are taken
 * in order through one index, which RunForUs and RunTimeline share.
 */
#include "sim/board/board_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/entry.h"
#include "driver_globals.h"
#include "sim/board/earlier_stage.h"
#include "sim/board/pci_functions.h"
#include "sim/board/video_table_encoder.h"
#include "sim/hw/hardware_seam.h"
#include "uefi/display_protocols.h"

namespace board {
namespace {

// Aperture of graphics addresses the page table covers beyond stolen memory: the driver maps only
// stolen memory, the rest stays empty (and shows black if a plane ever points there).
constexpr uint32_t kMinimumPageTableEntries = 65536;
// Even a board whose stolen-size code names no memory gets some, so that a plane pointed at it
// reads memory that exists.
constexpr uint32_t kMinimumStolenMb = 16;
// One page table entry covers this much stolen memory. The minimum of 65536 entries therefore
// spans 256 MiB, and only larger stolen memory makes the table grow.
constexpr uint64_t kPageBytes = 4096;

// PCI classes of the other functions of the board.
constexpr uint32_t kClassHostBridge = 0x060000;
constexpr uint32_t kClassLpcBridge = 0x060100;
constexpr uint32_t kClassUsb = 0x0C0330;
constexpr uint32_t kClassSata = 0x010601;

constexpr uint8_t kLpcDevice = 31;
constexpr uint8_t kLpcFunction = 0;

// Chipset kind 2 alone runs from 125 MHz; any other kind, known or not, falls to 24.
uint32_t ReferenceClockMhz(const Identity& identity) {
  return identity.chipsetKind == 2 ? 125 : 24;
}

// Compares the spelling exactly, case included. An unknown name ends the program, so a misspelled
// fault cannot pass as a run without faults.
vhw::FaultKind FaultKindByName(const std::string& name) {
  static const std::pair<const char*, vhw::FaultKind> kKinds[] = {
      {"powerWell", vhw::FaultKind::PowerWell},
      {"fuseReady", vhw::FaultKind::FuseReady},
      {"pllLock", vhw::FaultKind::PllLock},
      {"mailbox", vhw::FaultKind::Mailbox},
      {"sideband", vhw::FaultKind::Sideband},
      {"auxBusy", vhw::FaultKind::AuxBusy},
      {"auxCompletion", vhw::FaultKind::AuxCompletion},
      {"auxError", vhw::FaultKind::AuxError},
      {"i2c", vhw::FaultKind::I2c},
      {"verticalBlank", vhw::FaultKind::VerticalBlank},
      {"transcoderStop", vhw::FaultKind::TranscoderStop},
      {"panelSequencer", vhw::FaultKind::PanelSequencer},
  };
  for (const auto& [n, kind] : kKinds) {
    if (name == n) return kind;
  }
  std::fprintf(stderr, "unknown engine fault kind '%s'\n", name.c_str());
  std::abort();
}

// Reads the board description, not what is plugged in, because BuildEngine asks before any display
// is attached. With two eDP panels the lower port wins.
uint8_t PanelPort(const Board& board) {
  for (uint32_t port = 0; port < kPortCount; port++) {
    const auto& d = board.ports[port].display;
    if (d && d->kind == DisplayKind::EdpPanel) return static_cast<uint8_t>(port);
  }
  return vhw::kNoPort;
}

}  // namespace

// Codes up to 0x10 count in steps of 32 MiB, so 0x02 gives 64 and 0x10 gives 512. Codes from 0xF0
// to 0xFE count in steps of 4 MiB, from 4 up to 60. Code 0 also returns 0, just like an undefined
// code, so callers cannot tell the two apart.
uint32_t StolenMegabytes(uint8_t code) {
  if (code <= 0x10) return 32u * code;
  if (code == 0x20) return 1024;
  if (code == 0x30) return 1536;
  if (code == 0x40) return 2048;
  if (code >= 0xF0 && code <= 0xFE) return 4u * (code - 0xF0 + 1);
  return 0;
}

// The order of the steps matters: the firmware's PCI functions hold references to the engine, the
// policy is installed through the firmware, and the displays plug into the engine. The earlier
// stage comes last because it is handed the whole world.
BoardWorld::BoardWorld(const Board& board, vhw::TraceSink* trace,
                       std::shared_ptr<const image::DriverImageFile> driverImage)
    : board_(board), driverImage_(std::move(driverImage)) {
  BuildEngine(trace);
  BuildFirmware(trace);
  InstallPolicy();
  PlugBoardDisplays();
  if (board_.litByEarlierStage) LightAsEarlierStage(*this, *board_.litByEarlierStage);
}

// Displays leave the engine while both still exist. The firmware is then destroyed by hand, ahead
// of the other members, so that it goes while the engine is still installed as the seam.
BoardWorld::~BoardWorld() {
  for (uint32_t port = 0; port < kPortCount; port++) {
    if (onPort_[port] != nullptr) engine_->Unplug(port);
  }
  firmware_.reset();
  // A seam that someone else has installed since stays in place.
  if (vhw::InstalledHardwareSeam() == engine_.get()) vhw::InstallHardwareSeam(nullptr);
}

void BoardWorld::BuildEngine(vhw::TraceSink* trace) {
  // The floor also lifts small defined codes: 0xF0 means 4 MiB but gets 16. The engine's
  // configuration below still reports the board's own code, not the raised size.
  const uint32_t stolenMb = std::max(StolenMegabytes(board_.stolenSizeCode), kMinimumStolenMb);
  stolenBytes_ = static_cast<uint64_t>(stolenMb) << 20;
  registerWindow_ =
      std::make_unique<FixedMapping>(kRegisterBarAddress, kRegisterBarBytes, false, "register BAR");
  // Fresh anonymous memory reads as zero.
  stolen_ = std::make_unique<FixedMapping>(kApertureBarAddress, stolenBytes_, true,
                                           "graphics memory aperture (stolen memory)");
  // With 64 MiB of stolen memory 16384 entries would do, so the minimum applies; 1 GiB needs
  // 262144. All entries start as zero.
  pageTable_.assign(std::max<uint64_t>(stolenBytes_ / kPageBytes, kMinimumPageTableEntries), 0);

  const Identity& id = board_.identity;
  vhw::EngineConfig config;
  config.graphics = {id.vendorId, id.gpuDeviceId, id.gpuRevision};
  config.lpcBridge = {id.vendorId, id.chipsetDeviceId, id.chipsetRevision};
  // The sideband bridge takes the LPC bridge's device id with the top bit set, so 0x1234 would
  // become 0x9234. The cast is needed because the OR yields an int, which braces do not narrow
  // silently.
  config.sidebandBridge = {id.vendorId, static_cast<uint16_t>(id.chipsetDeviceId | 0x8000),
                           id.chipsetRevision};
  config.registerBar = kRegisterBarAddress;
  config.stolenSizeCode = board_.stolenSizeCode;
  config.southBehindBridge = board_.southBehindBridge;
  config.referenceClockMhz = ReferenceClockMhz(id);
  // A board that leaves this out keeps the default of EngineConfig.
  if (board_.coreClockControl) config.coreClockControl = *board_.coreClockControl;
  config.fuseStraps = board_.straps.fuses;
  config.presenceStraps = board_.straps.portPresence;
  config.bufferSetScratch = board_.straps.bufferSetScratch;
  for (uint32_t port = 0; port < kPortCount; port++)
    config.ddcPin[port] = board_.ports[port].ddcPin;
  config.panelPort = PanelPort(board_);

  vhw::EngineMemory memory{};
  memory.clock = &clock_;
  memory.stolen = stolen_->Bytes();
  memory.stolenBytes = stolenBytes_;
  // The engine gets a bare pointer into the vector, so pageTable_ must not be resized or
  // reassigned from here on.
  memory.pageTable = pageTable_.data();
  memory.pageTableEntries = static_cast<uint32_t>(pageTable_.size());
  memory.trace = trace;
  engine_ = std::make_unique<vhw::Engine>(config, memory);
  // Faults are set before the engine becomes the seam, so accesses that arrive through the seam
  // meet them from the first one.
  for (const EngineFault& fault : board_.faults) {
    engine_->SetPersistentFault(FaultKindByName(fault.kind), fault.unitMask);
  }
  vhw::InstallHardwareSeam(engine_.get());
}

void BoardWorld::BuildFirmware(vhw::TraceSink* trace) {
  firmware_ = std::make_unique<fakefw::Firmware>(clock_, trace);
  if (driverImage_ != nullptr) {
    // Covers the same range that BuildEngine reserved without access, and is handed to the
    // firmware before LoadDriver can load an image.
    trap_ = std::make_unique<image::HardwareTrap>(kRegisterBarAddress, kRegisterBarBytes);
    firmware_->SetImageObserver(trap_.get());
  }
  // The firmware receives a reference to the object. The vector holds it by pointer, so adding the
  // LPC bridge later does not move it.
  engineFunctions_.push_back(std::make_unique<EngineConfigSpace>(*engine_, 2, 0));
  controller_ = firmware_->AddGraphicsController(*engineFunctions_.back());
  AddOtherPciFunctions();
}

// Other PCI functions of the machine, so that a connect of every handle offers the driver more
// than its own controller: the host bridge, the LPC bridge (the engine's own 0:31.0) and two
// storage and USB controllers.
void BoardWorld::AddOtherPciFunctions() {
  const uint16_t vendor = board_.identity.vendorId;
  otherPci_.push_back(
      AddFixedPciFunction(0, 0, vendor, 0x4000, kClassHostBridge, 1, "host bridge"));
  engineFunctions_.push_back(
      std::make_unique<EngineConfigSpace>(*engine_, kLpcDevice, kLpcFunction));
  otherPci_.push_back(
      firmware_->AddPciFunction(*engineFunctions_.back(), kLpcDevice, kLpcFunction, "LPC bridge"));
  otherPci_.push_back(AddFixedPciFunction(20, 0, vendor, 0x4100, kClassUsb, 1, "USB controller"));
  otherPci_.push_back(AddFixedPciFunction(23, 0, vendor, 0x4200, kClassSata, 1, "SATA controller"));
}

EFI_HANDLE BoardWorld::AddFixedPciFunction(uint8_t device, uint8_t function, uint16_t vendorId,
                                           uint16_t deviceId, uint32_t classCode, uint8_t revision,
                                           const std::string& name) {
  // The world owns the function and the firmware only refers to it, which holds because the
  // destructor drops the firmware first.
  fixedFunctions_.push_back(
      std::make_unique<FixedPciFunction>(vendorId, deviceId, classCode, revision));
  return firmware_->AddPciFunction(*fixedFunctions_.back(), device, function, name);
}

void BoardWorld::InstallPolicy() {
  // The policy object is made even when the board does not install the protocol, since Policy(),
  // VideoTableBytes() and panel state events dereference it regardless.
  policy_ = std::make_unique<PlatformPolicy>(board_.policy, EncodeBoardVideoTable(board_));
  if (!board_.policy.installed) return;
  firmware_->InstallProtocol(&policyHandle_, PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID,
                             policy_->Protocol());
  firmware_->NameHandle(policyHandle_, "platform display policy");
}

void BoardWorld::PlugBoardDisplays() {
  for (uint32_t port = 0; port < kPortCount; port++) {
    if (board_.ports[port].display) Plug(port, *board_.ports[port].display);
  }
}

// ---- The driver --------------------------------------------------------------------------------

EFI_STATUS BoardWorld::LoadDriver() {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  if (driverImage_ == nullptr) {
    // The linked driver's globals belong to the process and would carry values over from an
    // earlier load or world. An image file needs no such reset, as its globals lie in the memory
    // it is loaded into.
    ResetDriverGlobals();
    status = firmware_->LoadDriverImage(_ModuleEntryPoint, kDriverImageName, &image);
  } else {
    // As firmware loads a driver from a file: LoadImage of the bytes, then StartImage.
    loadError_.clear();
    const std::vector<uint8_t>& file = driverImage_->Bytes();
    status =
        firmware_->LoadImageFile(file.data(), file.size(), kDriverImageName, &image, &loadError_);
    if (status == EFI_SUCCESS) status = firmware_->StartImage(image);
  }
  // After a failure image_ keeps its former value, so DriverLoaded() does not report the failed
  // attempt.
  if (status == EFI_SUCCESS) image_ = image;
  return status;
}

DriverState BoardWorld::DriverGlobals() const {
  DriverState state;
  if (driverImage_ == nullptr) {
    state.platform = &gPlatformInfo;
    state.display = &gDisplay;
    state.modeSet = &gModeSet;
    state.clocks = &gClocks;
    return state;
  }
  const fakefw::MappedImage* memory = image_ ? firmware_->ImageMemory(image_) : nullptr;
  if (memory == nullptr || !driverImage_->HasMap()) return state;
  // Adds the symbol's offset from the map to the base of the loaded image. A symbol missing from
  // the map, or an offset at or past the image's size, gives null.
  auto at = [&](const char* symbol) -> void* {
    const std::optional<uint64_t> rva = driverImage_->SymbolRva(symbol);
    return rva && *rva < memory->size ? memory->base + *rva : nullptr;
  };
  // The index order must match the order of names in kDriverStateSymbols; the casts would hide a
  // mix-up.
  state.platform = static_cast<PlatformInfo*>(at(kDriverStateSymbols[0]));
  state.display = static_cast<DisplayState*>(at(kDriverStateSymbols[1]));
  state.modeSet = static_cast<ModeSetState*>(at(kDriverStateSymbols[2]));
  state.clocks = static_cast<ClockState*>(at(kDriverStateSymbols[3]));
  // All four or none: a caller never gets a half-filled state.
  if (!state.platform || !state.display || !state.modeSet || !state.clocks) return DriverState{};
  return state;
}

// The timeline's zero is taken after the first connect returns, so the virtual time spent
// connecting does not count. It is set even if the connect failed, and a later reconnect does not
// move it.
EFI_STATUS BoardWorld::ConnectController(EFI_DEVICE_PATH_PROTOCOL* remainingPath) {
  const EFI_STATUS status = firmware_->Connect(controller_, true, remainingPath);
  if (!connected_) {
    connected_ = true;
    connectNs_ = clock_.NowNs();
  }
  return status;
}

EFI_STATUS BoardWorld::DisconnectController() { return firmware_->Disconnect(controller_); }

EFI_STATUS BoardWorld::UnloadDriver() {
  if (image_ == nullptr) return EFI_NOT_FOUND;
  const EFI_STATUS status = firmware_->UnloadImage(image_);
  // If the firmware refuses, the handle stays and the unload can be tried again.
  if (status == EFI_SUCCESS) image_ = nullptr;
  return status;
}

// ---- Time and the timeline ---------------------------------------------------------------------

uint64_t BoardWorld::TimelineNowUs() const {
  return connected_ ? (clock_.NowNs() - connectNs_) / 1000 : 0;
}

// With the connect at 0, events at 100 and 300 us and the clock at 50, a run of 200 us waits until
// 100, applies the first event, leaves the second and ends at 250. The loop stops at the first
// event not yet due, so it relies on a timeline sorted by time. Before the connect only the clock
// moves.
void BoardWorld::RunForUs(uint64_t microseconds) {
  const uint64_t targetNs = clock_.NowNs() + microseconds * 1000;
  while (connected_ && nextEvent_ < board_.timeline.size()) {
    const TimelineEvent& event = board_.timeline[nextEvent_];
    const uint64_t dueNs = connectNs_ + event.atUs * 1000;
    if (dueNs > targetNs) break;
    // An event can itself use up virtual time. One that is overdue by then is applied at once, as
    // the clock cannot go back.
    if (dueNs > clock_.NowNs()) firmware_->RunUntil(dueNs);
    nextEvent_++;
    Apply(event);
  }
  // Skipped when the events have already carried the clock past the target.
  if (targetNs > clock_.NowNs()) firmware_->RunUntil(targetNs);
}

void BoardWorld::RunTimeline(uint64_t afterUs) {
  if (connected_ && nextEvent_ < board_.timeline.size()) {
    const uint64_t lastNs = connectNs_ + board_.timeline.back().atUs * 1000;
    // The division drops up to 999 ns, so this run can end just short of the last event: 2300 ns
    // left become 2 us. The loop below then applies what remains.
    if (lastNs > clock_.NowNs()) RunForUs((lastNs - clock_.NowNs()) / 1000);
    while (nextEvent_ < board_.timeline.size()) Apply(board_.timeline[nextEvent_++]);
  }
  RunForUs(afterUs);
}

EventOutcome BoardWorld::Apply(const TimelineEvent& event) {
  EventOutcome out;
  out.event = event;
  // Taken before the event acts, so it marks the start, not the end, of a mode set or a stop.
  out.timeNs = clock_.NowNs();
  const std::string port(1, PortLetter(event.port));
  switch (event.kind) {
    case EventKind::Plug:
      Plug(event.port, event.display.at(0));
      out.text = "plug " + DisplayDescName(event.display.at(0)) + " into port " + port;
      break;
    case EventKind::Unplug:
      out.text = "unplug port " + port;
      Unplug(event.port);
      break;
    case EventKind::PanelState:
      policy_->SetPanelState(event.value);
      out.text = "panel state " + std::to_string(event.value);
      break;
    case EventKind::SetMode:
      out.status = CallSetMode(event.value);
      out.text = "set mode " + std::to_string(event.value);
      break;
    case EventKind::Brightness:
      out.status = CallSetBrightness(event.value);
      out.text = "brightness " + std::to_string(event.value);
      break;
    case EventKind::Stop:
      out.status = DisconnectController();
      out.text = "stop";
      break;
    case EventKind::Unload:
      out.status = UnloadDriver();
      out.text = "unload";
      break;
    case EventKind::HandOver:
      out.status = HandOverToOs();
      out.text = "hand-over to the operating system";
      break;
  }
  // Events applied directly by a caller are recorded here too, in the order they ran.
  outcomes_.push_back(out);
  return out;
}

EFI_STATUS BoardWorld::HandOverToOs() { return RunOsLoader(*firmware_, &handOver_); }

// Calls the driver through the protocol it published, on the first handle that carries one.
// Without such a handle, as before a connect, the answer is EFI_NOT_FOUND and no driver code runs.
EFI_STATUS BoardWorld::CallSetMode(uint32_t mode) {
  const auto handles = firmware_->HandlesWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  if (handles.empty()) return EFI_NOT_FOUND;
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
      firmware_->InterfaceOf(handles.front(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  return gop->SetMode(gop, mode);
}

// Takes the same route as CallSetMode. The level is passed on unchecked, so judging its range is
// left to the driver.
EFI_STATUS BoardWorld::CallSetBrightness(uint32_t level) {
  const auto handles = firmware_->HandlesWith(DISPLAY_BRIGHTNESS_PROTOCOL_GUID);
  if (handles.empty()) return EFI_NOT_FOUND;
  auto* brightness = static_cast<DisplayBrightnessProtocol*>(
      firmware_->InterfaceOf(handles.front(), DISPLAY_BRIGHTNESS_PROTOCOL_GUID));
  return brightness->SetLevel(brightness, level);
}

// ---- Displays ----------------------------------------------------------------------------------

void BoardWorld::Plug(uint32_t port, const DisplayDesc& display) {
  if (port >= kPortCount) return;
  // A display already on the port is pulled first, so the engine sees an unplug between the two.
  if (onPort_[port] != nullptr) Unplug(port);
  // Each plug makes a new BoardDisplay, even for a description used before, so no state carries
  // over from the earlier one.
  displays_.push_back(BoardDisplay::Make(display, port));
  onPort_[port] = displays_.back().get();
  engine_->Plug(port, onPort_[port]->Display());
}

void BoardWorld::Unplug(uint32_t port) {
  // Unplugging an empty port does nothing, and the engine is not told.
  if (port >= kPortCount || onPort_[port] == nullptr) return;
  engine_->Unplug(port);
  onPort_[port] = nullptr;
}

BoardDisplay* BoardWorld::DisplayOn(uint32_t port) {
  return port < kPortCount ? onPort_[port] : nullptr;
}

bool BoardWorld::Picture(uint32_t port, board::Picture* picture) {
  const vhw::ScanOutState state = engine_->ScanOut(port);
  if (!state.showing || state.width == 0 || state.height == 0) return false;
  // The buffer must have its full size before rendering, as the engine is given its pointer and
  // length; 1920 x 1080 needs 2073600 pixels. If rendering then fails, the caller's old pixels are
  // already gone.
  picture->pixels.assign(static_cast<size_t>(state.width) * state.height, 0);
  return engine_->RenderPicture(port, picture->pixels.data(), picture->pixels.size(),
                                &picture->width, &picture->height);
}

}  // namespace board
