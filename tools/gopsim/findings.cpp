/*
 * Condenses a run's report into a flat list of findings, each with a kind and a sentence, and then
 * into one line of text. RunFindings reads the raw sections and treats an absent one as having
 * nothing to tell. Its result has to be stored in the report under "findings" before ResultSummary
 * is called, which reads that member and not the sections.
 */
#include "tools/gopsim/findings.h"

namespace gopsim {
namespace {

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Json RunFindings(const Json& report) {
  Json findings = Json::array();
  auto add = [&](const char* kind, const std::string& text) {
    findings.push_back(Json{{"kind", kind}, {"text", text}});
  };
  // Dropped violations are counted too: 100 listed and 5 dropped give 105, so a full list cannot
  // hide the rest.
  const size_t violations =
      report.value("violations", Json::array()).size() + report.value("violations_dropped", 0u);
  if (violations != 0) add("violation", Count(violations, "violation", "violations"));
  const size_t misuses = report.value("misuses", Json::array()).size();
  if (misuses != 0) add("misuse", Count(misuses, "firmware misuse", "firmware misuses"));
  // The section may be present with a count of zero, which is no finding.
  if (report.contains("pool_left") && report["pool_left"]["allocations"] != 0) {
    add("pool-left", Count(report["pool_left"]["allocations"].get<size_t>(), "pool allocation",
                           "pool allocations") +
                         " left after unload");
  }
  if (report.contains("state") && report["state"].contains("displays")) {
    for (const Json& d : report["state"]["displays"]) {
      if (!d.contains("verdict")) continue;
      const Json& v = d["verdict"];
      // A dark display counts only if the mode set reports it lit; one that is dark on both sides
      // is consistent.
      if (v["lit"].get<bool>() || !v["reported_lit"].get<bool>()) continue;
      add("dark-reported-lit",
          "display " + d["port"].get<std::string>() + " (" + d["name"].get<std::string>() +
              ") is dark though the mode set holds it active: " + v["reason"].get<std::string>());
    }
  }
  if (report.contains("expectations")) {
    for (const Json& e : report["expectations"]) {
      if (e["met"].get<bool>()) continue;
      // The word "shows" is left out to read naturally: "port B: expected picture, got dark", but
      // "port B: expected lanes 4, got 2".
      const std::string what = e["what"] == "shows" ? "" : e["what"].get<std::string>() + " ";
      add("expectation", "port " + e["port"].get<std::string>() + ": expected " + what +
                             e["expected"].get<std::string>() + ", got " +
                             e["actual"].get<std::string>());
    }
  }
  if (report.contains("hand_over") && report["hand_over"].contains("findings")) {
    // These entries are already complete sentences or phrases in string form and are passed on
    // unchanged.
    for (const Json& f : report["hand_over"]["findings"]) add("hand-over", f.get<std::string>());
  }
  return findings;
}

// Gives "clean" for an empty list, else the texts in the order RunFindings added them, parted by
// semicolons.
std::string ResultSummary(const Json& report) {
  const Json& findings = report["findings"];
  if (findings.empty()) return "clean";
  std::string text = "FINDINGS: ";
  for (size_t i = 0; i < findings.size(); i++) {
    if (i != 0) text += "; ";
    text += findings[i]["text"].get<std::string>();
  }
  return text;
}

}  // namespace gopsim
