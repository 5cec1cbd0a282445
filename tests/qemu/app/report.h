// The test report on the firmware console: one line per check, then the closing count that the
// host side reads from the serial log.
#pragma once

#include "tests/qemu/app/text_line.h"
#include "uefi/protocols.h"

class Report {
 public:
  explicit Report(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console) : console_(console) {}

  void Print(const TextLine& line);
  // "PASS title" or "FAIL title: note".
  void Outcome(bool passed, const TextLine& title, const TextLine& note);
  // "N passed, M failed".
  void Summary();
  UINTN Failed() const { return failed_; }

 private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console_;
  UINTN passed_ = 0;
  UINTN failed_ = 0;
};
