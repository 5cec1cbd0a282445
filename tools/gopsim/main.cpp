// gopsim: the board simulator. It runs the driver on a board's virtual hardware and fake
// firmware and reports what happened, and it shows how the driver reads EDIDs and video tables.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/gopsim/board_command.h"
#include "tools/gopsim/edid_facts.h"
#include "tools/gopsim/run_command.h"
#include "tools/gopsim/run_compare.h"
#include "tools/gopsim/table_dump.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"gopsim: runs the display driver on a simulated board"};
  app.require_subcommand(1);

  gopsim::RunOptions run;
  CLI::App* runCommand = app.add_subcommand(
      "run", "Boot the driver on a board, play its timeline, report and take pictures");
  runCommand->add_option("board", run.boardFile, "Board file (JSON); the built-in board if none");
  runCommand->add_option("--out", run.outDir,
                         "Folder for the pictures, trace.txt, report.txt and report.json");
  runCommand->add_option("--image", run.imageFile,
                         "Run this driver image (PE32+ with its linker map beside it) instead of "
                         "the driver built into gopsim");
  runCommand->add_flag("--json", run.json, "Print the report as one JSON document");
  runCommand->add_flag("--quiet", run.quiet, "No progress lines on stderr");

  std::vector<std::string> edidFiles;
  CLI::App* edidCommand =
      app.add_subcommand("edid", "One JSON line per EDID file: what the driver reads from it");
  edidCommand->add_option("files", edidFiles, "EDID files")->required();

  std::string tableFile;
  bool tableJson = false;
  CLI::App* tableCommand =
      app.add_subcommand("table", "Decode a binary platform video table as the driver reads it");
  tableCommand->add_option("file", tableFile, "Video table file")->required();
  tableCommand->add_flag("--json", tableJson, "Print as JSON");

  std::string boardFile;
  std::string tableOut;
  CLI::App* boardCommand =
      app.add_subcommand("board", "Show a board; write the video table it describes");
  boardCommand->add_option("board", boardFile, "Board file (JSON); the built-in board if none");
  boardCommand->add_option("--table-out", tableOut, "Write the binary video table here");

  std::string diffA;
  std::string diffB;
  CLI::App* diffCommand = app.add_subcommand(
      "diff",
      "Compare two run folders (gopsim run --out): reports, trace and pictures, apart from what "
      "is run specific; exit 0 identical, 1 different, 2 unreadable");
  diffCommand->add_option("folder_a", diffA, "Run folder A")->required();
  diffCommand->add_option("folder_b", diffB, "Run folder B")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  if (*runCommand) return gopsim::RunCommand(run, std::cout, std::cerr);
  if (*diffCommand) {
    switch (gopsim::CompareRunFolders(diffA, diffB, std::cout, std::cerr)) {
      case gopsim::Comparison::kIdentical:
        return 0;
      case gopsim::Comparison::kDifferent:
        return kExitFailed;
      case gopsim::Comparison::kUnreadable:
        return kExitUsage;
    }
  }
  bool ok = false;
  if (*edidCommand) {
    ok = gopsim::RunEdidCommand(edidFiles, std::cout);
  } else if (*tableCommand) {
    ok = gopsim::RunTableCommand(tableFile, tableJson, std::cout, std::cerr);
  } else if (*boardCommand) {
    ok = gopsim::RunBoardCommand(boardFile, tableOut, std::cout, std::cerr);
  }
  return ok ? 0 : kExitFailed;
}
