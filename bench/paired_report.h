// Pairs each measurement of the driver's code with the baseline measured beside it in the same
// run and writes the comparison as Markdown tables.
//
// Benchmarks are named "<case>|<label>", for example "fill screen 1920x1080|Blt" and
// "fill screen 1920x1080|memset"; a case is described once: its table, its goal, which label is
// the baseline and which labels are reference loops (loops of our own that move the same bytes
// with one structure each, to show what that structure alone allows). Every other label of the
// case is an implementation measured against them (the driver's Blt, and any other build of it
// registered beside it), each a row of its own. A case without a baseline label is a plain
// figure (a fixed cost per call). With repetitions the median of each is used.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct CaseDescription {
  std::string Table;                         // the table the case is listed in
  std::string BaselineLabel;                 // the baseline measurement; empty for a figure
  std::vector<std::string> ReferenceLabels;  // reference loops, in the order shown
  // The goal as the lowest speed of ours relative to the baseline (equal bytes, so the inverse
  // time ratio); 0 when the case has no goal.
  double MinimumSpeedRatio = 0;
};

struct Measurement {
  std::string Label;
  double NanosecondsPerCall = 0;
  double BytesPerSecond = 0;
  bool Measured() const { return !Label.empty(); }
};

struct CaseResult {
  std::string Case;
  CaseDescription Description;
  std::vector<Measurement> Ours;  // the implementations, in the order first reported
  Measurement Baseline;
  std::vector<Measurement> References;  // as Description.ReferenceLabels; unmeasured ones empty
  bool IsFigure() const { return Description.BaselineLabel.empty(); }
  bool Complete() const { return !Ours.empty() && (IsFigure() || Baseline.Measured()); }
  // Speed over the baseline's in bytes per second: 1 is as fast, 0.5 takes twice its time.
  double SpeedRatio(const Measurement& m) const {
    return Baseline.NanosecondsPerCall / m.NanosecondsPerCall;
  }
  // The fastest reference loop measured, or null.
  const Measurement* BestReference() const;
  bool GoalMet(const Measurement& ours) const {
    return SpeedRatio(ours) >= Description.MinimumSpeedRatio;
  }
};

// Shows the usual console output and keeps the figures.
class PairedReporter : public benchmark::ConsoleReporter {
 public:
  void Describe(const std::string& caseName, CaseDescription description);
  void ReportRuns(const std::vector<Run>& runs) override;
  // Cases in the order they were described.
  std::vector<CaseResult> Results() const;

 private:
  std::map<std::string, CaseResult> cases_;
  std::vector<std::string> order_;
};

// One Markdown table per CaseDescription::Table, in order of first appearance.
std::string MarkdownTables(const std::vector<CaseResult>& results);

// The cases that have a goal: each implementation against the goal and, where reference loops
// are measured, whether the best of them reaches it.
std::string GoalTable(const std::vector<CaseResult>& results);

// "12.3 ns", "4.56 µs", "7.89 ms".
std::string FormatNanoseconds(double ns);

}  // namespace bench
