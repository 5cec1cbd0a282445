// trace-readable.txt beside trace.txt: registers by the engine's names, configuration accesses
// through the ports as one line, AUX and I2C transactions decoded, polls collapsed with their
// count and time, and each phase's time accounted for, adding up to the phase's length.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/tools/gopsim_process.h"

namespace {

using gopsim_test::RunGopsim;

std::string ReadableTraceOf(const std::string& board, const std::string& name) {
  const std::string folder = gopsim_test::ScratchFolder(name);
  std::vector<std::string> arguments = {"run", "--quiet", "--out", folder};
  if (!board.empty()) arguments.insert(arguments.begin() + 1, board);
  const gopsim_test::Output run = RunGopsim(arguments);
  EXPECT_LE(run.exitCode, 1) << run.err;
  std::ifstream in(folder + "/trace-readable.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GopsimReadableTrace, NamesRegistersDecodesSideChannelsAndCollapsesPolls) {
  const std::string trace = ReadableTraceOf("", "readable-laptop");
  const char* const lines[] = {
      "  write  display control (0x046408) <- 0x00000010\n",
      "  config read   0:2.0 command (+0x04, 4 bytes) -> 0x00000007  (through port 0xCF8/0xCFC)\n",
      "  write  page table entries 0 to 16383 <- 0x000000007C000001 to 0x000000007FFFF001 (16384 "
      "entries one page apart, 819.150 us)\n",
      "  poll   5 x [ read power well control (0x045400) -> 0xB0000003; stall 1 us ] for 5.250 "
      "us\n",
      "  AUX A native read DPCD 0x700 (eDP DPCD revision), 1 byte -> ACK 03  (request in 5 data "
      "registers, sent by control <- 0x8440001F)\n",
      "  AUX A I2C-over-AUX write 0x50 (EDID), MOT, 1 byte <- 00 -> I2C ACK",
      "  AUX A I2C-over-AUX read 0x50 (EDID), MOT, 16 bytes -> I2C ACK 00 FF FF FF FF FF FF 00 06 "
      "AF 9C 0C 00 00 00 00",
      "  I2C    DDC pin 5: read 128 bytes from 0x50 (EDID) at index 0x00\n",
      "  poll   12999 x [ read I2C status (0x0C5108) -> 0x00008200 ] for 649.950 us\n",
      "---- where the 374.722 ms of phase connect went:\n",
      "    30.359 ms  607184 back-to-back reads polling I2C status\n",
  };
  for (const char* line : lines) {
    EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line;
  }
}

TEST(GopsimReadableTrace, DeferredRequestsReadAsDefers) {
  std::ifstream in(gopsim_test::SourcePath("boards/panel-only.json"));
  nlohmann::json board = nlohmann::json::parse(in);
  board["ports"]["A"]["display"]["auxFaults"] = {{"nativeDefers", "always"}};
  board["ports"]["A"].erase("expect");
  const std::string path = gopsim_test::ScratchFolder("readable-defer-board") + "/b.json";
  std::ofstream(path) << board.dump();
  const std::string trace = ReadableTraceOf(path, "readable-defer");
  EXPECT_NE(trace.find("  AUX A native read DPCD 0x700 (eDP DPCD revision), 1 byte -> DEFER"),
            std::string::npos);
}

// The top lines of each phase's summary partition its time: stalls, register accesses,
// configuration and port accesses, and time with no access.
TEST(GopsimReadableTrace, EveryPhaseAccountsForItsWholeTime) {
  const std::string trace =
      ReadableTraceOf(gopsim_test::SourcePath("boards/hotplug.json"), "readable-hotplug");
  std::istringstream lines(trace);
  auto microseconds = [](const std::string& figure, const std::string& unit) {
    return std::stod(figure) * (unit == "ms" ? 1000.0 : 1.0);
  };
  size_t phases = 0;
  double total = -1, parts = 0;
  auto close = [&] {
    if (total < 0) return;
    // Each figure is rounded to the microsecond or below; four of them make a phase.
    EXPECT_NEAR(parts, total, 2.0) << "phase " << phases;
    phases++;
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("---- where the ", 0) == 0) {
      close();
      std::istringstream words(line.substr(15));
      std::string figure, unit;
      words >> figure >> unit;
      total = microseconds(figure, unit);
      parts = 0;
      continue;
    }
    // A part: two spaces, then its figure right-aligned in 14 columns (the lines below a part,
    // which break it down, are indented further).
    if (total >= 0 && line.size() > 17 && line.compare(0, 2, "  ") == 0 && line[15] == 's' &&
        line[16] == ' ') {
      std::istringstream words(line);
      std::string figure, unit;
      words >> figure >> unit;
      parts += microseconds(figure, unit);
    }
  }
  close();
  EXPECT_GE(phases, 8u);
}

}  // namespace
