// The trace sink of a run: writes every record to trace.txt (when a file is open), counts what
// each phase did, and hands AUX traffic to the link log. A register read repeated back to back
// with the same value (a poll) is written once with its count and the time of the last read.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <string>

#include "sim/hw/trace.h"
#include "tools/gopsim/link_log.h"
#include "tools/gopsim/readable_trace.h"

namespace gopsim {

// What the driver did to the hardware over some stretch of the run.
struct ActivityCounts {
  uint64_t registerAccesses = 0;  // MMIO, including page-table entries
  uint64_t configAccesses = 0;    // PCI configuration, through 0xCF8/0xCFC or PCI I/O
  uint64_t portAccesses = 0;      // processor I/O ports
  uint64_t auxTransactions = 0;
  uint64_t i2cTransactions = 0;
  uint64_t stalls = 0;
  uint64_t stalledUs = 0;
  uint64_t violations = 0;
};

ActivityCounts operator-(const ActivityCounts& a, const ActivityCounts& b);

class TraceRecorder final : public vhw::TraceSink {
 public:
  TraceRecorder() = default;
  ~TraceRecorder();
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // Starts writing records to `path`; false with a message when it cannot be created.
  bool Open(const std::string& path, std::string* error);
  // Writes the readable form of the records to `path` as well (readable_trace.h).
  bool OpenReadable(const std::string& path, std::string* error);
  void Close();

  void Record(const vhw::TraceRecord& record) override;
  // A line of gopsim's own in the trace (phase boundaries, timeline events).
  void Note(uint64_t timeNs, const std::string& text);

  const ActivityCounts& Counts() const { return counts_; }
  const LinkLog& Links() const { return links_; }

 private:
  void Write(const vhw::TraceRecord& record);
  void FlushRepeats();

  struct RepeatedRead {
    uint64_t count = 0;
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
    uint64_t address = 0;
    uint64_t value = 0;
  };

  std::FILE* file_ = nullptr;
  ReadableTrace readable_;
  RepeatedRead repeat_;
  ActivityCounts counts_;
  LinkLog links_;
};

}  // namespace gopsim
