/*
 * Turns the engine's trace records into a text file in which common sequences shrink to one line.
 * Record first lets Account count a record, then offers it to the page-table run, AuxRequest and
 * Mechanism, which may hold it back to merge it with its neighbours. What they release goes to
 * Push, which folds repeating blocks into a poll line. Note and Close empty all these stages
 * before they write anything of their own. A note that starts a phase, or Close, makes EndPhase
 * print the sums of the phase before. Without an open file Record and Note do nothing.
 */
#include "tools/gopsim/readable_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/hw/engine.h"
#include "sim/hw/register_names.h"
#include "tools/gopsim/trace_decode.h"

namespace gopsim {
namespace {

constexpr size_t kSummaryLines = 8;  // waits listed per phase, the longest first
constexpr size_t kMinRepeats = 3;    // a block is a poll when it comes this often in a row

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string Duration(uint64_t ns) {
  char text[32];
  if (ns >= 1000000) {
    std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f us", ns / 1e3);
  }
  return text;
}

std::string RegisterLabel(uint64_t offset) {
  char name[80];
  const bool known = vhw::RegisterName(static_cast<uint32_t>(offset), name, sizeof name);
  return (known ? std::string(name) : std::string("unowned register")) + " (" + Hex(offset, 6) +
         ")";
}

std::string RegisterShortName(uint64_t offset) {
  char name[80];
  return vhw::RegisterName(static_cast<uint32_t>(offset), name, sizeof name) ? std::string(name)
                                                                             : Hex(offset, 6);
}

// Configuration addresses as the engine traces them: bus << 16 | device << 11 | function << 8
// | register.
std::string ConfigLabel(uint64_t address, uint8_t width) {
  // Address 0x1004 gives bus 0, device 2, function 0 and offset 4, so the label starts with 0:2.0.
  const uint8_t bus = static_cast<uint8_t>(address >> 16);
  const uint8_t device = static_cast<uint8_t>((address >> 11) & 0x1F);
  const uint8_t function = static_cast<uint8_t>((address >> 8) & 7);
  const uint16_t offset = static_cast<uint16_t>(address & 0xFF);
  char where[32];
  std::snprintf(where, sizeof where, "%u:%u.%u", bus, device, function);
  char name[64];
  bool known = vhw::ConfigRegisterName(device, function, offset, name, sizeof name);
  if (!known) {
    // The rest of the standard header (PCI Local Bus 3.0 section 6.1).
    static const char* const kHeader[16] = {"",
                                            "",
                                            "",
                                            "cache line, latency, header type",
                                            "BAR 0",
                                            "BAR 1",
                                            "BAR 2",
                                            "BAR 3",
                                            "BAR 4",
                                            "BAR 5",
                                            "CardBus CIS",
                                            "subsystem",
                                            "expansion ROM",
                                            "capabilities pointer",
                                            "reserved",
                                            "interrupt line and pin"};
    // One name covers four bytes, so offset 0x2E (index 11) reads "subsystem". The empty entries
    // of the first three words end up as plain "register", as do unnamed offsets from 0x40 on.
    if (offset < 0x40 && *kHeader[offset / 4] != 0) {
      std::snprintf(name, sizeof name, "%s", kHeader[offset / 4]);
      known = true;
    }
  }
  return std::string(where) + " " + (known ? name : "register") + " (+" + Hex(offset, 2) + ", " +
         std::to_string(width) + (width == 1 ? " byte)" : " bytes)");
}

std::string PortLabel(uint64_t port) {
  if (port == 0xCF8) return "port 0xCF8 (configuration address)";
  if (port >= 0xCFC && port <= 0xCFF) return "port " + Hex(port, 3) + " (configuration data)";
  return "port " + Hex(port, 4);
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// The time is left out, since the rounds of a poll differ in it and would not compare equal. The
// value is in, so a poll ends at the read that returns something new. A null text counts like an
// empty one.
uint64_t KeyOf(const vhw::TraceRecord& r) {
  uint64_t h = Mix(Mix(Mix(static_cast<uint64_t>(r.kind), r.width), r.address), r.value);
  for (const char* c = r.text; c != nullptr && *c != 0; c++) h = Mix(h, static_cast<uint8_t>(*c));
  return h;
}

std::string Describe(const vhw::TraceRecord& r) {
  const std::string value = Hex(r.value, r.width >= 1 && r.width <= 4 ? 2 * r.width : 8);
  const char* text = r.text != nullptr ? r.text : "";
  switch (r.kind) {
    case vhw::TraceKind::MmioRead:
      return "read   " + RegisterLabel(r.address) + " -> " + Hex(r.value, 8) +
             (*text ? std::string("  ") + text : "");
    case vhw::TraceKind::MmioWrite:
      return "write  " + RegisterLabel(r.address) + " <- " + Hex(r.value, 8) +
             (*text ? std::string("  ") + text : "");
    case vhw::TraceKind::MmioWrite64:
      return "write  " + RegisterLabel(r.address) + " <- " + Hex(r.value, 16);
    case vhw::TraceKind::ConfigRead:
      return "config read   " + ConfigLabel(r.address, r.width) + " -> " + value;
    case vhw::TraceKind::ConfigWrite:
      return "config write  " + ConfigLabel(r.address, r.width) + " <- " + value;
    case vhw::TraceKind::PortRead:
      return "in     " + PortLabel(r.address) + " -> " + value;
    case vhw::TraceKind::PortWrite:
      return "out    " + PortLabel(r.address) + " <- " + value;
    case vhw::TraceKind::Aux:
      return DecodeAux(text);
    case vhw::TraceKind::I2c:
      return "I2C    " + DecodeI2c(text);
    case vhw::TraceKind::Stall:
      return "stall  " + std::to_string(r.value) + " us";
    case vhw::TraceKind::Violation:
      return "VIOLATION at " + RegisterLabel(r.address) + ": " + text;
    case vhw::TraceKind::Note:
      return std::string("note   ") + text;
  }
  return text;
}

}  // namespace

ReadableTrace::~ReadableTrace() { Close(); }

bool ReadableTrace::Open(const std::string& path, std::string* error) {
  // Finishes a trace that is still open, so its held records and last summary reach the old file
  // before the handle is replaced.
  Close();
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs(
      "# The run's trace in words (trace.txt holds every record). Time in microseconds of virtual\n"
      "# time. \"poll N x [ ... ]\": the records in brackets, N times in a row. Each phase ends "
      "with\n"
      "# where its time went.\n",
      file_);
  return true;
}

void ReadableTrace::Close() {
  if (file_ == nullptr) return;
  // FlushAuxHeld feeds Mechanism and Push, and the next two feed Push, so EndRun and FlushPending
  // must come after them or lines would be left behind. EndPhase follows so that the summary
  // stands below the phase's records.
  FlushAuxHeld();
  FlushHeld();
  FlushPageRun();
  EndRun(phase_.endNs);
  FlushPending();
  if (inPhase_) EndPhase();
  std::fclose(file_);
  file_ = nullptr;
}

void ReadableTrace::Line(uint64_t timeNs, const std::string& text) {
  std::fprintf(file_, "%14.3f  %s\n", timeNs / 1000.0, text.c_str());
}

void ReadableTrace::Record(const vhw::TraceRecord& r) {
  if (file_ == nullptr) return;
  const std::string name = r.kind == vhw::TraceKind::MmioRead ? RegisterShortName(r.address) : "";
  // Comes before any merging, so the totals include records later folded into one line.
  Account(r, name);
  if (r.kind == vhw::TraceKind::MmioWrite64 && r.address >= 0x800000) {
    // A run goes on only when the next entry holds the next page: address up by 8, value up by
    // 0x1000. Another write in this range closes the run and starts a new one of length 1.
    if (pageCount_ != 0 && r.address == pageLast_ + 8 && r.value == pageLastValue_ + 0x1000) {
      pageLast_ = r.address;
      pageLastValue_ = r.value;
      pageLastNs_ = r.timeNs;
      pageCount_++;
      return;
    }
    FlushPageRun();
    pageFirst_ = pageLast_ = r.address;
    pageValue_ = pageLastValue_ = r.value;
    pageNs_ = pageLastNs_ = r.timeNs;
    pageCount_ = 1;
    return;
  }
  FlushPageRun();
  Item item{r.timeNs, KeyOf(r), Describe(r)};
  if (AuxRequest(r, item)) return;
  if (Mechanism(r, item)) return;
  Push(std::move(item));
}

bool ReadableTrace::AuxRequest(const vhw::TraceRecord& r, const Item& item) {
  // AUX channel c's control register and the five data registers after it.
  const bool mmioWrite = r.kind == vhw::TraceKind::MmioWrite;
  // An address below the first channel becomes the largest number, which fails the range test.
  // 0x64118 gives rel 0x108: channel 1, second data register. Offset 0 is the control register, 4
  // to 0x14 are the data.
  const uint64_t rel = r.address >= 0x64010 ? r.address - 0x64010 : ~0ull;
  const bool auxRegister = mmioWrite && rel < 0x400 && rel % 0x100 <= 0x14;
  const uint64_t channel = rel / 0x100;
  const bool control = auxRegister && rel % 0x100 == 0;
  // The transaction completes a group when the last write held is the same channel's control write
  // with bit 31 set. One line then replaces the group and carries the time of its first write.
  if (r.kind == vhw::TraceKind::Aux && !auxHeld_.empty() && auxHeld_.back().value >> 31 &&
      auxHeld_.back().address == 0x64010 + 0x100 * r.address) {
    Item line = item;
    line.text += "  (request in " + std::to_string(auxHeld_.size() - 1) +
                 " data registers, sent by control <- " + Hex(auxHeld_.back().value, 8) + ")";
    line.timeNs = auxHeld_.front().item.timeNs;
    auxHeld_.clear();
    // A half-gathered port group is older than the AUX writes, so it goes out first.
    FlushHeld();
    Push(std::move(line));
    return true;
  }
  const bool sending = control && (r.value >> 31) != 0;
  // A data write may open a group or extend one on the same channel; a control write fits only
  // behind held writes and only if it sends. The shift by 8 leaves the channel: 0x64110 and
  // 0x64124 both give 0x641.
  const bool fits =
      auxRegister && !control
          ? (auxHeld_.empty() || (auxHeld_.back().address >> 8) == (r.address >> 8))
          : sending && !auxHeld_.empty() && (auxHeld_.back().address >> 8) == (r.address >> 8);
  // Once its control write has been sent, a group takes no more writes; only its Aux record can
  // complete it.
  if (fits && (auxHeld_.empty() || (auxHeld_.back().value >> 31) == 0 ||
               auxHeld_.back().address != 0x64010 + 0x100 * channel)) {
    auxHeld_.push_back(Held{r.kind, r.address, r.value, item});
    return true;
  }
  FlushAuxHeld();
  return false;
}

void ReadableTrace::FlushAuxHeld() {
  std::vector<Held> held = std::move(auxHeld_);
  auxHeld_.clear();
  for (Held& h : held) {
    // A register write fits none of Mechanism's steps, so the call releases a port group begun
    // earlier and returns false, and the write follows behind that group. Mechanism reads only
    // kind, address and value, so the record can go without its text.
    if (!Mechanism(vhw::TraceRecord{h.item.timeNs, h.kind, 4, h.address, h.value, nullptr},
                   h.item)) {
      Push(std::move(h.item));
    }
  }
}

bool ReadableTrace::Mechanism(const vhw::TraceRecord& r, const Item& item) {
  constexpr uint64_t kAddressPort = 0xCF8;
  const bool portRead = r.kind == vhw::TraceKind::PortRead;
  const bool portWrite = r.kind == vhw::TraceKind::PortWrite;
  const bool config = r.kind == vhw::TraceKind::ConfigRead || r.kind == vhw::TraceKind::ConfigWrite;
  const bool dataPort = (portRead || portWrite) && r.address >= 0xCFC && r.address <= 0xCFF;
  bool fits = false;
  // The number of records held is the step reached: read the old 0xCF8 value, write an address
  // with bit 31 set, the configuration record, the data port access, and the write that puts the
  // old value back. The fifth record collapses the group, so the size here is 0 to 4.
  switch (held_.size()) {
    case 0:
      fits = portRead && r.address == kAddressPort;
      break;
    case 1:
      fits = portWrite && r.address == kAddressPort && (r.value & 0x80000000u) != 0;
      break;
    case 2:
      fits = config;
      break;
    case 3:
      fits = dataPort;
      break;
    case 4:
      fits = portWrite && r.address == kAddressPort && r.value == held_[0].value;
      break;
  }
  if (!fits) {
    // The record that breaks a group may start the next one, so it is tried again once the group
    // is released. held_ is then empty, so the call goes just one level deep.
    if (held_.empty()) return false;
    FlushHeld();
    return Mechanism(r, item);
  }
  held_.push_back(Held{r.kind, r.address, r.value, item});
  if (held_.size() < 5) return true;
  Item access = held_[2].item;
  access.text += "  (through port 0xCF8/" + Hex(held_[3].address, 3) + ")";
  held_.clear();
  Push(std::move(access));
  return true;
}

void ReadableTrace::FlushHeld() {
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (Held& h : held) Push(std::move(h.item));
}

void ReadableTrace::FlushPageRun() {
  if (pageCount_ == 0) return;
  // Entries are 8 bytes each from 0x800000 on, so address 0x800010 is entry 2.
  const uint64_t first = (pageFirst_ - 0x800000) / 8;
  const uint64_t last = (pageLast_ - 0x800000) / 8;
  std::string text;
  if (pageCount_ == 1) {
    text = "write  " + RegisterLabel(pageFirst_) + " <- " + Hex(pageValue_, 16);
  } else {
    text = "write  page table entries " + std::to_string(first) + " to " + std::to_string(last) +
           " <- " + Hex(pageValue_, 16) + " to " + Hex(pageLastValue_, 16) + " (" +
           std::to_string(pageCount_) + " entries one page apart, " +
           Duration(pageLastNs_ - pageNs_) + ")";
  }
  pageCount_ = 0;
  Push(Item{pageNs_, Mix(0xABCD, first), text});
}

void ReadableTrace::Push(Item item) {
  if (!block_.empty()) {
    // While a run is on, the item must match the block's next place. Items of an unfinished round
    // wait in runPartial_, because they must be printed one by one if the run ends before the
    // round is full.
    if (item.key == block_[runPos_].key) {
      runPartial_.push_back(std::move(item));
      if (++runPos_ == block_.size()) {
        runCount_++;
        runPos_ = 0;
        runPartial_.clear();
      }
      return;
    }
    EndRun(item.timeNs);
  }
  pending_.push_back(std::move(item));
  const size_t n = pending_.size();
  // Tries the shortest period first and compares the last three groups of p keys. With A B A B A
  // B, p = 1 fails and p = 2 finds the block A B with a count of 3.
  for (size_t p = 1; p <= kMaxPeriod && kMinRepeats * p <= n; p++) {
    bool repeats = true;
    for (size_t r = 1; r < kMinRepeats && repeats; r++) {
      for (size_t i = 0; i < p && repeats; i++) {
        repeats =
            pending_[n - kMinRepeats * p + i].key == pending_[n - (kMinRepeats - r) * p + i].key;
      }
    }
    if (!repeats) continue;
    while (pending_.size() > kMinRepeats * p) {
      EmitPlain(pending_.front());
      pending_.pop_front();
    }
    block_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(p));
    runCount_ = kMinRepeats;
    runFirstNs_ = pending_.front().timeNs;
    runPos_ = 0;
    // The run now lives in block_ and pending_ is empty. The two are never filled together, so
    // writing out one can't overtake older items in the other.
    pending_.clear();
    return;
  }
  // An item older than three rounds of the longest period can't become part of a new block, so it
  // is written now and the queue stays bounded.
  while (pending_.size() > kMinRepeats * kMaxPeriod) {
    EmitPlain(pending_.front());
    pending_.pop_front();
  }
}

void ReadableTrace::EndRun(uint64_t nextNs) {
  if (block_.empty()) return;
  // The poll ends where the unfinished round begins, or at nextNs when there is none.
  const uint64_t endNs = runPartial_.empty() ? nextNs : runPartial_.front().timeNs;
  std::string text = "poll   " + std::to_string(runCount_) + " x [ ";
  for (size_t i = 0; i < block_.size(); i++) {
    std::string part = block_[i].text;
    // Within brackets the record's kind word needs no padding.
    const size_t space = part.find("  ");
    // The limit of 8 picks out the padding behind a leading word: "read   X" becomes "read X",
    // while double spaces further in stay.
    if (space != std::string::npos && space < 8) {
      part.erase(space, part.find_first_not_of(' ', space) - space);
      part.insert(space, " ");
    }
    text += (i == 0 ? "" : "; ") + part;
  }
  // Close passes phase_.endNs, which may lie before a run recorded outside a phase; the test keeps
  // the unsigned difference from wrapping.
  text += " ] for " + Duration(endNs > runFirstNs_ ? endNs - runFirstNs_ : 0);
  const std::vector<Item> partial = std::move(runPartial_);
  block_.clear();
  runPartial_.clear();
  runPos_ = 0;
  Line(runFirstNs_, text);
  for (const Item& item : partial) EmitPlain(item);
}

void ReadableTrace::EmitPlain(const Item& item) { Line(item.timeNs, item.text); }

void ReadableTrace::FlushPending() {
  for (const Item& item : pending_) EmitPlain(item);
  pending_.clear();
}

void ReadableTrace::Account(const vhw::TraceRecord& r, const std::string& name) {
  if (!inPhase_) return;
  phase_.endNs = std::max(phase_.endNs, r.timeNs);
  const bool read = r.kind == vhw::TraceKind::MmioRead;
  switch (r.kind) {
    case vhw::TraceKind::MmioRead:
    case vhw::TraceKind::MmioWrite:
    case vhw::TraceKind::MmioWrite64:
      phase_.registerAccesses++;
      break;
    case vhw::TraceKind::ConfigRead:
    case vhw::TraceKind::ConfigWrite:
      phase_.configAccesses++;
      // The flag is set when the record just before was a 0xCF8 write with bit 31 set. This access
      // then went through the ports, and EndPhase leaves it out of the configuration time.
      if (configAddressSet_) phase_.configThroughPorts++;
      break;
    case vhw::TraceKind::PortRead:
    case vhw::TraceKind::PortWrite:
      phase_.portAccesses++;
      break;
    case vhw::TraceKind::Aux:
      phase_.aux++;
      break;
    case vhw::TraceKind::I2c:
      phase_.i2c++;
      break;
    case vhw::TraceKind::Stall: {
      phase_.stalls++;
      phase_.stalledNs += r.value * 1000;
      // The wait is charged to the last register read since the stall before. The name is cleared
      // below, so a second stall with no read in between goes under the empty name.
      Wait& w = phase_.stallsAfter[lastReadName_];
      w.count++;
      w.ns += r.value * 1000;
      // The record's time counts as the start of the stall: 500 us at 1000000 ns moves the phase's
      // end to 1500000 ns.
      phase_.endNs = std::max(phase_.endNs, r.timeNs + r.value * 1000);
      lastReadName_.clear();
      break;
    }
    default:
      break;
  }
  configAddressSet_ =
      r.kind == vhw::TraceKind::PortWrite && r.address == 0xCF8 && (r.value & 0x80000000u) != 0;
  if (read) {
    // Only a read directly after a read of the same register counts, so five in a row give 4.
    // These reads are in registerAccesses too, so their time is a part of that sum, not an
    // addition to it.
    if (lastWasRead_ && r.address == lastReadAddress_) {
      Wait& w = phase_.backToBack[name];
      w.count++;
      w.ns += vhw::kMmioAccessNs;
    }
    lastReadName_ = name;
    lastReadAddress_ = r.address;
  }
  lastWasRead_ = read;
}

void ReadableTrace::Note(uint64_t timeNs, const std::string& text) {
  if (file_ == nullptr) return;
  // What is held came before the note, so it is written first, and no poll is folded across a
  // note.
  FlushAuxHeld();
  FlushHeld();
  FlushPageRun();
  EndRun(timeNs);
  FlushPending();
  const std::string prefix = "phase ";
  if (text.rfind(prefix, 0) == 0) {
    // The old phase's summary has to be printed before phase_ is reset, and so stands above the
    // new heading. Notes without the prefix leave the phase running.
    if (inPhase_) {
      phase_.endNs = std::max(phase_.endNs, timeNs);
      EndPhase();
    }
    phase_ = Phase{};
    phase_.name = text.substr(prefix.size());
    phase_.startNs = phase_.endNs = timeNs;
    inPhase_ = true;
    lastReadName_.clear();
    lastWasRead_ = false;
  }
  Line(timeNs, "---- " + text);
}

void ReadableTrace::EndPhase() {
  const Phase& p = phase_;
  inPhase_ = false;
  const uint64_t total = p.endNs - p.startNs;
  if (total == 0 && p.registerAccesses + p.configAccesses + p.portAccesses == 0) return;
  const uint64_t registerNs = p.registerAccesses * vhw::kMmioAccessNs;
  // Accesses through the ports are already timed as port accesses; subtracting them here avoids
  // counting them twice.
  const uint64_t configNs = (p.configAccesses - p.configThroughPorts) * vhw::kConfigAccessNs +
                            p.portAccesses * vhw::kPortIoAccessNs;
  const uint64_t busy = p.stalledNs + registerNs + configNs;
  // With 20 ms in total, 15 ms stalled and 1 ms of accesses, 4 ms are idle. The busy time is
  // partly counts times fixed costs and could exceed the total, so the result stops at 0.
  const uint64_t idle = total > busy ? total - busy : 0;
  auto longestFirst = [](const std::map<std::string, Wait>& waits) {
    std::vector<std::pair<std::string, Wait>> list(waits.begin(), waits.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
    return list;
  };
  char line[256];
  std::fprintf(file_, "---- where the %s of phase %s went:\n", Duration(total).c_str(),
               p.name.c_str());
  std::snprintf(line, sizeof line, "  %14s  %llu stalls", Duration(p.stalledNs).c_str(),
                static_cast<unsigned long long>(p.stalls));
  std::fprintf(file_, "%s\n", line);
  size_t shown = 0;
  for (const auto& [name, wait] : longestFirst(p.stallsAfter)) {
    if (shown++ == kSummaryLines) break;
    // The joined string lives until this call ends, so its c_str stays valid for the formatting. A
    // text too long for the buffer is cut, not overrun.
    std::snprintf(line, sizeof line, "    %14s  %llu %s %s", Duration(wait.ns).c_str(),
                  static_cast<unsigned long long>(wait.count), wait.count == 1 ? "stall" : "stalls",
                  name.empty() ? "with no register read since the stall before (fixed delays)"
                               : ("after a read of " + name).c_str());
    std::fprintf(file_, "%s\n", line);
  }
  std::snprintf(line, sizeof line, "  %14s  %llu register accesses (%llu ns each)",
                Duration(registerNs).c_str(), static_cast<unsigned long long>(p.registerAccesses),
                static_cast<unsigned long long>(vhw::kMmioAccessNs));
  std::fprintf(file_, "%s\n", line);
  shown = 0;
  for (const auto& [name, wait] : longestFirst(p.backToBack)) {
    if (shown++ == kSummaryLines) break;
    std::snprintf(line, sizeof line, "    %14s  %llu back-to-back reads polling %s",
                  Duration(wait.ns).c_str(), static_cast<unsigned long long>(wait.count),
                  name.c_str());
    std::fprintf(file_, "%s\n", line);
  }
  std::snprintf(line, sizeof line,
                "  %14s  %llu configuration accesses (%llu of them through the ports) and %llu "
                "port accesses (%llu ns each)",
                Duration(configNs).c_str(), static_cast<unsigned long long>(p.configAccesses),
                static_cast<unsigned long long>(p.configThroughPorts),
                static_cast<unsigned long long>(p.portAccesses),
                static_cast<unsigned long long>(vhw::kPortIoAccessNs));
  std::fprintf(file_, "%s\n", line);
  if (idle != 0) {
    std::snprintf(line, sizeof line, "  %14s  with no access: time let pass by the run",
                  Duration(idle).c_str());
    std::fprintf(file_, "%s\n", line);
  }
  std::fprintf(file_,
               "  (%llu AUX and %llu I2C transactions: their transfer time is in the "
               "waits above)\n",
               static_cast<unsigned long long>(p.aux), static_cast<unsigned long long>(p.i2c));
}

}  // namespace gopsim
