// gopsim: the board simulator. It runs the driver on a board's virtual hardware and fake
// firmware and reports what happened, and it shows how the driver reads EDIDs and video tables.
// Every subcommand ends with the exit status of exit_status.h.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/gopsim/board_command.h"
#include "tools/gopsim/board_make.h"
#include "tools/gopsim/edid_facts.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/run_command.h"
#include "tools/gopsim/run_compare.h"
#include "tools/gopsim/run_many.h"
#include "tools/gopsim/table_dump.h"
#include "tools/gopsim/version.h"

namespace {

// Footer appends this to each help text. It spells out the values of exit_status.h by hand, so the
// two must be changed together.
constexpr const char kExitStatusHelp[] =
    "\nExit status: 0 clean; 1 a finding (a violation, firmware misuse, pool memory left, an unmet "
    "expectation, a dark display the mode set holds active, a table or EDID the driver refuses, "
    "run folders that differ); 2 input that cannot be read or parsed, and usage errors.";

std::string Footer(const std::string& examples) {
  return "\nExamples:\n" + examples + kExitStatusHelp + "\n";
}

// "gopsim run: unknown option --bogus (gopsim run --help)": CLI11's message in gopsim's words.
int UsageError(const CLI::App& app, const CLI::ParseError& e, std::ostream& err) {
  // Without an argument, get_subcommands gives the subcommands that were parsed. The loop looks
  // one level deep, so an error in "board make" is reported under "gopsim board".
  const CLI::App* where = &app;
  for (const CLI::App* sub : app.get_subcommands()) where = sub;
  const std::string command = where == &app ? "gopsim" : "gopsim " + where->get_name();
  std::string message = e.what();
  // These are CLI11's own wordings, for several arguments and for one. If the library words them
  // differently, no prefix matches and its message is printed unchanged.
  const std::string prefixes[] = {"The following arguments were not expected: ",
                                  "The following argument was not expected: "};
  for (const std::string& prefix : prefixes) {
    // rfind with position 0 can match at the very start and nowhere else, which makes it a
    // starts-with test.
    if (message.rfind(prefix, 0) != 0) continue;
    const std::string rest = message.substr(prefix.size());
    // A leading hyphen tells an option from a plain word: "--bogus" becomes "unknown option
    // --bogus", "extra.json" becomes "unexpected argument extra.json".
    message = (rest.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + rest;
  }
  const std::string required = " is required";
  // The last condition asks for a single word before " is required". "file is required" has its
  // first space at 4, where the suffix starts, and becomes "missing file". "A subcommand is
  // required" has its first space at 1, while the suffix starts at 12, so it is left as it is.
  if (message.size() > required.size() &&
      message.compare(message.size() - required.size(), required.size(), required) == 0 &&
      message.find(' ') == message.size() - required.size()) {
    message = "missing " + message.substr(0, message.size() - required.size());
  }
  err << command << ": " << message << " (" << command << " --help)\n";
  return gopsim::kExitInput;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"gopsim: runs the display driver on a simulated board"};
  // Exactly one subcommand has to be given, and the dispatch at the end of main relies on this.
  app.require_subcommand(1);
  app.set_version_flag("--version", [] { return gopsim::VersionText(); });
  app.footer(Footer(
      "  gopsim run                                  the built-in board (boards/laptop.json)\n"
      "  gopsim run boards/*.json --out build/runs   every board, one table line each\n"
      "  gopsim edid monitor.bin                     what the driver reads from an EDID\n"
      "  gopsim table vbt.bin                        a video table as the driver reads it\n"
      "  gopsim board make --table vbt.bin --edid B=monitor.bin --out mine.json\n"
      "  gopsim diff build/run-a build/run-b         two run folders compared\n"));

  // CLI11 keeps references to the variables bound to options and fills them during parse. They
  // must therefore live in main beside the app, and they hold the user's values only after
  // app.parse has returned.
  gopsim::RunOptions run;
  std::vector<std::string> runBoards;
  CLI::App* runCommand = app.add_subcommand(
      "run", "Boot the driver on a board, play its timeline, report and take pictures");
  runCommand->add_option("boards", runBoards,
                         "Board files (JSON); the built-in board if none. With several, a table "
                         "line per board");
  runCommand->add_option("--out", run.outDir,
                         "Folder for the pictures, trace.txt, trace-readable.txt, report.txt and "
                         "report.json (a folder per board when there are several)");
  runCommand->add_option("--image", run.imageFile,
                         "Run this driver image (PE32+ with its linker map beside it) instead of "
                         "the driver built into gopsim");
  runCommand->add_flag("--json", run.json, "Print the report as one JSON document");
  runCommand->add_flag("--quiet", run.quiet, "No progress lines on stderr");
  runCommand->add_flag("--hand-over", run.handOver,
                       "End by handing over to an operating system (ExitBootServices, then the "
                       "OS draws into the frame buffer) instead of stopping the driver");
  runCommand->footer(
      Footer("  gopsim run --out build/gopsim-out\n"
             "  gopsim run boards/hotplug.json --json > hotplug.json\n"
             "  gopsim run boards/*.json --quiet\n"));

  std::vector<std::string> edidFiles;
  bool edidJson = false;
  CLI::App* edidCommand =
      app.add_subcommand("edid", "What the driver reads from EDID files, and what it drives");
  // A missing required argument makes parse throw, so RunEdidCommand is not reached with an empty
  // list of files.
  edidCommand->add_option("files", edidFiles, "EDID files")->required();
  edidCommand->add_flag("--json", edidJson, "One JSON line per file");
  edidCommand->footer(
      Footer("  gopsim edid tests/data/edid/Digital_AOC_AOC2201_21C03B71C30F.bin\n"
             "  gopsim edid --json monitor.bin | jq .hdmi.timing\n"));

  std::string tableFile;
  bool tableJson = false;
  CLI::App* tableCommand =
      app.add_subcommand("table", "Decode a binary platform video table as the driver reads it");
  tableCommand->add_option("file", tableFile, "Video table file")->required();
  tableCommand->add_flag("--json", tableJson, "Print as JSON");
  tableCommand->footer(
      Footer("  gopsim board boards/laptop.json --table-out laptop.bin\n"
             "  gopsim table laptop.bin\n"));

  std::string boardFile;
  std::string tableOut;
  CLI::App* boardCommand =
      app.add_subcommand("board", "Show a board; write the video table it describes");
  boardCommand->add_option("board", boardFile, "Board file (JSON); the built-in board if none");
  boardCommand->add_option("--table-out", tableOut, "Write the binary video table here");
  boardCommand->footer(
      Footer("  gopsim board boards/hotplug.json\n"
             "  gopsim board boards/laptop.json --table-out laptop.bin\n"
             "  gopsim board make --table vbt.bin --edid A=panel.bin --out b.json\n"));
  gopsim::BoardMakeOptions make;
  // This subcommand is nested in board, so "gopsim board make" marks both as parsed. The word make
  // after board selects it instead of being taken as the board file.
  CLI::App* makeCommand = boardCommand->add_subcommand(
      "make", "Write a board file from a machine's video table and its displays' EDIDs");
  makeCommand->add_option("--table", make.tableFile, "The machine's video table (binary)")
      ->required();
  makeCommand->add_option("--edid", make.edids,
                          "PORT=FILE: the EDID of the display on a port (A to E); repeat it");
  makeCommand->add_option("--out", make.outFile, "The board file to write")->required();
  makeCommand->add_option("--name", make.name, "The board's name (default: the file's)");
  // The range is checked during parse, so a class of 5 ends as a usage error before any file is
  // read. Without the option, the default in BoardMakeOptions stays in place.
  makeCommand->add_option("--gpu-class", make.gpuClass, "The GPU's class, 2 to 4 (else guessed)")
      ->check(CLI::Range(2, 4));
  makeCommand
      ->add_option("--chipset-kind", make.chipsetKind, "The chipset's kind, 1 to 6 (else guessed)")
      ->check(CLI::Range(1, 6));
  makeCommand->footer(Footer(
      "  gopsim board make --table vbt.bin --edid A=panel.bin --edid B=tv.bin --out mine.json\n"
      "  gopsim run mine.json\n"));
  std::string diffA;
  std::string diffB;
  CLI::App* diffCommand = app.add_subcommand(
      "diff",
      "Compare two run folders (gopsim run --out): reports, traces and pictures, apart from what "
      "is run specific");
  diffCommand->add_option("folder_a", diffA, "Run folder A")->required();
  diffCommand->add_option("folder_b", diffB, "Run folder B")->required();
  diffCommand->footer(
      Footer("  gopsim run --quiet --out build/run-a\n"
             "  gopsim run boards/hotplug.json --quiet --out build/run-b\n"
             "  gopsim diff build/run-a build/run-b\n"));

  // A first word that is no subcommand is named as such (CLI11 would ask for a subcommand).
  if (argc > 1 && argv[1][0] != '-') {
    // This test runs before parse and looks at the first word alone. Words that start with a
    // hyphen, such as --help and --version, do not come here and are left to CLI11.
    bool known = false;
    // The empty filter asks for all the subcommands that were defined. The call without an
    // argument would return the parsed ones, and there are none yet.
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
    if (!known) {
      // The names are written out here, so a new subcommand must be added to this text as well.
      std::cerr << "gopsim: unknown subcommand '" << argv[1]
                << "'; the subcommands are run, edid, table, board and diff (gopsim --help)\n";
      return gopsim::kExitInput;
    }
  }
  try {
    // Help and version requests also arrive as exceptions, and their classes derive from
    // ParseError. Their handlers must stay ahead of the general one, or --help would be reported
    // as a usage error. For them app.exit prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e, std::cerr);
  }

  // An App converts to true when it was parsed, so these tests find the subcommand that the user
  // chose. The handler's return value becomes the exit status.
  if (*runCommand) return gopsim::RunBoards(runBoards, run, std::cout, std::cerr);
  if (*diffCommand) {
    // Folders that differ count as a finding and unreadable ones as bad input, so a script can
    // tell the two apart by the exit status.
    switch (gopsim::CompareRunFolders(diffA, diffB, std::cout, std::cerr)) {
      case gopsim::Comparison::kIdentical:
        return gopsim::kExitClean;
      case gopsim::Comparison::kDifferent:
        return gopsim::kExitFinding;
      case gopsim::Comparison::kUnreadable:
        return gopsim::kExitInput;
    }
  }
  if (*edidCommand) return gopsim::RunEdidCommand(edidFiles, edidJson, std::cout, std::cerr);
  if (*tableCommand) return gopsim::RunTableCommand(tableFile, tableJson, std::cout, std::cerr);
  // make has to be tested before board: "gopsim board make" sets both, and with the order reversed
  // the board would be shown and no file made.
  if (*makeCommand) return gopsim::RunBoardMake(make, std::cout, std::cerr);
  if (*boardCommand) return gopsim::RunBoardCommand(boardFile, tableOut, std::cout, std::cerr);
  // Since parse demands a subcommand, this is a fallback that gives main a defined status if none
  // of the branches returned.
  return gopsim::kExitInput;
}
