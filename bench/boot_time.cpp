// Boot time in virtual time: for each board, the driver's Start (ConnectController on the
// graphics controller) broken down by phase, beside the waits the sequences themselves require.
//
// Every Stall of the driver is seen here (the boot-services entry is replaced by a probe that
// advances the clock in small steps). A stall after which the driver reads again the register it
// read before it is one turn of a poll; the register is peeked at every step, so the moment the
// hardware reached the state the driver finally accepted is known. The waits a sequence requires
// are then
//   - the fixed stalls (a stall that is no turn of a poll): the sequence's own delays, and
//   - the polls up to that moment: the hardware's own delays in the model;
// what a poll waits past that moment is the cost of its granularity. Register accesses cost the
// engine's fixed time per access on top.
//
//   bench_boot [--markdown=FILE] [BOARD.json ...]   (default: every board of boards/)
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/boot_phases.h"
#include "sim/board/board_json.h"
#include "sim/board/board_world.h"

namespace {

constexpr uint32_t kPorts = 5;
constexpr uint64_t kMaxStepsPerStall = 256;
constexpr int kCallerFrames = 6;

std::string PortName(uint32_t port) { return std::string(1, static_cast<char>('A' + port)); }

std::string Ms(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(ns) / 1e6);
  return text;
}

std::string Ratio(uint64_t time, uint64_t required) {
  if (required == 0) return "–";
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(time) / required);
  return text;
}

const char* ConnectorName(UINT32 type) {
  switch (type) {
    case kConnectorEdp:
      return "eDP";
    case kConnectorHdmi:
      return "HDMI";
    case kConnectorDisplayPort:
      return "DP";
    case kConnectorDvi:
      return "DVI";
    default:
      return "output";
  }
}

// ---- What the probe records ---------------------------------------------------------------------

struct Read {
  bool Valid = false;
  bool Config = false;
  uint32_t Address = 0;
  uint32_t Value = 0;
  bool Same(const Read& other) const {
    return Valid && other.Valid && Config == other.Config && Address == other.Address;
  }
};

struct StallRecord {
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;
  int Span = -1;
  void* Callers[kCallerFrames] = {};
  int CallerCount = 0;
  Read Before;                                         // the driver's last read before the stall
  Read After;                                          // its first read after it
  std::vector<std::pair<uint64_t, uint32_t>> Changes;  // the peeked register took a new value
  // Filled in by the analysis.
  bool PollTurn = false;
  uint64_t RequiredNs = 0;
  uint64_t PastReadyNs = 0;
  bool AfterReady = false;  // a turn of a poll that began after the register's last change
  std::string Site;
  void* CallSite = nullptr;  // the Stall call in the driver
};

struct Span {
  std::string Name;
  std::string Output;
  int Parent = -1;
  int Depth = 0;
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;
  // Own figures (children excluded); the report adds the children's in.
  uint64_t FixedNs = 0;
  uint64_t PollNs = 0;
  uint64_t SpinNs = 0;  // polls that read without stalling
  uint64_t Spins = 0;
  uint64_t RequiredNs = 0;
  uint64_t PastReadyNs = 0;
  uint64_t Accesses = 0;
  uint64_t AuxTransactions = 0;
  uint64_t I2cTransactions = 0;
};

// A wait with its required part first: [StartNs, StartNs + RequiredNs) is required.
struct Wait {
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;
  uint64_t RequiredNs = 0;
};

struct BoardResult {
  std::string Name;
  std::string Description;
  EFI_STATUS Status = 0;
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;
  uint64_t LitNs[kPorts] = {};
  bool Lit[kPorts] = {};
  bool Attached[kPorts] = {};
  uint32_t Violations = 0;
  std::vector<Span> Spans;
  std::vector<StallRecord> Stalls;
  std::vector<Wait> Waits;   // every stall and every poll that spins, in time order
  uint64_t UnwatchedNs = 0;  // the same Start with nothing inspecting the engine
};

// The required waits that lie before `limitNs`.
uint64_t RequiredBefore(const BoardResult& b, uint64_t limitNs) {
  uint64_t total = 0;
  for (const Wait& w : b.Waits) {
    if (w.StartNs >= limitNs) continue;
    total += std::min(w.RequiredNs, limitNs - w.StartNs);
  }
  return total;
}

class BootProbe;
BootProbe* gProbe = nullptr;
EFIAPI EFI_STATUS ProbeStall(UINTN microseconds);

class BootProbe final : public vhw::TraceSink, public bench::PhaseListener {
 public:
  explicit BootProbe(BoardResult* result) : result_(result) {}

  void Attach(board::BoardWorld* world) {
    world_ = world;
    EFI_BOOT_SERVICES* bs = world->Firmware().BootServices();
    firmwareStall_ = bs->Stall;
    bs->Stall = ProbeStall;
    for (uint32_t p = 0; p < kPorts; p++) {
      result_->Attached[p] = world->Engine().ScanOut(p).displayAttached;
    }
  }

  void Begin() {
    result_->StartNs = Now();
    Open("Start", nullptr);
    result_->Spans.back().Name = "Start (ConnectController)";
    CheckPictures();
  }

  void End() {
    CheckPictures();
    EndSpin();
    Close();
    result_->EndNs = Now();
    recording_ = false;
  }

  // ---- vhw::TraceSink ----
  void Record(const vhw::TraceRecord& r) override {
    if (!recording_) return;
    switch (r.kind) {
      case vhw::TraceKind::MmioRead:
      case vhw::TraceKind::ConfigRead:
        NoteRead({true, r.kind == vhw::TraceKind::ConfigRead, static_cast<uint32_t>(r.address),
                  static_cast<uint32_t>(r.value)},
                 r.timeNs);
        Count(&Span::Accesses);
        break;
      case vhw::TraceKind::MmioWrite:
      case vhw::TraceKind::MmioWrite64:
      case vhw::TraceKind::ConfigWrite:
      case vhw::TraceKind::PortRead:
      case vhw::TraceKind::PortWrite:
        EndSpin();
        Count(&Span::Accesses);
        break;
      case vhw::TraceKind::Aux:
        Count(&Span::AuxTransactions);
        break;
      case vhw::TraceKind::I2c:
        Count(&Span::I2cTransactions);
        break;
      default:
        break;
    }
  }

  // ---- bench::PhaseListener ----
  void Open(const char* phase, const DisplayOutput* output) override {
    Span s;
    s.Name = phase;
    if (output != nullptr) {
      s.Output = std::string(ConnectorName(output->ConnectorType)) + " " + PortName(output->Port);
    }
    s.Parent = open_.empty() ? -1 : open_.back();
    s.Depth = static_cast<int>(open_.size());
    s.StartNs = Now();
    result_->Spans.push_back(s);
    open_.push_back(static_cast<int>(result_->Spans.size()) - 1);
  }

  void Close() override {
    if (open_.empty()) return;
    result_->Spans[open_.back()].EndNs = Now();
    open_.pop_back();
  }

  // ---- The stall ----
  EFI_STATUS Stall(UINTN microseconds) {
    if (!recording_) return firmwareStall_(microseconds);
    EndSpin();
    StallRecord r;
    r.StartNs = Now();
    r.Span = open_.empty() ? -1 : open_.back();
    r.CallerCount = backtrace(r.Callers, kCallerFrames);
    r.Before = lastRead_;
    CheckPictures();
    uint64_t steps = std::min<uint64_t>(microseconds, kMaxStepsPerStall);
    uint32_t value = r.Before.Value;
    for (uint64_t i = 0; i < steps; i++) {
      UINTN step = microseconds * (i + 1) / steps - microseconds * i / steps;
      firmwareStall_(step);
      uint32_t now = Peek(r.Before);
      if (r.Before.Valid && now != value) {
        r.Changes.push_back({Now(), now});
        value = now;
      }
      CheckPictures();
    }
    if (steps == 0) firmwareStall_(0);
    r.EndNs = Now();
    result_->Stalls.push_back(r);
    awaitingRead_ = true;
    return EFI_SUCCESS;
  }

 private:
  uint64_t Now() const { return world_->Clock().NowNs(); }

  void Count(uint64_t Span::*field) {
    if (!open_.empty()) result_->Spans[open_.back()].*field += 1;
  }

  // Reads of one register in a row, with no other access or stall between, are a poll that
  // spins on the register: the hardware's delay is the time up to the read that first returned
  // the value the spin ended on.
  void NoteRead(const Read& read, uint64_t atNs) {
    if (read.Same(lastRead_) && spinReads_ > 0) {
      if (read.Value != lastRead_.Value) spinChangeNs_ = atNs;
      spinReads_++;
      spinLastNs_ = atNs;
    } else {
      EndSpin();
      spinReads_ = 1;
      spinStartNs_ = spinChangeNs_ = spinLastNs_ = atNs;
      spinSpan_ = open_.empty() ? -1 : open_.back();
    }
    lastRead_ = read;
    if (awaitingRead_ && !result_->Stalls.empty()) result_->Stalls.back().After = read;
    awaitingRead_ = false;
  }

  void EndSpin() {
    if (spinReads_ > 1 && spinSpan_ >= 0) {
      Span& span = result_->Spans[spinSpan_];
      span.SpinNs += spinLastNs_ - spinStartNs_;
      span.RequiredNs += spinChangeNs_ - spinStartNs_;
      span.PastReadyNs += spinLastNs_ - spinChangeNs_;
      span.Spins++;
      result_->Waits.push_back({spinStartNs_, spinLastNs_, spinChangeNs_ - spinStartNs_});
    }
    spinReads_ = 0;
  }

  uint32_t Peek(const Read& read) {
    if (!read.Valid) return 0;
    if (!read.Config) return world_->Engine().PeekRegister(read.Address);
    return world_->Engine().PeekConfig(static_cast<uint8_t>(read.Address >> 16),
                                       static_cast<uint8_t>((read.Address >> 11) & 0x1F),
                                       static_cast<uint8_t>((read.Address >> 8) & 0x7),
                                       static_cast<uint16_t>(read.Address & 0xFC), 4);
  }

  // A display is lit when it shows a picture; the panel also needs its backlight.
  void CheckPictures() {
    for (uint32_t p = 0; p < kPorts; p++) {
      if (!result_->Attached[p] || result_->Lit[p]) continue;
      vhw::ScanOutState s = world_->Engine().ScanOut(p);
      if (s.showing && (!s.panel || s.panelPower.backlight)) {
        result_->Lit[p] = true;
        result_->LitNs[p] = Now();
      }
    }
  }

  BoardResult* result_;
  board::BoardWorld* world_ = nullptr;
  EFI_STALL firmwareStall_ = nullptr;
  std::vector<int> open_;
  Read lastRead_;
  bool awaitingRead_ = false;
  bool recording_ = true;
  uint64_t spinReads_ = 0;
  uint64_t spinStartNs_ = 0, spinChangeNs_ = 0, spinLastNs_ = 0;
  int spinSpan_ = -1;
};

EFIAPI EFI_STATUS ProbeStall(UINTN microseconds) { return gProbe->Stall(microseconds); }

// ---- Naming the driver function that stalled ----------------------------------------------------

// Function names for code addresses of this executable, through addr2line (one run for all).
std::map<void*, std::string> FunctionNames(const std::vector<void*>& addresses) {
  std::map<void*, std::string> names;
  if (addresses.empty()) return names;
  Dl_info info{};
  if (dladdr(addresses.front(), &info) == 0) return names;
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string command = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe";
  for (void* a : addresses) {
    char text[32];
    // A return address points after the call: name the call itself.
    std::snprintf(text, sizeof(text), " 0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a) - base - 1));
    command += text;
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  for (void* a : addresses) {
    if (fgets(line, sizeof(line), pipe) == nullptr) break;
    std::string function(line);
    function.erase(function.find_last_not_of("\n") + 1);
    function = function.substr(0, function.find('('));
    names[a] = function;
    if (fgets(line, sizeof(line), pipe) == nullptr) break;  // file:line
  }
  pclose(pipe);
  return names;
}

// The driver function that called Stall: the first frame outside the probe and the driver's own
// Stall helper.
void NameSites(std::vector<BoardResult>* results) {
  std::vector<void*> addresses;
  for (const BoardResult& b : *results) {
    for (const StallRecord& s : b.Stalls)
      addresses.insert(addresses.end(), s.Callers, s.Callers + s.CallerCount);
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::map<void*, std::string> names = FunctionNames(addresses);
  for (BoardResult& b : *results) {
    for (StallRecord& s : b.Stalls) {
      for (int i = 0; i < s.CallerCount; i++) {
        const std::string& name = names[s.Callers[i]];
        if (name.empty() || name == "Stall" || name == "backtrace" ||
            name.find("ProbeStall") != std::string::npos ||
            name.find("BootProbe") != std::string::npos) {
          continue;
        }
        s.Site = name.rfind("(anonymous namespace)::", 0) == 0 ? name.substr(23) : name;
        s.CallSite = s.Callers[i];
        break;
      }
      if (s.Site.empty()) s.Site = "?";
    }
  }
}

// ---- Analysis -----------------------------------------------------------------------------------

// A turn: the driver read the same register before and after the stall.
bool SameTurnRun(const StallRecord& a, const StallRecord& b) {
  return a.CallSite == b.CallSite && a.Before.Same(b.Before);
}

// The Stall calls that poll: those that somewhere stalled twice or more in a row, reading the
// same register around each stall. A stall elsewhere that merely sits between two reads of one
// register (a read-modify-write before and after a fixed delay) stays a fixed stall.
std::map<void*, bool> PollSites(const std::vector<StallRecord>& stalls) {
  std::map<void*, bool> sites;
  for (size_t i = 1; i < stalls.size(); i++) {
    const StallRecord& a = stalls[i - 1];
    const StallRecord& b = stalls[i];
    if (a.Before.Same(a.After) && b.Before.Same(b.After) && SameTurnRun(a, b)) {
      sites[a.CallSite] = true;
    }
  }
  return sites;
}

// A poll: consecutive turns at one Stall call on the same register. What it waited is required
// up to the moment the register last changed; the rest is past it (the poll's granularity, or a
// stall after the read that already showed the state the driver waited for).
void AnalysePolls(BoardResult* b, const std::map<void*, bool>& pollSites) {
  std::vector<StallRecord>& stalls = b->Stalls;
  for (StallRecord& s : stalls) {
    s.PollTurn = s.Before.Same(s.After) && pollSites.count(s.CallSite) != 0;
  }
  for (size_t first = 0; first < stalls.size();) {
    if (!stalls[first].PollTurn) {
      stalls[first].RequiredNs = stalls[first].EndNs - stalls[first].StartNs;
      first++;
      continue;
    }
    size_t last = first;
    while (last + 1 < stalls.size() && stalls[last + 1].PollTurn &&
           SameTurnRun(stalls[last + 1], stalls[first])) {
      last++;
    }
    // The hardware was ready when the register last changed during the poll; a poll that saw
    // no change at all waited on something the register does not show: all of it counts.
    uint64_t readyNs = stalls[last].EndNs;
    for (size_t i = first; i <= last; i++) {
      if (!stalls[i].Changes.empty()) readyNs = stalls[i].Changes.back().first;
    }
    for (size_t i = first; i <= last; i++) {
      StallRecord& s = stalls[i];
      uint64_t upTo = std::clamp(readyNs, s.StartNs, s.EndNs);
      s.RequiredNs = upTo - s.StartNs;
      s.PastReadyNs = s.EndNs - upTo;
      s.AfterReady = upTo == s.StartNs && readyNs < s.StartNs;
    }
    first = last + 1;
  }
  for (const StallRecord& s : stalls) b->Waits.push_back({s.StartNs, s.EndNs, s.RequiredNs});
  std::sort(b->Waits.begin(), b->Waits.end(),
            [](const Wait& x, const Wait& y) { return x.StartNs < y.StartNs; });
  for (const StallRecord& s : stalls) {
    if (s.Span < 0) continue;
    Span& span = b->Spans[s.Span];
    (s.PollTurn ? span.PollNs : span.FixedNs) += s.EndNs - s.StartNs;
    span.RequiredNs += s.RequiredNs;
    span.PastReadyNs += s.PastReadyNs;
  }
}

// A span's figures with its children's added in.
Span Inclusive(const BoardResult& b, size_t index) {
  Span total = b.Spans[index];
  for (size_t i = index + 1; i < b.Spans.size(); i++) {
    int p = b.Spans[i].Parent;
    while (p >= 0 && static_cast<size_t>(p) != index) p = b.Spans[p].Parent;
    if (p < 0) continue;
    const Span& c = b.Spans[i];
    total.FixedNs += c.FixedNs;
    total.PollNs += c.PollNs;
    total.SpinNs += c.SpinNs;
    total.Spins += c.Spins;
    total.RequiredNs += c.RequiredNs;
    total.PastReadyNs += c.PastReadyNs;
    total.Accesses += c.Accesses;
    total.AuxTransactions += c.AuxTransactions;
    total.I2cTransactions += c.I2cTransactions;
  }
  return total;
}

// ---- Running a board ----------------------------------------------------------------------------

// The same Start with nothing watching it, for the check that watching changes nothing.
uint64_t PlainStartNs(const board::Board& board) {
  board::BoardWorld world(board);
  if (world.LoadDriver() != EFI_SUCCESS) return 0;
  const uint64_t start = world.Clock().NowNs();
  world.ConnectController();
  const uint64_t end = world.Clock().NowNs();
  world.DisconnectController();
  world.UnloadDriver();
  return end - start;
}

bool Boot(const std::string& path, BoardResult* result) {
  board::LoadResult loaded = board::LoadBoardFile(path);
  if (!loaded.board) {
    std::fprintf(stderr, "bench_boot: %s\n", loaded.error.c_str());
    return false;
  }
  result->Name = std::filesystem::path(path).stem().string();
  result->Description = loaded.board->description;
  {
    // One board world may be alive at a time: this one goes before the unwatched run's.
    BootProbe probe(result);
    gProbe = &probe;
    board::BoardWorld world(*loaded.board, &probe);
    if (world.LoadDriver() != EFI_SUCCESS) {
      std::fprintf(stderr, "bench_boot: %s: the driver did not load\n", path.c_str());
      gProbe = nullptr;
      return false;
    }
    probe.Attach(&world);
    bench::SetPhaseListener(&probe);
    probe.Begin();
    result->Status = world.ConnectController();
    probe.End();
    bench::SetPhaseListener(nullptr);
    result->Violations = world.Engine().ViolationCount();
    world.DisconnectController();
    world.UnloadDriver();
    gProbe = nullptr;
  }
  result->UnwatchedNs = PlainStartNs(*loaded.board);
  return true;
}

// ---- Reports ------------------------------------------------------------------------------------

struct Summary {
  uint64_t Total = 0;
  uint64_t FirstPicture = 0;
  uint64_t LastLit = 0;
  int LitCount = 0;
  int AttachedCount = 0;
};

Summary Summarise(const BoardResult& b) {
  Summary s;
  s.Total = b.EndNs - b.StartNs;
  for (uint32_t p = 0; p < kPorts; p++) {
    s.AttachedCount += b.Attached[p];
    if (!b.Lit[p]) continue;
    uint64_t at = b.LitNs[p] - b.StartNs;
    s.FirstPicture = s.LitCount == 0 ? at : std::min(s.FirstPicture, at);
    s.LastLit = std::max(s.LastLit, at);
    s.LitCount++;
  }
  return s;
}

std::string BoardSummaryTable(const std::vector<BoardResult>& results) {
  std::string out =
      "| board | Start | required | ratio | first picture | required | ratio | last display "
      "lit | required | ratio | lit / attached | waited past ready | violations |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const BoardResult& b : results) {
    Summary s = Summarise(b);
    Span root = Inclusive(b, 0);
    auto at = [&](uint64_t sinceStart) {
      if (s.LitCount == 0) return std::string("none lit | – | –");
      uint64_t required = RequiredBefore(b, b.StartNs + sinceStart);
      return Ms(sinceStart) + " | " + Ms(required) + " | " + Ratio(sinceStart, required);
    };
    out += "| " + b.Name + " | " + Ms(s.Total) + " | " + Ms(root.RequiredNs) + " | " +
           Ratio(s.Total, root.RequiredNs) + " | " + at(s.FirstPicture) + " | " + at(s.LastLit) +
           " | " + std::to_string(s.LitCount) + " / " + std::to_string(s.AttachedCount) + " | " +
           Ms(root.PastReadyNs) + " | " + std::to_string(b.Violations) + " |\n";
  }
  return out;
}

std::string PhaseTable(const BoardResult& b) {
  std::string out =
      "| phase | output | from Start | time | required waits | time / required | fixed "
      "stalls | polls with stalls | polls without | of which past ready | accesses | AUX | "
      "I2C |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (size_t i = 0; i < b.Spans.size(); i++) {
    Span s = Inclusive(b, i);
    uint64_t time = s.EndNs - s.StartNs;
    std::string indent;
    for (int d = 0; d < s.Depth; d++) indent += "· ";
    out += "| " + indent + s.Name + " | " + s.Output + " | " + Ms(s.StartNs - b.StartNs) + " | " +
           Ms(time) + " | " + Ms(s.RequiredNs) + " | " + Ratio(time, s.RequiredNs) + " | " +
           Ms(s.FixedNs) + " | " + Ms(s.PollNs) + " | " + Ms(s.SpinNs) + " | " + Ms(s.PastReadyNs) +
           " | " + std::to_string(s.Accesses) + " | " + std::to_string(s.AuxTransactions) + " | " +
           std::to_string(s.I2cTransactions) + " |\n";
  }
  return out;
}

struct Site {
  uint64_t FixedCount = 0, FixedNs = 0;
  uint64_t Polls = 0, PollNs = 0, PastReadyNs = 0;
  uint64_t AfterReadyTurns = 0, AfterReadyNs = 0;
  std::map<uint64_t, uint64_t> FixedLengths;  // microseconds -> count
  std::map<std::string, bool> Boards;
};

std::string SiteTable(const std::vector<BoardResult>& results) {
  std::map<std::string, Site> sites;
  for (const BoardResult& b : results) {
    for (size_t i = 0; i < b.Stalls.size(); i++) {
      const StallRecord& s = b.Stalls[i];
      Site& site = sites[s.Site + (s.PollTurn ? " (poll)" : "")];
      site.Boards[b.Name] = true;
      uint64_t ns = s.EndNs - s.StartNs;
      if (s.PollTurn) {
        bool continues = i > 0 && b.Stalls[i - 1].PollTurn && SameTurnRun(b.Stalls[i - 1], s);
        site.Polls += continues ? 0 : 1;
        site.PollNs += ns;
        site.PastReadyNs += s.PastReadyNs;
        if (s.AfterReady) {
          site.AfterReadyTurns++;
          site.AfterReadyNs += ns;
        }
      } else {
        site.FixedCount++;
        site.FixedNs += ns;
        site.FixedLengths[ns / 1000]++;
      }
    }
  }
  std::vector<std::pair<std::string, Site>> ordered(sites.begin(), sites.end());
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.second.FixedNs + a.second.PollNs > b.second.FixedNs + b.second.PollNs;
  });
  std::string out =
      "| driver function that stalls | fixed stalls | their lengths (µs × count) | fixed total "
      "| polls | poll total | of which past ready | turns begun after ready | boards |\n"
      "|---|---:|---|---:|---:|---:|---:|---:|---:|\n";
  for (const auto& [name, s] : ordered) {
    std::string lengths;
    for (const auto& [us, count] : s.FixedLengths) {
      if (!lengths.empty()) lengths += ", ";
      lengths += std::to_string(us) + " × " + std::to_string(count);
    }
    out += "| `" + name + "` | " + std::to_string(s.FixedCount) + " | " + lengths + " | " +
           Ms(s.FixedNs) + " | " + std::to_string(s.Polls) + " | " + Ms(s.PollNs) + " | " +
           Ms(s.PastReadyNs) + " | " + std::to_string(s.AfterReadyTurns) + " (" +
           Ms(s.AfterReadyNs) + ") | " + std::to_string(s.Boards.size()) + " |\n";
  }
  return out;
}

// Notes under the summary. Watching peeks at the engine during stalls, and the engine must behave
// the same whether or not it is watched: where it does not, the board is named with both times;
// so is a board whose Start failed.
std::string BoardNotes(const std::vector<BoardResult>& results) {
  std::string out;
  for (const BoardResult& b : results) {
    const uint64_t watched = b.EndNs - b.StartNs;
    if (b.UnwatchedNs == watched) continue;
    out += "- " + b.Name + ": Start takes " + Ms(b.UnwatchedNs) + " ms when nothing inspects the " +
           "engine during the stalls, " + Ms(watched) + " ms when watched.\n";
  }
  std::string failed;
  for (const BoardResult& b : results) {
    if (b.Status == EFI_SUCCESS) continue;
    char status[32];
    std::snprintf(status, sizeof(status), "0x%llx", static_cast<unsigned long long>(b.Status));
    failed += "- " + b.Name + ": ConnectController returned " + status + ".\n";
  }
  if (!failed.empty()) failed = "\nStart did not succeed on these boards:\n\n" + failed;
  if (out.empty())
    return "Every board's Start takes the same time watched and unwatched.\n" + failed;
  return "The engine does not behave the same watched and unwatched on these boards:\n\n" + out +
         failed;
}

std::string Markdown(const std::vector<BoardResult>& results) {
  std::string out = "### Start on each board (virtual milliseconds)\n\n" +
                    BoardSummaryTable(results) + "\n" + BoardNotes(results) +
                    "\n### Where the stalls are\n\n" + SiteTable(results) + "\n";
  for (const BoardResult& b : results) {
    out += "### " + b.Name + "\n\n" + b.Description + "\n\n" + PhaseTable(b) + "\n";
  }
  return out;
}

std::vector<std::string> DefaultBoards() {
  std::vector<std::string> boards;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(GOP_SOURCE_DIR) + "/boards")) {
    if (entry.path().extension() == ".json") boards.push_back(entry.path().string());
  }
  std::sort(boards.begin(), boards.end());
  return boards;
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdown;
  std::vector<std::string> boards;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--markdown=", 0) == 0) {
      markdown = arg.substr(11);
    } else {
      boards.push_back(arg);
    }
  }
  if (boards.empty()) boards = DefaultBoards();

  std::vector<BoardResult> results;
  for (const std::string& path : boards) {
    BoardResult result;
    if (!Boot(path, &result)) return 1;
    results.push_back(std::move(result));
  }
  NameSites(&results);
  std::vector<StallRecord> all;
  for (const BoardResult& b : results) all.insert(all.end(), b.Stalls.begin(), b.Stalls.end());
  const std::map<void*, bool> pollSites = PollSites(all);
  for (BoardResult& b : results) AnalysePolls(&b, pollSites);

  std::string report = Markdown(results);
  std::fputs(BoardSummaryTable(results).c_str(), stdout);
  std::fputs(BoardNotes(results).c_str(), stdout);
  if (!markdown.empty()) {
    std::ofstream out(markdown);
    out << report;
    if (!out) {
      std::fprintf(stderr, "bench_boot: cannot write %s\n", markdown.c_str());
      return 1;
    }
  }
  return 0;
}
