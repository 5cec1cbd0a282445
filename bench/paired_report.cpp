/*
 * Collects benchmark runs into cases and renders them as Markdown tables that compare our
 * implementations with a baseline and with reference loops. Describe must register a case first,
 * because ReportRuns finds the case by the part of the run name before the bar and drops runs it
 * cannot match. The part after the bar decides whether a run is stored as a reference, the
 * baseline or one of ours. Results then hands out the cases in the order they were described, and
 * MarkdownTables and GoalTable turn them into text, leaving out incomplete cases.
 */
#include "bench/paired_report.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// Without a bar, find returns npos and substr keeps the whole name, so a plain name is its own
// case.
std::string CaseOf(const std::string& name) { return name.substr(0, name.find('|')); }

// Only the first bar splits the name: "copy|row|wide" gives the label "row|wide". A name without a
// bar has an empty label.
std::string LabelOf(const std::string& name) {
  size_t bar = name.find('|');
  return bar == std::string::npos ? std::string() : name.substr(bar + 1);
}

// A single run, or the median of repeated ones.
bool Representative(const benchmark::BenchmarkReporter::Run& run) {
  if (run.error_occurred) return false;
  // Other aggregates, such as the mean or the standard deviation, are dropped, as they would
  // otherwise be stored as further measurements of the same label.
  if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
    return run.aggregate_name == "median";
  }
  // Individual runs of a repeated benchmark are skipped because the median stands for them: five
  // repetitions yield one measurement, not six.
  return run.repetitions <= 1;
}

// The format must consume exactly one double. Text beyond 63 characters would be cut off by
// snprintf, not overflow the buffer.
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

std::string Ratio(double ratio) { return Format("%.2f", ratio); }

std::string Goal(double minimum) {
  if (minimum <= 0) return "–";
  return Format("≥ %.2f", minimum);
}

bool HasGoal(const CaseResult& r) { return r.Description.MinimumSpeedRatio > 0; }

// The reference loops of a table, in order of first appearance.
std::vector<std::string> ReferencesOf(const std::string& table,
                                      const std::vector<CaseResult>& results) {
  std::vector<std::string> labels;
  for (const CaseResult& r : results) {
    if (r.Description.Table != table) continue;
    for (const std::string& label : r.Description.ReferenceLabels) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
  }
  return labels;
}

// The pointer refers into r.References, so it is valid only while r is alive and unchanged. Null
// means the loop has no measurement in this case, which Row prints as a dash.
const Measurement* ReferenceNamed(const CaseResult& r, const std::string& label) {
  for (const Measurement& m : r.References) {
    if (m.Measured() && m.Label == label) return &m;
  }
  return nullptr;
}

// A row of the comparison for one implementation; the goal and reference columns only where the
// table has them.
std::string Row(const CaseResult& r, const Measurement& ours, bool goals,
                const std::vector<std::string>& references) {
  std::string row = "| " + r.Case + " | " + ours.Label + " | " + Time(ours.NanosecondsPerCall) +
                    " | " + Rate(ours.BytesPerSecond) + " | " + r.Baseline.Label + " | " +
                    Time(r.Baseline.NanosecondsPerCall) + " | " + Rate(r.Baseline.BytesPerSecond) +
                    " | " + Ratio(r.SpeedRatio(ours)) + " |";
  if (goals) {
    // A case without a goal still fills both cells, since another case of the table may have
    // brought in the columns.
    std::string verdict = !HasGoal(r) ? "" : r.GoalMet(ours) ? "met" : "**below**";
    row += " " + Goal(r.Description.MinimumSpeedRatio) + " | " + verdict + " |";
  }
  if (!references.empty()) {
    for (const std::string& label : references) {
      const Measurement* m = ReferenceNamed(r, label);
      row += " " + (m != nullptr ? Ratio(r.SpeedRatio(*m)) : std::string("–")) + " |";
    }
    const Measurement* best = r.BestReference();
    // Times are divided the other way round to give a speed ratio: a best loop of 300 ns against
    // our 200 ns prints 1.50, so above 1 means ours is faster.
    row += " " +
           (best != nullptr ? Ratio(best->NanosecondsPerCall / ours.NanosecondsPerCall)
                            : std::string("–")) +
           " |";
  }
  return row + "\n";
}

void PairedTable(const std::string& table, const std::vector<CaseResult>& results,
                 std::string* out) {
  bool goals = false;
  // One case with a goal adds the columns to the whole table. Row gets the same flag and reference
  // list, which keeps the cell count of each row equal to the header's.
  for (const CaseResult& r : results) goals = goals || (r.Description.Table == table && HasGoal(r));
  const std::vector<std::string> references = ReferencesOf(table, results);
  *out += "| case | ours | time | speed | baseline | time | speed | ours / baseline |";
  if (goals) *out += " goal | |";
  for (const std::string& label : references) *out += " " + label + " / baseline |";
  if (!references.empty()) *out += " ours / best loop |";
  *out += "\n|---|---|---:|---:|---|---:|---:|---:|";
  if (goals) *out += "---|---|";
  // Runs once more than there are references, for the "ours / best loop" column: two references
  // give three cells. The second condition stops it from adding that cell when there are none.
  for (size_t i = 0; i <= references.size() && !references.empty(); i++) *out += "---:|";
  *out += "\n";
  for (const CaseResult& r : results) {
    if (r.Description.Table != table || !r.Complete()) continue;
    for (const Measurement& ours : r.Ours) *out += Row(r, ours, goals, references);
  }
}

void FigureTable(const std::string& table, const std::vector<CaseResult>& results,
                 std::string* out) {
  *out += "| figure | what is measured | time per call |\n";
  *out += "|---|---|---:|\n";
  for (const CaseResult& r : results) {
    if (r.Description.Table != table || !r.Complete()) continue;
    for (const Measurement& m : r.Ours) {
      *out += "| " + r.Case + " | " + m.Label + " | " + Time(m.NanosecondsPerCall) + " |\n";
    }
  }
}

}  // namespace

// Unmeasured slots are passed over, and on a tie the earlier reference wins. Returns null when
// none was measured; otherwise the pointer refers into References.
const Measurement* CaseResult::BestReference() const {
  const Measurement* best = nullptr;
  for (const Measurement& m : References) {
    if (m.Measured() && (best == nullptr || m.NanosecondsPerCall < best->NanosecondsPerCall)) {
      best = &m;
    }
  }
  return best;
}

std::string GoalTable(const std::vector<CaseResult>& results) {
  std::string out =
      "| case | ours | ours / baseline | goal | best row loop / baseline | ours / best loop | "
      "verdict |\n"
      "|---|---|---:|---|---:|---:|---|\n";
  for (const CaseResult& r : results) {
    if (!r.Complete() || r.IsFigure() || !HasGoal(r)) continue;
    const Measurement* best = r.BestReference();
    for (const Measurement& ours : r.Ours) {
      std::string verdict;
      if (r.GoalMet(ours)) {
        // Separates a missed goal that the best loop misses too from one it reaches. With a goal
        // of 2.00, a best loop at 1.90 gives the long verdict, while one at exactly 2.00 leads to
        // the bold one.
        verdict = "met";
      } else if (best != nullptr && r.SpeedRatio(*best) < r.Description.MinimumSpeedRatio) {
        verdict = "below: no row loop of this structure reaches it";
      } else {
        verdict = "**below**";
      }
      out += "| " + r.Case + " | " + ours.Label + " | " + Ratio(r.SpeedRatio(ours)) + " | " +
             Goal(r.Description.MinimumSpeedRatio) + " | " +
             (best != nullptr ? Ratio(r.SpeedRatio(*best)) : "–") + " | " +
             (best != nullptr ? Ratio(best->NanosecondsPerCall / ours.NanosecondsPerCall) : "–") +
             " | " + verdict + " |\n";
    }
  }
  return out;
}

// Each limit belongs to the larger unit: 1000 gives "1.00 µs" and 999 gives "999.0 ns".
std::string FormatNanoseconds(double ns) {
  if (ns >= 1e6) return Format("%.2f ms", ns / 1e6);
  if (ns >= 1e3) return Format("%.2f µs", ns / 1e3);
  return Format("%.1f ns", ns);
}

void PairedReporter::Describe(const std::string& caseName, CaseDescription description) {
  // A case described again keeps its first place in the order instead of being listed twice.
  if (cases_.find(caseName) == cases_.end()) order_.push_back(caseName);
  CaseResult& result = cases_[caseName];
  result.Case = caseName;
  // One slot per reference label, at the same index, so ReportRuns can store by position. This has
  // to come before the description is moved from on the next statement.
  result.References.assign(description.ReferenceLabels.size(), Measurement{});
  result.Description = std::move(description);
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
    // The adjusted time is in the run's own unit and the multiplier is the number of those units
    // in a second, so 2.5 µs becomes 2.5 / 1e6 * 1e9 = 2500 ns.
    m.NanosecondsPerCall =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end()) m.BytesPerSecond = bytes->second.value;
    CaseResult& result = found->second;
    const CaseDescription& d = result.Description;
    auto reference = std::find(d.ReferenceLabels.begin(), d.ReferenceLabels.end(), m.Label);
    // Reference labels are checked first, then the baseline, and any other label counts as ours. A
    // repeated reference or baseline overwrites the earlier measurement, whereas ours are
    // appended. Figure cases skip the baseline check.
    if (reference != d.ReferenceLabels.end()) {
      result.References[reference - d.ReferenceLabels.begin()] = m;
    } else if (!result.IsFigure() && m.Label == d.BaselineLabel) {
      result.Baseline = m;
    } else {
      result.Ours.push_back(m);
    }
  }
}

// Returns copies in order_ sequence, because the map alone does not keep the order of description.
// Incomplete cases are included, and the table functions filter them.
std::vector<CaseResult> PairedReporter::Results() const {
  std::vector<CaseResult> results;
  for (const std::string& name : order_) results.push_back(cases_.at(name));
  return results;
}

std::string MarkdownTables(const std::vector<CaseResult>& results) {
  std::vector<std::string> tables;
  for (const CaseResult& r : results) {
    if (std::find(tables.begin(), tables.end(), r.Description.Table) == tables.end()) {
      tables.push_back(r.Description.Table);
    }
  }
  std::string out;
  for (const std::string& table : tables) {
    out += "### " + table + "\n\n";
    // A single figure case switches the whole table to the figure layout, so figures and paired
    // comparisons should not share a table name.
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
