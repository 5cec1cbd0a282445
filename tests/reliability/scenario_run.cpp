#include "tests/reliability/scenario_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "sim/firmware/console_driver.h"
#include "tests/support/harness.h"
#include "uefi/display_protocols.h"

namespace reliability {
namespace {

constexpr uint64_t kSettleUs = 1'500'000;  // more than one hot-plug poll period
constexpr uint32_t kPortCount = board::kPortCount;
// Recovery is repeated while the one-shot fault, not yet used up, fires inside it.
constexpr int kRecoveryAttempts = 3;

// The statuses the driver's calls may return.
bool DefinedStatus(EFI_STATUS s) {
  return s == EFI_SUCCESS || s == EFI_DEVICE_ERROR || s == EFI_UNSUPPORTED ||
         s == EFI_INVALID_PARAMETER || s == EFI_OUT_OF_RESOURCES || s == EFI_NOT_FOUND ||
         s == EFI_TIMEOUT || s == EFI_ALREADY_STARTED;
}

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Aborts the run when the virtual clock passes its bound: a wait that never ends would otherwise
// run the clock on for ever. The message names the run and the phase.
class Watchdog final : public vhw::TraceSink {
 public:
  void Arm(uint64_t deadlineNs, std::string run) {
    deadlineNs_ = deadlineNs;
    run_ = std::move(run);
  }
  void Disarm() { deadlineNs_ = 0; }
  void Phase(const char* phase) { phase_ = phase; }
  const char* CurrentPhase() const { return phase_; }
  void Record(const vhw::TraceRecord& record) override {
    if (deadlineNs_ == 0 || record.timeNs <= deadlineNs_) return;
    fprintf(stderr, "hang: %s passed its bound of %llu us of virtual time in phase '%s'\n",
            run_.c_str(), static_cast<unsigned long long>(deadlineNs_ / 1000), phase_);
    abort();
  }

 private:
  uint64_t deadlineNs_ = 0;
  std::string run_;
  const char* phase_ = "";
};

// The _ADR values of a child handle's device path.
std::vector<uint32_t> AdrValues(fakefw::Firmware& firmware, EFI_HANDLE child) {
  std::vector<uint32_t> values;
  auto* node =
      static_cast<const uint8_t*>(firmware.InterfaceOf(child, EFI_DEVICE_PATH_PROTOCOL_GUID));
  for (int guard = 0; node != nullptr && guard < 64; guard++) {
    const uint16_t length = static_cast<uint16_t>(node[2] | (node[3] << 8));
    if (node[0] == 0x7F || length < 4) break;
    if (node[0] == 0x02 && node[1] == 0x03) {
      for (uint16_t at = 4; at + 4 <= length; at += 4) {
        values.push_back(node[at] | (node[at + 1] << 8) | (node[at + 2] << 16) |
                         (static_cast<uint32_t>(node[at + 3]) << 24));
      }
    }
    node += length;
  }
  return values;
}

// GOP_SWEEP_TRACE=1 prints every call of a run with its status, for looking into one fault.
bool Verbose() {
  static const bool verbose = getenv("GOP_SWEEP_TRACE") != nullptr;
  return verbose;
}

// The protocols a driver image of ours installs on children.
const EFI_GUID* const kChildProtocols[] = {
    &CHILD_INSTANCE_PROTOCOL_GUID,      &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
    &EFI_EDID_DISCOVERED_PROTOCOL_GUID, &EFI_EDID_ACTIVE_PROTOCOL_GUID,
    &DISPLAY_BRIGHTNESS_PROTOCOL_GUID,  &PANEL_SELF_TEST_PROTOCOL_GUID,
};

// Violations a run may record without failing: what the hardware reports because of the fault
// itself (docs/reliability.md lists them with the reason). Anything else fails the run.
struct Explanation {
  Fault::Type type;     // None: any fault
  vhw::FaultKind kind;  // Count: any kind
  const char* text;     // part of the violation's text
  const char* label;
};
constexpr Explanation kExplanations[] = {
    // Disable sequences go on past a transcoder that does not stop, as they are defined to:
    // the hardware then sees its port function change while it still runs.
    {Fault::Type::Engine, vhw::FaultKind::TranscoderStop, "changed while it runs",
     "transcoder-kept-running"},
    // A sideband message held past the driver's wait reaches the south block late, after the
    // driver gave it up: when it was the I2C controller's command, a transaction starts that the
    // driver no longer runs, and its next use of the controller meets it. The driver sends no
    // message while one is in flight, so the order of the rest is kept.
    {Fault::Type::Engine, vhw::FaultKind::Sideband, "I2C pin pair changed during a transaction",
     "late-sideband-message"},
    {Fault::Type::Engine, vhw::FaultKind::Sideband, "I2C controller released mid-transaction",
     "late-sideband-message"},
    {Fault::Type::Engine, vhw::FaultKind::Sideband, "I2C command issued during a transaction",
     "late-sideband-message"},
};

const Explanation* Explain(const Fault& fault, const char* text) {
  for (const Explanation& e : kExplanations) {
    if (e.type != Fault::Type::None && (e.type != fault.type || e.kind != fault.kind)) continue;
    if (strstr(text, e.text) != nullptr) return &e;
  }
  return nullptr;
}

class Run {
 public:
  Run(const board::Board& board, const Fault& fault, const Snapshot* expected, uint64_t boundUs,
      std::shared_ptr<const image::DriverImageFile> driverImage, RunResult& result)
      : board_(board),
        fault_(fault),
        expected_(expected),
        boundUs_(boundUs),
        result_(result),
        harness_(board, &watchdog_, std::move(driverImage)) {}

  void Execute() {
    fakefw::Firmware& fw = Firmware();
    const uint64_t startNs = fw.NowNs();
    console_ = std::make_unique<fakefw::ConsoleDriver>(fw);
    if (console_->Load() != EFI_SUCCESS) Problem("the console does not load");
    Arm();
    Phase("load", [&] { LoadDriver(); });
    Phase("connect", [&] { Note("ConnectController", harness_.Connect()); });
    Phase("draw", [&] { DrawAndNote(); });
    Phase("mode change", [&] { ModeChange(); });
    Phase("timeline", [&] {
      harness_.RunTimeline(kSettleUs);
      for (const board::EventOutcome& o : harness_.World().Outcomes()) Note(o.text, o.status);
    });
    Phase("hot-plug", [&] {
      HotPlugEvent();
      DrawAndNote();
    });
    Phase("recovery", [&] { Recover(); });
    Phase("stop", [&] { Stop(); });
    Phase("unload", [&] { Unload(); });
    watchdog_.Disarm();
    console_->Unload();
    console_.reset();
    result_.virtualUs = (fw.NowNs() - startNs) / 1000;
    CheckNothingLeft();
    CheckMisuse();
    CheckViolations();
    Count();
  }

 private:
  fakefw::Firmware& Firmware() { return harness_.Firmware(); }
  vhw::Engine& Engine() { return harness_.Engine(); }

  void Problem(const std::string& what) {
    result_.problems.push_back(std::string("[") + watchdog_.CurrentPhase() + "] " + what);
  }
  void Note(const std::string& call, EFI_STATUS status) {
    if (Verbose()) {
      fprintf(stderr, "  [%s] %s: %s\n", watchdog_.CurrentPhase(), call.c_str(),
              Hex(status).c_str());
    }
    if (!DefinedStatus(status)) Problem(call + " returned the undefined status " + Hex(status));
  }

  template <typename Body>
  void Phase(const char* name, Body body) {
    watchdog_.Phase(name);
    body();
  }

  // ---- The fault ---------------------------------------------------------------------------
  void Arm() {
    poolAtArm_ = LivePool(Firmware());
    allocationsAtArm_ = Firmware().AllocationCount();
    if (fault_.type == Fault::Type::Allocation) Firmware().FailNthAllocation(fault_.n);
    if (fault_.type == Fault::Type::Engine) Engine().FailEvent(fault_.kind, fault_.n);
    if (boundUs_ != 0) {
      watchdog_.Arm(Firmware().NowNs() + boundUs_ * 1000, board_.name + ", " + fault_.Describe());
    }
  }
  bool Fired() {
    switch (fault_.type) {
      case Fault::Type::Allocation:
        return Firmware().InjectedAllocationFailures() > 0;
      case Fault::Type::Engine:
        return Engine().EventCount(fault_.kind) >= fault_.n;
      default:
        return false;
    }
  }
  // ---- Scenario steps ----------------------------------------------------------------------
  void LoadDriver() {
    EFI_STATUS status = harness_.LoadDriver();
    Note("LoadDriver", status);
    if (status == EFI_SUCCESS) return;
    // A failed entry unloads the image; loading it again must work.
    status = harness_.LoadDriver();
    if (status != EFI_SUCCESS) Problem("the driver does not load again: " + Hex(status));
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return harness_.Gop(); }

  // Fill, a buffer put and a scroll, as a console draws; every call must succeed once no fault
  // is pending.
  void DrawInRecovery() {
    for (EFI_STATUS s : DrawStatuses()) NoteRecovery("Blt", s);
  }
  void DrawAndNote() {
    for (EFI_STATUS s : DrawStatuses()) Note("Blt", s);
  }
  std::vector<EFI_STATUS> DrawStatuses() {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
    if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return {};
    const UINT32 w = gop->Mode->Info->HorizontalResolution;
    const UINT32 h = gop->Mode->Info->VerticalResolution;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL blue = {0xC0, 0x20, 0x10, 0};
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern(64 * 32);
    for (size_t i = 0; i < pattern.size(); i++) {
      pattern[i] = {static_cast<UINT8>(i), static_cast<UINT8>(i >> 3), 0x80, 0};
    }
    return {
        gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 0, 0, w, h, 0),
        w >= 72 && h >= 40
            ? gop->Blt(gop, pattern.data(), EfiBltBufferToVideo, 0, 0, 8, 8, 64, 32, 0)
            : EFI_SUCCESS,
        h > 16 ? gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 16, 0, 0, w, h - 16, 0)
               : EFI_SUCCESS,
    };
  }

  void ModeChange() {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
    if (gop == nullptr || gop->Mode == nullptr || gop->Mode->MaxMode < 2) return;
    Note("SetMode", gop->SetMode(gop, 1));
    DrawAndNote();
    gop = Gop();
    if (gop == nullptr) return;
    Note("SetMode", gop->SetMode(gop, 0));
    DrawAndNote();
  }

  // A display change the hot-plug monitor rebuilds the children for: the last external display
  // pulled out and plugged back in, or, without one, the panel reported unusable and usable.
  void HotPlugEvent() {
    board::BoardWorld& world = harness_.World();
    bool panel = false;
    for (uint32_t at = kPortCount; at > 0; at--) {
      const uint32_t port = at - 1;
      board::BoardDisplay* display = world.DisplayOn(port);
      if (display == nullptr) continue;
      if (display->Desc().kind == board::DisplayKind::EdpPanel) {
        panel = true;
        continue;
      }
      const board::DisplayDesc desc = display->Desc();
      world.Unplug(port);
      harness_.AdvanceUs(kSettleUs);
      world.Plug(port, desc);
      harness_.AdvanceUs(kSettleUs);
      return;
    }
    if (panel) {
      world.Policy().SetPanelState(0);
      harness_.AdvanceUs(kSettleUs);
      world.Policy().SetPanelState(1);
    }
    harness_.AdvanceUs(kSettleUs);
  }

  bool Managed() { return !Firmware().DriversManaging(harness_.Controller()).empty(); }

  // Everything back to what the hardware allows once the fault is used up: a controller the
  // driver let go is connected again; one it manages is rebuilt by a hot-plug event (or, on a
  // platform without hot-plug, by Stop and Start); then a mode set and drawing. When the rebuild
  // does not bring the fault-free state back, Stop and Start are tried, and the run records that
  // only they recovered it.
  void Recover() {
    // A fault of the engine that struck holds its event back for a while: recovery starts once
    // that is over and the hardware answers again.
    if (fault_.type == Fault::Type::Engine && Fired()) harness_.AdvanceUs(vhw::kFaultHoldNs / 1000);
    for (int attempt = 0; attempt < kRecoveryAttempts; attempt++) {
      const bool firedBefore = Fired();
      recoveryProblems_.clear();
      if (!Managed()) {
        NoteRecovery("ConnectController", harness_.Connect());
      } else if (board_.table.features.hotPlug) {
        HotPlugEvent();
      } else {
        Reconnect();
      }
      harness_.AdvanceUs(kSettleUs);
      SetModeZero();
      DrawInRecovery();
      if (firedBefore || !Fired()) break;
    }
    result_.recovered = TakeSnapshot();
    if (expected_ != nullptr && !(result_.recovered == *expected_)) {
      result_.rebuildLeft = result_.recovered.Describe();
      for (const std::string& p : recoveryProblems_) result_.rebuildLeft += "; " + p;
      recoveryProblems_.clear();
      Reconnect();
      SetModeZero();
      DrawInRecovery();
      result_.recovered = TakeSnapshot();
      result_.neededReconnect = result_.recovered == *expected_;
    }
    for (const std::string& p : recoveryProblems_) Problem(p);
    // An AUX channel the fault turned busy for good cannot be reached again: the hardware does
    // not allow a recovery of what lies behind it.
    if (expected_ != nullptr && !(result_.recovered == *expected_) && AuxChannelStuck()) {
      result_.hardwareStuck = true;
      return;
    }
    if (expected_ != nullptr && !(result_.recovered == *expected_)) {
      Problem("the state after recovery differs from the fault-free run's:\n    got      " +
              result_.recovered.Describe() + "\n    expected " + expected_->Describe());
    }
  }
  // The engine's AUX busy fault keeps the channel busy for good once it struck.
  bool AuxChannelStuck() {
    return fault_.type == Fault::Type::Engine && fault_.kind == vhw::FaultKind::AuxBusy;
  }
  void Reconnect() {
    NoteRecovery("Stop", harness_.Disconnect());
    NoteRecovery("ConnectController", harness_.Connect());
    harness_.AdvanceUs(kSettleUs);
  }
  void SetModeZero() {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
    if (gop != nullptr) NoteRecovery("SetMode", gop->SetMode(gop, 0));
  }
  void NoteRecovery(const std::string& call, EFI_STATUS status) {
    if (status != EFI_SUCCESS) recoveryProblems_.push_back(call + " returned " + Hex(status));
  }

  Snapshot TakeSnapshot() { return reliability::TakeSnapshot(harness_, console_.get()); }

  void Stop() {
    if (!Managed()) return;
    EFI_STATUS status = harness_.Disconnect();
    Note("Stop", status);
    if (status == EFI_SUCCESS && !Managed()) return;
    // A Stop the fault made fail must succeed when asked again.
    status = harness_.Disconnect();
    if (status != EFI_SUCCESS || Managed()) Problem("Stop asked again returned " + Hex(status));
  }

  void Unload() {
    if (!harness_.World().DriverLoaded()) return;
    EFI_STATUS status = harness_.Unload();
    Note("Unload", status);
    if (status == EFI_SUCCESS) return;
    status = harness_.Unload();
    if (status != EFI_SUCCESS) Problem("Unload asked again returned " + Hex(status));
  }

  // ---- Final checks --------------------------------------------------------------------------
  void CheckNothingLeft() {
    watchdog_.Phase("after unload");
    for (const std::string& left : LeftAfterUnload(harness_, poolAtArm_)) Problem(left);
  }

  // An allocation fault may make one of the console's fills fail; the console reports that as
  // a misuse, which is the fault's doing. Nothing else may be recorded.
  void CheckMisuse() {
    int explained = 0;
    for (const fakefw::Misuse& m : Firmware().Misuses()) {
      const bool failedFill = m.message.find("console: Blt") != std::string::npos &&
                              m.message.find("OUT_OF_RESOURCES") != std::string::npos;
      if (fault_.type == Fault::Type::Allocation && failedFill && explained++ == 0) continue;
      Problem("firmware misuse: " + m.message);
    }
  }

  void CheckViolations() {
    vhw::Engine& engine = Engine();
    std::string unexplained;
    for (uint32_t i = 0; i < engine.ViolationCount(); i++) {
      const vhw::Violation& v = engine.ViolationAt(i);
      const Explanation* why = Explain(fault_, v.text);
      if (why != nullptr) {
        result_.explained.insert(why->label);
        continue;
      }
      unexplained += "  at " + std::to_string(v.timeNs / 1000) + " us, " + Hex(v.offset) + ": " +
                     v.text + "\n";
    }
    if (engine.ViolationsDropped() != 0) unexplained += "  and more beyond the record\n";
    if (!unexplained.empty()) Problem("engine violations:\n" + unexplained);
  }

  void Count() {
    result_.faultFired = Fired();
    result_.points.allocations = Firmware().AllocationCount() - allocationsAtArm_;
    for (uint32_t k = 0; k < vhw::kFaultKinds; k++) {
      result_.points.events[k] = Engine().EventCount(static_cast<vhw::FaultKind>(k));
    }
  }

  const board::Board& board_;
  Fault fault_;
  const Snapshot* expected_;
  uint64_t boundUs_;
  RunResult& result_;
  Watchdog watchdog_;
  gop_test::BoardHarness harness_;
  std::unique_ptr<fakefw::ConsoleDriver> console_;
  uint64_t allocationsAtArm_ = 0;
  std::set<const void*> poolAtArm_;
  std::vector<std::string> recoveryProblems_;
};

}  // namespace

Snapshot TakeSnapshot(gop_test::BoardHarness& harness, fakefw::ConsoleDriver* console) {
  Snapshot s;
  for (EFI_HANDLE child : harness.Children())
    s.children.push_back(AdrValues(harness.Firmware(), child));
  std::sort(s.children.begin(), s.children.end());
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = harness.Gop();
  s.gop = gop != nullptr;
  if (gop != nullptr && gop->Mode != nullptr && gop->Mode->Info != nullptr) {
    s.width = gop->Mode->Info->HorizontalResolution;
    s.height = gop->Mode->Info->VerticalResolution;
  }
  for (uint32_t port = 0; port < kPortCount; port++) {
    if (!harness.Engine().ScanOut(port).showing) continue;
    (harness.ShowsFrameBuffer(port) ? s.showing : s.wrongPicture).push_back(port);
  }
  EFI_HANDLE owner = harness.ConsoleChild();
  s.consoleOnGop = console != nullptr && owner != nullptr && console->IsBound(owner);
  return s;
}

std::vector<std::string> LeftAfterUnload(gop_test::BoardHarness& harness,
                                         const std::set<const void*>& poolBefore) {
  std::vector<std::string> left;
  fakefw::Firmware& fw = harness.Firmware();
  for (const fakefw::Allocation& a : fw.LiveAllocations()) {
    if (poolBefore.count(a.address) == 0) {
      left.push_back("pool left: " + std::to_string(a.size) + " bytes from " + a.origin);
    }
  }
  for (const EFI_GUID* guid : kChildProtocols) {
    if (!fw.HandlesWith(*guid).empty()) {
      left.push_back(fakefw::Firmware::GuidName(*guid) + " is still installed");
    }
  }
  if (!fw.ChildrenOf(harness.Controller()).empty()) left.push_back("children are left");
  if (!fw.DriversManaging(harness.Controller()).empty()) {
    left.push_back("the controller is still held by a driver");
  }
  for (EFI_HANDLE image : fw.Images()) {
    if (fw.HasProtocol(image, EFI_DRIVER_BINDING_PROTOCOL_GUID) &&
        fw.DescribeHandle(image).find(board::kDriverImageName) != std::string::npos) {
      left.push_back("the driver's binding is still installed on " + fw.DescribeHandle(image));
    }
  }
  return left;
}

std::set<const void*> LivePool(fakefw::Firmware& firmware) {
  std::set<const void*> pool;
  for (const fakefw::Allocation& a : firmware.LiveAllocations()) pool.insert(a.address);
  return pool;
}

const char* FaultKindName(vhw::FaultKind kind) {
  static const char* const kNames[] = {
      "power well", "fuse ready",     "PLL lock",        "mailbox",
      "sideband",   "AUX busy",       "AUX completion",  "AUX error",
      "I2C",        "vertical blank", "transcoder stop", "panel sequencer",
  };
  const uint32_t i = static_cast<uint32_t>(kind);
  return i < vhw::kFaultKinds ? kNames[i] : "none";
}

std::string Fault::Describe() const {
  switch (type) {
    case Type::Allocation:
      return "allocation " + std::to_string(n) + " fails";
    case Type::Engine:
      return std::string(FaultKindName(kind)) + " event " + std::to_string(n) + " fails";
    default:
      return "no fault";
  }
}

uint32_t FaultPoints::Count(const Fault& like) const {
  switch (like.type) {
    case Fault::Type::Allocation:
      return static_cast<uint32_t>(allocations);
    case Fault::Type::Engine:
      return events[static_cast<uint32_t>(like.kind)];
    default:
      return 0;
  }
}

std::string Snapshot::Describe() const {
  std::ostringstream s;
  s << children.size() << " children {";
  for (const auto& child : children) {
    s << " [";
    for (uint32_t adr : child) s << Hex(adr) << (adr == child.back() ? "" : " ");
    s << "]";
  }
  s << " }, "
    << (gop ? "Graphics Output " + std::to_string(width) + " x " + std::to_string(height)
            : std::string("no Graphics Output"));
  s << ", showing on ports {";
  for (uint32_t port : showing) s << " " << board::PortLetter(port);
  s << " }";
  if (!wrongPicture.empty()) {
    s << ", showing something else on ports {";
    for (uint32_t port : wrongPicture) s << " " << board::PortLetter(port);
    s << " }";
  }
  s << ", console " << (consoleOnGop ? "bound" : "not bound");
  return s.str();
}

std::string RunResult::Report() const {
  std::string out;
  for (const std::string& p : problems) out += "  " + p + "\n";
  return out;
}

RunResult RunScenario(const board::Board& board, const Fault& fault, const Snapshot* expected,
                      uint64_t boundUs, std::shared_ptr<const image::DriverImageFile> driverImage) {
  RunResult result;
  Run run(board, fault, expected, boundUs, std::move(driverImage), result);
  run.Execute();
  return result;
}

}  // namespace reliability
