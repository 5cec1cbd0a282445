// trace-readable.txt: the run's trace for a person, beside the complete trace.txt (which the
// comparisons use). Each record reads in words: registers by the engine's names for them
// (sim/hw/register_names.h) beside their offsets, configuration registers likewise, AUX and I2C
// transactions decoded (trace_decode.h). A stretch that repeats (a poll: the same reads, or reads
// and stalls, again and again) is one line with its count and the time it took; a run of page
// table entries written one page apart is one line. Every phase ends with where its virtual time
// went: the stalls by the register the code was waiting on, the register, configuration and port
// accesses, and the polls without a stall.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/hw/trace.h"
#include "tools/gopsim/run_specific.h"

namespace gopsim {

class ReadableTrace {
 public:
  ReadableTrace() = default;
  ~ReadableTrace();
  ReadableTrace(const ReadableTrace&) = delete;
  ReadableTrace& operator=(const ReadableTrace&) = delete;

  bool Open(const std::string& path, std::string* error);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  void Record(const vhw::TraceRecord& record);
  // A line of gopsim's own; "phase NAME" starts a phase (and ends the one before with its
  // summary).
  void Note(uint64_t timeNs, const std::string& text);

  // The longest stretch of records that is looked for as a repeating block.
  static constexpr size_t kMaxPeriod = 8;

 private:
  struct Item {
    uint64_t timeNs;
    uint64_t key;  // equal for records that repeat (kind, address, value, text)
    std::string text;
  };
  struct Wait {
    uint64_t count = 0;
    uint64_t ns = 0;
  };
  struct Phase {
    std::string name;
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t registerAccesses = 0, configAccesses = 0, portAccesses = 0;
    uint64_t configThroughPorts = 0;
    uint64_t aux = 0, i2c = 0, stalls = 0, stalledNs = 0;
    std::map<std::string, Wait> stallsAfter;  // stall time by the register read before it
    std::map<std::string, Wait> backToBack;   // repeated reads of one register, no stall between
  };

  // The processor's configuration mechanism: the address port saved, set, the data port read or
  // written, the address port restored, all around one configuration access.
  struct Held {
    vhw::TraceKind kind;
    uint64_t address;
    uint64_t value;
    Item item;
  };
  bool Mechanism(const vhw::TraceRecord& r, const Item& item);
  void FlushHeld();
  // An AUX request: the data registers written, the control register written to send, and the
  // transaction the engine traced; one line.
  bool AuxRequest(const vhw::TraceRecord& r, const Item& item);
  void FlushAuxHeld();

  void Push(Item item);
  void EmitPlain(const Item& item);
  // Writes the run that repeats now; `nextNs` is the time of what follows it.
  void EndRun(uint64_t nextNs);
  void FlushPending();
  void FlushPageRun();
  void Account(const vhw::TraceRecord& r, const std::string& name);
  void EndPhase();
  void Line(uint64_t timeNs, const std::string& text);

  std::FILE* file_ = nullptr;
  std::vector<Held> held_;
  std::vector<Held> auxHeld_;

  // Repetition: the items not yet written, and the block that repeats now.
  std::deque<Item> pending_;
  std::vector<Item> block_;
  size_t runPos_ = 0;
  uint64_t runCount_ = 0;
  uint64_t runFirstNs_ = 0;
  std::vector<Item> runPartial_;

  // Page table entries written one page apart.
  uint64_t pageFirst_ = 0, pageLast_ = 0, pageValue_ = 0, pageLastValue_ = 0;
  uint64_t pageCount_ = 0, pageNs_ = 0, pageLastNs_ = 0;

  // Where time goes.
  Phase phase_;
  bool inPhase_ = false;
  std::string lastReadName_;  // the register read since the last stall
  uint64_t lastReadAddress_ = ~0ull;
  bool lastWasRead_ = false;
  bool configAddressSet_ = false;  // the address port was just set: a configuration access follows
};

}  // namespace gopsim
