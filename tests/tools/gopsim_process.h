// Runs the gopsim binary of this build as a user would, and reads what it printed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gopsim_test {

struct Output {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// `arguments` are passed to gopsim each as one shell word.
Output RunGopsim(const std::vector<std::string>& arguments);

// A fresh empty folder under the build tree for the files of the running test (tests run in
// parallel, so the folder is named for the test as well as for `name`).
std::string ScratchFolder(const std::string& name);

std::string SourcePath(const std::string& relative);

}  // namespace gopsim_test
