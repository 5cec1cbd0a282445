// gopsim diff on run folders: two runs of one board are identical although their folders and the
// aperture (host memory) differ; any other change, in a report, the trace or a picture, is found
// and named with its file and line; unreadable input exits 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "sim/board/png_writer.h"
#include "tests/tools/gopsim_process.h"

namespace {

namespace fs = std::filesystem;
using gopsim_test::RunGopsim;

// A run of the built-in board into its own folder, made once and copied by the tests that
// change it.
const std::string& BuiltInRun(const std::string& which) {
  // The map lives as long as the test process, and std::map keeps its elements in place on
  // insertion, so a returned reference stays valid when the other run is added later. Callers must
  // not change the folder itself, since later tests compare against it.
  static std::map<std::string, std::string> folders;
  auto found = folders.find(which);
  if (found != folders.end()) return found->second;
  const std::string folder = gopsim_test::ScratchFolder("diff-run-" + which);
  const gopsim_test::Output run = RunGopsim({"run", "--quiet", "--out", folder});
  // A failed run is recorded but its folder is still stored below, so later callers get that
  // folder and no second attempt is made.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return folders.emplace(which, folder).first->second;
}

std::string Copy(const std::string& from, const std::string& name) {
  const std::string to = gopsim_test::ScratchFolder(name);
  // Files already in the target are replaced, but fs::copy itself removes nothing from it.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return to;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // getline drops the newline and WriteLines puts one after each line, so a file that ends in a
  // newline survives the round trip unchanged, and one that does not gains it.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

// Applies `edit` to every line of the file.
void EditLines(const fs::path& path, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines = ReadLines(path);
  for (std::string& line : lines) edit(line);
  WriteLines(path, lines);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, as an empty text is found at every position and the loop
  // would not end.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// Index of the first line containing `text`; the test fails when there is none.
size_t LineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  ADD_FAILURE() << "no line with " << text;
  return 0;
}

std::string Hex8(uint64_t value) {
  char text[16];
  // Eight digits are the minimum, not the maximum. A value of at most 32 bits always gives 10
  // characters, such as 0x00000004 for 4, and MoveBars relies on that when it cuts values off the
  // ends of its texts.
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Moves the folder's run to other bases of the two memory ranges, in the reports and in the
// configuration reads of the trace (and the port reads that return them), as a board that placed
// them elsewhere would have traced it.
void MoveBars(const fs::path& folder, uint64_t registerBase, uint64_t apertureBase,
              uint32_t apertureFlags) {
  std::ifstream in(folder / "report.json");
  const nlohmann::json report = nlohmann::json::parse(in);
  const std::string oldRegisters = report["state"]["platform"]["register_base"];
  const std::string oldAperture = report["state"]["platform"]["aperture_base"];
  const uint64_t oldAp = std::stoull(oldAperture, nullptr, 16);
  const uint64_t oldReg = std::stoull(oldRegisters, nullptr, 16);
  for (const char* file : {"report.txt", "report.json"}) {
    // The aperture is replaced before the registers, so the new aperture base must differ from the
    // old register base, or the second replacement would change it once more.
    EditLines(folder / file, [&](std::string& line) {
      ReplaceAll(line, oldAperture, Hex8(apertureBase));
      ReplaceAll(line, oldRegisters, Hex8(registerBase));
    });
  }
  // Each range is a 64-bit PCI base address register, read as two 32-bit halves: 0x10 and 0x14 for
  // the registers, 0x18 and 0x1C for the aperture. The low half also carries flag bits, 0x4 for a
  // 64-bit address and 0x8 for prefetchable. An aperture at 0x80000000 with flags 0xC thus reads
  // as 0x8000000C, with 0x00000000 in the upper half.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"0:2.0+0x10/4 -> " + Hex8((oldReg & 0xFFFFFFFF) | 0x4),
       "0:2.0+0x10/4 -> " + Hex8((registerBase & 0xFFFFFFFF) | 0x4)},
      {"0:2.0+0x14/4 -> " + Hex8(oldReg >> 32), "0:2.0+0x14/4 -> " + Hex8(registerBase >> 32)},
      {"0:2.0+0x18/4 -> " + Hex8((oldAp & 0xFFFFFFFF) | 0xC),
       "0:2.0+0x18/4 -> " + Hex8((apertureBase & 0xFFFFFFFF) | apertureFlags)},
      {"0:2.0+0x1C/4 -> " + Hex8(oldAp >> 32), "0:2.0+0x1C/4 -> " + Hex8(apertureBase >> 32)}};
  std::vector<std::string> trace = ReadLines(folder / "trace.txt");
  for (size_t i = 0; i < trace.size(); i++) {
    for (const auto& [from, to] : values) {
      if (trace[i].find(from) == std::string::npos) continue;
      // The last 10 characters are the value itself, "0x" and eight digits.
      const std::string oldValue = from.substr(from.size() - 10);
      const std::string newValue = to.substr(to.size() - 10);
      ReplaceAll(trace[i], from, to);
      // The port read that fetched the value stands on the line after the configuration read. It
      // names no register, so it is changed only there and only when it returns the old value;
      // elsewhere the same number may mean something else.
      if (i + 1 < trace.size() &&
          trace[i + 1].find("io-r  0x0CFC/4 -> " + oldValue) != std::string::npos) {
        ReplaceAll(trace[i + 1], oldValue, newValue);
      }
    }
  }
  WriteLines(folder / "trace.txt", trace);
  // The readable trace names the same registers: "... (+0x18, 4 bytes) -> 0x...".
  EditLines(folder / "trace-readable.txt", [&](std::string& line) {
    for (const auto& [from, to] : values) {
      const std::string offset = from.substr(5, 5);  // "+0x10"
      // Turns a pair into the shape of the readable trace: "0:2.0+0x18/4 -> 0x8000000C" becomes
      // "(+0x18, 4 bytes) -> 0x8000000C".
      const std::string before = "(" + offset + ", 4 bytes) -> " + from.substr(from.size() - 10);
      ReplaceAll(line, before, "(" + offset + ", 4 bytes) -> " + to.substr(to.size() - 10));
    }
  });
}

TEST(GopsimDiff, TwoRunsOfOneBoardInOtherFoldersAreIdentical) {
  // Two separate runs are compared, not a run and its copy, so whatever differs from one execution
  // to the next would show up here.
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("a"), BuiltInRun("b")});
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
  // The count covers the whole run folder, so a new kind of output file changes it here and in "1
  // of 7 files differ" below.
  EXPECT_NE(diff.out.find("identical: 7 files"), std::string::npos) << diff.out;
}

TEST(GopsimDiff, RunFolderHoldsTheReportsAsPrinted) {
  const std::string folder = gopsim_test::ScratchFolder("diff-printed");
  const gopsim_test::Output text = RunGopsim({"run", "--quiet", "--out", folder});
  std::ifstream in(fs::path(folder) / "report.txt");
  std::stringstream saved;
  saved << in.rdbuf();
  // The saved report must equal stdout byte for byte, including the line that names the run's
  // folder.
  EXPECT_EQ(saved.str(), text.out);
  std::ifstream json(fs::path(folder) / "report.json");
  EXPECT_FALSE(nlohmann::json::parse(json, nullptr, false).is_discarded());
}

TEST(GopsimDiff, BarsPlacedElsewhereByTheBoardAreNoDifference) {
  const std::string moved = Copy(BuiltInRun("a"), "diff-moved");
  // The flags stay 0xC, as MoveBars expects them in the original trace, so only the addresses
  // change.
  MoveBars(moved, 0xD0000000, 0x80000000, 0xC);
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("b"), moved});
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
}

TEST(GopsimDiff, LineNamingWhatRanIsNoDifference) {
  // As a run of a driver image (gopsim run --image) names it.
  const std::string other = Copy(BuiltInRun("b"), "diff-driver");
  const std::string image = "image QueltGop.efi, SHA-256 " + std::string(64, 'a');
  EditLines(fs::path(other) / "report.txt", [&](std::string& line) {
    // rfind with position 0 matches only at the start of the line, so a "Driver: " further along
    // is left alone.
    if (line.rfind("Driver: ", 0) == 0) line = "Driver: " + image;
  });
  EditLines(fs::path(other) / "report.json", [&](std::string& line) {
    // The indentation and the trailing comma are kept so that the report remains valid JSON.
    if (line.rfind("  \"driver\": ", 0) == 0) line = "  \"driver\": \"" + image + "\",";
  });
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("a"), other});
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
}

TEST(GopsimDiff, BarFlagsThatChangeAreADifference) {
  const std::string moved = Copy(BuiltInRun("a"), "diff-flags");
  // The same move as in the test of moved bases, but with flags 0x4: the low half becomes
  // 0x80000004 instead of 0x8000000C. A changed address is accepted, so the lost prefetchable bit
  // is what must be reported.
  MoveBars(moved, 0xD0000000, 0x80000000, 0x4);
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("b"), moved});
  EXPECT_EQ(diff.exitCode, 1) << diff.out << diff.err;
  EXPECT_NE(diff.out.find("trace.txt:"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("0x80000004"), std::string::npos) << diff.out;
}

// One change to a copy of a run, and what the comparison must name.
struct Tampering {
  // Serves as the gtest case name and as part of the copy's folder name, so it must be unique and
  // made of letters and digits.
  const char* name;
  // Receives a private copy of run "b". An ASSERT inside it leaves only the lambda; the test body
  // still goes on to the comparison.
  std::function<void(const fs::path&)> change;
  std::vector<std::string> named;  // texts the comparison's output must contain
};

const std::vector<Tampering>& Tamperings() {
  // Built on first use, because gtest asks for the size and the names before any test runs.
  // BuiltInRun is called only inside the lambdas, so listing the cases does not start gopsim.
  static const std::vector<Tampering> cases = {
      {"RegisterValueInTheTrace",
       [](const fs::path& folder) {
         std::vector<std::string> trace = ReadLines(folder / "trace.txt");
         std::string& line = trace[LineWith(trace, "mmio-w  0x0C8254 <- ")];
         // Changes the last hex digit to one that is certain to differ: 0 becomes 1, any other
         // digit becomes 0. `line` refers into `trace`, so the edit is part of what is written
         // back.
         line.back() = line.back() == '0' ? '1' : '0';
         WriteLines(folder / "trace.txt", trace);
       },
       {"trace.txt:", ": first difference", "  A > ", "  B > ", "mmio-w  0x0C8254"}},
      {"TraceEndingEarly",
       [](const fs::path& folder) {
         std::vector<std::string> trace = ReadLines(folder / "trace.txt");
         // Needs a trace of at least 5 lines, since the unsigned subtraction would wrap below
         // that.
         trace.resize(trace.size() - 5);
         WriteLines(folder / "trace.txt", trace);
       },
       {"trace.txt:", "B > (ends after line"}},
      {"ReportNamingAnotherRunsFolder",
       [](const fs::path& folder) {
         EditLines(folder / "report.txt", [&](std::string& line) {
           // A report may name its own folder, which differs between runs, but not the folder of
           // the other run: this copy of "b" claims to lie in "a".
           ReplaceAll(line, "trace.txt in " + BuiltInRun("b"), "trace.txt in " + BuiltInRun("a"));
         });
       },
       {"report.txt:", "Pictures and trace.txt in"}},
      {"PixelOfAPicture",
       [](const fs::path& folder) {
         board::Picture picture;
         std::string error;
         ASSERT_TRUE(board::ReadPng((folder / "A-edp-panel.png").string(), &picture, &error));
         // Pixels are stored row by row, so width * 7 + 5 is x 5, y 7. Flipping a single bit makes
         // the pixel differ whatever its colour was.
         picture.pixels[picture.width * 7 + 5] ^= 0x000100;
         ASSERT_TRUE(board::WritePng((folder / "A-edp-panel.png").string(), picture, &error));
       },
       {"A-edp-panel.png: 1 of ", "x 5, y 7"}},
      {"PictureMissing",
       [](const fs::path& folder) { fs::remove(folder / "C-displayport-monitor.png"); },
       {"C-displayport-monitor.png: only in A"}},
      {"JsonReportField",
       [](const fs::path& folder) {
         EditLines(folder / "report.json", [](std::string& line) {
           // If the report no longer held this exact text, nothing would be replaced and the test
           // would fail because the folders compare as identical.
           ReplaceAll(line, "\"stolen_memory_mb\": 64", "\"stolen_memory_mb\": 32");
         });
       },
       {"report.json:", "stolen_memory_mb"}},
  };
  return cases;
}

// The parameter is an index into Tamperings(), so a new entry there is run without any change
// here.
class GopsimDiffFinds : public ::testing::TestWithParam<size_t> {};

TEST_P(GopsimDiffFinds, TheChangeNamingFileAndLineAndExitsOne) {
  const Tampering& t = Tamperings()[GetParam()];
  // The changed copy is always the second folder, which makes it "B" in the output; a file missing
  // from it is therefore "only in A".
  const std::string changed = Copy(BuiltInRun("b"), std::string("diff-") + t.name);
  t.change(changed);
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("a"), changed});
  EXPECT_EQ(diff.exitCode, 1) << diff.out << diff.err;
  for (const std::string& text : t.named) {
    EXPECT_NE(diff.out.find(text), std::string::npos) << "no \"" << text << "\" in\n" << diff.out;
  }
  // Each change must touch exactly one file; one that altered two would fail here even if both
  // were named.
  EXPECT_NE(diff.out.find("1 of 7 files differ"), std::string::npos) << diff.out;
}

INSTANTIATE_TEST_SUITE_P(Tamperings, GopsimDiffFinds,
                         ::testing::Range<size_t>(0, Tamperings().size()),
                         [](const auto& info) { return Tamperings()[info.param].name; });

TEST(GopsimDiff, TwoBoardsDifferFromTheFirstLineOfTheReport) {
  const std::string other = gopsim_test::ScratchFolder("diff-hotplug");
  ASSERT_EQ(
      RunGopsim({"run", gopsim_test::SourcePath("boards/hotplug.json"), "--quiet", "--out", other})
          .exitCode,
      0);
  const gopsim_test::Output diff = RunGopsim({"diff", BuiltInRun("a"), other});
  EXPECT_EQ(diff.exitCode, 1);
  EXPECT_NE(diff.out.find("report.txt:1: first difference"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("B > 1  Board hotplug"), std::string::npos) << diff.out;
}

TEST(GopsimDiff, InputThatIsNoRunFolderExitsTwo) {
  const std::string empty = gopsim_test::ScratchFolder("diff-empty");
  // Never created, so it tests a path that does not exist, while `empty` is a real folder without
  // a report.json.
  const std::string missing = empty + "/nowhere";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"diff", BuiltInRun("a"), missing}, "not a folder"},
      {{"diff", empty, BuiltInRun("a")}, "report.json: cannot be read"},
      {{"diff", BuiltInRun("a")}, "gopsim diff: missing folder_b"},
  };
  for (const Case& c : cases) {
    const gopsim_test::Output diff = RunGopsim(c.arguments);
    EXPECT_EQ(diff.exitCode, 2) << c.message;
    EXPECT_NE(diff.err.find(c.message), std::string::npos) << diff.err;
  }
}

}  // namespace
