// The shipped image on every board: gopsim runs the board with the driver built in and again with
// the real image (gopsim run --image), and gopsim diff must find the two runs identical: the
// reports (apart from the line naming what ran), the whole engine trace with its virtual times
// (every register, configuration, port, AUX and I2C access and every stall) and every picture.
// Both runs must be clean: no violation, no misuse, no pool memory left after unload. On a
// difference the test prints gopsim diff's output, the first diverging line of each file from
// both runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/image_runs/image_files.h"
#include "tests/support/harness.h"
#include "tests/tools/gopsim_process.h"

namespace image_runs {
namespace {

using gopsim_test::Output;
using gopsim_test::RunGopsim;

// The board files of boards/, and "" for the built-in board.
std::vector<std::string> Boards() {
  std::vector<std::string> boards = {""};
  for (const std::string& file : gop_test::BoardFileNames()) boards.push_back(file);
  return boards;
}

std::string BoardName(const ::testing::TestParamInfo<std::string>& info) {
  if (info.param.empty()) return "builtin";
  std::string name = info.param.substr(0, info.param.size() - 5);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Runs `board` ("" for the built-in one) into `folder`, with `image` as the driver if given.
Output RunBoard(const std::string& board, const std::string& folder,
                const std::string& image = "") {
  std::vector<std::string> arguments = {"run", "--quiet", "--out", folder};
  if (!board.empty()) arguments.push_back(gopsim_test::SourcePath("boards/" + board));
  if (!image.empty()) {
    arguments.push_back("--image");
    arguments.push_back(image);
  }
  return RunGopsim(arguments);
}

nlohmann::json Report(const std::string& folder) {
  std::ifstream in(folder + "/report.json");
  return nlohmann::json::parse(in, nullptr, false);
}

class ImageBoardRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageBoardRuns, ImageRunEqualsTheHostBuildsRun) {
  const std::string host = gopsim_test::ScratchFolder("host");
  const std::string shipped = gopsim_test::ScratchFolder("image");
  const Output hostRun = RunBoard(GetParam(), host);
  const Output imageRun = RunBoard(GetParam(), shipped, GOP_SHIPPED_IMAGE);
  EXPECT_EQ(hostRun.exitCode, 0) << "the host build's run is not clean:\n" << hostRun.err;
  EXPECT_EQ(imageRun.exitCode, 0) << "the image's run is not clean:\n" << imageRun.err;

  const nlohmann::json report = Report(shipped);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["driver"], "image QueltGop.efi, SHA-256 " + ShippedImage()->Sha256());
  EXPECT_EQ(report["pool_left"]["allocations"], 0);
  EXPECT_TRUE(report["violations"].empty());
  EXPECT_TRUE(report["misuses"].empty());

  const Output diff = RunGopsim({"diff", host, shipped});
  EXPECT_EQ(diff.exitCode, 0) << "the image's run differs from the host build's:\n"
                              << diff.out << diff.err;
}

INSTANTIATE_TEST_SUITE_P(Boards, ImageBoardRuns, ::testing::ValuesIn(Boards()), BoardName);

// The comparison can fail: an image built with the hot-plug poll period one microsecond longer
// (tests.cmake) polls at other times, and the first diverging trace line of each run is shown.
TEST(ImagePlantedDifference, ComparisonFindsTheImageBuiltWithOneConstantChanged) {
  const std::string host = gopsim_test::ScratchFolder("host");
  const std::string planted = gopsim_test::ScratchFolder("planted");
  ASSERT_EQ(RunBoard("", host).exitCode, 0);
  const Output plantedRun = RunBoard("", planted, GOP_PLANTED_IMAGE);
  ASSERT_EQ(plantedRun.exitCode, 0) << plantedRun.err;
  ASSERT_NE(PlantedImage()->Sha256(), ShippedImage()->Sha256());
  const Output diff = RunGopsim({"diff", host, planted});
  EXPECT_EQ(diff.exitCode, 1) << diff.out << diff.err;
  EXPECT_NE(diff.out.find("trace.txt:"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("first difference"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("  A > "), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("  B > "), std::string::npos) << diff.out;
}

TEST(ImageGopsim, ImageThatCannotRunIsRefusedWithItsReason) {
  namespace fs = std::filesystem;
  const std::string folder = gopsim_test::ScratchFolder("broken");
  const fs::path shipped = GOP_SHIPPED_IMAGE;
  const fs::path shippedMap = fs::path(shipped).replace_extension(".map");
  // The image alone, without its map.
  fs::copy_file(shipped, folder + "/alone.efi");
  // The image beside a map whose entry point is elsewhere (the map of another image).
  fs::copy_file(shipped, folder + "/other.efi");
  {
    std::ifstream in(shippedMap);
    std::ofstream out(folder + "/other.map");
    for (std::string line; std::getline(in, line);) {
      if (line.find(" _ModuleEntryPoint ") != std::string::npos) {
        const size_t at = line.find("00000001400");
        line[at + 15] = line[at + 15] == '0' ? '4' : '0';
      }
      out << line << "\n";
    }
  }
  // The image beside its map without the driver's display record.
  fs::copy_file(shipped, folder + "/nodisplay.efi");
  {
    std::ifstream in(shippedMap);
    std::ofstream out(folder + "/nodisplay.map");
    for (std::string line; std::getline(in, line);) {
      if (line.find("?gDisplay@@") == std::string::npos) out << line << "\n";
    }
  }
  // The shipped image cut after its headers, beside its own map.
  {
    std::vector<char> bytes(1024);
    std::ifstream(shipped, std::ios::binary).read(bytes.data(), bytes.size());
    std::ofstream(folder + "/cut.efi", std::ios::binary).write(bytes.data(), bytes.size());
  }
  fs::copy_file(shippedMap, folder + "/cut.map");
  struct Case {
    std::string image;
    std::string message;
  };
  const Case cases[] = {
      {folder + "/missing.efi", "missing.efi: cannot be read"},
      {folder + "/alone.efi", "alone.map is missing"},
      {folder + "/other.efi", "other.map does not belong to"},
      {folder + "/nodisplay.efi", "nodisplay.map names no ?gDisplay@@..."},
      {folder + "/cut.efi", "the firmware refused it: section .text: its data"},
  };
  for (const Case& c : cases) {
    const Output run = RunGopsim({"run", "--image", c.image, "--out", folder + "/out"});
    EXPECT_EQ(run.exitCode, 2) << c.image << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace image_runs
