// The virtual display engine: the graphics controller's PCI functions, its registers and what
// they do, and the chipset functions the driver reaches (LPC bridge, sideband bridge), on the
// shared virtual clock.
//
// The engine implements HardwareSeam, so the driver's raw I/O lands here once the host installs
// it (InstallHardwareSeam). It is strict: an access to a register no unit owns, or a step the
// hardware's ordering does not allow, is recorded as a Violation with the virtual time and the
// register (an unowned register reads 0 and ignores writes); scenario tests assert the list
// empty. It is honest: it models only what the hardware does and reports, so a probe of an
// empty port is normal and costs only its time-out.
//
// Hardware behaviour its users should know (each unit file says more):
//   - a hidden sideband bridge reads all ones except its hide byte 0xE1 (engine_pci.cpp);
//   - the I2C controller's ownership flag is taken by the status read that finds it clear; a
//     slave that does not acknowledge ends the transaction with no acknowledge and data ready,
//     and only a reset clears no acknowledge (engine_i2c.cpp);
//   - hot-plug live state and events exist only for ports whose detection is enabled
//     (engine_hotplug.cpp);
//   - plane registers take effect at the vertical blank after a surface write, at once while
//     the pipe does not run (engine_pipes.cpp);
//   - port 0 drives two lanes unless its buffer control takes port 4's (bit 4);
//   - once display PLL 0 has run, the core clock changes only while it runs, and never above
//     what the power controller's voltage level allows (engine_power.cpp).
//
// Memory comes from the host: the stolen memory (which the host's CPU sees as the graphics
// aperture, BAR 2), the graphics page table's backing store, the trace sink and the pictures'
// pixel buffers are handed in. The core uses no exceptions, RTTI or C++ library.
//
// Time: every access advances the clock (kMmioAccessNs, kPortIoAccessNs); timed behaviour (power
// wells, PLL lock, mailbox and sideband completion, AUX and I2C transfers, panel power
// sequencing, vertical blanks) is evaluated against the clock at each access and each host
// query. The modelled delays, each well inside the wait the driver allows for it:
//   power wells 3-5 us, fuse distribution 1 us after its well, power request 3 us;
//   display PLL 0 lock 2 ms, port PLL lock 1 ms; mailbox 10 us per command, the clock-change
//   request grants on its third asking; sideband message 20 us;
//   AUX: 24 us per frame + 8 us per byte each way, reply time-out 400/600/800/1600 us by the
//   control register's time-out select; I2C 90 us per byte (100 kHz);
//   panel power-up EngineConfig::panelPowerUpUs, power-down by the off-delay register, power
//   cycle by the divisor register; transcoder stop 200 us after its enable is cleared;
//   vertical blanks at the frame rate the timing and clock give.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/hw/clock.h"
#include "sim/hw/display.h"
#include "sim/hw/engine_history.h"
#include "sim/hw/engine_state.h"
#include "sim/hw/hardware_seam.h"
#include "sim/hw/trace.h"

namespace vhw {

class TextBuilder;

constexpr uint64_t kMmioAccessNs = 50;     // one register or page-table access
constexpr uint64_t kPortIoAccessNs = 250;  // one processor port access (0xCF8, 0xCFC-0xCFF)
constexpr uint64_t kConfigAccessNs = 250;  // one configuration access through ConfigRead/Write

struct PciIdentity {
  uint16_t vendorId;
  uint16_t deviceId;
  uint8_t revision;
};

// What a board fixes about the hardware. Values are those the registers show at reset (or as
// the board's firmware left them before the driver ran).
struct EngineConfig {
  // Identities of the three functions; the board gives them (zero reads as no vendor).
  PciIdentity graphics = {0, 0, 0};        // 0:2.0
  PciIdentity lpcBridge = {0, 0, 0};       // 0:31.0
  PciIdentity sidebandBridge = {0, 0, 0};  // 0:31.1
  uint64_t registerBar = 0xE0000000;       // BAR 0: register aperture (16 MiB, 16 MiB aligned)
  uint16_t pciCommand = 0;                 // graphics command register at hand-over
  uint8_t stolenSizeCode = 0x02;           // configuration word 0x50 bits 15:8
  uint32_t stolenBase = 0x7C000000;  // physical base of stolen memory (dword 0x5C, 1 MiB aligned)
  // The south block (0xC0000-0xCFFFF) sits behind the sideband bridge: MMIO does not reach it
  // and only the bridge's message interface does.
  bool southBehindBridge = false;
  bool sidebandBridgeHidden = true;               // byte 0xE1 bit 0 at hand-over
  uint32_t referenceClockMhz = 24;                // clock of the panel sequencer and backlight PWM
  uint32_t coreClockControl = 0x04000000 | 1078;  // 0x46000 at hand-over (540 MHz)
  uint32_t fuseStraps = 0;                        // 0x45050 (bit 0 valid, port and PLL marks)
  uint32_t presenceStraps = 0x7;  // 0xC2014 (bit 2 port 1, bit 1 port 2, bit 0 port 3)
  uint32_t bufferSetScratch = 0;  // 0x4F074
  uint32_t displayScratch = 0;    // 0x4F060
  uint32_t clockScratch = 0;      // 0x4F018
  uint8_t ddcPin[kPortCount] = {0, 0, 0, 0, 0};  // I2C pin pair wired to each port (0 = none)
  uint32_t memoryLatency[2] = {0x14100802, 0x3C32281E};  // mailbox command 6 answers
  uint32_t clockChangeGrantAfter = 3;  // clock-change requests until the controller grants
  uint8_t panelPort = kNoPort;         // port whose panel the power sequencer drives (0 or 3)
  uint32_t panelPowerUpUs = 20000;     // sequencer power-up time (panel supply to "on")
};

struct EngineMemory {
  VirtualClock* clock;        // shared with the fake firmware
  uint8_t* stolen;            // stolen memory; its host address is BAR 2 (align it to 4 KiB)
  uint64_t stolenBytes;       // at least the size the stolen-size code names
  uint64_t* pageTable;        // backing store of the graphics page table, zeroed by the engine
  uint32_t pageTableEntries;  // one per 4 KiB page of graphics address space
  TraceSink* trace;           // may be null
};

// Kinds of timed event the driver polls for; each can be made to fail. A one-shot failure holds
// its event back for kFaultHoldNs, longer than anyone waits for it, after which the unit goes on
// as it would have; a persistent failure holds it back for good.
constexpr uint64_t kFaultHoldNs = 5000000000ull;
enum class FaultKind : uint8_t {
  PowerWell,       // a well's (or the power request's) state never follows its request
  FuseReady,       // a fuse-distribution ready bit never sets after its well came up
  PllLock,         // a PLL never locks
  Mailbox,         // a mailbox command stays busy forever
  Sideband,        // a sideband message never completes
  AuxBusy,         // an AUX channel turns busy for good when sent
  AuxCompletion,   // an AUX transaction's completion is lost (busy clears, done never sets)
  AuxError,        // an AUX transaction completes with the time-out error flag
  I2c,             // an I2C transaction hangs (active, never data ready)
  VerticalBlank,   // the vertical blank awaited after clearing the event never arrives
  TranscoderStop,  // a transcoder whose enable was cleared keeps running
  PanelSequencer,  // a panel power-up or power-down never finishes
  Count,
};
constexpr uint32_t kFaultKinds = static_cast<uint32_t>(FaultKind::Count);

// Units named by a persistent fault's unit mask (bit n = unit n):
//   PowerWell: 0 first well, 1 second well, 2 port wells 0/4, 3..5 port wells 1..3, 6 request;
//   FuseReady: 0 always-on, 1 first well, 2 second well; PllLock: PLL 0..3;
//   AuxBusy/AuxCompletion/AuxError: channel 0..3 (A..D); VerticalBlank: pipe 0..2;
//   TranscoderStop: transcoder 0..3; PanelSequencer, Mailbox, Sideband, I2c: bit 0.
constexpr uint32_t kAllUnits = 0xFFFFFFFFu;

struct Violation {
  uint64_t timeNs;   // virtual time of the first occurrence
  uint32_t offset;   // register offset (or configuration/port address) concerned
  uint32_t repeats;  // further identical occurrences
  char text[120];
};

struct PllState {
  bool enabled;
  bool fusedOff;
  bool configured;  // control field (and, in HDMI mode, configuration words) give a frequency
  bool locked;
  bool hdmiMode;
  bool spread;
  uint32_t linkKhz;       // DisplayPort symbol clock (DisplayPort mode)
  uint32_t tmdsPixelKhz;  // pixel clock of a TMDS port fed by it (HDMI mode)
  uint64_t dcoKhz;        // oscillator frequency (HDMI mode)
};

// Why a display shows what it shows, as the hardware has it (Engine::Verdict).
enum class VerdictReason : uint8_t {
  Picture,               // lit: it shows the picture its pipe scans out (or its own self test)
  NotDriven,             // nothing drives the port: no clock, buffer or transcoder is set up
  NoClock,               // no running PLL clocks the port
  PllNotLocked,          // the PLL meant for the port is enabled but not locked
  PowerWellOff,          // a power well the port or the pipes need is not up
  PanelPowerOff,         // the panel's supply, power sequence or backlight is off
  LinkNotTrained,        // the DisplayPort sink's link is not trained
  TranscoderNotRunning,  // a transcoder is set up for the port but does not run
  PlaneOff,              // the video runs but no plane is scanned out (the pipe shows black)
  SignalRefused,         // the port sends video that is not coherent, or the display refuses it
};

// "picture", "not-driven", "no-clock", "pll-not-locked", "power-well-off", "panel-power-off",
// "link-not-trained", "transcoder-not-running", "plane-off", "signal-refused".
const char* VerdictReasonCode(VerdictReason reason);

struct DisplayVerdict {
  bool lit;  // reason is Picture
  VerdictReason reason;
  // One line: what the hardware shows and the state that explains it ("PLL 1 is enabled in HDMI
  // mode at 148500 kHz but not locked, and no clock is routed to port 1").
  char text[256];
};

// What one display receives from its port, and whether it shows a picture.
struct ScanOutState {
  bool displayAttached;
  int8_t transcoder;          // transcoder driving the port, -1 none
  int8_t pipe;                // pipe feeding that transcoder, -1 none
  bool running;               // the transcoder runs
  bool signalValid;           // what the port sends is a coherent video stream
  const char* signalProblem;  // why not (null when valid)
  VideoSignal video;
  MainLinkState link;      // what the port's wires carry
  bool linkUp;             // DisplayPort: the display's link is trained (TMDS: true)
  bool accepted;           // the display takes this video
  const char* refusal;     // the display's reason when it does not (may be null)
  bool showing;            // the display shows a picture (width x height)
  uint32_t width, height;  // received active size
  bool panel;              // the port carries the panel the sequencer drives
  PanelPowerState panelPower;
  bool selfTest;           // the display shows a picture of its own (a panel's self test)
  uint32_t lightPerMille;  // how bright it shows it: 1000 full light, 0 dark
};

class Engine final : public HardwareSeam {
 public:
  Engine(const EngineConfig& config, const EngineMemory& memory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- HardwareSeam: the driver's raw I/O ------------------------------------------------
  uint32_t MmioRead32(uint64_t address) override;
  void MmioWrite32(uint64_t address, uint32_t value) override;
  void MmioWrite64(uint64_t address, uint64_t value) override;
  uint32_t PortRead(uint16_t port, uint8_t width) override;
  void PortWrite(uint16_t port, uint8_t width, uint32_t value) override;
  bool InterruptsEnabled() const override { return interruptsEnabled_; }
  void SetInterruptsEnabled(bool enabled) override { interruptsEnabled_ = enabled; }

  // ---- Configuration space (the firmware's PCI I/O of 0:2.0 reaches it here) --------------
  // width 1, 2 or 4; offset aligned to width, below 256. Absent functions read all ones.
  uint32_t ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                      uint8_t width);
  void ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint8_t width,
                   uint32_t value);

  // ---- Host timeline: displays -------------------------------------------------------------
  // Plugs a display into a port (replacing none: unplug first). The display stays owned by
  // the host and must outlive its time on the port.
  void Plug(uint32_t port, Display* display);
  void Unplug(uint32_t port);
  Display* DisplayOn(uint32_t port) const;
  // A short hot-plug pulse from the display (a sink's attention request).
  void HotPlugPulse(uint32_t port);

  // ---- Host inspection (none of these count as driver accesses or cost time) ------------
  uint32_t ViolationCount() const { return violationCount_; }
  const Violation& ViolationAt(uint32_t index) const { return violations_[index]; }
  uint32_t ViolationsDropped() const { return violationsDropped_; }  // beyond capacity
  void ClearViolations();
  // True when some recorded violation's text contains `needle`.
  bool HasViolation(const char* needle) const;

  uint32_t PeekRegister(uint32_t offset);
  uint64_t PeekPageTableEntry(uint32_t index) const;
  uint32_t PeekConfig(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                      uint8_t width);
  // PLL 0 is display PLL 0 (enable 0x46010, feeding the core clock); 1..3 are the PLLs
  // enabled at 0x46014, 0x46040 and 0x46060.
  PllState Pll(uint32_t index);
  uint32_t CoreClockMhz();  // 0 while display PLL 0 does not run
  uint32_t VoltageLevel() const { return voltageLevel_; }
  MainLinkState PortLink(uint32_t port);
  PanelPowerState PanelPower();
  ScanOutState ScanOut(uint32_t port);
  // Whether the display on `port` is lit and, when it is dark, the state that keeps it dark
  // (engine_verdict.cpp). For a port nothing drives, the side-channel history says what the
  // display answered (its hot-plug line, AUX replies, DDC acknowledges).
  DisplayVerdict Verdict(uint32_t port);
  const EngineHistory& History() const { return history_; }
  // Renders what the display on `port` shows into `pixels` (0x00RRGGBB, width * height, rows
  // top to bottom). False (and nothing written) when it shows no picture or the buffer holds
  // fewer than width * height pixels. Missing page-table entries show black and are recorded.
  bool RenderPicture(uint32_t port, uint32_t* pixels, size_t capacity, uint32_t* width,
                     uint32_t* height);
  uint64_t NowNs() const { return clock_->NowNs(); }
  uint64_t VerticalBlankCount(uint32_t pipe);  // vertical blanks since the pipe started

  // ---- Earlier boot stage ----------------------------------------------------------------
  // Writes as firmware before the driver would have: full hardware effect, no violation, no
  // trace, no time. BootSettle then completes every pending timed change at once (wells up,
  // PLLs locked, sequencer at its target, transcoders running, plane registers latched).
  void BootWrite(uint32_t offset, uint32_t value);
  void BootWritePageTable(uint32_t index, uint64_t entry);
  void BootConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                       uint8_t width, uint32_t value);
  void BootSettle();

  // ---- Faults ------------------------------------------------------------------------------
  // Every event of `kind` on the units in `unitMask` fails from now on (0 clears).
  void SetPersistentFault(FaultKind kind, uint32_t unitMask);
  // The `n`th event (1-based, counted from the engine's creation) of `kind` fails.
  void FailEvent(FaultKind kind, uint32_t n);
  // Events of `kind` so far: the number a sweep iterates over.
  uint32_t EventCount(FaultKind kind) const { return eventCount_[Index(kind)]; }

 private:
  friend class EnginePort;

  static constexpr uint32_t Index(FaultKind kind) { return static_cast<uint32_t>(kind); }

  // Access plumbing (engine.cpp).
  enum class Path : uint8_t { Mmio, Sideband, Boot, Peek };
  void Tick(uint64_t ns);
  void Sync();
  uint32_t RegisterRead(uint32_t offset, Path path);
  void RegisterWrite(uint32_t offset, uint32_t value, Path path);
  bool Dispatch(uint32_t offset, bool write, uint32_t* value);
  bool DecodeMmio(uint64_t address, uint32_t* offset);
  void Trace(TraceKind kind, uint8_t width, uint64_t address, uint64_t value, const char* text);
  bool Checking() const { return path_ == Path::Mmio || path_ == Path::Sideband; }
  void Report(uint32_t offset, const char* text);
  void Reportf(uint32_t offset, const char* format, uint64_t a = 0, uint64_t b = 0);
  // Counts an event; returns how long a fault holds it back (0, kFaultHoldNs or kNever).
  uint64_t Arm(FaultKind kind, uint32_t unit);

  // PCI and sideband (engine_pci.cpp).
  uint32_t ConfigAccess(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                        uint8_t width, bool write, uint32_t value);
  uint32_t GraphicsConfig(uint16_t offset, bool write, uint32_t value, uint32_t mask);
  uint32_t SidebandConfig(uint16_t offset, bool write, uint32_t value, uint32_t mask);
  void SidebandStart();
  void SyncSideband();

  // Power, fuses, core clock, mailbox, scratch (engine_power.cpp).
  bool PowerAccess(uint32_t offset, bool write, uint32_t* value);
  bool WellUp(uint32_t well);
  bool FuseReady(uint32_t bit);
  bool CoreUp() { return WellUp(0); }
  bool PipesUp() { return WellUp(0) && WellUp(1); }
  void WriteWells(uint32_t value);
  void WriteCoreClock(uint32_t value);
  void MailboxCommand(uint32_t value);
  void SyncMailbox();

  // PLLs and port clocks (engine_pll.cpp).
  bool PllAccess(uint32_t offset, bool write, uint32_t* value);
  bool PllConfigured(uint32_t pll);
  bool PllLocked(uint32_t pll);
  uint64_t PllDcoKhz(uint32_t pll);
  uint32_t PllTmdsKhz(uint32_t pll);
  uint32_t PllLinkKhz(uint32_t pll);
  int PortClockPll(uint32_t port);  // the locked PLL clocking a port, -1 none
  void PllEnableChanged(uint32_t pll, bool on);
  void PllConfigChanged(uint32_t pll, uint32_t offset);

  // Ports (engine_ports.cpp).
  bool PortAccess(uint32_t offset, bool write, uint32_t* value);
  bool BufferDriving(uint32_t port);
  uint32_t BufferLanes(uint32_t port);
  bool PortIsTmds(uint32_t port);
  MainLinkState ComputeMainLink(uint32_t port);

  // AUX controllers (engine_aux.cpp).
  bool AuxAccess(uint32_t offset, bool write, uint32_t* value);
  void AuxSend(uint32_t channel);
  void SyncAux();

  // I2C controller (engine_i2c.cpp).
  bool I2cAccess(uint32_t offset, bool write, uint32_t* value);
  void I2cGo(uint32_t command);
  void I2cReset();
  void I2cSendChunk();
  void SyncI2c();
  I2cBus* I2cBusOnPin(uint32_t pin);

  // Hot-plug (engine_hotplug.cpp).
  bool HotPlugAccess(uint32_t offset, bool write, uint32_t* value);
  void HotPlugEvent(uint32_t port, uint32_t status);
  void SyncHotPlug();
  void SampleHotPlugLine(uint32_t port);  // latches an edge of the port's line

  // Panel power sequencer and backlight (engine_panel.cpp).
  bool PanelAccess(uint32_t offset, bool write, uint32_t* value);
  void WritePanelControl(uint32_t value);
  void SyncPanel();
  void SettlePanelSupply();
  bool RenderSelfTest(uint32_t w, uint32_t h, uint32_t* pixels, size_t capacity, uint32_t* width,
                      uint32_t* height);
  uint64_t PanelUnitNs();
  PanelPowerState ComputePanelPower();

  // Pipes, transcoders, planes, scalers (engine_pipes.cpp).
  bool PipeAccess(uint32_t offset, bool write, uint32_t* value);
  bool TranscoderAccess(uint32_t offset, bool write, uint32_t* value);
  bool PlaneAccess(uint32_t offset, bool write, uint32_t* value);
  int TranscoderPort(uint32_t t);
  int TranscoderPipe(uint32_t t);
  int PipeTranscoder(uint32_t pipe);
  bool TranscoderCanRun(uint32_t t, const char** why);
  bool PipeRunning(uint32_t pipe);
  uint64_t FramePeriodNs(uint32_t t);
  uint32_t TranscoderPixelKhz(uint32_t t, const char** problem);
  void WriteTranscoderConfig(uint32_t t, uint32_t value);
  void LatchPlane(uint32_t plane);
  void SyncPipes();

  // History of what the ports saw, for verdicts (engine_history.cpp).
  void NoteAux(uint32_t channel, const uint8_t* request, uint32_t size, AuxOutcome outcome,
               const uint8_t* reply, uint32_t replySize);
  void NoteDdc(uint32_t pin, uint8_t address, bool read, uint32_t count, bool acknowledged);
  void NoteBuffer(uint32_t port, bool wasOn, bool on);
  void NoteWellRequest(uint32_t well, bool wasRequested, bool requested);

  // Verdicts (engine_verdict.cpp).
  bool VerdictClock(uint32_t port, bool hdmi, bool dp, TextBuilder& text, VerdictReason* reason,
                    bool* blamed);
  bool VerdictPower(uint32_t port, TextBuilder& text, VerdictReason* reason);
  void VerdictNotDriven(uint32_t port, TextBuilder& text, VerdictReason* reason);

  // Scan-out (engine_scanout.cpp).
  int PortTranscoder(uint32_t port);
  bool DecodeSignal(uint32_t t, uint32_t port, VideoSignal* video, const char** problem);
  bool ReadPixel(uint64_t graphicsAddress, uint32_t* pixel);
  uint32_t MissingPages(uint32_t plane, uint64_t* firstMissing);
  void CheckPlanePages(uint32_t plane);

  EngineConfig config_;
  VirtualClock* clock_;
  uint8_t* stolen_;
  uint64_t stolenBytes_;
  uint64_t* pageTable_;
  uint32_t pageTableEntries_;
  TraceSink* trace_;
  bool interruptsEnabled_ = true;
  Path path_ = Path::Mmio;
  bool syncing_ = false;

  static constexpr uint32_t kViolationCapacity = 128;
  Violation violations_[kViolationCapacity] = {};
  uint32_t violationCount_ = 0;
  uint32_t violationsDropped_ = 0;

  uint32_t eventCount_[kFaultKinds] = {};
  uint32_t failAt_[kFaultKinds][4] = {};  // up to four pending one-shot failures per kind
  uint32_t persistent_[kFaultKinds] = {};

  uint32_t voltageLevel_ = 0;
  Display* displays_[kPortCount] = {};
  EnginePort ports_[kPortCount];
  EngineState s_ = {};
  EngineHistory history_ = {};
};

}  // namespace vhw
