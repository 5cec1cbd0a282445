// gopsim edid on the real EDIDs of tests/data/edid agrees with the independent decoder's facts
// (descriptors, checksum, HDMI test); on a few chosen EDIDs the timing and mode list are those
// the driver's rules give; damaged files are reported, not decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/edid_facts.h"
#include "tests/tools/gopsim_process.h"

namespace {

using Json = nlohmann::json;

// gopsim edid over a list of files, in runs of a few hundred (one shell command line holds no
// more); the lines come back keyed by file name without folder.
std::map<std::string, Json> EdidLines(const std::vector<std::string>& paths) {
  constexpr size_t kFilesPerRun = 400;
  std::map<std::string, Json> lines;
  for (size_t first = 0; first < paths.size(); first += kFilesPerRun) {
    std::vector<std::string> arguments = {"edid"};
    const size_t end = std::min(paths.size(), first + kFilesPerRun);
    arguments.insert(arguments.end(), paths.begin() + first, paths.begin() + end);
    const gopsim_test::Output output = gopsim_test::RunGopsim(arguments);
    EXPECT_EQ(output.exitCode, 0) << output.err;
    std::istringstream text(output.out);
    for (std::string line; std::getline(text, line);) {
      Json json = Json::parse(line);
      lines[std::filesystem::path(json["file"].get<std::string>()).stem().string()] = json;
    }
  }
  return lines;
}

int Polarity(gop_test::Polarity p) {
  switch (p) {
    case gop_test::Polarity::Negative:
      return 1;
    case gop_test::Polarity::Positive:
      return 2;
    default:
      return 0;
  }
}

// Field-by-field differences between gopsim's descriptor and the facts; empty when they agree.
std::string Compare(const Json& ours, const gop_test::ExpectedTiming& t) {
  const std::pair<const char*, uint32_t> fields[] = {{"offset", t.offset},
                                                     {"pixel_clock_khz", t.pixelClockKhz},
                                                     {"h_active", t.hActive},
                                                     {"h_blank", t.hBlank},
                                                     {"h_sync_offset", t.hSyncOffset},
                                                     {"h_sync_width", t.hSyncWidth},
                                                     {"v_active", t.vActive},
                                                     {"v_blank", t.vBlank},
                                                     {"v_sync_offset", t.vSyncOffset},
                                                     {"v_sync_width", t.vSyncWidth}};
  std::string diff;
  for (const auto& [name, value] : fields) {
    if (ours[name] != value) diff += std::string(" ") + name + " " + ours[name].dump();
  }
  if (ours["interlaced"] != t.interlaced) diff += " interlaced";
  if (t.hSync != gop_test::Polarity::Unknown && ours["h_sync_polarity"] != Polarity(t.hSync)) {
    diff += " h_sync_polarity";
  }
  if (t.vSync != gop_test::Polarity::Unknown && ours["v_sync_polarity"] != Polarity(t.vSync)) {
    diff += " v_sync_polarity";
  }
  return diff;
}

TEST(GopsimEdid, RealEdidsAgreeWithTheIndependentDecoder) {
  const std::vector<gop_test::EdidFacts>& facts = gop_test::AllEdidFacts();
  std::vector<std::string> paths;
  for (const gop_test::EdidFacts& f : facts) {
    paths.push_back(gop_test::EdidLibraryFolder() + "/" + f.name + ".bin");
  }
  const std::map<std::string, Json> lines = EdidLines(paths);
  ASSERT_EQ(lines.size(), facts.size());

  std::vector<std::string> disagreements;
  size_t checked = 0;
  for (const gop_test::EdidFacts& f : facts) {
    const Json& ours = lines.at(f.name);
    if (!f.decoded) continue;
    checked++;
    if (ours["checksum_ok"] != f.checksumValid) disagreements.push_back(f.name + ": checksum");
    // The facts name a CTA block 1 whatever the base block's extension count says; the HDMI
    // test reads the extension only when the count announces one.
    const std::vector<uint8_t> bytes = gop_test::ReadLibraryEdid(f.name);
    const bool hdmi = f.ctaRevision3WithAudio && bytes.size() > 126 && bytes[126] != 0;
    if (ours["hdmi_sink"] != hdmi) disagreements.push_back(f.name + ": HDMI test");
    const Json& descriptors = ours["descriptors"];
    if (descriptors.size() != f.timings.size()) {
      disagreements.push_back(f.name + ": " + std::to_string(descriptors.size()) + " timings");
      continue;
    }
    for (size_t k = 0; k < f.timings.size(); k++) {
      const std::string diff = Compare(descriptors[k], f.timings[k]);
      if (!diff.empty()) disagreements.push_back(f.name + ":" + diff);
    }
  }
  EXPECT_GE(checked, 1999u);
  std::string report;
  for (const std::string& d : disagreements) report += "\n  " + d;
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements:" << report;
}

// Real EDIDs whose timing choice and mode list follow from the driver's rules: the first
// descriptor within the connector's pixel-clock limit (300 MHz HDMI, 165 MHz DVI), else the
// established and standard timings; then the display's own size and the default modes inside it.
struct EdidCase {
  const char* name;
  const char* connector;
  uint32_t width, height, pixelClockKhz;
  std::vector<std::pair<uint32_t, uint32_t>> modes;
};

const std::vector<std::pair<uint32_t, uint32_t>> kUpTo1280x1024 = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};

const EdidCase kCases[] = {
    // 1920 x 1080 at 148.5 MHz: every default mode that fits below 1080 lines.
    {"Digital_AOC_AOC2200_884C7CE0CAA3",
     "hdmi",
     1920,
     1080,
     148500,
     {{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}},
    // 1280 x 1024: the default of the same size is not offered twice.
    {"Analog_Acer_ACR0396_A61879DA1522",
     "dvi",
     1280,
     1024,
     108000,
     {{1280, 1024}, {640, 480}, {800, 600}, {1024, 768}}},
    {"Analog_AOC_AOC1670_1A651C9A8D18",
     "dvi",
     1366,
     768,
     85500,
     {{1366, 768}, {640, 480}, {800, 600}, {1024, 768}}},
    // First descriptor 3840 x 2160 at 594 MHz is past the HDMI limit; the second, at 297 MHz,
    // is taken. Past the DVI limit are both: established timing bit 8 gives 1280 x 1024.
    {"Digital_ASUS_AUS28B1_560EBA56DC7F",
     "hdmi",
     3840,
     2160,
     297000,
     {{3840, 2160}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}}},
    {"Digital_ASUS_AUS28B1_560EBA56DC7F",
     "dvi",
     1280,
     1024,
     108000,
     {{1280, 1024}, {640, 480}, {800, 600}, {1024, 768}}},
};

TEST(GopsimEdid, TimingAndModesFollowTheConnectorsLimits) {
  std::vector<std::string> paths;
  for (const EdidCase& c : kCases)
    paths.push_back(gop_test::EdidLibraryFolder() + "/" + c.name + ".bin");
  const std::map<std::string, Json> lines = EdidLines(paths);
  for (const EdidCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.connector);
    const Json& on = lines.at(c.name)[c.connector];
    ASSERT_TRUE(on["detected"].get<bool>());
    EXPECT_EQ(on["timing"]["width"], c.width);
    EXPECT_EQ(on["timing"]["height"], c.height);
    EXPECT_EQ(on["timing"]["pixel_clock_khz"], c.pixelClockKhz);
    std::vector<std::pair<uint32_t, uint32_t>> modes;
    for (const Json& m : on["modes"]) modes.emplace_back(m[0], m[1]);
    EXPECT_EQ(modes, c.modes);
  }
}

TEST(GopsimEdid, TenBitDisplayIsThirtyBitsOnDisplayPortAndTwentyFourOnHdmi) {
  const std::map<std::string, Json> lines =
      EdidLines({gop_test::EdidLibraryFolder() + "/Digital_AOC_AOC3202_DFAE830F6530.bin"});
  const Json& depth = lines.at("Digital_AOC_AOC3202_DFAE830F6530")["colour_depth"];
  EXPECT_EQ(depth, (Json{{"edp", 30}, {"dp", 30}, {"hdmi", 24}, {"dvi", 24}}));
}

TEST(GopsimEdid, DamagedFilesAreReportedNotDecoded) {
  const std::string folder = gopsim_test::ScratchFolder("edid-damaged");
  std::vector<uint8_t> bytes = gop_test::ReadLibraryEdid("Digital_AOC_AOC2200_884C7CE0CAA3");
  ASSERT_EQ(bytes.size(), 128u);
  bytes[127] ^= 0xFF;  // the sum is no longer 0 modulo 256
  std::ofstream(folder + "/bad-sum.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::ofstream(folder + "/short.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), 100);

  const gopsim_test::Output output = gopsim_test::RunGopsim(
      {"edid", folder + "/bad-sum.bin", folder + "/short.bin", folder + "/missing.bin"});
  EXPECT_EQ(output.exitCode, 1);  // one file could not be read
  std::istringstream text(output.out);
  std::vector<Json> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 3u);

  // A wrong sum: the descriptors still decode, but detection would drop the display.
  EXPECT_TRUE(lines[0]["header_ok"].get<bool>());
  EXPECT_FALSE(lines[0]["checksum_ok"].get<bool>());
  EXPECT_EQ(lines[0]["descriptors"].size(), 1u);
  for (const char* connector : {"hdmi", "dvi"}) {
    EXPECT_FALSE(lines[0][connector]["detected"].get<bool>());
    EXPECT_TRUE(lines[0][connector]["timing"].is_null());
  }
  EXPECT_EQ(lines[1]["size"], 100);
  EXPECT_TRUE(lines[1].contains("error"));
  EXPECT_FALSE(lines[1].contains("descriptors"));
  EXPECT_TRUE(lines[2].contains("error"));
}

}  // namespace
