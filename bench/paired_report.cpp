#include "bench/paired_report.h"

#include <cstdio>

namespace bench {
namespace {

std::string CaseOf(const std::string& name) { return name.substr(0, name.find('|')); }

std::string LabelOf(const std::string& name) {
  size_t bar = name.find('|');
  return bar == std::string::npos ? std::string() : name.substr(bar + 1);
}

// A single run, or the median of repeated ones.
bool Representative(const benchmark::BenchmarkReporter::Run& run) {
  if (run.error_occurred) return false;
  if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
    return run.aggregate_name == "median";
  }
  return run.repetitions <= 1;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string Time(double ns) { return FormatNanoseconds(ns); }

std::string Rate(double bytesPerSecond) {
  if (bytesPerSecond <= 0) return "–";
  return Format("%.2f GB/s", bytesPerSecond / 1e9);
}

std::string Goal(double minimum) {
  if (minimum <= 0) return "–";
  if (minimum < 0.9) return Format("time ≤ %.1f×", 1 / minimum);
  return Format("≥ %.2f", minimum);
}

std::string Verdict(const CaseResult& result) {
  if (result.Description.MinimumSpeedRatio <= 0) return "";
  return result.GoalMet() ? "met" : "**below**";
}

std::string BoundColumns(const CaseResult& r) {
  if (r.Bound.Label.empty()) return " – | – | – |";
  return " " + Time(r.Bound.NanosecondsPerCall) + " | " + Format("%.2f", r.BoundSpeedRatio()) +
         " | " + Format("%.2f", r.BoundRatio()) + " |";
}

// A row of the comparison; the goal and bound columns only where the table has them.
std::string Row(const CaseResult& r, bool goals, bool bounds) {
  std::string row = "| " + r.Case + " | " + r.Ours.Label + " | " + Time(r.Ours.NanosecondsPerCall) +
                    " | " + Rate(r.Ours.BytesPerSecond) + " | " + r.Baseline.Label + " | " +
                    Time(r.Baseline.NanosecondsPerCall) + " | " + Rate(r.Baseline.BytesPerSecond) +
                    " | " + Format("%.2f", r.SpeedRatio()) + " |";
  if (goals) row += " " + Goal(r.Description.MinimumSpeedRatio) + " | " + Verdict(r) + " |";
  if (bounds) row += BoundColumns(r);
  return row + "\n";
}

std::string FigureRow(const CaseResult& r) {
  return "| " + r.Case + " | " + r.Ours.Label + " | " + Time(r.Ours.NanosecondsPerCall) + " |\n";
}

void PairedTable(const std::string& table, const std::vector<CaseResult>& results,
                 std::string* out) {
  bool goals = false;
  bool bounds = false;
  for (const CaseResult& r : results) {
    if (r.Description.Table != table) continue;
    goals = goals || r.Description.MinimumSpeedRatio > 0;
    bounds = bounds || !r.Description.BoundLabel.empty();
  }
  *out += "| case | ours | time | speed | baseline | time | speed | ours / baseline |";
  if (goals) *out += " goal | |";
  if (bounds) *out += " bound time | bound / baseline | ours / bound |";
  *out += "\n|---|---|---:|---:|---|---:|---:|---:|";
  if (goals) *out += "---|---|";
  if (bounds) *out += "---:|---:|---:|";
  *out += "\n";
  for (const CaseResult& r : results) {
    if (r.Description.Table == table && r.Complete()) *out += Row(r, goals, bounds);
  }
}

void FigureTable(const std::string& table, const std::vector<CaseResult>& results,
                 std::string* out) {
  *out += "| figure | what is measured | time per call |\n";
  *out += "|---|---|---:|\n";
  for (const CaseResult& r : results) {
    if (r.Description.Table == table && r.Complete()) *out += FigureRow(r);
  }
}

}  // namespace

std::string GoalTable(const std::vector<CaseResult>& results) {
  std::string out =
      "| case | ours / baseline | goal | bound / baseline | ours / bound | verdict |\n"
      "|---|---:|---|---:|---:|---|\n";
  for (const CaseResult& r : results) {
    if (!r.Complete() || r.IsFigure() || r.Description.MinimumSpeedRatio <= 0) continue;
    const bool bounded = !r.Bound.Label.empty();
    std::string verdict;
    if (r.GoalMet()) {
      verdict = "met";
    } else if (bounded && r.BoundSpeedRatio() < r.Description.MinimumSpeedRatio) {
      verdict = "below: the structure alone stays below the goal";
    } else {
      verdict = "**below**";
    }
    out += "| " + r.Case + " | " + Format("%.2f", r.SpeedRatio()) + " | " +
           Goal(r.Description.MinimumSpeedRatio) + " | " +
           (bounded ? Format("%.2f", r.BoundSpeedRatio()) : "–") + " | " +
           (bounded ? Format("%.2f", r.BoundRatio()) : "–") + " | " + verdict + " |\n";
  }
  return out;
}

std::string FormatNanoseconds(double ns) {
  if (ns >= 1e6) return Format("%.2f ms", ns / 1e6);
  if (ns >= 1e3) return Format("%.2f µs", ns / 1e3);
  return Format("%.1f ns", ns);
}

void PairedReporter::Describe(const std::string& caseName, CaseDescription description) {
  if (cases_.find(caseName) == cases_.end()) order_.push_back(caseName);
  CaseResult& result = cases_[caseName];
  result.Case = caseName;
  result.Description = description;
}

void PairedReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (!Representative(run)) continue;
    const std::string name = run.run_name.function_name;
    auto found = cases_.find(CaseOf(name));
    if (found == cases_.end()) continue;
    Measurement m;
    m.Label = LabelOf(name);
    m.NanosecondsPerCall =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end()) m.BytesPerSecond = bytes->second.value;
    CaseResult& result = found->second;
    const CaseDescription& d = result.Description;
    if (!d.BoundLabel.empty() && m.Label == d.BoundLabel) {
      result.Bound = m;
    } else if (!result.IsFigure() && m.Label == d.BaselineLabel) {
      result.Baseline = m;
    } else {
      result.Ours = m;
    }
  }
}

std::vector<CaseResult> PairedReporter::Results() const {
  std::vector<CaseResult> results;
  for (const std::string& name : order_) results.push_back(cases_.at(name));
  return results;
}

std::string MarkdownTables(const std::vector<CaseResult>& results) {
  std::vector<std::string> tables;
  for (const CaseResult& r : results) {
    bool known = false;
    for (const std::string& t : tables) known = known || t == r.Description.Table;
    if (!known) tables.push_back(r.Description.Table);
  }
  std::string out;
  for (const std::string& table : tables) {
    out += "### " + table + "\n\n";
    bool figures = false;
    for (const CaseResult& r : results)
      figures = figures || (r.Description.Table == table && r.IsFigure());
    if (figures) {
      FigureTable(table, results, &out);
    } else {
      PairedTable(table, results, &out);
    }
    out += "\n";
  }
  return out;
}

}  // namespace bench
