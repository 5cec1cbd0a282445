/*
 * Builds a board as JSON in one pass from a video table and a few EDID files. Inputs are read and
 * checked first, then the table's candidates are merged into one offer per port, and the ports
 * with an offer or an EDID are worked out in letter order. Values the inputs leave open are filled
 * in and noted in `guesses` along the way, and that list goes both into the file and to `out`. The
 * output file is opened last, so a refused input leaves an existing board file as it was.
 */
#include "tools/gopsim/board_make.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "tools/gopsim/edid_facts.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/table_dump.h"

namespace gopsim {
namespace {

namespace fs = std::filesystem;

// Stand in for options left at 0. Using either also adds a line to `guesses`, which takes its
// number from here, so the text follows a changed value.
constexpr int kGuessedGpuClass = 2;
constexpr int kGuessedChipsetKind = 6;
constexpr uint8_t kEdidInterfaceHdmiA = 2, kEdidInterfaceHdmiB = 3, kEdidInterfaceDp = 5;

// `ok` tells only whether the file could be opened: an empty file gives true and no bytes, so the
// size has to be checked apart, as is done for the EDIDs.
std::vector<uint8_t> ReadBytes(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = in.good();
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// What the table offers on one port: the connectors of its candidates and their wiring.
struct PortOffer {
  std::set<std::string> connectors;  // "eDP", "HDMI", "DVI", "DisplayPort"
  bool panel = false;
  // 0 means that no pin is known; such a port gets no `ddcPin` in the board.
  int ddcPin = 0;
  std::string panelDtd;  // the table's panel timing, hex bytes
};

// The EDID's digital interface (EDID 1.4 byte 20 bits 3:0), 0 when it names none.
uint8_t EdidInterface(const std::vector<uint8_t>& edid) {
  // Before revision 4 the low bits of byte 20 mean something else, and with bit 7 clear the input
  // is analog, so both count as naming none. In an EDID 1.4, a byte 20 of 0xA5 has bit 7 set and
  // gives 5, DisplayPort.
  if (edid.size() < 128 || edid[18] != 1 || edid[19] < 4 || (edid[20] & 0x80) == 0) return 0;
  return edid[20] & 0x0F;
}

// The path of `file` as the board file at `boardFile` names it: relative to the board's folder
// when it lies below it, else absolute.
std::string PathFromBoard(const std::string& file, const std::string& boardFile) {
  // Both sides are made absolute and then compared as text, so symbolic links are not followed.
  // For a board at /m/a/b.json, /m/a/t/v.bin becomes t/v.bin, while /m/v.bin would be ../v.bin and
  // stays absolute.
  const fs::path absolute = fs::absolute(file).lexically_normal();
  const fs::path folder = fs::absolute(boardFile).parent_path().lexically_normal();
  const fs::path relative = absolute.lexically_relative(folder);
  if (!relative.empty() && relative.begin()->string() != "..") return relative.string();
  return absolute.string();
}

}  // namespace

int RunBoardMake(const BoardMakeOptions& o, std::ostream& out, std::ostream& err) {
  bool ok = false;
  const std::vector<uint8_t> table = ReadBytes(o.tableFile, &ok);
  if (!ok) {
    err << "gopsim board make: " << o.tableFile << ": cannot be read\n";
    return kExitInput;
  }
  std::map<uint32_t, std::pair<std::string, std::vector<uint8_t>>> edids;  // by port
  for (const std::string& entry : o.edids) {
    const size_t eq = entry.find('=');
    // Wanting '=' at index 1 also turns away an empty entry and one without '='. `B=mon.bin` gives
    // port 1 and the file mon.bin.
    if (eq != 1 || entry[0] < 'A' || entry[0] > 'E') {
      err << "gopsim board make: --edid " << entry
          << ": expected PORT=FILE with a port letter A to E\n";
      return kExitInput;
    }
    const uint32_t port = static_cast<uint32_t>(entry[0] - 'A');
    const std::string file = entry.substr(2);
    std::vector<uint8_t> bytes = ReadBytes(file, &ok);
    if (!ok) {
      err << "gopsim board make: " << file << ": cannot be read\n";
      return kExitInput;
    }
    // EdidFacts returns just an error object for less than a base block, with none of the facts
    // that decide the display's kind below.
    if (bytes.size() < 128) {
      err << "gopsim board make: " << file << ": shorter than an EDID base block (128 bytes)\n";
      return kExitInput;
    }
    if (edids.count(port)) {
      err << "gopsim board make: port " << entry[0] << " is given two EDIDs\n";
      return kExitInput;
    }
    edids[port] = {file, std::move(bytes)};
  }

  // The table as the driver reads it.
  const Json decoded = DecodeVideoTable(o.tableFile, table);
  // The file could be read, so this is a finding about its content and not an input error.
  if (!decoded["accepted"].get<bool>()) {
    err << "gopsim board make: the driver refuses the video table " << o.tableFile
        << " (signature \"" << decoded["signature"].get<std::string>() << "\" sums to "
        << decoded["signature_sum"] << "); gopsim table says more\n";
    return kExitFinding;
  }
  std::map<uint32_t, PortOffer> offers;
  for (const Json& c : decoded["candidates"]) {
    const std::string letter = c["port"].get<std::string>();
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'E') continue;
    // The first candidate of a port creates its offer and later ones add to it: an HDMI and a
    // DisplayPort candidate on port B leave both names in one set, which is what marks a dual-mode
    // connector below.
    PortOffer& offer = offers[static_cast<uint32_t>(letter[0] - 'A')];
    offer.connectors.insert(c["connector"].get<std::string>());
    const Json& config = c["config"];
    if (c["kind"] == "panel") {
      offer.panel = true;
      if (config.contains("panel_dtd")) offer.panelDtd = config["panel_dtd"].get<std::string>();
    } else if (config.contains("ddc_pin") && offer.ddcPin == 0) {
      // The first pin that is not 0 stays; a later candidate of the same port does not replace it.
      offer.ddcPin = config["ddc_pin"].get<int>();
    }
  }

  Json guesses = Json::array();
  const std::string name = !o.name.empty() ? o.name : fs::path(o.outFile).stem().string();
  Json board;
  board["name"] = name;
  std::string from = fs::path(o.tableFile).filename().string();
  if (!edids.empty()) {
    from += " and the EDIDs of port";
    from += edids.size() > 1 ? "s" : "";
    for (const auto& [port, edid] : edids) from += std::string(" ") + static_cast<char>('A' + port);
  }
  board["description"] = "Made by gopsim board make from " + from;
  board["gpu"] = {{"class", o.gpuClass != 0 ? o.gpuClass : kGuessedGpuClass}};
  if (o.gpuClass == 0) {
    guesses.push_back("gpu.class: " + std::to_string(kGuessedGpuClass) +
                      ", as the table does not say which GPU it is for (give --gpu-class)");
  }
  board["chipset"] = {{"kind", o.chipsetKind != 0 ? o.chipsetKind : kGuessedChipsetKind}};
  if (o.chipsetKind == 0) {
    guesses.push_back("chipset.kind: " + std::to_string(kGuessedChipsetKind) +
                      ", as the table does not say which chipset it is for (give --chipset-kind)");
  }
  board["videoTable"] = {{"file", PathFromBoard(o.tableFile, o.outFile)}};

  Json ports = Json::object();
  std::set<uint32_t> all;
  // The union takes in ports known from one side only, and the set keeps them in order from A to
  // E.
  for (const auto& [port, offer] : offers) all.insert(port);
  for (const auto& [port, edid] : edids) all.insert(port);
  for (uint32_t port : all) {
    const std::string letter(1, static_cast<char>('A' + port));
    const std::string at = "ports." + letter;
    const auto offerIt = offers.find(port);
    const PortOffer offer = offerIt != offers.end() ? offerIt->second : PortOffer{};
    Json p = Json::object();
    if (offer.ddcPin != 0) p["ddcPin"] = offer.ddcPin;
    const auto edidIt = edids.find(port);
    if (edidIt == edids.end()) {
      // Without an EDID only a panel can still be given a display, and only when the table brings
      // its timing.
      if (offer.panel && !offer.panelDtd.empty()) {
        p["display"] = {{"kind", "edp"}, {"nativeTiming", offer.panelDtd}};
        guesses.push_back(at + ".display: the table has a panel on port " + letter +
                          " but no EDID was given: a panel without EDID, at the table's own "
                          "timing");
      } else {
        guesses.push_back(at + ": nothing plugged in, as no EDID was given for port " + letter);
      }
      // A port with just a DDC pin is still written, to keep its wiring; one with nothing at all
      // appears only in the guesses.
      if (!p.empty()) ports[letter] = p;
      continue;
    }
    const std::vector<uint8_t>& bytes = edidIt->second.second;
    const Json facts = EdidFacts(edidIt->second.first, bytes);
    // Either sign is enough: the driver's own HDMI test, or the interface in byte 20. An EDID
    // before 1.4 can pass only by the first.
    const bool hdmiEdid = facts.value("hdmi_sink", false) ||
                          EdidInterface(bytes) == kEdidInterfaceHdmiA ||
                          EdidInterface(bytes) == kEdidInterfaceHdmiB;
    const bool dpEdid = EdidInterface(bytes) == kEdidInterfaceDp;
    const bool dp = offer.connectors.count("DisplayPort") != 0;
    const bool tmds = offer.connectors.count("HDMI") != 0 || offer.connectors.count("DVI") != 0;
    std::string kind;
    std::string why;
    // The table's wiring decides first, and the EDID settles only what it leaves open. A panel
    // wins over other connectors on the same port.
    if (offer.panel) {
      kind = "edp";
      why = "the table wires the integrated panel to port " + letter;
    } else if (dp && !tmds) {
      kind = "dp";
      why = "the table offers only DisplayPort on port " + letter;
    } else if (tmds && !dp) {
      kind = hdmiEdid ? "hdmi" : "dvi";
      why = std::string("the table offers HDMI or DVI on port ") + letter + ", and the EDID " +
            (hdmiEdid ? "is an HDMI sink's" : "shows no HDMI sink");
    } else if (dp && tmds) {
      // DisplayPort is tested first, since a DisplayPort monitor with an audio block also counts
      // as `hdmiEdid`. Interface 5 with audio gives dp, interface 0 with audio gives
      // dual-mode-adaptor, and interface 0 without audio gives dp.
      kind = dpEdid || !hdmiEdid ? "dp" : "dual-mode-adaptor";
      why = std::string("port ") + letter + " is a dual-mode connector, and the EDID " +
            (dpEdid     ? "names a DisplayPort interface"
             : hdmiEdid ? "is an HDMI sink's: an HDMI monitor behind a dual-mode adaptor"
                        : "names no interface: a DisplayPort monitor");
    } else {
      // Reached when no candidate on this port named a connector tested above, which includes a
      // port known only from --edid.
      kind = hdmiEdid ? "hdmi" : dpEdid ? "dp" : "dvi";
      why = "the table has no output on port " + letter +
            ", so the driver will not look at it; the kind follows the EDID";
    }
    Json display = {{"kind", kind}};
    const std::string edidPath = PathFromBoard(edidIt->second.first, o.outFile);
    // The EDID belongs to the monitor behind the adaptor, so it goes one level deeper than for the
    // other kinds.
    if (kind == "dual-mode-adaptor") {
      display["monitor"] = {{"kind", "hdmi"}, {"edid", edidPath}};
    } else {
      display["edid"] = edidPath;
    }
    p["display"] = display;
    guesses.push_back(at + ".display.kind: " + kind + ", as " + why);
    if (kind == "edp" || kind == "dp") {
      guesses.push_back(at +
                        ".display: the sink's link capabilities (DPCD) are not in the EDID; "
                        "the board's defaults stand in (5.4 Gbit/s, 4 lanes, DPCD 1.2)");
    }
    ports[letter] = p;
  }
  board["ports"] = ports;
  board["guesses"] = guesses;

  std::ofstream file(o.outFile, std::ios::trunc);
  file << board.dump(2) << "\n";
  // Closing before the test flushes the buffer, so a disk that fills up at the last write is
  // caught as well as a file that could not be opened.
  file.close();
  if (!file) {
    err << "gopsim board make: " << o.outFile << ": cannot be written\n";
    return kExitInput;
  }
  out << "Board " << name << " written to " << o.outFile << "\n";
  for (const auto& [letter, p] : ports.items()) {
    out << "  port " << letter << ": ";
    if (!p.contains("display")) {
      out << "nothing";
    } else {
      out << p["display"]["kind"].get<std::string>();
    }
    if (p.contains("ddcPin")) out << ", DDC pin " << p["ddcPin"].get<int>();
    out << "\n";
  }
  out << "Guesses (" << guesses.size() << "), also in the file:\n";
  for (const Json& g : guesses) out << "  " << g.get<std::string>() << "\n";
  out << "Run it: gopsim run " << o.outFile << "\n";
  return kExitClean;
}

}  // namespace gopsim
