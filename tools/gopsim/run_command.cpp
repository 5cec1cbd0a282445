/*
 * Plays one board's timeline against the driver in virtual time and turns what happened into a
 * report. RunBoard loads the board and, if one is named, the driver image; a Run then opens its
 * output, plays its phases and assembles the JSON. RunToFolder adds the readable text and writes
 * both forms, and RunCommand prints one of them. The steps of a Run share its world, its trace and
 * its list of phases. Their order matters: output is opened before the play, and the findings are
 * worked out last, from the report built so far.
 */
#include "tools/gopsim/run_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "driver_globals.h"
#include "sim/board/board_world.h"
#include "sim/firmware/console_driver.h"
#include "tools/gopsim/board_command.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/expectations.h"
#include "tools/gopsim/findings.h"
#include "tools/gopsim/hand_over.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/run_specific.h"
#include "tools/gopsim/snapshot.h"
#include "tools/gopsim/text_format.h"
#include "tools/gopsim/trace_recorder.h"

namespace gopsim {
namespace {

// Used for phases and timeline events alike. A status without a name here still shows, as 16
// hexadecimal digits.
std::string Status(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "success";
    case EFI_NOT_FOUND:
      return "not found";
    case EFI_UNSUPPORTED:
      return "unsupported";
    case EFI_DEVICE_ERROR:
      return "device error";
    case EFI_INVALID_PARAMETER:
      return "invalid parameter";
    case EFI_OUT_OF_RESOURCES:
      return "out of resources";
    case EFI_ALREADY_STARTED:
      return "already started";
    case EFI_ACCESS_DENIED:
      return "access denied";
    case EFI_TIMEOUT:
      return "time-out";
    default:
      return Hex(status, 16);
  }
}

// Serves both the difference over one phase and the totals of the run, so the two have the same
// keys.
Json CountsJson(const ActivityCounts& c) {
  return Json{{"register_accesses", c.registerAccesses},
              {"config_accesses", c.configAccesses},
              {"port_accesses", c.portAccesses},
              {"aux_transactions", c.auxTransactions},
              {"i2c_transactions", c.i2cTransactions},
              {"stalls", c.stalls},
              {"stalled_us", c.stalledUs}};
}

// One run: the world, the console, the trace, and the phases as they pass.
class Run {
 public:
  // Keeps references to options and err, which must outlive the Run, but its own copy of the
  // board. driverImage may be null, which means the built-in driver.
  Run(const board::Board& b, const RunOptions& options,
      std::shared_ptr<const image::DriverImageFile> driverImage, std::ostream& err)
      : options_(options), err_(err), board_(b), driverImage_(std::move(driverImage)) {}

  // Call once before Play, so that the trace files are open when the first phase is noted. Without
  // an output folder nothing is opened and the run goes on, with the trace still supplying its
  // counts.
  bool OpenOutput() {
    if (options_.outDir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(options_.outDir, ec);
    std::string error;
    const std::filesystem::path folder(options_.outDir);
    // The order of the tests matters: a folder that could not be made stops the chain before a
    // file is opened, and ec then chooses which message is printed.
    if (ec || !trace_.Open((folder / kTraceFile).string(), &error) ||
        !trace_.OpenReadable((folder / kReadableTraceFile).string(), &error)) {
      err_ << "gopsim: " << (ec ? options_.outDir + ": " + ec.message() : error) << "\n";
      return false;
    }
    return true;
  }

  // Runs the phases from load to unload and returns the report, or null if the firmware refused
  // the driver file. ExitCode has its meaning only after this.
  Json Play() {
    world_ = std::make_unique<board::BoardWorld>(board_, &trace_, driverImage_);
    console_ = std::make_unique<fakefw::ConsoleDriver>(world_->Firmware());
    // Taken before the driver loads: what is live now is not the driver's, and PoolLeft leaves
    // these addresses out at the end.
    for (const fakefw::Allocation& a : world_->Firmware().LiveAllocations()) {
      poolBefore_.push_back(a.address);
    }
    Phase("load", [&] { return world_->LoadDriver(); });
    if (!world_->DriverLoadError().empty()) {
      // The firmware's loader refused the file: nothing of the driver can run.
      err_ << "gopsim: " << driverImage_->Path()
           << ": the firmware refused it: " << world_->DriverLoadError() << "\n";
      refused_ = true;
      console_->Unload();
      trace_.Close();
      return nullptr;
    }
    // The console is loaded before the connect phase, so that it is already there when ConnectAll
    // runs.
    Phase("load console", [&] { return console_->Load(); });
    Phase("connect", [&] {
      // The phase reports the status of the driver's own controller; ConnectAll runs whatever that
      // status is.
      const EFI_STATUS status = world_->ConnectController();
      world_->Firmware().ConnectAll();
      return status;
    });
    PlayTimeline();
    // The timeline may itself have handed over, and then there is nothing left to settle.
    if (!handedOver_) {
      Phase("settle", [&] {
        world_->RunForUs(kSettleUs);
        return EFI_SUCCESS;
      });
      phases_.back()["displays_after"] = ShownNow();
      // Skipped if an event that stops the driver already caused the snapshot; a second one would
      // replace the state the timeline built.
      if (snapshot_.is_null()) TakeSnapshot();
      if (options_.handOver) {
        Phase("hand-over", [&] { return world_->HandOverToOs(); });
        AfterHandOver();
      }
    }
    // With boot services gone the driver can be neither stopped nor unloaded.
    if (!handedOver_) {
      // The timeline may already have stopped or unloaded the driver. Its globals are looked at
      // only while it is loaded, and a stop is played only if it still manages a controller.
      if (world_->DriverLoaded() && world_->DriverGlobals().display != nullptr &&
          world_->DriverGlobals().display->ManagedController != nullptr) {
        Phase("stop", [&] { return world_->DisconnectController(); });
      }
      if (world_->DriverLoaded()) Phase("unload", [&] { return world_->UnloadDriver(); });
      Phase("unload console", [&] { return console_->Unload(); });
    }
    trace_.Close();
    return Report();
  }

  // refused_ is tested first: a refused run never reaches Report, so clean_ is still false and
  // would read as a finding.
  int ExitCode() const { return refused_ ? kExitInput : clean_ ? kExitClean : kExitFinding; }

 private:
  // Runs one step and appends its record. The note goes out before the step, so that the trace
  // records the step causes fall under its name, and the activity is the difference of the counts
  // around it. The record is pushed after the step, so a caller adds further fields through
  // phases_.back(). A step must not start a Phase of its own, or the inner record would come
  // first.
  template <typename Step>
  void Phase(const std::string& name, Step step) {
    const uint64_t startNs = world_->Clock().NowNs();
    const ActivityCounts before = trace_.Counts();
    trace_.Note(startNs, "phase " + name);
    const EFI_STATUS status = step();
    // Subtracts before dividing: from 1999 ns to 3001 ns counts 1 us, where subtracting the
    // rounded values would give 2.
    const uint64_t us = (world_->Clock().NowNs() - startNs) / 1000;
    phases_.push_back(Json{{"name", name},
                           {"start_us", startNs / 1000},
                           {"virtual_us", us},
                           {"status", Status(status)},
                           {"activity", CountsJson(trace_.Counts() - before)}});
    Progress(name + ": " + Status(status) + " after " + VirtualTime(us) + " of virtual time");
  }

  // std::endl flushes, so the line appears as soon as the phase is over.
  void Progress(const std::string& line) {
    if (!options_.quiet)
      err_ << "gopsim: [" << VirtualTime(world_->Clock().NowUs()) << "] " << line << std::endl;
  }

  // Each event is its own phase: time runs to just before it, then the phase applies it (with
  // any other event of the same time). The state is taken just before the first event that
  // stops the driver, so the report shows what the timeline built.
  void PlayTimeline() {
    const auto& timeline = board_.timeline;
    for (size_t i = 0; i < timeline.size(); i++) {
      const board::TimelineEvent& event = timeline[i];
      const uint64_t now = world_->TimelineNowUs();
      // The gap must be at least 2 us, so that stopping 1 us short still leaves time to run. With
      // now at 400 and the event at 1000, 599 us pass and the event's phase begins at 999. The
      // test also keeps the unsigned subtraction from wrapping.
      if (event.atUs > now + 1) {
        // The hot-plug monitor and the panel's timers work while time passes.
        Phase("run to " + ShortTime(event.atUs), [&] {
          world_->RunForUs(event.atUs - now - 1);
          return EFI_SUCCESS;
        });
        phases_.back()["displays_after"] = ShownNow();
      }
      // Relies on one outcome per event, in timeline order: more than i outcomes means that event
      // i is done.
      if (world_->Outcomes().size() > i) continue;  // applied with an earlier event
      const bool stops = event.kind == board::EventKind::Stop ||
                         event.kind == board::EventKind::Unload ||
                         event.kind == board::EventKind::HandOver;
      if (stops && snapshot_.is_null()) TakeSnapshot();
      // Outcomes from this index on belong to the phase about to run; the count must be taken
      // before time moves.
      const size_t applied = world_->Outcomes().size();
      Phase("event " + std::to_string(i + 1), [&] {
        const uint64_t at = world_->TimelineNowUs();
        // The time is read afresh, and an event already due gives 0 instead of a wrapped unsigned
        // difference.
        world_->RunForUs(event.atUs > at ? event.atUs - at : 0);
        EFI_STATUS status = EFI_SUCCESS;
        // With several events in one phase, the last failure becomes its status; success needs all
        // of them to succeed. The console is redrawn inside the phase, so that its work counts
        // there.
        for (size_t k = applied; k < world_->Outcomes().size(); k++) {
          const board::EventOutcome& outcome = world_->Outcomes()[k];
          if (EFI_ERROR(outcome.status)) status = outcome.status;
          if (outcome.event.kind == board::EventKind::SetMode) RedrawConsole();
        }
        return status;
      });
      // This reference must not be used after another Phase call, which appends to the array and
      // may move its elements. The fields are therefore filled before AfterHandOver.
      Json& phase = phases_.back();
      Json texts = Json::array();
      for (size_t k = applied; k < world_->Outcomes().size(); k++) {
        const board::EventOutcome& outcome = world_->Outcomes()[k];
        texts.push_back(outcome.text + ": " + Status(outcome.status));
        // The note carries the time of the outcome itself, not the time of writing.
        trace_.Note(outcome.timeNs, "event " + outcome.text);
      }
      phase["events"] = texts;
      phase["at_us"] = event.atUs;
      phase["displays_after"] = ShownNow();
      // Events after the hand-over are not played. AfterHandOver sets the flag that makes Play
      // skip settling, stopping and unloading.
      if (world_->Firmware().BootServicesEnded()) {
        AfterHandOver();
        return;
      }
    }
  }

  // After the hand-over time goes on with boot services gone; then the displays are looked at.
  void AfterHandOver() {
    handedOver_ = true;
    // A baseline, so that the hand-over report gets just the accesses made from here on.
    const ActivityCounts at = trace_.Counts();
    Phase("after hand-over", [&] {
      world_->RunForUs(kAfterHandOverUs);
      return EFI_SUCCESS;
    });
    phases_.back()["displays_after"] = ShownNow();
    // The snapshot must have been taken by now: its displays are the "before" side.
    handOver_ = HandOverReport(*world_, trace_.Counts() - at, snapshot_["displays"]);
    // What the displays show now, beside their pictures from before the hand-over.
    if (options_.outDir.empty()) return;
    for (Json& d : handOver_["displays"]) {
      // Turns the port letter back into an index: "A" gives 0 and "C" gives 2.
      const uint32_t port = static_cast<uint32_t>(d["port"].get<std::string>()[0] - 'A');
      board::Picture picture;
      if (!world_->Picture(port, &picture)) continue;
      // The suffix keeps this picture apart from one taken of the same display before the
      // hand-over.
      const std::string file = d["port"].get<std::string>() + "-" +
                               Slug(d["name"].get<std::string>()) + "-after-hand-over.png";
      std::string error;
      if (board::WritePng((std::filesystem::path(options_.outDir) / file).string(), picture,
                          &error)) {
        d["picture"] = file;
      }
    }
  }

  // A console that changed the mode draws itself again; here the timeline changed it, so the
  // console is taken off its Graphics Output handle and connected again, which draws the card
  // in the new mode.
  void RedrawConsole() {
    fakefw::Firmware& firmware = world_->Firmware();
    for (EFI_HANDLE handle : console_->BoundHandles()) {
      firmware.Disconnect(handle, console_->Image());
      firmware.Connect(handle);
    }
  }

  // What each display shows right now, in a word per port.
  Json ShownNow() {
    Json shown = Json::object();
    for (uint32_t port = 0; port < board::kPortCount; port++) {
      if (world_->DisplayOn(port) == nullptr) continue;
      const vhw::ScanOutState s = world_->Engine().ScanOut(port);
      shown[PortName(port)] = s.showing ? std::to_string(s.width) + " x " + std::to_string(s.height)
                                        : std::string("nothing");
    }
    return shown;
  }

  // Overwrites an earlier snapshot, so callers first test that snapshot_ is null.
  void TakeSnapshot() {
    SnapshotContext context{*world_, *console_, trace_, options_.outDir};
    snapshot_ = Snapshot(context);
  }

  // Repeats of a violation stay on its one entry as a count. Those the engine dropped are not in
  // this list; Report gives their number separately.
  Json Violations() {
    Json list = Json::array();
    const vhw::Engine& engine = world_->Engine();
    for (uint32_t i = 0; i < engine.ViolationCount(); i++) {
      const vhw::Violation& v = engine.ViolationAt(i);
      list.push_back(Json{{"at_us", v.timeNs / 1000},
                          {"offset", Hex(v.offset, 6)},
                          {"repeats", v.repeats},
                          {"text", v.text}});
    }
    return list;
  }

  Json Misuses() {
    Json list = Json::array();
    for (const fakefw::Misuse& m : world_->Firmware().Misuses()) {
      list.push_back(Json{{"at_us", m.timeNs / 1000}, {"text", m.message}});
    }
    return list;
  }

  // Lists the allocations still live now whose address was not among those noted before the load.
  // It has to run after the console is unloaded too, or the console's memory would count. After a
  // hand-over nothing is compared, but the same keys are filled with zeros so that readers need no
  // special case beyond checked.
  Json PoolLeft() {
    if (handedOver_) {
      return Json{{"checked", false},
                  {"why",
                   "boot services ended at the hand-over: the driver was neither stopped "
                   "nor unloaded"},
                  {"allocations", 0},
                  {"bytes", 0},
                  {"list", Json::array()}};
    }
    Json list = Json::array();
    uint64_t bytes = 0;
    for (const fakefw::Allocation& a : world_->Firmware().LiveAllocations()) {
      if (std::find(poolBefore_.begin(), poolBefore_.end(), a.address) != poolBefore_.end()) {
        continue;
      }
      bytes += a.size;
      list.push_back(Json{{"sequence", a.sequence}, {"size", a.size}, {"origin", a.origin}});
    }
    return Json{{"allocations", list.size()}, {"bytes", bytes}, {"list", list}};
  }

  // The order is part of the result: RunFindings reads the report as built so far, so a section it
  // judges must be stored before that call. Having no findings makes the run clean, which ExitCode
  // then uses.
  Json Report() {
    Json report;
    report["board"] = Json{{"name", board_.name},
                           {"description", board_.description},
                           {"file", options_.boardFile.empty() ? "built-in" : options_.boardFile}};
    // What ran, on one line of each report: the one part in which an image run's report differs
    // from the host build's (run_specific.h sets it aside).
    report["driver"] = driverImage_ != nullptr ? "image " + driverImage_->FileName() +
                                                     ", SHA-256 " + driverImage_->Sha256()
                                               : std::string(kBuiltInDriver);
    report["state"] = snapshot_;
    report["phases"] = phases_;
    report["virtual_time_us"] = world_->Clock().NowUs();
    report["activity"] = CountsJson(trace_.Counts());
    report["violations"] = Violations();
    report["violations_dropped"] = world_->Engine().ViolationsDropped();
    report["misuses"] = Misuses();
    report["pool_left"] = PoolLeft();
    // Left out otherwise, since readers take the key's presence to mean that a hand-over happened.
    if (handedOver_) report["hand_over"] = handOver_;
    if (!options_.outDir.empty()) report["out_dir"] = options_.outDir;
    report["expectations"] = CheckExpectations(board_, snapshot_);
    report["findings"] = RunFindings(report);
    clean_ = report["findings"].empty();
    report["clean"] = clean_;
    return report;
  }

  const RunOptions& options_;
  std::ostream& err_;
  board::Board board_;
  std::shared_ptr<const image::DriverImageFile> driverImage_;
  // Declared before world_, which is given its address. Members are destroyed in reverse order, so
  // the console goes first, then the world, then the trace.
  TraceRecorder trace_;
  std::unique_ptr<board::BoardWorld> world_;
  std::unique_ptr<fakefw::ConsoleDriver> console_;
  std::vector<const void*> poolBefore_;
  Json phases_ = Json::array();
  // Null until TakeSnapshot runs; the callers rely on that to take it once.
  Json snapshot_;
  bool handedOver_ = false;
  Json handOver_;
  bool clean_ = false;
  bool refused_ = false;
};

}  // namespace

// Returns null, with the reason on err and kExitInput, if the board, the image or the output
// folder cannot be used, or if the firmware refuses the driver.
Json RunBoard(const RunOptions& options, std::ostream& err, int* exitCode) {
  std::optional<board::Board> b = LoadBoard(options.boardFile, err);
  if (!b) {
    *exitCode = kExitInput;
    return nullptr;
  }
  // Stays null when no image file is named, and the Run then uses the built-in driver.
  std::shared_ptr<const image::DriverImageFile> driverImage;
  if (!options.imageFile.empty()) {
    std::string error;
    driverImage = image::DriverImageFile::Read(options.imageFile, &error);
    // Each failed check sets the message and clears the pointer, so that one exit below handles
    // them all.
    if (driverImage != nullptr && !driverImage->HasMap()) {
      error = driverImage->MapPath() +
              " is missing: the report reads the driver's records through the symbols it names";
      driverImage = nullptr;
    }
    for (const char* symbol : board::kDriverStateSymbols) {
      // The null test keeps the first missing symbol's message and stops later rounds from using
      // the cleared pointer.
      if (driverImage != nullptr && !driverImage->SymbolRva(symbol)) {
        error = driverImage->MapPath() + " names no " + symbol +
                "...: the report reads that record of the driver";
        driverImage = nullptr;
      }
    }
    if (driverImage == nullptr) {
      err << "gopsim: " << error << "\n";
      *exitCode = kExitInput;
      return nullptr;
    }
  }
  Run run(*b, options, driverImage, err);
  if (!run.OpenOutput()) {
    *exitCode = kExitInput;
    return nullptr;
  }
  Json report = run.Play();
  *exitCode = run.ExitCode();
  return report;
}

// Fills report and text; text is left as it was when the report is null. A file that cannot be
// written turns the exit code into kExitInput even after a clean run, but both results are already
// filled, so RunCommand still prints them.
int RunToFolder(const RunOptions& options, std::ostream& err, Json* report, std::string* text) {
  int exitCode = kExitInput;
  *report = RunBoard(options, err, &exitCode);
  if (report->is_null()) return exitCode;
  std::ostringstream readable;
  PrintRunReport(*report, readable);
  *text = readable.str();
  // The folder holds the report in both forms beside the trace and the pictures, so that it
  // tells the whole run on its own (gopsim diff compares two such folders).
  if (!options.outDir.empty()) {
    const std::filesystem::path folder(options.outDir);
    for (const auto& [name, contents] :
         {std::pair{kReportTextFile, *text}, std::pair{kReportJsonFile, report->dump(2) + "\n"}}) {
      // Binary mode keeps line ends as they are, so the bytes do not depend on the platform.
      std::ofstream file(folder / name, std::ios::binary);
      file << contents;
      // Closed before the test, because buffered text may fail to reach the disk only at the
      // close.
      file.close();
      if (!file) {
        err << "gopsim: " << (folder / name).string() << ": cannot be written\n";
        return kExitInput;
      }
    }
  }
  return exitCode;
}

int RunCommand(const RunOptions& options, std::ostream& out, std::ostream& err) {
  Json report;
  std::string text;
  const int exitCode = RunToFolder(options, err, &report, &text);
  // The JSON dump has no line end of its own, while the text already has one. With a null report
  // nothing goes to out; the reason is on err.
  if (!report.is_null()) out << (options.json ? report.dump(2) + "\n" : text);
  return exitCode;
}

}  // namespace gopsim
