// The readable form of `gopsim edid`: the facts of edid_facts.h, section by section.
#include <cstdio>
#include <ostream>

#include "tools/gopsim/edid_facts.h"
#include "tools/gopsim/text_format.h"

namespace gopsim {
namespace {

// Keeps two decimals, so 148500 becomes 148.50 MHz, just the ten characters TimingLine reserves
// for it.
std::string Mhz(uint32_t khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MHz", khz / 1000.0);
  return text;
}

// The size is padded to 12 characters, the length of 1920 x 1080i, to keep the rates in one
// column. Refresh is printed for interlaced timings as fields per second.
std::string TimingLine(const Json& t) {
  char text[160];
  const std::string size = std::to_string(t["width"].get<uint32_t>()) + " x " +
                           std::to_string(t["height"].get<uint32_t>()) +
                           (t["interlaced"].get<bool>() ? "i" : "");
  std::snprintf(text, sizeof text, "%-12s at %6.2f Hz", size.c_str(),
                t["refresh_hz"].get<double>());
  std::string line = text;
  // Established and standard timings carry clock 0 because the EDID names them without one; the
  // column is then left off.
  if (t["pixel_clock_khz"].get<uint32_t>() != 0) {
    std::snprintf(text, sizeof text, "  %10s", Mhz(t["pixel_clock_khz"].get<uint32_t>()).c_str());
    line += text;
  }
  return line;
}

// Turns the sync polarity code of a descriptor into the sign put before hsync or vsync; codes
// other than 1 and 2 show as a question mark.
const char* Polarity(const Json& p) {
  switch (p.get<int>()) {
    case 1:
      return "-";
    case 2:
      return "+";
    default:
      return "?";
  }
}

// Prints one connector's outcome. The reason is printed even when the timing is null, since that
// is when the reader needs it; the lines for passed-over timings and modes appear only if there
// are some.
void PrintConnector(const char* name, const Json& c, std::ostream& out) {
  out << "On " << name << ": ";
  if (c["timing"].is_null()) {
    out << "no timing";
  } else {
    const Json& t = c["timing"];
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f Hz", t["refresh_hz"].get<double>());
    out << Plain(t["width"]) << " x " << Plain(t["height"]) << " at " << rate << ", "
        << Mhz(t["pixel_clock_khz"].get<uint32_t>()) << " (" << Plain(c["source"]) << ")";
  }
  out << "\n  why: " << Plain(c["why"]) << "\n";
  for (const Json& p : c["passed_over"]) out << "  passed over: " << Plain(p) << "\n";
  if (!c["modes"].empty()) {
    out << "  modes of a child showing it alone:";
    // A mode is an array with width first and height second.
    for (const Json& m : c["modes"]) out << " " << Plain(m[0]) << "x" << Plain(m[1]);
    out << "\n";
  }
}

}  // namespace

void PrintEdidFacts(const Json& f, std::ostream& out) {
  out << "EDID " << Plain(f["file"]) << ": " << Plain(f["size"]) << " bytes\n";
  // With an error the facts hold no other sections, and a const JSON object must not be indexed by
  // a key it lacks, so the return has to come before the first of them.
  if (f.contains("error")) {
    out << "  " << Plain(f["error"]) << ": the driver takes no EDID from it\n";
    return;
  }
  const Json& id = f["identity"];
  out << "  EDID " << Plain(id["version"]) << ", maker " << Plain(id["manufacturer"])
      << ", product " << Plain(id["product"]) << ", serial " << Plain(id["serial"]);
  if (!id["name"].get<std::string>().empty()) out << ", '" << Plain(id["name"]) << "'";
  out << ", " << (id["digital"].get<bool>() ? "digital" : "analog") << " input\n";
  out << "  header " << (f["header_ok"].get<bool>() ? "valid" : "NOT VALID") << ", checksum "
      << Plain(f["checksum"]) << " " << (f["checksum_ok"].get<bool>() ? "valid" : "NOT VALID")
      << ": "
      << (f["accepted"].get<bool>() ? "the driver takes this EDID" : "the driver refuses it")
      << "\n";

  // The count includes the formats printed without a size.
  out << "\nTimings (" << f["timings"].size() << ")\n";
  char line[200];
  for (const Json& t : f["timings"]) {
    // Width 0 is how CtaTimings marks a short video descriptor whose code is not in its table.
    if (t["width"] == 0) {
      out << "  " << Plain(t["source"]) << ": a video format this reading does not name\n";
      continue;
    }
    std::snprintf(line, sizeof line, "  %-36s %s", Plain(t["source"]).c_str(),
                  TimingLine(t).c_str());
    out << line;
    // The base block's detailed timings with their sync polarities; the first is preferred.
    for (const Json& d : f["descriptors"]) {
      // The two lists are joined by the source text, so this wording must stay equal to the one
      // EdidTimings writes. Timings of an extension begin with their block number and never match,
      // so they get no polarities.
      if (t["source"] != "detailed timing at byte " + std::to_string(d["offset"].get<int>())) {
        continue;
      }
      // The descriptor at byte 54 is the first of the base block.
      out << "  " << Polarity(d["h_sync_polarity"]) << "hsync " << Polarity(d["v_sync_polarity"])
          << "vsync" << (d["offset"] == 54 ? ", preferred" : "");
    }
    out << "\n";
  }
  if (!f["display_descriptors"].empty()) {
    out << "\nDisplay descriptors\n";
    for (const Json& d : f["display_descriptors"]) {
      out << "  byte " << Plain(d["offset"]) << ": " << Plain(d["kind"]);
      // Kinds such as white points or dummy come with an empty text and show the kind alone.
      if (!d["text"].get<std::string>().empty()) out << ": " << Plain(d["text"]);
      out << "\n";
    }
  }
  const Json& x = f["extensions"];
  out << "\nExtensions: " << Plain(x["announced"]) << " announced (byte 126), "
      << Plain(x["present"]) << " in the file\n";
  for (const Json& b : x["blocks"]) {
    out << "  block " << Plain(b["block"]) << ": " << Plain(b["kind"]) << " (tag "
        << Plain(b["tag"]) << ")";
    // Compares with the exact name ExtensionKind returns for tag 0x02.
    if (b["kind"] == "CTA-861") out << " revision " << Plain(b["revision"]);
    out << ", checksum " << Plain(b["checksum"]);
    if (b["checksum_ok"].get<bool>()) {
      out << " valid";
    } else {
      // EdidExtensions adds should_be only to a block with a wrong checksum, so it may be read in
      // this branch alone.
      out << " NOT VALID (should be " << Plain(b["should_be"]) << ")";
    }
    // The first item follows a colon and later ones a comma; a block with empty contents prints
    // neither.
    const char* separator = ": ";
    for (const Json& c : b["contents"]) {
      out << separator << Plain(c);
      separator = ", ";
    }
    out << "\n";
  }

  const Json& h = f["hdmi_test"];
  out << "\nHDMI test: " << (h["hdmi_sink"].get<bool>() ? "an HDMI sink" : "not an HDMI sink")
      << ": " << Plain(h["why"]) << "\n";
  out << "  (detection keeps the HDMI output of a connector that offers both when the test says "
         "HDMI, else the DVI output)\n";
  const Json& depth = f["colour_depth"];
  out << "Colour depth: eDP " << Plain(depth["edp"]) << ", DisplayPort " << Plain(depth["dp"])
      << ", HDMI " << Plain(depth["hdmi"]) << ", DVI " << Plain(depth["dvi"])
      << " bits per pixel\n";
  // Only these two connectors have a chosen timing among the facts; the closing note says where
  // the other two are covered.
  PrintConnector("HDMI", f["hdmi"], out);
  PrintConnector("DVI", f["dvi"], out);
  out << "(On DisplayPort and eDP the limit comes from the link the sink offers and the core "
         "clock, which gopsim run shows.)\n";
}

}  // namespace gopsim
