/*
 * Runs several boards one after another and condenses each run into a line of a table or of a JSON
 * document. RunBoards gives each board its own copy of the options, calls RunToFolder, and passes
 * the report and the captured error text to Summarise; the resulting lines feed the progress
 * output and the final listing. The exit status is folded over the boards, so one that cannot be
 * loaded does not stop those after it.
 */
#include "tools/gopsim/run_many.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/findings.h"
#include "tools/gopsim/text_format.h"

namespace gopsim {
namespace {

// A null `report` marks a board that did not load; the counts then stay 0 and the printing code
// shows a dash or leaves them out.
struct BoardLine {
  std::string name;
  std::string file;
  int exitCode = kExitInput;
  std::string result;  // "clean", "FINDINGS" or "unreadable"
  size_t lit = 0, displays = 0;
  uint64_t virtualUs = 0;
  size_t violations = 0;
  std::string note;  // the first finding, or why the board could not run
  Json report;
};

BoardLine Summarise(const std::string& file, int exitCode, const Json& report,
                    const std::string& error) {
  BoardLine line;
  line.file = file;
  line.exitCode = exitCode;
  line.name = std::filesystem::path(file).stem().string();
  // No report means the captured error text is all there is. Its trailing newlines and leading
  // "gopsim: " are dropped so that it fits in a table row.
  if (report.is_null()) {
    line.result = "unreadable";
    line.note = error;
    while (!line.note.empty() && line.note.back() == '\n') line.note.pop_back();
    const std::string prefix = "gopsim: ";
    if (line.note.rfind(prefix, 0) == 0) line.note = line.note.substr(prefix.size());
    return line;
  }
  line.report = report;
  line.name = report["board"]["name"].get<std::string>();
  line.result = report["clean"].get<bool>() ? "clean" : "FINDINGS";
  for (const Json& d : report["state"]["displays"]) {
    line.displays++;
    // A display without a verdict still counts among the displays, but not as lit.
    if (d.contains("verdict") && d["verdict"]["lit"].get<bool>()) line.lit++;
  }
  line.virtualUs = report["virtual_time_us"].get<uint64_t>();
  // The report's list may leave some violations out and count them apart: 100 listed and 20
  // dropped make 120.
  line.violations = report["violations"].size() + report["violations_dropped"].get<size_t>();
  if (!report["findings"].empty()) line.note = report["findings"][0]["text"].get<std::string>();
  // The note already shows the first finding, so three findings end in "(and 2 more)".
  if (report["findings"].size() > 1) {
    line.note += " (and " + std::to_string(report["findings"].size() - 1) + " more)";
  }
  return line;
}

std::string LitText(const BoardLine& b) {
  if (b.report.is_null()) return "-";
  return std::to_string(b.lit) + " of " + std::to_string(b.displays);
}

void PrintTable(const std::vector<BoardLine>& lines, std::ostream& out) {
  // 5 is the length of the heading "Board", the least the column can be; the longest name widens
  // it.
  size_t width = 5;
  for (const BoardLine& b : lines) width = std::max(width, b.name.size());
  char row[512];
  std::snprintf(row, sizeof row, "%-*s  %-10s  %-12s  %14s  %10s\n", static_cast<int>(width),
                "Board", "Result", "Displays lit", "Virtual time", "Violations");
  out << row;
  size_t clean = 0, findings = 0, unreadable = 0;
  for (const BoardLine& b : lines) {
    const bool ran = !b.report.is_null();
    // The strings made here are temporaries that live until the end of this statement, so their
    // c_str() pointers hold for the call but must not be stored for later use.
    std::snprintf(row, sizeof row, "%-*s  %-10s  %-12s  %14s  %10s", static_cast<int>(width),
                  b.name.c_str(), b.result.c_str(), LitText(b).c_str(),
                  ran ? VirtualTime(b.virtualUs).c_str() : "-",
                  ran ? std::to_string(b.violations).c_str() : "-");
    out << row;
    if (!b.note.empty()) out << "  " << b.note;
    out << "\n";
    clean += b.result == "clean";
    findings += b.result == "FINDINGS";
    unreadable += b.result == "unreadable";
  }
  out << lines.size() << " boards: " << clean << " clean, " << findings << " with findings";
  if (unreadable != 0) out << ", " << unreadable << " unreadable";
  out << "\n";
}

}  // namespace

int RunBoards(const std::vector<std::string>& boards, const RunOptions& options, std::ostream& out,
              std::ostream& err) {
  // With no board or just one, the ordinary run and its full report are used instead of a table;
  // an empty list selects the built-in board.
  if (boards.size() <= 1) {
    RunOptions one = options;
    one.boardFile = boards.empty() ? "" : boards[0];
    return RunCommand(one, out, err);
  }
  std::vector<BoardLine> lines;
  std::set<std::string> folders;
  int exitCode = kExitClean;
  for (size_t i = 0; i < boards.size(); i++) {
    RunOptions one = options;
    one.boardFile = boards[i];
    one.quiet = true;
    if (!options.outDir.empty()) {
      // A folder per board, named for the board file; a second board of that name gets a number.
      std::string name = std::filesystem::path(boards[i]).stem().string();
      // Boards a/x.json and b/x.json go to x and x-2; without the number the second run would
      // write into the first one's folder.
      for (int n = 2; folders.count(name); n++) {
        name = std::filesystem::path(boards[i]).stem().string() + "-" + std::to_string(n);
      }
      folders.insert(name);
      one.outDir = (std::filesystem::path(options.outDir) / name).string();
    }
    // Collected in a string because the text is needed twice: passed on to `err`, and as the note
    // of a board that did not load.
    std::ostringstream errors;
    Json report;
    std::string text;
    const int code = RunToFolder(one, errors, &report, &text);
    err << errors.str();
    lines.push_back(Summarise(boards[i], code, report, errors.str()));
    exitCode = WorseExit(exitCode, code);
    if (!options.quiet) {
      const BoardLine& b = lines.back();
      err << "gopsim: [" << i + 1 << "/" << boards.size() << "] " << b.name << ": " << b.result;
      if (!b.report.is_null()) {
        err << "; " << LitText(b) << " displays lit; " << VirtualTime(b.virtualUs)
            << " of virtual time";
      }
      err << std::endl;
    }
  }
  if (options.json) {
    Json runs = Json::array();
    for (const BoardLine& b : lines) {
      Json run = {
          {"board", b.name}, {"file", b.file}, {"exit_status", b.exitCode}, {"result", b.result}};
      if (!b.report.is_null()) {
        run["displays_lit"] = b.lit;
        run["displays"] = b.displays;
        run["virtual_time_us"] = b.virtualUs;
        run["violations"] = b.violations;
        run["report"] = b.report;
      } else {
        run["error"] = b.note;
      }
      runs.push_back(run);
    }
    out << Json{{"runs", runs}, {"exit_status", exitCode}}.dump(2) << "\n";
  } else {
    PrintTable(lines, out);
    if (!options.outDir.empty()) {
      out << "Each board's report, pictures and trace in " << options.outDir << "/<board>\n";
    }
  }
  return exitCode;
}

}  // namespace gopsim
