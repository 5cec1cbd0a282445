/*
 * Compares what a board file expects of each port with the displays and links of a finished run.
 * Both sides are first turned into text by the same rules, and a check is met when the texts are
 * equal. A port without expectations adds no line, and when the hardware has nothing to compare,
 * the actual text says why, so the check fails with a readable cause.
 */
#include "tools/gopsim/expectations.h"

#include "tools/gopsim/names.h"

namespace gopsim {
namespace {

// Takes the DisplayPort link rate code, which counts in steps of 0.27 Gbit/s per lane: 0x0A = 10
// gives 2.7.
std::string RateText(uint8_t code) {
  switch (code) {
    case 0x06:
      return "1.62 Gbit/s";
    case 0x0A:
      return "2.7 Gbit/s";
    case 0x14:
      return "5.4 Gbit/s";
    default:
      return "rate " + Hex(code);
  }
}

// Goes through RateText so that expected and actual rates have identical wording; 270000 kHz at
// ten bits per clock is 2.7 Gbit/s. Another clock gets a text no rate code produces.
std::string RateOfKhz(uint32_t linkKhz) {
  switch (linkKhz) {
    case 162000:
      return RateText(0x06);
    case 270000:
      return RateText(0x0A);
    case 540000:
      return RateText(0x14);
    default:
      return std::to_string(linkKhz) + " kHz link clock";
  }
}

// The pointer refers into the list, so the list must outlive it and stay unchanged; null means the
// port has no entry.
const Json* Find(const Json& list, const std::string& port) {
  for (const Json& item : list) {
    if (item["port"] == port) return &item;
  }
  return nullptr;
}

}  // namespace

Json CheckExpectations(const board::Board& board, const Json& state) {
  Json checks = Json::array();
  const Json displays = state.value("displays", Json::array());
  const Json links = state.value("links", Json::array());
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    const std::optional<board::PortExpectation>& expect = board.ports[port].expect;
    if (!expect) continue;
    const std::string letter = PortName(port);
    auto check = [&](const std::string& what, const std::string& expected,
                     const std::string& actual) {
      checks.push_back(Json{{"port", letter},
                            {"what", what},
                            {"expected", expected},
                            {"actual", actual},
                            {"met", expected == actual}});
    };
    const Json* display = Find(displays, letter);
    const Json* link = Find(links, letter);
    // Stays null when no display is on the port, and every later use tests for that first.
    const Json verdict = display != nullptr ? (*display)["verdict"] : Json();
    const bool lit = !verdict.is_null() && verdict["lit"].get<bool>();
    const std::string shows = display == nullptr ? "no display plugged in"
                              : lit              ? "picture"
                                                 : "dark";
    if (expect->lit) {
      const std::string expected = *expect->lit ? "picture" : "dark";
      // With a reason given, being dark is not enough: the verdict's reason must match word for
      // word. A lit or absent display reports its plain state instead.
      if (!expect->darkReason.empty()) {
        check("shows", "dark (" + expect->darkReason + ")",
              lit || verdict.is_null() ? shows
                                       : "dark (" + verdict["reason"].get<std::string>() + ")");
      } else {
        check("shows", expected, shows);
      }
    }
    // The height is read without a test of its own, so an expectation must set both together.
    if (expect->width) {
      const std::string expected =
          std::to_string(*expect->width) + " x " + std::to_string(*expect->height);
      check("size", expected,
            lit ? std::to_string((*display)["width"].get<uint32_t>()) + " x " +
                      std::to_string((*display)["height"].get<uint32_t>())
                : shows);
    }
    if (!expect->content.empty()) {
      check("content", expect->content,
            lit && display->contains("content") ? (*display)["content"].get<std::string>() : shows);
    }
    // Only a link entry with a link clock counts as DisplayPort here; rate and lanes are compared
    // for no other.
    const bool dp = link != nullptr && link->contains("link_khz");
    if (expect->linkRate) {
      check("link rate", RateText(*expect->linkRate),
            dp ? RateOfKhz((*link)["link_khz"].get<uint32_t>()) : "no DisplayPort link");
    }
    if (expect->lanes) {
      check("lanes", std::to_string(*expect->lanes),
            dp ? std::to_string((*link)["lanes"].get<uint32_t>()) : "no DisplayPort link");
    }
  }
  return checks;
}

}  // namespace gopsim
