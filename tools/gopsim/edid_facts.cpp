#include "tools/gopsim/edid_facts.h"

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
#include "tools/gopsim/output_json.h"

namespace gopsim {
namespace {

constexpr uint32_t kDescriptorOffsets[] = {54, 72, 90, 108};

// The decoded timing after the offset of its descriptor.
Json TimingJson(uint32_t offset, const DisplayTiming& t) {
  Json json{{"offset", offset}};
  json.update(gopsim::TimingJson(t));
  return json;
}

Json Descriptors(const uint8_t* edid) {
  Json list = Json::array();
  for (uint32_t offset : kDescriptorOffsets) {
    if ((edid[offset] | edid[offset + 1]) == 0) continue;  // a display descriptor
    DisplayTiming timing = {};
    DecodeDetailedTiming(edid + offset, &timing);
    list.push_back(TimingJson(offset, timing));
  }
  return list;
}

// An output as detection leaves it: the base block in its own pool buffer, `EdidValid` as the
// EDID read would set it, and a zero-filled configuration record of its kind.
class OutputRecord {
 public:
  OutputRecord(uint32_t connector, const uint8_t* edid, bool valid) {
    const bool panel = connector == kConnectorEdp;
    output_.Signature = kDisplayOutputSignature;
    output_.Kind = panel ? OutputKindPanel : OutputKindPort;
    output_.ConnectorType = connector;
    output_.Port = panel ? 0 : 1;
    output_.Edid = static_cast<UINT8*>(AllocateCopyPool(kEdidBlockSize, edid));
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
  OutputRecord record(connector, edid, valid);
  return ColourDepth(record.Get());
}

// The timing an HDMI or DVI output is driven at and the modes of a child showing it alone.
// Detection keeps such an output only with a valid EDID; without one there is no child.
void TmdsFacts(uint32_t connector, const uint8_t* edid, bool valid, Json* facts) {
  Json timing = nullptr;
  Json modes = Json::array();
  if (valid) {
    OutputRecord record(connector, edid, valid);
    record.Port().BitsPerPixel = ColourDepth(record.Get());
    UINT32 width = 0;
    UINT32 height = 0;
    if (ChooseOutputTiming(record.Get(), &width, &height) && width != 0 && height != 0) {
      timing = Json{{"width", width},
                    {"height", height},
                    {"pixel_clock_khz", record.Get()->Timing.PixelClockKhz}};
    }
    OutputGroup group = {};
    group.Primary = record.Get();
    BuildModeList(&group);
    for (UINT32 m = 0; m < group.ModeCount; m++) {
      modes.push_back(Json::array({group.Modes[m].Width, group.Modes[m].Height}));
    }
    FreePool(group.Modes);
  }
  (*facts)["detected"] = valid;
  (*facts)["timing"] = timing;
  (*facts)["modes"] = modes;
}

std::vector<uint8_t> ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = in.good();
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Json EdidFacts(const std::string& file, const std::vector<uint8_t>& bytes) {
  Json facts = {{"file", file}, {"size", bytes.size()}};
  if (bytes.size() < kEdidBlockSize) {
    facts["error"] = "shorter than an EDID base block (128 bytes)";
    return facts;
  }
  DriverHost host(kEdidStolenMegabytes);
  const uint8_t* edid = bytes.data();
  const bool headerOk = !EFI_ERROR(ValidateEdidHeader(edid));
  const bool checksumOk = EdidChecksumValid(edid);
  const bool valid = headerOk && checksumOk;
  facts["header_ok"] = headerOk;
  facts["checksum_ok"] = checksumOk;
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
  return facts;
}

bool RunEdidCommand(const std::vector<std::string>& files, std::ostream& out) {
  bool allRead = true;
  for (const std::string& file : files) {
    bool ok = false;
    std::vector<uint8_t> bytes = ReadFile(file, &ok);
    if (!ok) {
      out << Json{{"file", file}, {"error", "cannot be read"}}.dump() << "\n";
      allRead = false;
      continue;
    }
    out << EdidFacts(file, bytes).dump() << "\n";
  }
  return allRead;
}

}  // namespace gopsim
