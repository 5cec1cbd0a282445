/*
 * Builds the JSON account of a hand-over and prints it as text. The builder asks the board world
 * what the loader got, the firmware which events and calls it ran, and the engine what is still
 * on. Each display that was lit beforehand is compared with the console picture computed for the
 * loader's mode, and mismatches become findings. The printer works from the finished JSON alone,
 * so a member renamed in one half must be renamed in the other.
 */
#include "tools/gopsim/hand_over.h"

#include <cstdio>
#include <ostream>

#include "sim/board/os_loader.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/text_format.h"

namespace gopsim {
namespace {

// 148500 kHz gives "148.50 MHz"; dividing by 1000.0 rather than 1000 keeps the fraction.
std::string Mhz(uint32_t khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MHz", khz / 1000.0);
  return text;
}

// EFI_NOT_STARTED is worded as "not called". A status without a case of its own comes out as 16
// hexadecimal digits, so its value is not lost.
std::string StatusText(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "success";
    case EFI_INVALID_PARAMETER:
      return "invalid parameter";
    case EFI_UNSUPPORTED:
      return "unsupported";
    case EFI_NOT_FOUND:
      return "not found";
    case EFI_NOT_STARTED:
      return "not called";
    default:
      return Hex(status, 16);
  }
}

// What the display shows against the OS console's picture: the same pixels at the mode's size,
// or, scaled by the pipe, the picture's field and colour band where the scaling puts them.
std::string Compare(const board::Picture& shown, uint32_t width, uint32_t height, bool* os) {
  *os = false;
  // *os is already false here. The return has to come before the samples below, which index into
  // the pixels.
  if (shown.pixels.empty()) return "nothing";
  const std::vector<uint32_t> expected = board::OsConsolePicture(width, height);
  // Without scaling each pixel must match, so the whole vectors are compared.
  if (shown.width == width && shown.height == height) {
    *os = shown.pixels == expected;
    return *os ? "the OS console's picture" : "another picture than the OS console's";
  }
  // Both lambdas index row by row. The row is widened to size_t before the multiplication, so the
  // product is not computed in 32 bits.
  auto at = [&](uint32_t x, uint32_t y) {
    return shown.pixels[static_cast<size_t>(y) * shown.width + x];
  };
  auto want = [&](uint32_t x, uint32_t y) { return expected[static_cast<size_t>(y) * width + x]; };
  // The field is sampled once, at half the width and three quarters of the height. For a 1024 x
  // 768 mode shown at 1920 x 1080, that is pixel (960, 810) against (512, 576).
  bool same = at(shown.width / 2, shown.height * 3 / 4) == want(width / 2, height * 3 / 4);
  for (uint32_t i = 0; i < 4 && same; i++) {
    // The band is sampled at 1/8, 3/8, 5/8 and 7/8 of the width and 3/16 of the height, which at
    // 1024 x 768 means x = 128, 384, 640 and 896 with y = 144. These are the middles of four equal
    // strips, away from the strip edges, where scaling could mix neighbouring colours. The colours
    // must match exactly.
    same = at(shown.width * (2 * i + 1) / 8, shown.height * 3 / 16) ==
           want(width * (2 * i + 1) / 8, height * 3 / 16);
  }
  *os = same;
  return same ? "the OS console's picture, scaled from " + std::to_string(width) + " x " +
                    std::to_string(height)
              : "another picture than the OS console's";
}

// Lists what is on and leaves out the rest, so an empty list means that nothing of that kind is
// running. The panel's three states are given either way.
Json Powered(board::BoardWorld& world) {
  vhw::Engine& engine = world.Engine();
  Json plls = Json::array();
  for (uint32_t i = 0; i < 4; i++) {
    const vhw::PllState p = engine.Pll(i);
    if (!p.enabled) continue;
    // An enabled PLL that has no lock is still listed, as "not locked". The clock is added if it
    // is known for the PLL's mode: 148500 kHz in HDMI mode gives "PLL 1 locked (HDMI 148.50 MHz)".
    std::string text = "PLL " + std::to_string(i) + (p.locked ? " locked" : " not locked");
    if (p.hdmiMode && p.tmdsPixelKhz != 0) text += " (HDMI " + Mhz(p.tmdsPixelKhz) + ")";
    if (!p.hdmiMode && p.linkKhz != 0) text += " (DisplayPort " + Mhz(p.linkKhz) + ")";
    plls.push_back(text);
  }
  Json ports = Json::array();
  Json transcoders = Json::array();
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    const vhw::MainLinkState link = engine.PortLink(port);
    // The port's buffer and its scan-out are tested separately, so a port can appear in one list
    // and not in the other.
    if (link.buffer) {
      ports.push_back("port " + PortName(port) + (link.tmds ? " TMDS" : " DisplayPort"));
    }
    const vhw::ScanOutState s = engine.ScanOut(port);
    // A negative transcoder number is taken as no transcoder on this port.
    if (s.transcoder >= 0 && s.running) {
      transcoders.push_back("transcoder " + std::to_string(s.transcoder) + " (port " +
                            PortName(port) + ")");
    }
  }
  const vhw::PanelPowerState panel = engine.PanelPower();
  return Json{
      {"core_clock_mhz", engine.CoreClockMhz()},
      {"plls", plls},
      {"ports", ports},
      {"transcoders", transcoders},
      {"panel", {{"vdd", panel.vdd}, {"power", panel.power}, {"backlight", panel.backlight}}}};
}

}  // namespace

// Call this once the time after the hand-over has passed, since it reads the pictures and the
// engine as they are now. Three results gathered on the way decide the closing text: driverEvent,
// allKept and quiet.
Json HandOverReport(board::BoardWorld& world, const ActivityCounts& after, const Json& displays) {
  const board::OsHandOver& h = world.HandOver();
  fakefw::Firmware& firmware = world.Firmware();
  Json report;
  report["exit_boot_services"] = StatusText(h.exitBootServices);
  report["at_us"] = firmware.BootServicesEndedNs() / 1000;
  report["map_attempts"] = h.mapAttempts;
  // The mode is null when the loader had none, and PrintHandOver tests for that before it reads
  // the members.
  report["mode"] = h.hadMode ? Json{{"width", h.width},
                                    {"height", h.height},
                                    {"pixels_per_line", h.pixelsPerLine},
                                    {"pixel_format", h.pixelFormat},
                                    {"frame_buffer_base", Hex(h.frameBufferBase, 8)},
                                    {"frame_buffer_size", h.frameBufferSize}}
                             : Json();
  report["console_drew"] = h.drew;
  Json notifications = Json::array();
  bool driverEvent = false;
  for (const fakefw::HandOverEvent& e : firmware.HandOverEvents()) {
    notifications.push_back(Json{{"event", e.eventId}, {"owner", e.owner}, {"group", e.group}});
    driverEvent = driverEvent || e.owner == board::kDriverImageName;
  }
  report["notifications"] = notifications;
  report["timers_stopped"] = firmware.TimersStoppedAtHandOver();
  report["driver_exit_event"] = driverEvent;

  Json findings = Json::array();
  if (h.exitBootServices != EFI_SUCCESS) {
    findings.push_back("ExitBootServices: " + StatusText(h.exitBootServices));
  }
  Json shown = Json::array();
  bool allKept = true;
  for (const Json& d : displays) {
    // A display that was dark beforehand is skipped, so it cannot become a finding of the
    // hand-over. The test for "verdict" comes first because operator[] on a const Json must not be
    // given a missing key.
    if (!d.contains("verdict") || !d["verdict"]["lit"].get<bool>()) continue;
    // Turns the port's letter back into the engine's index, "B" into 1. This relies on the letters
    // that PortName gives ports 0 to 4.
    const uint32_t port = static_cast<uint32_t>(d["port"].get<std::string>()[0] - 'A');
    board::Picture picture;
    world.Picture(port, &picture);
    bool os = false;
    // If the console drew nothing, os stays false and each lit display becomes a finding.
    const std::string what = h.drew ? Compare(picture, h.width, h.height, &os) : "nothing drawn";
    // The engine's own verdict: asking the driver for names now would run its code.
    const vhw::DisplayVerdict v = world.Engine().Verdict(port);
    const Json verdict = {
        {"lit", v.lit}, {"reason", vhw::VerdictReasonCode(v.reason)}, {"text", v.text}};
    // The verdict is recorded for the reader; the finding below depends on os alone.
    shown.push_back(Json{{"port", d["port"]},
                         {"name", d["name"]},
                         {"shows", what},
                         {"os_picture", os},
                         {"verdict", verdict}});
    if (!os) {
      allKept = false;
      findings.push_back("after the hand-over display " + d["port"].get<std::string>() + " (" +
                         d["name"].get<std::string>() + ") shows " + what);
    }
  }
  report["displays"] = shown;

  Json calls = Json::array();
  for (const fakefw::CallAfterExit& c : firmware.CallsAfterHandOver()) {
    calls.push_back(Json{{"at_us", c.timeNs / 1000}, {"what", c.what}});
  }
  report["after"] = Json{{"virtual_us", kAfterHandOverUs},
                         {"calls_into_images", calls},
                         {"register_accesses", after.registerAccesses},
                         {"config_accesses", after.configAccesses},
                         {"port_accesses", after.portAccesses},
                         {"aux_transactions", after.auxTransactions},
                         {"i2c_transactions", after.i2cTransactions},
                         {"stalls", after.stalls}};
  // Calls into images, register, configuration and port accesses and stalls all have to be zero.
  // AUX and I2C transactions are reported but do not enter this test.
  const bool quiet = calls.empty() && after.registerAccesses == 0 && after.configAccesses == 0 &&
                     after.portAccesses == 0 && after.stalls == 0;
  report["driver_code_after"] = !quiet;
  if (!quiet)
    findings.push_back("code of an image ran after the hand-over, or the hardware was touched");
  report["powered"] = Powered(world);
  // The first text claims both that nothing ran and that the pictures stayed, so it needs quiet
  // and allKept together. allKept also holds when no display was lit. If the driver has an event,
  // the text does not depend on either, and their outcome is in the findings.
  if (!driverEvent && quiet && allKept) {
    report["exit_event"] =
        "the driver created no ExitBootServices event and needs none: nothing of it ran after the "
        "hand-over, and every display it lit kept the picture the OS drew";
  } else if (!driverEvent) {
    report["exit_event"] =
        "the driver created no ExitBootServices event, and the hand-over was not clean without "
        "one: see the findings";
  } else {
    report["exit_event"] = "the driver created an ExitBootServices event; its notification ran";
  }
  report["findings"] = findings;
  return report;
}

// Expects the JSON of HandOverReport with its members present. The findings are not printed here.
void PrintHandOver(const Json& h, std::ostream& out) {
  out << "\nHand-over to the operating system (at " << VirtualTime(h["at_us"].get<uint64_t>())
      << ")\n";
  const Json& mode = h["mode"];
  // Both branches leave the line open, and the ExitBootServices part below completes the sentence.
  if (mode.is_null()) {
    out << "  the OS loader found no Graphics Output mode";
  } else {
    out << "  the OS loader took mode " << Plain(mode["width"]) << " x " << Plain(mode["height"])
        << " (" << Plain(mode["pixels_per_line"]) << " pixels per line, frame buffer "
        << Plain(mode["frame_buffer_base"]) << ", " << Plain(mode["frame_buffer_size"])
        << " bytes)";
  }
  out << " and called ExitBootServices: " << Plain(h["exit_boot_services"]) << " (memory map asked "
      << Plain(h["map_attempts"]) << " time(s))\n";
  out << "  at the hand-over: " << h["notifications"].size() << " exit notification(s) run";
  for (const Json& n : h["notifications"]) {
    out << ", event #" << Plain(n["event"]) << " of " << Plain(n["owner"]);
  }
  out << "; " << Plain(h["timers_stopped"]) << " timer(s) stopped\n";
  for (const Json& d : h["displays"]) {
    out << "  " << Plain(d["port"]) << " " << Plain(d["name"]) << ": shows " << Plain(d["shows"]);
    // HandOverReport sets no "picture" member; it is printed when the caller has added one to the
    // display.
    if (d.contains("picture")) out << "  [" << Plain(d["picture"]) << "]";
    out << "\n";
  }
  const Json& a = h["after"];
  out << "  in the " << VirtualTime(a["virtual_us"].get<uint64_t>())
      << " after it: " << (h["driver_code_after"].get<bool>() ? "CODE RAN" : "no driver code ran")
      << " (" << a["calls_into_images"].size() << " calls into images, "
      << Plain(a["register_accesses"]) << " register, " << Plain(a["config_accesses"])
      << " configuration and " << Plain(a["port_accesses"]) << " port accesses)\n";
  for (const Json& c : a["calls_into_images"]) {
    out << "    at " << VirtualTime(c["at_us"].get<uint64_t>()) << ": " << Plain(c["what"]) << "\n";
  }
  const Json& p = h["powered"];
  out << "  stayed powered: core display clock " << Plain(p["core_clock_mhz"]) << " MHz";
  // These are the list names that Powered writes. Each item brings its own separator, so an empty
  // list adds nothing to the line.
  for (const char* list : {"plls", "ports", "transcoders"}) {
    for (const Json& item : p[list]) out << "; " << Plain(item);
  }
  const Json& panel = p["panel"];
  out << "; panel VDD " << (panel["vdd"].get<bool>() ? "on" : "off") << ", power "
      << (panel["power"].get<bool>() ? "on" : "off") << ", backlight "
      << (panel["backlight"].get<bool>() ? "on" : "off") << "\n";
  out << "  " << Plain(h["exit_event"]) << "\n";
}

}  // namespace gopsim
