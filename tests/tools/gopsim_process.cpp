/*
 * Runs the gopsim binary through the shell and gathers its exit code, standard output and standard
 * error into one Output. The other helpers give tests an emptied folder under the build tree and
 * paths into the source tree.
 */
#include "tests/tools/gopsim_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace gopsim_test {
namespace {

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Output RunGopsim(const std::vector<std::string>& arguments) {
  static int runs = 0;
  const std::filesystem::path errFolder = std::filesystem::path(GOP_BINARY_DIR) / "test-tools";
  std::filesystem::create_directories(errFolder);
  // The process id separates tests running in parallel, the counter successive runs within one
  // process.
  const std::string errFile =
      (errFolder / ("stderr-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".txt"))
          .string();
  std::string command = Quoted(std::string(GOP_BINARY_DIR) + "/gopsim");
  for (const std::string& a : arguments) {
    command += ' ';
    command += Quoted(a);
  }
  // popen's pipe carries only standard output, so standard error goes through a file.
  command += " 2>" + Quoted(errFile);
  Output output;
  std::FILE* pipe = popen(command.c_str(), "r");
  // The caller then sees exit code -1 and two empty texts.
  if (pipe == nullptr) return output;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code; -1 stands for a process that did not exit
  // normally.
  output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  output.err = ReadAll(errFile);
  std::filesystem::remove(errFile);
  return output;
}

std::string ScratchFolder(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folderName = name;
  if (test != nullptr)
    folderName += std::string("-") + test->test_suite_name() + "." + test->name();
  // Parameterized tests have '/' in their names, which would otherwise create nested folders.
  std::replace(folderName.begin(), folderName.end(), '/', '_');
  const std::filesystem::path folder =
      std::filesystem::path(GOP_BINARY_DIR) / "test-tools" / folderName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::string SourcePath(const std::string& relative) {
  return (std::filesystem::path(GOP_SOURCE_DIR) / relative).string();
}

}  // namespace gopsim_test
