/*
 * Turns the library's text file of expected facts into records and its .bin files into byte
 * vectors. AllEdidFacts parses the text on its first call and returns the same vector afterwards,
 * so a parse failure is reported in the test that made that first call. ReadLibraryEdid reports
 * nothing itself and returns an empty vector for a file it cannot open.
 */
#include "tests/support/edid_facts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace gop_test {
namespace {

Polarity ParsePolarity(const std::string& s) {
  if (s == "P") return Polarity::Positive;
  if (s == "N") return Polarity::Negative;
  if (s == "-") return Polarity::NotGiven;
  return Polarity::Unknown;
}

// Expects 13 parts separated by slashes: ten numbers, "i" or "p", and two polarities. The numbers
// must be decimal, since std::stoul throws on other text. The result may be filled in even when
// false is returned.
bool ParseTiming(const std::string& field, ExpectedTiming* t) {
  std::vector<std::string> parts;
  std::stringstream s(field);
  for (std::string part; std::getline(s, part, '/');) parts.push_back(part);
  if (parts.size() != 13) return false;
  uint32_t v[10];
  for (int i = 0; i < 10; i++) v[i] = static_cast<uint32_t>(std::stoul(parts[i]));
  *t = ExpectedTiming{v[0],
                      v[1],
                      v[2],
                      v[3],
                      v[4],
                      v[5],
                      v[6],
                      v[7],
                      v[8],
                      v[9],
                      parts[10] == "i",
                      ParsePolarity(parts[11]),
                      ParsePolarity(parts[12])};
  return parts[10] == "i" || parts[10] == "p";
}

std::vector<EdidFacts> Load() {
  std::vector<EdidFacts> all;
  std::ifstream file(EdidLibraryFolder() + "/facts.txt");
  if (!file) {
    ADD_FAILURE() << "cannot read " << EdidLibraryFolder() << "/facts.txt";
    return all;
  }
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream words(line);
    EdidFacts f;
    std::string checksum, audio;
    words >> f.name >> checksum;
    f.decoded = checksum != "undecoded";
    // An undecoded entry keeps only its name, so check decoded before reading the other fields.
    if (f.decoded) {
      words >> audio;
      f.checksumValid = checksum == "ok";
      f.ctaRevision3WithAudio = audio == "1";
      for (std::string timing; words >> timing;) {
        ExpectedTiming t{};
        if (!ParseTiming(timing, &t)) {
          ADD_FAILURE() << "malformed timing '" << timing << "' for " << f.name;
          // Drops only the malformed timing; the entry's remaining timings are still parsed.
          continue;
        }
        f.timings.push_back(t);
      }
    }
    all.push_back(std::move(f));
  }
  return all;
}

}  // namespace

std::string EdidLibraryFolder() { return std::string(GOP_SOURCE_DIR) + "/tests/data/edid"; }

const std::vector<EdidFacts>& AllEdidFacts() {
  static const std::vector<EdidFacts> facts = Load();
  return facts;
}

std::vector<uint8_t> ReadLibraryEdid(const std::string& name) {
  std::ifstream file(EdidLibraryFolder() + "/" + name + ".bin", std::ios::binary);
  if (!file) return {};
  // The stream-buffer iterator takes raw bytes without skipping whitespace, and {} is the
  // end-of-stream iterator.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace gop_test
