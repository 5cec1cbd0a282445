// Two runs of every board give the same run folder, byte for byte: the same reports (apart from
// the folder's own name, which they print), the same traces and the same pictures. Nothing of the
// host process (heap or stack addresses, which address-space randomisation moves from run to run)
// reaches a report or a trace: the controller's BARs lie at fixed bus addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tools/gopsim_process.h"

namespace {

namespace fs = std::filesystem;
using gopsim_test::RunGopsim;

std::vector<std::string> AllBoards() {
  std::vector<std::string> boards;
  for (const char* folder : {"boards", "tests/tools/boards"}) {
    for (const auto& entry : fs::directory_iterator(gopsim_test::SourcePath(folder))) {
      if (entry.path().extension() == ".json") boards.push_back(entry.path().string());
    }
  }
  std::sort(boards.begin(), boards.end());
  return boards;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// The first number of the text that reads as a user-space host address on x86-64 (0x7F and ten
// hexadecimal digits or more, as the heap and the stack lie), or "" when there is none.
std::string HostAddress(const std::string& text) {
  for (size_t at = 0; (at = text.find("0x7F", at)) != std::string::npos; at += 4) {
    size_t end = at + 4;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) end++;
    if (end - at - 2 >= 12) return text.substr(at, end - at);
  }
  return "";
}

class GopsimRepeat : public ::testing::TestWithParam<std::string> {};

TEST_P(GopsimRepeat, TwoRunsWriteTheSameFolder) {
  const std::string board = GetParam();
  const std::string name = fs::path(board).stem().string();
  std::vector<fs::path> folders;
  for (const char* run : {"first", "second"}) {
    const std::string folder = gopsim_test::ScratchFolder("repeat-" + name + "-" + run);
    const gopsim_test::Output output = RunGopsim({"run", board, "--quiet", "--out", folder});
    ASSERT_LE(output.exitCode, 1) << output.err;
    folders.push_back(folder);
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folders[0])) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(folders[1] / file));
    std::string first = Read(folders[0] / file);
    std::string second = Read(folders[1] / file);
    if (file == "report.txt" || file == "report.json") {
      ReplaceAll(first, folders[0].string(), "<folder>");
      ReplaceAll(second, folders[1].string(), "<folder>");
    }
    EXPECT_TRUE(first == second) << "the two runs differ";
    if (fs::path(file).extension() != ".png") {
      EXPECT_EQ(HostAddress(first), "") << "in " << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, GopsimRepeat, ::testing::ValuesIn(AllBoards()),
                         [](const auto& info) {
                           std::string name = fs::path(info.param).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
