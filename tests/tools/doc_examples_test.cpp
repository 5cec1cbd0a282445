// scripts/doc-examples keeps a document's examples true: a current example passes, one whose
// output changed is named with its line and fails, and --update writes it as the command prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/tools/gopsim_process.h"

namespace {

struct Result {
  // Stays -1 when the shell cannot be started, and is set to -1 when the command ends by a signal.
  int exitCode = -1;
  std::string out;
};

// The arguments go to the shell as they are, so callers quote their paths; stderr is merged into
// `out`.
Result DocExamples(const std::string& arguments) {
  const std::string command =
      "'" + gopsim_test::SourcePath("scripts/doc-examples") + "' " + arguments + " 2>&1";
  Result result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The pipe is read to its end before pclose, which waits for the command: with output left
  // unread, the command could block on a full pipe.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DocExamples, StaleExampleIsNamedAndUpdateWritesWhatTheCommandPrints) {
  const std::string doc = gopsim_test::ScratchFolder("doc-examples") + "/doc.md";
  const std::string current =
      "Text.\n\n<!-- example -->\n```\n$ printf 'one\\ntwo\\nthree\\n'\n"
      "one\ntwo\nthree\n```\n\n<!-- example: lines 2-2 -->\n```\n"
      "$ printf 'a\\nb\\nc\\n'\n...\nb\n...\n```\n";
  std::ofstream(doc) << current;
  const Result ok = DocExamples("'" + doc + "'");
  EXPECT_EQ(ok.exitCode, 0) << ok.out;
  EXPECT_NE(ok.out.find("2 examples current"), std::string::npos) << ok.out;

  std::string stale = current;
  stale.replace(stale.find("two\n"), 4, "2\n");
  std::ofstream(doc) << stale;
  const Result changed = DocExamples("'" + doc + "'");
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_NE(changed.out.find("doc.md:7: an example is out of date"), std::string::npos)
      << changed.out;
  EXPECT_NE(changed.out.find("gopsim now:   two"), std::string::npos) << changed.out;

  EXPECT_EQ(DocExamples("--update '" + doc + "'").exitCode, 0);
  // Comparing the whole document also shows that --update leaves the text and the second, still
  // current example untouched.
  EXPECT_EQ(Read(doc), current);
}

}  // namespace
