/*
 * Turns each verdict into one console line and counts it, so the summary is complete only after
 * the last outcome.
 */
#include "tests/qemu/app/report.h"

void Report::Print(const TextLine& line) {
  // Without a console the lines are dropped, but Outcome still counts.
  if (console_ == nullptr) return;
  console_->OutputString(console_, line.Text());
  console_->OutputString(console_, u"\r\n");
}

void Report::Outcome(bool passed, const TextLine& title, const TextLine& note) {
  TextLine line;
  line.Append(passed ? "PASS " : "FAIL ").AppendUtf16(title.Text());
  if (!passed && !note.Empty()) line.Append(": ").AppendUtf16(note.Text());
  Print(line);
  if (passed) {
    passed_++;
  } else {
    failed_++;
  }
}

void Report::Summary() {
  TextLine line;
  line.AppendDecimal(passed_).Append(" passed, ").AppendDecimal(failed_).Append(" failed");
  Print(line);
}
