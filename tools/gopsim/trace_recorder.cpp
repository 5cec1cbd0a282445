/*
 * Receives the trace records of a run one at a time and passes them on in three directions:
 * activity counters, the link log and readable trace, and the plain text file. Counting happens
 * whether or not a file is open. On the way to the text file, a register read without text is held
 * back until something else arrives, so that identical reads in a row become one line. Whatever
 * writes to or closes that file must therefore flush the held read first, or lines would be lost
 * or out of order.
 */
#include "tools/gopsim/trace_recorder.h"

#include <cerrno>
#include <cstring>

namespace gopsim {
namespace {

// Configuration addresses as the engine traces them: bus << 16 | device << 11 | function << 8
// | register.
void ConfigAddress(uint64_t address, char* text, size_t size) {
  // Bus 0, device 2, function 0, register 0x10 arrives as 0x1010 and prints as "0:2.0+0x10".
  std::snprintf(text, size, "%u:%u.%u+0x%02X", static_cast<unsigned>((address >> 16) & 0xFF),
                static_cast<unsigned>((address >> 11) & 0x1F),
                static_cast<unsigned>((address >> 8) & 0x7), static_cast<unsigned>(address & 0xFF));
}

}  // namespace

// Gives the activity between two snapshots of the counters. The fields are unsigned, so `a` must
// be the later snapshot or the differences wrap. A counter added to the struct needs its own line
// here.
ActivityCounts operator-(const ActivityCounts& a, const ActivityCounts& b) {
  ActivityCounts d;
  d.registerAccesses = a.registerAccesses - b.registerAccesses;
  d.configAccesses = a.configAccesses - b.configAccesses;
  d.portAccesses = a.portAccesses - b.portAccesses;
  d.auxTransactions = a.auxTransactions - b.auxTransactions;
  d.i2cTransactions = a.i2cTransactions - b.i2cTransactions;
  d.stalls = a.stalls - b.stalls;
  d.stalledUs = a.stalledUs - b.stalledUs;
  d.violations = a.violations - b.violations;
  return d;
}

TraceRecorder::~TraceRecorder() { Close(); }

bool TraceRecorder::Open(const std::string& path, std::string* error) {
  // Close also ends the readable trace, so OpenReadable has to be called after Open when both are
  // wanted. The counters carry on from their earlier values.
  Close();
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs("# virtual time (us)  kind  address  value  details\n", file_);
  return true;
}

bool TraceRecorder::OpenReadable(const std::string& path, std::string* error) {
  return readable_.Open(path, error);
}

void TraceRecorder::Close() {
  readable_.Close();
  // The held read must be written while the file is still open. Clearing file_ afterwards keeps a
  // second Close, from Open or the destructor, from closing the same handle twice.
  FlushRepeats();
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void TraceRecorder::Record(const vhw::TraceRecord& r) {
  switch (r.kind) {
    case vhw::TraceKind::MmioRead:
    case vhw::TraceKind::MmioWrite:
    case vhw::TraceKind::MmioWrite64:
      counts_.registerAccesses++;
      break;
    case vhw::TraceKind::ConfigRead:
    case vhw::TraceKind::ConfigWrite:
      counts_.configAccesses++;
      break;
    case vhw::TraceKind::PortRead:
    case vhw::TraceKind::PortWrite:
      counts_.portAccesses++;
      break;
    case vhw::TraceKind::Aux:
      counts_.auxTransactions++;
      links_.Aux(r.timeNs, static_cast<uint32_t>(r.address), r.text);
      break;
    case vhw::TraceKind::I2c:
      counts_.i2cTransactions++;
      break;
    case vhw::TraceKind::Stall:
      counts_.stalls++;
      // For a stall the value is the delay in microseconds, so the count and the total time grow
      // together.
      counts_.stalledUs += r.value;
      break;
    case vhw::TraceKind::Violation:
      counts_.violations++;
      break;
    case vhw::TraceKind::Note:
      break;
  }
  // Passed on before repeats are folded, so the readable trace receives each read of a poll.
  readable_.Record(r);
  if (file_ == nullptr) return;
  // A read that carries text is kept out of folding because the folded line has no place for the
  // text.
  const bool plainRead = r.kind == vhw::TraceKind::MmioRead && r.text == nullptr;
  if (plainRead && repeat_.count != 0 && repeat_.address == r.address && repeat_.value == r.value) {
    repeat_.count++;
    repeat_.lastNs = r.timeNs;
    return;
  }
  // Ends the current run before anything else is written, which keeps the file in the order of the
  // records.
  FlushRepeats();
  if (plainRead) {
    // Even a single read is held, since the next record decides whether it is a repeat.
    repeat_ = {1, r.timeNs, r.timeNs, r.address, r.value};
    return;
  }
  Write(r);
}

void TraceRecorder::FlushRepeats() {
  if (repeat_.count == 0 || file_ == nullptr) return;
  // The line carries the time of the first read. Nanoseconds become microseconds with three
  // decimals: 1234567 prints as 1234.567.
  std::fprintf(file_, "%14.3f  mmio-r  0x%06llX -> 0x%08llX", repeat_.firstNs / 1000.0,
               static_cast<unsigned long long>(repeat_.address),
               static_cast<unsigned long long>(repeat_.value));
  if (repeat_.count > 1) {
    std::fprintf(file_, "  (read %llu times, the last at %.3f)",
                 static_cast<unsigned long long>(repeat_.count), repeat_.lastNs / 1000.0);
  }
  std::fputc('\n', file_);
  // A count of zero marks that no read is held, so a second flush writes nothing.
  repeat_ = {};
}

void TraceRecorder::Note(uint64_t timeNs, const std::string& text) {
  readable_.Note(timeNs, text);
  FlushRepeats();
  if (file_ != nullptr) {
    std::fprintf(file_, "%14.3f  ----  %s\n", timeNs / 1000.0, text.c_str());
  }
}

// Needs an open file; Record checks that before calling. Reads without text are printed by
// FlushRepeats instead, so its format and the read format here should stay alike.
void TraceRecorder::Write(const vhw::TraceRecord& r) {
  const double us = r.timeNs / 1000.0;
  const char* text = r.text != nullptr ? r.text : "";
  char where[32];
  switch (r.kind) {
    case vhw::TraceKind::MmioRead:
      std::fprintf(file_, "%14.3f  mmio-r  0x%06llX -> 0x%08llX%s%s\n", us,
                   static_cast<unsigned long long>(r.address),
                   static_cast<unsigned long long>(r.value), *text ? "  " : "", text);
      break;
    case vhw::TraceKind::MmioWrite:
      std::fprintf(file_, "%14.3f  mmio-w  0x%06llX <- 0x%08llX%s%s\n", us,
                   static_cast<unsigned long long>(r.address),
                   static_cast<unsigned long long>(r.value), *text ? "  " : "", text);
      break;
    case vhw::TraceKind::MmioWrite64:
      std::fprintf(file_, "%14.3f  mmio-w64  0x%06llX <- 0x%016llX\n", us,
                   static_cast<unsigned long long>(r.address),
                   static_cast<unsigned long long>(r.value));
      break;
    case vhw::TraceKind::ConfigRead:
    case vhw::TraceKind::ConfigWrite:
      ConfigAddress(r.address, where, sizeof where);
      // The width is in bytes and each byte takes two hex digits, so a 2-byte value is padded to
      // four.
      std::fprintf(file_, "%14.3f  cfg-%s  %s/%u %s 0x%0*llX\n", us,
                   r.kind == vhw::TraceKind::ConfigRead ? "r" : "w", where, r.width,
                   r.kind == vhw::TraceKind::ConfigRead ? "->" : "<-", 2 * r.width,
                   static_cast<unsigned long long>(r.value));
      break;
    case vhw::TraceKind::PortRead:
    case vhw::TraceKind::PortWrite:
      std::fprintf(file_, "%14.3f  io-%s  0x%04llX/%u %s 0x%0*llX\n", us,
                   r.kind == vhw::TraceKind::PortRead ? "r" : "w",
                   static_cast<unsigned long long>(r.address), r.width,
                   r.kind == vhw::TraceKind::PortRead ? "->" : "<-", 2 * r.width,
                   static_cast<unsigned long long>(r.value));
      break;
    case vhw::TraceKind::Aux:
      std::fprintf(file_, "%14.3f  aux  %s\n", us, text);
      break;
    case vhw::TraceKind::I2c:
      std::fprintf(file_, "%14.3f  i2c  %s\n", us, text);
      break;
    case vhw::TraceKind::Stall:
      std::fprintf(file_, "%14.3f  stall  %llu us\n", us, static_cast<unsigned long long>(r.value));
      break;
    case vhw::TraceKind::Violation:
      std::fprintf(file_, "%14.3f  VIOLATION  0x%06llX %s\n", us,
                   static_cast<unsigned long long>(r.address), text);
      break;
    case vhw::TraceKind::Note:
      std::fprintf(file_, "%14.3f  note  %s\n", us, text);
      break;
  }
}

}  // namespace gopsim
