/*
 * Turns EDID bytes into one JSON object that holds both what the bytes say and what the driver's
 * own functions make of them. EdidFacts keeps a DriverHost alive while the base block is wrapped
 * in temporary output records, on which the driver is asked for depths, limits, timings and modes.
 * ExplainChoice and HdmiTest walk the driver's rules a second time to put the reasons into words;
 * they do not decide the outcome, so a change to those rules has to be carried over to them by
 * hand. RunEdidCommand does this for a list of files and keeps the worst exit status.
 */
#include "tools/gopsim/edid_facts.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>

#include "discovery/cta_extension.h"
#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "discovery/mode_list.h"
#include "display_output.h"
#include "firmware_services.h"
#include "tools/gopsim/driver_host.h"
#include "tools/gopsim/edid_structure.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/output_json.h"

namespace gopsim {
namespace {

// The four 18-byte descriptor slots of the base block, which fill bytes 54 to 125.
constexpr uint32_t kDescriptorOffsets[] = {54, 72, 90, 108};

// The decoded timing after the offset of its descriptor, with its refresh rate.
Json TimingJson(uint32_t offset, const DisplayTiming& t, const uint8_t* descriptor) {
  Json json{{"offset", offset}};
  // Qualified because the function being defined here hides the one-argument TimingJson of the
  // enclosing namespace.
  json.update(gopsim::TimingJson(t));
  json["refresh_hz"] = std::round(DescriptorRefreshHz(descriptor) * 1000) / 1000;
  return json;
}

// For reading only; limits are compared in kHz. A clock of 165004 kHz prints as 165.00 MHz and is
// still past a limit of 165000.
std::string Mhz(uint32_t khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MHz", khz / 1000.0);
  return text;
}

std::string SizeAt(uint32_t width, uint32_t height, double refresh) {
  char text[64];
  std::snprintf(text, sizeof text, "%u x %u at %.2f Hz", width, height, refresh);
  return text;
}

Json Descriptors(const uint8_t* edid) {
  Json list = Json::array();
  for (uint32_t offset : kDescriptorOffsets) {
    // A detailed timing starts with its pixel clock in two bytes; where both are 0 the slot holds
    // something else, and decoding it would give a meaningless timing.
    if ((edid[offset] | edid[offset + 1]) == 0) continue;  // a display descriptor
    DisplayTiming timing = {};
    DecodeDetailedTiming(edid + offset, &timing);
    list.push_back(TimingJson(offset, timing, edid + offset));
  }
  return list;
}

// An output as detection leaves it: the base block in its own pool buffer, `EdidValid` as the
// EDID read would set it, and a zero-filled configuration record of its kind.
class OutputRecord {
 public:
  // Needs a live DriverHost, since the EDID copy comes from the fake firmware's pool; the
  // destructor gives it back.
  OutputRecord(uint32_t connector, const uint8_t* edid, bool valid) {
    const bool panel = connector == kConnectorEdp;
    output_.Signature = kDisplayOutputSignature;
    output_.Kind = panel ? OutputKindPanel : OutputKindPort;
    output_.ConnectorType = connector;
    output_.Port = panel ? 0 : 1;
    output_.Edid = static_cast<UINT8*>(AllocateCopyPool(kEdidBlockSize, edid));
    // The size follows the buffer, so a failed allocation leaves 0 and not a size with no bytes
    // behind it.
    output_.EdidSize = output_.Edid != nullptr ? kEdidBlockSize : 0;
    output_.EdidValid = valid ? 1 : 0;
    output_.SinkPresent = 1;
    if (panel) {
      panel_.BitsPerPixel = kEdidPanelTableDepth;
      output_.Config = &panel_;
      output_.ConfigSize = sizeof(panel_);
    } else {
      output_.Config = &port_;
      output_.ConfigSize = sizeof(port_);
    }
  }
  ~OutputRecord() { FreePool(output_.Edid); }
  // A copy would free the same EDID buffer twice, and its `Config` would still point into the
  // original.
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  DisplayOutput* Get() { return &output_; }
  PortConfig& Port() { return port_; }

 private:
  DisplayOutput output_ = {};
  PanelConfig panel_ = {};
  PortConfig port_ = {};
};

uint32_t DepthOn(uint32_t connector, const uint8_t* edid, bool valid) {
  // A fresh record for one question, so nothing the driver may write into it carries over to the
  // next connector.
  OutputRecord record(connector, edid, valid);
  return ColourDepth(record.Get());
}

// The driver's established sizes in its order of preference (discovery/edid_timing.cpp gives
// them as bits of bytes 35-36), with the established timing each bit names.
struct EstablishedChoice {
  // Byte 35 is the low half and byte 36 the high half, so 1u << 8 is bit 0 of byte 36. One set bit
  // of an entry is enough to offer its size.
  uint16_t bits;
  uint32_t width, height;
  const char* names;
};
constexpr EstablishedChoice kEstablishedChoices[] = {
    {1u << 8, 1280, 1024, "1280 x 1024 at 75 Hz"},
    {(1u << 9) | (1u << 11), 1024, 768, "1024 x 768 at 75 or 60 Hz"},
    {1u << 0, 800, 600, "800 x 600 at 60 Hz"},
    {1u << 5, 640, 480, "640 x 480 at 60 Hz"},
};

// The clock of the driver's built-in timing for a size and refresh rate; 0 when it has none.
uint32_t BuiltInKhz(uint32_t width, uint32_t height, uint8_t refresh) {
  const UINT8* descriptor = nullptr;
  // Callers must test for 0 before comparing with a limit, as 0 would otherwise pass for a clock
  // below it.
  if (EFI_ERROR(FindBuiltInTiming(width, height, refresh, &descriptor))) return 0;
  DisplayTiming t = {};
  DecodeDetailedTiming(descriptor, &t);
  return t.PixelClockKhz;
}

// Why the driver drives this timing on the connector: its rule replayed over its own limit and
// built-in timings (the first detailed timing within the limit; without one, and with a valid
// EDID, the largest established or standard size it has a built-in timing for below the limit,
// at the built-in 60 Hz timing), each timing passed over with the reason.
void ExplainChoice(const std::string& connector, const uint8_t* edid, bool valid, uint32_t limitKhz,
                   const Json& chosen, Json* facts) {
  Json passed = Json::array();
  std::string source;
  std::string why;
  bool found = false;
  // Detailed timings are tried for an invalid EDID too; `valid` matters only further down, for the
  // built-in timings.
  for (uint32_t offset : kDescriptorOffsets) {
    const uint8_t* d = edid + offset;
    DisplayTiming t = {};
    DecodeDetailedTiming(d, &t);
    if (t.PixelClockKhz == 0) continue;
    // VActive counts one field of an interlaced timing, so 540 lines make a height of 1080.
    const uint32_t height = t.Interlaced ? 2 * t.VActive : t.VActive;
    const std::string what = "the detailed timing at byte " + std::to_string(offset) + " (" +
                             SizeAt(t.HActive, height, DescriptorRefreshHz(d)) + ", " +
                             Mhz(t.PixelClockKhz) + ")";
    // A clock equal to the limit still fits here, while the built-in timings below must stay under
    // it. The first fit ends the search, even if a later descriptor is larger.
    if (t.PixelClockKhz <= limitKhz) {
      source = "detailed timing at byte " + std::to_string(offset);
      why =
          passed.empty()
              ? "the first detailed timing, within the " + connector + " limit of " + Mhz(limitKhz)
              : "the first detailed timing within the " + connector + " limit of " + Mhz(limitKhz);
      found = true;
      break;
    }
    passed.push_back(what + " is past the " + connector + " limit of " + Mhz(limitKhz));
  }
  if (!found && !valid) {
    why = passed.empty() ? "the EDID lists no detailed timing"
                         : "no detailed timing is within the limit";
    why +=
        ", and the EDID is not valid (its header or checksum), so the driver takes none of its "
        "built-in timings either";
  } else if (!found) {
    const uint16_t bits = static_cast<uint16_t>(edid[35] | edid[36] << 8);
    uint32_t bestWidth = 0, bestHeight = 0;
    std::string bestFrom;
    for (const EstablishedChoice& e : kEstablishedChoices) {
      if ((bits & e.bits) == 0) continue;
      const uint32_t khz = BuiltInKhz(e.width, e.height, 60);
      // The first size that fits ends the loop, as the table is in order of preference. The clock
      // is that of the 60 Hz timing, even where the EDID's bit stands for 75 Hz.
      if (khz != 0 && khz < limitKhz) {
        bestWidth = e.width;
        bestHeight = e.height;
        bestFrom = "the established timing " + std::string(e.names);
        break;
      }
      passed.push_back("the established timing " + std::string(e.names) + ": the built-in " +
                       std::to_string(e.width) + " x " + std::to_string(e.height) + " at 60 Hz (" +
                       Mhz(khz) + ") is past the " + connector + " limit");
    }
    static constexpr uint32_t kAspect[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};
    for (uint32_t k = 0; k < 8; k++) {
      const uint8_t first = edid[38 + 2 * k];
      const uint8_t second = edid[39 + 2 * k];
      // Two bytes of 1 mark an unused slot; a first byte of 0 is skipped as well.
      if (first == 0 || (first == 1 && second == 1)) continue;
      // Bytes 0xD1 0xC0 give (209 + 31) * 8 = 1920 wide; the top two bits of the second are 3, so
      // 16:9 and a height of 1080, and its low six bits are 0, so 60 Hz.
      const uint32_t width = (first + 31u) * 8;
      const uint32_t height = width * kAspect[second >> 6][1] / kAspect[second >> 6][0];
      const uint8_t refresh = static_cast<uint8_t>((second & 0x3F) + 60);
      const std::string what = "the standard timing " + std::to_string(width) + " x " +
                               std::to_string(height) + " at " + std::to_string(refresh) + " Hz";
      // A size has to beat the best so far in width or in height. After 1280 x 1024, 1280 x 960 is
      // dropped without a note, while 1440 x 900 goes on because it is wider.
      if (width <= bestWidth && height <= bestHeight) continue;  // not larger: not a candidate
      const uint32_t khz = BuiltInKhz(width, height, refresh);
      if (khz == 0) {
        passed.push_back(what + ": the driver has no built-in timing for it");
      } else if (khz >= limitKhz) {
        passed.push_back(what + ": its built-in timing (" + Mhz(khz) + ") is past the " +
                         connector + " limit");
      } else {
        bestWidth = width;
        bestHeight = height;
        bestFrom = what;
      }
    }
    // The size may have qualified through its timing at another rate, such as 75 Hz, so the 60 Hz
    // one it is driven at is looked up anew. If no size was found this asks for 0 x 0, and the
    // test of `bestWidth` leads to the other branch.
    const uint32_t khz = BuiltInKhz(bestWidth, bestHeight, 60);
    if (bestWidth != 0 && khz != 0) {
      source = "built-in timing";
      why = std::string(passed.empty() ? "the EDID lists no detailed timing"
                                       : "no detailed timing is within the " + connector +
                                             " limit of " + Mhz(limitKhz)) +
            "; the largest established or standard size the driver has a built-in timing for "
            "within it is " +
            std::to_string(bestWidth) + " x " + std::to_string(bestHeight) + " (" + bestFrom +
            "), driven at the driver's own 60 Hz timing";
    } else {
      why = "no detailed, established or standard timing the driver can drive is within the " +
            connector + " limit of " + Mhz(limitKhz);
    }
  }
  // The account above must name what the driver chose; say so when it does not.
  if (!chosen.is_null() && source.empty()) why += " (the driver chose a timing nonetheless)";
  if (chosen.is_null() && !source.empty()) why += " (yet the driver chose no timing)";
  (*facts)["limit_khz"] = limitKhz;
  (*facts)["source"] = source.empty() ? Json() : Json(source);
  (*facts)["why"] = why;
  (*facts)["passed_over"] = passed;
}

// The timing an HDMI or DVI output is driven at and the modes of a child showing it alone.
// Detection keeps such an output only with a valid EDID; without one there is no child.
void TmdsFacts(uint32_t connector, const uint8_t* edid, bool valid, Json* facts) {
  Json timing = nullptr;
  Json modes = Json::array();
  OutputRecord record(connector, edid, valid);
  // Filled in before the limit and the timing are asked for, so both calls get a record that
  // already carries its depth.
  record.Port().BitsPerPixel = ColourDepth(record.Get());
  const uint32_t limit = PixelClockLimit(record.Get());
  if (valid) {
    UINT32 width = 0;
    UINT32 height = 0;
    if (ChooseOutputTiming(record.Get(), &width, &height) && width != 0 && height != 0) {
      const DisplayTiming& t = record.Get()->Timing;
      // Widened to 64 bits before the product. With 1920 + 280 by 1080 + 45 the total is 2475000
      // pixels, and 148500 kHz gives 60 Hz.
      const uint64_t total = static_cast<uint64_t>(t.HActive + t.HBlank) * (t.VActive + t.VBlank);
      double refresh = total == 0 ? 0 : t.PixelClockKhz * 1000.0 / total;
      // Line counts are per field here, and a frame has one line more than its two fields: 540 +
      // 22 lines give 2 * 562 + 1 = 1125. At 2200 pixels a line and 74250 kHz that makes 30
      // frames, so 60 fields a second.
      if (t.Interlaced)
        refresh = 2 * t.PixelClockKhz * 1000.0 /
                  ((t.HActive + t.HBlank) * (2.0 * (t.VActive + t.VBlank) + 1));
      timing = Json{{"width", width},
                    {"height", height},
                    {"pixel_clock_khz", t.PixelClockKhz},
                    {"refresh_hz", std::round(refresh * 1000) / 1000}};
    }
    OutputGroup group = {};
    group.Primary = record.Get();
    BuildModeList(&group);
    for (UINT32 m = 0; m < group.ModeCount; m++) {
      modes.push_back(Json::array({group.Modes[m].Width, group.Modes[m].Height}));
    }
    // The sizes are in the JSON by now, so the list BuildModeList left in the group can be
    // released.
    FreePool(group.Modes);
  }
  (*facts)["detected"] = valid;
  (*facts)["timing"] = timing;
  (*facts)["modes"] = modes;
  ExplainChoice(connector == kConnectorHdmi ? "HDMI" : "DVI", edid, valid, limit, timing, facts);
  // Replaces only the sentence; the limit, source and passed-over timings of the replay stay in
  // the facts.
  if (!valid) (*facts)["why"] = "detection keeps no such output without a valid EDID";
}

// The HDMI test's outcome and why, step by step as the driver's walk takes it
// (discovery/cta_extension.cpp), with what a decoder that reads every block would see.
Json HdmiTest(const std::vector<uint8_t>& bytes, bool outcome) {
  std::string why;
  // Only whole blocks count: a file of 200 bytes has one, so its extension is treated as not
  // there.
  const size_t blocks = bytes.size() / kEdidBlockSize;
  const uint8_t* first = blocks >= 2 ? bytes.data() + kEdidBlockSize : nullptr;
  if (bytes[126] == 0) {
    why = "the EDID announces no extension (byte 126 is 0)";
  } else if (first == nullptr) {
    why = "the EDID announces an extension, but block 1 is not there to read";
  } else if (first[0] != 0x02) {
    why = "block 1 is a " + std::string(ExtensionKind(first[0])) +
          " extension, not CTA-861; the test reads block 1 only";
  } else if (first[1] != 0x03) {
    why = "block 1 is CTA-861 revision " + std::to_string(first[1]) +
          "; the test takes revision 3 only";
  } else {
    why = outcome ? "block 1 is a CTA-861 revision 3 extension with an audio data block"
                  : "block 1 is a CTA-861 revision 3 extension without an audio data block";
  }
  // What lies beyond the test's reach.
  for (size_t b = 2; b < blocks && first != nullptr && first[0] != 0x02; b++) {
    // The loop condition lets this run only when block 1 exists and is not CTA-861 itself.
    const uint8_t* block = bytes.data() + b * kEdidBlockSize;
    if (block[0] != 0x02) continue;
    bool audio = false;
    // Data blocks run from byte 4 up to the offset in byte 2; the second bound keeps a wrong
    // offset inside the block and off its checksum byte.
    for (uint32_t at = 4; at < block[2] && at < kEdidBlockSize - 1;) {
      if ((block[at] >> 5) == 1) audio = true;
      // The top three bits of a header are the tag and the low five the length: 0x23 is an audio
      // block of 3 bytes, so the next header is 4 bytes on. Stepping by at least 1 makes the loop
      // end even on zero bytes.
      at += (block[at] & 0x1F) + 1u;
    }
    why += "; block " + std::to_string(b) + ", a CTA-861 extension" +
           (audio ? " with an audio data block" : "") + ", is beyond it";
    break;
  }
  if (first != nullptr) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kEdidBlockSize; i++) sum += first[i];
    // The bytes of a good block sum to a multiple of 256. A bad sum is only noted and leaves
    // `outcome` as it is.
    if (sum % 256 != 0) why += "; block 1's checksum is bad, which the test does not check";
  }
  return Json{{"hdmi_sink", outcome}, {"why", why}};
}

// `ok` is taken before any byte is read, so it speaks for the opening alone; a failed open gives
// an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = in.good();
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Json EdidFacts(const std::string& file, const std::vector<uint8_t>& bytes) {
  Json facts = {{"file", file}, {"size", bytes.size()}};
  if (bytes.size() < kEdidBlockSize) {
    // This object has no `accepted` entry, so a reader of the facts needs a default for it.
    facts["error"] = "shorter than an EDID base block (128 bytes)";
    return facts;
  }
  // Not used by name again, but it must stand before the first driver call and outlive the last:
  // it sets the globals those calls work on and owns the pool behind the output records.
  DriverHost host(kEdidStolenMegabytes);
  const uint8_t* edid = bytes.data();
  const bool headerOk = !EFI_ERROR(ValidateEdidHeader(edid));
  const bool checksumOk = EdidChecksumValid(edid);
  const bool valid = headerOk && checksumOk;
  facts["header_ok"] = headerOk;
  facts["checksum_ok"] = checksumOk;
  // Reported for an invalid EDID too, so a bad header or checksum does not hide the rest.
  facts["descriptors"] = Descriptors(edid);
  facts["colour_depth"] = {{"edp", DepthOn(kConnectorEdp, edid, valid)},
                           {"dp", DepthOn(kConnectorDisplayPort, edid, valid)},
                           {"hdmi", DepthOn(kConnectorHdmi, edid, valid)},
                           {"dvi", DepthOn(kConnectorDvi, edid, valid)}};
  // The HDMI test reads single bytes of the first extension, as it does over the DDC pins.
  EdidBytes reader = {bytes.data(), static_cast<UINT32>(bytes.size())};
  facts["hdmi_sink"] = EdidHasAudioBlock(ReadEdidBytes, &reader);
  Json hdmi;
  Json dvi;
  TmdsFacts(kConnectorHdmi, edid, valid, &hdmi);
  TmdsFacts(kConnectorDvi, edid, valid, &dvi);
  facts["hdmi"] = hdmi;
  facts["dvi"] = dvi;
  // What the bytes hold, beside what the driver makes of them.
  facts["accepted"] = valid;
  facts["identity"] = EdidIdentity(bytes);
  facts["checksum"] = Hex(edid[127]);
  facts["timings"] = EdidTimings(bytes);
  facts["display_descriptors"] = EdidDisplayDescriptors(bytes);
  facts["extensions"] = EdidExtensions(bytes);
  // Has to follow `hdmi_sink`, which it reads back as the outcome to explain.
  facts["hdmi_test"] = HdmiTest(bytes, facts["hdmi_sink"].get<bool>());
  return facts;
}

int RunEdidCommand(const std::vector<std::string>& files, bool json, std::ostream& out,
                   std::ostream& err) {
  // A bad file does not stop the run: its result is folded into `status` and the next file
  // follows.
  int status = kExitClean;
  for (const std::string& file : files) {
    bool ok = false;
    std::vector<uint8_t> bytes = ReadFile(file, &ok);
    if (!ok) {
      // An unreadable file still gets its line, so the JSON output has one object per file in the
      // order given.
      if (json) out << Json{{"file", file}, {"error", "cannot be read"}}.dump() << "\n";
      err << "gopsim edid: " << file << ": cannot be read\n";
      status = WorseExit(status, kExitInput);
      continue;
    }
    const Json facts = EdidFacts(file, bytes);
    if (json) {
      out << facts.dump() << "\n";
    } else {
      PrintEdidFacts(facts, out);
    }
    // A file too short for a base block has no `accepted` and so counts as a finding, like one
    // with a bad header or checksum.
    status = WorseExit(status, facts.value("accepted", false) ? kExitClean : kExitFinding);
  }
  return status;
}

}  // namespace gopsim
