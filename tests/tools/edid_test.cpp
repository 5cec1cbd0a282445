// gopsim edid on the real EDIDs of tests/data/edid agrees with the independent decoder's facts
// (descriptors, checksum, HDMI test); on a few chosen EDIDs the timing and mode list are those
// the driver's rules give; damaged files are reported, not decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
    std::vector<std::string> arguments = {"edid", "--json"};
    const size_t end = std::min(paths.size(), first + kFilesPerRun);
    arguments.insert(arguments.end(), paths.begin() + first, paths.begin() + end);
    const gopsim_test::Output output = gopsim_test::RunGopsim(arguments);
    // 1 when the driver refuses one of them (a bad header or sum).
    EXPECT_LE(output.exitCode, 1) << output.err;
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
      {"edid", "--json", folder + "/bad-sum.bin", folder + "/short.bin", folder + "/missing.bin"});
  EXPECT_EQ(output.exitCode, 2);  // one file could not be read
  EXPECT_NE(output.err.find("missing.bin: cannot be read"), std::string::npos) << output.err;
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

// ---- The readable form and its new facts, against the independent decoder ----------------------

// What the independent decoder printed for one EDID (tests/data/edid/decoded/NAME.txt), read by
// its lines alone: the timings of each kind with their refresh rates, and each block's kind and
// checksum.
struct Decoded {
  std::vector<std::string> dtds;        // base block detailed timings: "3840x2160@60.00"
  std::set<std::string> established;    // "640x480@59.94"
  std::set<std::string> standard;       // "1920x1080@60.00"
  std::set<std::string> vics;           // "1:16 1920x1080@60.00" (block and code)
  std::vector<std::string> blockKinds;  // by block: "Base EDID", "CTA-861", "Block Map", ...
  std::vector<std::string> checksums;   // by block: "0x4d" or "0xff (should be 0x8c)"
};

std::string Rate(const std::string& size, double hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%s@%.2f", size.c_str(), hz);
  return text;
}

// "  VIC  16:  1920x1080   60.000000 Hz ..." and the like: the name before the colon, the size and
// the rate after it; false for lines of another shape.
bool TimingLine(const std::string& line, std::string* name, std::string* size, double* hz) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || line.find(" Hz") == std::string::npos) return false;
  std::istringstream rest(line.substr(colon + 1));
  std::string unit;
  if (!(rest >> *size >> *hz >> unit) || unit != "Hz" || size->find('x') == std::string::npos) {
    return false;
  }
  *name = line.substr(0, colon);
  name->erase(0, name->find_first_not_of(' '));
  return true;
}

std::string Whole(const std::string& size, double hz) {
  return size + "@" + std::to_string(static_cast<int>(std::lround(hz)));
}

Decoded ReadDecoded(const std::string& name) {
  std::ifstream in(gopsim_test::SourcePath("tests/data/edid/decoded/" + name + ".txt"));
  Decoded d;
  std::string section;
  int index = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Block ", 0) == 0 && line.back() == ':') {
      index = std::stoi(line.substr(6));
      std::string kind = line.substr(line.find(", ") + 2);
      kind.pop_back();
      const std::string suffix = " Extension Block";
      if (kind.size() > suffix.size() &&
          kind.compare(kind.size() - suffix.size(), suffix.size(), suffix) == 0) {
        kind.erase(kind.size() - suffix.size());
      }
      d.blockKinds.push_back(kind);
      continue;
    }
    if (line.rfind("Checksum: ", 0) == 0) {
      d.checksums.push_back(line.substr(10));
      continue;
    }
    if (line.find("Established Timings") != std::string::npos) section = "established";
    if (line.find("Standard Timings") != std::string::npos) section = "standard";
    if (line.find("Detailed Timing Descriptors") != std::string::npos) section = "dtd";
    if (line.find("Video Data Block") != std::string::npos) section = "vic";
    std::string what, size;
    double hz = 0;
    if (line.find("HDMI VIC") != std::string::npos || !TimingLine(line, &what, &size, &hz)) {
      continue;
    }
    const std::string at = Rate(size, hz);
    if (index == 0 && what.rfind("DTD", 0) == 0) d.dtds.push_back(at);
    if (index == 0 && section == "established") d.established.insert(at);
    if (index == 0 && section == "standard") d.standard.insert(Whole(size, hz));
    if (index > 0 && what.rfind("VIC", 0) == 0) {
      d.vics.insert(std::to_string(index) + ":" + std::to_string(std::stoi(what.substr(3))) + " " +
                    at);
    }
  }
  return d;
}

std::string OurSize(const Json& t) {
  return std::to_string(t["width"].get<uint32_t>()) + "x" +
         std::to_string(t["height"].get<uint32_t>()) + (t["interlaced"].get<bool>() ? "i" : "");
}

// The EDIDs a user of the decoder meets with questions: a 4K monitor the driver gives 1280 x 1024
// on DVI, an audio block behind a block map, a bad extension checksum.
const char* const kNamedCases[] = {"Digital_ASUS_AUS28B1_560EBA56DC7F",
                                   "Digital_Samsung_SAM0F99_BF0AE17DCFFC",
                                   "Digital_Vizio_VIZ0063_989B7A2CEAB9"};

TEST(GopsimEdid, TimingsRatesAndBlocksAgreeWithTheIndependentDecoder) {
  for (const char* name : kNamedCases) {
    SCOPED_TRACE(name);
    const Decoded decoded = ReadDecoded(name);
    const Json facts = EdidLines({gop_test::EdidLibraryFolder() + "/" + name + ".bin"}).at(name);
    std::vector<std::string> dtds;
    std::set<std::string> established, standard, vics;
    for (const Json& t : facts["timings"]) {
      const std::string source = t["source"];
      const std::string at = Rate(OurSize(t), t["refresh_hz"].get<double>());
      if (source.rfind("detailed timing at byte", 0) == 0) dtds.push_back(at);
      if (source == "established timing") established.insert(at);
      if (source.rfind("standard timing", 0) == 0) {
        standard.insert(Whole(OurSize(t), t["refresh_hz"].get<double>()));
      }
      unsigned block = 0, vic = 0;
      if (std::sscanf(source.c_str(), "block %u VIC %u", &block, &vic) == 2) {
        vics.insert(std::to_string(block) + ":" + std::to_string(vic) + " " + at);
      }
    }
    EXPECT_EQ(dtds, decoded.dtds);
    EXPECT_EQ(established, decoded.established);
    EXPECT_EQ(standard, decoded.standard);
    EXPECT_EQ(vics, decoded.vics);
    // The base block's descriptors carry the same refresh rates.
    for (size_t k = 0; k < facts["descriptors"].size(); k++) {
      const Json& d = facts["descriptors"][k];
      EXPECT_EQ(Rate(std::to_string(d["h_active"].get<int>()) + "x" +
                         std::to_string(d["v_active"].get<int>()),
                     d["refresh_hz"].get<double>()),
                decoded.dtds[k]);
    }
    const Json& blocks = facts["extensions"]["blocks"];
    ASSERT_EQ(blocks.size() + 1, decoded.blockKinds.size());
    ASSERT_EQ(decoded.checksums.size(), decoded.blockKinds.size());
    for (size_t b = 0; b < blocks.size(); b++) {
      std::string kind = decoded.blockKinds[b + 1];
      std::transform(kind.begin(), kind.end(), kind.begin(), ::tolower);
      std::string ours = blocks[b]["kind"];
      std::transform(ours.begin(), ours.end(), ours.begin(), ::tolower);
      EXPECT_EQ(ours, kind);
      std::string checksum = blocks[b]["checksum"];
      if (!blocks[b]["checksum_ok"].get<bool>()) {
        checksum += " (should be " + blocks[b]["should_be"].get<std::string>() + ")";
      }
      std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::tolower);
      checksum.replace(0, 2, "0x");
      EXPECT_EQ(checksum, decoded.checksums[b + 1]);
    }
  }
}

// Where the driver's answer differs from what a reader of the decoder's output expects, the
// readable form says why.
TEST(GopsimEdid, ReadableFormSaysWhyTheDriversAnswerDiffers) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Digital_ASUS_AUS28B1_560EBA56DC7F",
       {"On DVI: 1280 x 1024 at 60.02 Hz, 108.00 MHz (built-in timing)\n",
        "  why: no detailed timing is within the DVI limit of 165.00 MHz; the largest "
        "established or standard size the driver has a built-in timing for within it is 1280 x "
        "1024 (the established timing 1280 x 1024 at 75 Hz), driven at the driver's own 60 Hz "
        "timing\n",
        "  passed over: the detailed timing at byte 54 (3840 x 2160 at 60.00 Hz, 594.00 MHz) is "
        "past the DVI limit of 165.00 MHz\n",
        "  passed over: the standard timing 1920 x 1080 at 60 Hz: the driver has no built-in "
        "timing for it\n",
        "On HDMI: 3840 x 2160 at 30.00 Hz, 297.00 MHz (detailed timing at byte 72)\n"}},
      {"Digital_Samsung_SAM0F99_BF0AE17DCFFC",
       {"  block 1: block map (tag 0xF0), checksum 0x9E valid: block 2: CTA-861, block 3: "
        "DisplayID\n",
        "HDMI test: not an HDMI sink: block 1 is a block map extension, not CTA-861; the test "
        "reads block 1 only; block 2, a CTA-861 extension with an audio data block, is beyond "
        "it\n"}},
      {"Digital_Vizio_VIZ0063_989B7A2CEAB9",
       {"checksum 0xFF NOT VALID (should be 0x8C)",
        "HDMI test: an HDMI sink: block 1 is a CTA-861 revision 3 extension with an audio data "
        "block; block 1's checksum is bad, which the test does not check\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gopsim_test::Output output =
        gopsim_test::RunGopsim({"edid", gop_test::EdidLibraryFolder() + "/" + c.name + ".bin"});
    EXPECT_EQ(output.exitCode, 0) << output.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(output.out.find(line), std::string::npos) << line << "\nin:\n" << output.out;
    }
  }
}

TEST(GopsimEdid, RefusedEdidExitsOneUnreadableTwo) {
  const std::string folder = gopsim_test::ScratchFolder("edid-exit");
  std::vector<uint8_t> bytes = gop_test::ReadLibraryEdid("Digital_AOC_AOC2200_884C7CE0CAA3");
  bytes[127] ^= 0xFF;
  std::ofstream(folder + "/bad-sum.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const gopsim_test::Output refused = gopsim_test::RunGopsim({"edid", folder + "/bad-sum.bin"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("NOT VALID: the driver refuses it"), std::string::npos) << refused.out;
  EXPECT_EQ(gopsim_test::RunGopsim({"edid", folder + "/none.bin"}).exitCode, 2);
}

}  // namespace
