// Every real EDID of the test data against what an independent decoder printed for it: the
// detailed timings our decoder reads, the checksum verdict and the HDMI test.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/cta_extension.h"
#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"

namespace {

const std::string kEdidFolder = std::string(GOP_SOURCE_DIR) + "/tests/data/edid/";

// A missing file gives an empty vector and no error; the caller catches it with its check for a
// full base block.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Two separators in a row give an empty part, but one at the end of the text gives none: "a//b/"
// splits into "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

char PolarityLetter(UINT32 polarity) {
  return polarity == kSyncPolarityPositive ? 'P' : polarity == kSyncPolarityNegative ? 'N' : '-';
}

// Our decoding of the descriptor at `offset`, in the facts file's notation.
std::vector<std::string> OurTiming(const uint8_t* edid, unsigned offset) {
  // The order of the strings below is the order of the facts entries and of kNames in
  // CompareTiming, so a new field has to be added in all three at the same place.
  DisplayTiming t;
  DecodeDetailedTiming(edid + offset, &t);
  return {std::to_string(offset),
          std::to_string(t.PixelClockKhz),
          std::to_string(t.HActive),
          std::to_string(t.HBlank),
          std::to_string(t.HSyncOffset),
          std::to_string(t.HSyncWidth),
          std::to_string(t.VActive),
          std::to_string(t.VBlank),
          std::to_string(t.VSyncOffset),
          std::to_string(t.VSyncWidth),
          t.Interlaced ? "i" : "p",
          std::string(1, PolarityLetter(t.HSyncPolarity)),
          std::string(1, PolarityLetter(t.VSyncPolarity))};
}

// Field-by-field comparison; '?' in the facts means the decoder did not say.
std::string CompareTiming(const std::vector<std::string>& ours,
                          const std::vector<std::string>& theirs) {
  static const char* kNames[] = {"offset", "kHz", "hact",  "hblank", "hfp",  "hsync", "vact",
                                 "vblank", "vfp", "vsync", "scan",   "hpol", "vpol"};
  // The loop indexes both lists by the length of ours, so entries of another length must be turned
  // away first.
  if (theirs.size() != ours.size()) return "malformed facts entry";
  std::string diff;
  for (size_t i = 0; i < ours.size(); i++) {
    if (theirs[i] == "?" || theirs[i] == ours[i]) continue;
    diff += std::string(" ") + kNames[i] + " " + ours[i] + " vs " + theirs[i];
  }
  return diff;
}

TEST(RealEdids, DecoderChecksumAndHdmiTestAgreeWithTheIndependentDecoder) {
  std::ifstream facts(kEdidFolder + "facts.txt");
  ASSERT_TRUE(facts.good()) << "no facts file in " << kEdidFolder;
  // Disagreements are collected and not asserted one by one, so a single run reports them for all
  // files.
  std::vector<std::string> disagreements;
  int checked = 0, undecoded = 0, timings = 0, hdmi = 0;
  for (std::string line; std::getline(facts, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Split(line, ' ');
    const std::string& name = fields[0];
    const std::vector<uint8_t> edid = ReadFile(kEdidFolder + name + ".bin");
    if (edid.size() < kEdidBlockSize) {
      disagreements.push_back(name + ": file missing or shorter than a base block");
      continue;
    }
    // Every file, decoded or not, goes through the decoder and the walk.
    std::vector<std::vector<std::string>> ours;
    // The base block has four 18-byte descriptors at 54, 72, 90 and 108. A descriptor whose first
    // two bytes, the pixel clock, are both zero is no detailed timing and is left out.
    for (unsigned offset = 54; offset < 126; offset += 18) {
      if (edid[offset] | edid[offset + 1]) ours.push_back(OurTiming(edid.data(), offset));
    }
    EdidBytes bytes = {edid.data(), UINT32(edid.size())};
    const bool ourHdmi = EdidHasAudioBlock(ReadEdidBytes, &bytes);
    // Such a line has just two fields, so it has to leave the loop before fields[2] is read and 3
    // is subtracted from the count.
    if (fields.size() == 2 && fields[1] == "undecoded") {
      undecoded++;
      continue;
    }
    checked++;
    const bool ourChecksum = EdidChecksumValid(edid.data());
    if ((fields[1] == "ok") != ourChecksum) {
      disagreements.push_back(name + ": checksum " + (ourChecksum ? "ok" : "bad") + " vs " +
                              fields[1]);
    }
    // The facts list a CTA block 1 whatever byte 126 says; the HDMI test honours the count.
    const bool theirHdmi = fields[2] == "1" && edid[126] != 0;
    hdmi += theirHdmi;
    if (ourHdmi != theirHdmi) {
      disagreements.push_back(name + ": HDMI test " + std::to_string(ourHdmi) + " vs " +
                              std::to_string(theirHdmi));
    }
    // Name, checksum verdict and CTA flag come before the timings, so a line of five fields holds
    // two timings.
    const size_t theirCount = fields.size() - 3;
    if (ours.size() != theirCount) {
      disagreements.push_back(name + ": " + std::to_string(ours.size()) + " timings vs " +
                              std::to_string(theirCount));
      // With different counts the timings cannot be paired by position, so comparing them would
      // only add misleading differences.
      continue;
    }
    for (size_t k = 0; k < theirCount; k++) {
      timings++;
      // The offset is the first part of each entry, so a timing paired with one from another
      // descriptor shows up as an offset difference.
      const std::string diff = CompareTiming(ours[k], Split(fields[3 + k], '/'));
      if (!diff.empty()) disagreements.push_back(name + " @" + ours[k][0] + ":" + diff);
    }
  }
  std::string report;
  for (const std::string& d : disagreements) report += "\n  " + d;
  std::cout << "EDIDs checked: " << checked << " (" << timings << " detailed timings, " << hdmi
            << " HDMI), undecoded by the other decoder: " << undecoded << "\n";
  // Without this lower bound, a facts file that is cut short or has mostly undecoded lines would
  // pass with an empty list of disagreements.
  EXPECT_GE(checked, 1999);
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements:" << report;
}

}  // namespace
