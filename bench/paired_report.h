// Pairs each measurement of the driver's code with the baseline measured beside it in the same
// run and writes the comparison as Markdown tables.
//
// Benchmarks are named "<case>|<label>", for example "fill screen 1920x1080|Blt" and
// "fill screen 1920x1080|memset"; a case is described once (its table, goal, which label is the
// baseline and, where one is measured, which is the bound: the least time the structure the
// driver must keep allows). A case without a baseline label is a plain figure (a fixed cost per
// call). With repetitions the median of each is used.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct CaseDescription {
  std::string Table;          // the table the case is listed in
  std::string BaselineLabel;  // the label of the baseline measurement; empty for a figure
  std::string BoundLabel;     // the label of the bound measurement; empty when none
  // The goal as the lowest speed of ours relative to the baseline (equal bytes, so the inverse
  // time ratio); 0 when the case has no goal.
  double MinimumSpeedRatio = 0;
};

struct Measurement {
  std::string Label;
  double NanosecondsPerCall = 0;
  double BytesPerSecond = 0;
};

struct CaseResult {
  std::string Case;
  CaseDescription Description;
  Measurement Ours;
  Measurement Baseline;
  Measurement Bound;
  bool IsFigure() const { return Description.BaselineLabel.empty(); }
  bool Complete() const { return !Ours.Label.empty() && (IsFigure() || !Baseline.Label.empty()); }
  // Ours over the baseline in bytes per second: 1 is as fast, 0.5 takes twice its time.
  double SpeedRatio() const { return Baseline.NanosecondsPerCall / Ours.NanosecondsPerCall; }
  // Ours over the bound; 1 when ours takes no more than the structure itself.
  double BoundRatio() const { return Bound.NanosecondsPerCall / Ours.NanosecondsPerCall; }
  // The bound over the baseline: the most the structure lets any implementation reach.
  double BoundSpeedRatio() const { return Baseline.NanosecondsPerCall / Bound.NanosecondsPerCall; }
  bool GoalMet() const { return SpeedRatio() >= Description.MinimumSpeedRatio; }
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

// The cases that have a goal: ours against the goal and, where a bound is measured, whether the
// structure the driver must keep lets any implementation reach it.
std::string GoalTable(const std::vector<CaseResult>& results);

// "12.3 ns", "4.56 µs", "7.89 ms".
std::string FormatNanoseconds(double ns);

}  // namespace bench
