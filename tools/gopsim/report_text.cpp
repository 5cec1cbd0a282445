// The readable form of a run report: the same facts as the JSON document, section by section.
#include <cstdio>

#include "tools/gopsim/findings.h"
#include "tools/gopsim/hand_over.h"
#include "tools/gopsim/run_command.h"
#include "tools/gopsim/text_format.h"
#include "tools/gopsim/verdicts.h"

namespace gopsim {
namespace {

// Numbers go through the same Plain as strings; the separate name marks, at the call, the fields
// meant as numbers.
std::string Num(const Json& v) { return Plain(v); }

std::string Size(const Json& w, const Json& h) { return Num(w) + " x " + Num(h); }

// Takes kHz and keeps two decimals: 148500 prints as "148.50 MHz".
std::string Mhz(const Json& khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MHz", khz.get<double>() / 1000.0);
  return text;
}

std::string Gbps(const Json& linkKhz) {
  char text[32];
  // The symbol clock in kHz times ten bits per symbol.
  std::snprintf(text, sizeof text, "%.2f Gbit/s", linkKhz.get<double>() / 100000.0);
  return text;
}

// The code is matched as text, so it must arrive with two upper-case hexadecimal digits; another
// spelling or another rate is shown as it stands, after "rate ".
std::string RateCode(const std::string& code) {
  if (code == "0x06") return "1.62 Gbit/s";
  if (code == "0x0A") return "2.7 Gbit/s";
  if (code == "0x14") return "5.4 Gbit/s";
  return "rate " + code;
}

// Shared by the candidate and the detected lists, so that an output reads the same in both. The
// parentheses around the choice matter: without them a panel would print as "panel " and nothing
// more.
std::string OutputLine(const Json& o) {
  return (o["kind"] == "panel" ? "panel " : "") + Plain(o["connector"]) + " on port " +
         Plain(o["port"]) + ", slot " + Num(o["slot"]) + ", code " + Plain(o["output_code"]);
}

// The blank line comes before the title, so a section must end its own last line and add no blank
// one after it.
void Section(std::ostream& out, const std::string& title) { out << "\n" << title << "\n"; }

void PrintPlatform(const Json& p, std::ostream& out) {
  Section(out, "Platform");
  out << "  GPU " << Plain(p["gpu_device_id"]) << " revision " << Num(p["gpu_revision"])
      << ", class " << Num(p["gpu_class"]) << "; chipset " << Plain(p["chipset_device_id"])
      << " revision " << Num(p["chipset_revision"]) << ", kind " << Num(p["chipset_kind"])
      << "; reference clock " << Num(p["reference_clock_mhz"]) << " MHz\n";
  out << "  registers at " << Plain(p["register_base"]) << ", aperture at "
      << Plain(p["aperture_base"]) << ", " << Num(p["stolen_memory_mb"])
      << " MiB stolen memory, buffer table set " << Num(p["buffer_table_set"]) << "\n";
}

// The title says whether the table was accepted; the blocks are listed either way.
void PrintTable(const Json& t, std::ostream& out) {
  Section(out, "Video table: " + Num(t["size"]) + " bytes, " +
                   (t["accepted"].get<bool>() ? "accepted" : "not accepted"));
  for (const Json& b : t["blocks"]) {
    out << "  block " << Num(b["id"]) << " at byte " << Num(b["offset"]) << ", " << Num(b["size"])
        << " bytes: " << Plain(b["role"]) << "\n";
  }
}

void PrintOutputs(const Json& s, std::ostream& out) {
  Section(out, "Candidate outputs (" + std::to_string(s["candidates"].size()) + ")");
  // The first entry is number 1. The counter is set back before the second list, so equal numbers
  // in the two lists do not mean the same output.
  int n = 0;
  for (const Json& c : s["candidates"]) out << "  " << ++n << ". " << OutputLine(c) << "\n";
  Section(out, "Detected outputs (" + std::to_string(s["outputs"].size()) + ")");
  n = 0;
  for (const Json& o : s["outputs"]) {
    // edid_valid matters only where there is an EDID: without one the line says "no EDID" whatever
    // that flag holds.
    out << "  " << ++n << ". " << OutputLine(o) << ": "
        << (o["edid"].get<bool>() ? (o["edid_valid"].get<bool>() ? "EDID" : "EDID (invalid)")
                                  : "no EDID")
        << ", " << Num(o["bits_per_pixel"]) << " bits per pixel";
    // The timing key must be present for each detected output. Null in it means no timing, and the
    // line then ends after the pixel depth.
    const Json& t = o["timing"];
    if (!t.is_null()) {
      out << ", timing " << Size(t["h_active"], t["v_active"]) << " at "
          << Mhz(t["pixel_clock_khz"]);
    }
    out << "\n";
  }
}

// adr and protocols may be missing from a child and are tested with contains. The other fields are
// read directly and must be there, modes at least as an empty array.
void PrintChildren(const Json& children, std::ostream& out) {
  Section(out, "Children (" + std::to_string(children.size()) + ")");
  for (const Json& c : children) {
    out << "  " << (c["name"].get<std::string>().empty() ? "(unnamed)" : Plain(c["name"]));
    if (c.contains("adr")) {
      out << "  _ADR";
      for (const Json& a : c["adr"]) out << " " << Plain(a);
    }
    if (!c["handle"].get<bool>()) out << "  (no handle)";
    if (c["console"].get<bool>()) out << "  [console]";
    out << "\n    shows " << Plain(c["primary"]);
    // secondary is read for a cloned child alone.
    if (c["cloned"].get<bool>()) out << " cloned with " << Plain(c["secondary"]);
    out << "\n";
    if (c.contains("protocols")) {
      out << "    protocols:";
      for (const Json& p : c["protocols"]) out << " " << Plain(p);
      out << "\n";
    }
    if (!c["modes"].empty()) {
      out << "    modes:";
      // Here a mode is an array, width then height: [1920, 1080] prints as 1920x1080. The
      // console's modes below are objects with named fields instead.
      for (const Json& m : c["modes"]) out << " " << Num(m[0]) << "x" << Num(m[1]);
      out << "\n";
    }
  }
}

// Draws on two parts of the state: the console's own account of its mode and test card, and the
// mode set's account of what is shown. The second is printed even when the console has neither
// modes nor a card.
void PrintConsole(const Json& c, const Json& modeSet, std::ostream& out) {
  Section(out, "Console");
  out << "  bound to " << Num(c["bound"]) << " Graphics Output handle(s)\n";
  // The presence of modes stands for the whole group: the current mode, size, stride and frame
  // buffer are read only behind this test.
  if (c.contains("modes")) {
    out << "  mode " << Num(c["mode"]) << " of " << c["modes"].size() << ": "
        << Size(c["width"], c["height"]) << ", " << Num(c["stride"])
        << " pixels per line, frame buffer " << Plain(c["frame_buffer_base"]) << " ("
        << Num(c["frame_buffer_size"]) << " bytes)\n";
    out << "  modes:";
    for (const Json& m : c["modes"]) {
      out << " " << Num(m["mode"]) << ":" << Num(m["width"]) << "x" << Num(m["height"]);
    }
    out << "\n";
  }
  if (c.contains("card")) {
    const Json& card = c["card"];
    out << "  test card " << Size(card["width"], card["height"]) << " \""
        << Plain(card["display_name"]) << "\", " << Num(card["blt_calls"]) << " Blt calls ("
        << Num(card["blt_failures"]) << " failed), " << Num(c["cards_drawn"]) << " card(s) drawn\n";
  }
  out << "  mode set: shown " << Size(modeSet["shown_width"], modeSet["shown_height"]) << " at "
      << Num(modeSet["shown_bits_per_pixel"]) << " bits per pixel";
  // A slot's number is its place in the array, counted from 0, so the array must keep the order of
  // the slots. An empty active name prints as "-".
  int slot = 0;
  for (const Json& s : modeSet["slots"]) {
    out << "; slot " << slot++ << ": "
        << (s["active"].get<std::string>().empty() ? "-" : Plain(s["active"]));
  }
  out << "\n";
}

// link_khz decides whether the lane count, drive levels, pattern and training result are read; a
// link without it prints its port and signal. training_attempts is read in both cases and must be
// there, if only as an empty array.
void PrintLinks(const Json& links, std::ostream& out) {
  Section(out, "Links");
  if (links.empty()) out << "  none driven\n";
  for (const Json& l : links) {
    out << "  port " << Plain(l["port"]) << ": " << Plain(l["signal"]);
    if (l.contains("link_khz")) {
      out << " " << Gbps(l["link_khz"]) << " x " << Num(l["lanes"]) << " lanes, swing "
          << Num(l["swing"]) << ", pre-emphasis " << Num(l["pre_emphasis"]) << ", sending "
          << Plain(l["pattern"]) << ", " << (l["trained"].get<bool>() ? "trained" : "not trained");
    }
    out << "\n";
    const Json& tries = l["training_attempts"];
    if (!tries.empty()) {
      out << "    " << tries.size() << " training attempt(s):";
      // An attempt begins with a line break, so the count above is left without one, and the
      // single newline after the loop closes the last attempt.
      for (const Json& a : tries) {
        out << "\n      at " << VirtualTime(a["at_us"].get<uint64_t>()) << ": "
            << RateCode(Plain(a["rate_code"])) << " x " << Num(a["lanes"]) << " lanes, up to swing "
            << Num(a["max_swing"]) << " / pre-emphasis " << Num(a["max_pre_emphasis"]) << ": "
            << Plain(a["reached"]);
      }
      out << "\n";
    }
  }
}

void PrintClocks(const Json& plls, const Json& clocks, std::ostream& out) {
  Section(out, "PLLs and clocks");
  for (const Json& p : plls) {
    // The lock counts only for an enabled PLL; a disabled one prints "off" whatever locked holds.
    out << "  PLL " << Num(p["index"]) << ": "
        << (p["enabled"].get<bool>()
                ? (p["locked"].get<bool>() ? "running, locked" : "enabled, not locked")
                : "off");
    if (p.contains("mode")) {
      out << ", " << Plain(p["mode"]);
      if (p.contains("link_khz")) out << " link clock " << Mhz(p["link_khz"]);
      if (p.contains("tmds_pixel_khz")) out << " pixel clock " << Mhz(p["tmds_pixel_khz"]);
      if (p["spread_spectrum"].get<bool>()) out << ", spread spectrum";
    }
    // The key's presence is the signal and its value is not looked at, so a PLL that is not fused
    // off must leave the key out.
    if (p.contains("fused_off")) out << " (fused off)";
    out << "\n";
  }
  // The driver's two figures stand beside the clock itself, so that a disagreement shows on one
  // line.
  out << "  core display clock " << Num(clocks["core_clock_mhz"]) << " MHz (driver: boot "
      << Num(clocks["driver_boot_core_clock_mhz"]) << ", current "
      << Num(clocks["driver_current_core_clock_mhz"]) << "), voltage level "
      << Num(clocks["voltage_level"]) << "\n";
}

// A display takes one of three forms: showing, with its mode and content; dark with a verdict; or
// dark with a reason. The reason must be present wherever the verdict is missing.
void PrintDisplays(const Json& displays, std::ostream& out) {
  Section(out, "Displays");
  if (displays.empty()) out << "  none plugged in\n";
  for (const Json& d : displays) {
    out << "  " << Plain(d["port"]) << " " << Plain(d["name"]) << ": ";
    if (d["showing"].get<bool>()) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.2f Hz", d["refresh_hz"].get<double>());
      out << Size(d["width"], d["height"]) << (d["interlaced"].get<bool>() ? "i" : "") << " at "
          << rate << " (" << Mhz(d["pixel_clock_khz"]) << ", " << Plain(d["signal"]) << ", "
          << Num(d["bits_per_pixel"]) << " bpp): " << Plain(d["content"]);
    } else if (d.contains("verdict")) {
      const Json& v = d["verdict"];
      out << VerdictLine(v);
      if (v["reported_lit"].get<bool>()) out << "; the mode set holds it active";
    } else {
      out << "nothing (" << Plain(d["reason"]) << ")";
    }
    // Full light goes unsaid; 500 would add ", light 500/1000".
    if (d["light_per_mille"] != 1000) out << ", light " << Num(d["light_per_mille"]) << "/1000";
    if (d.contains("picture")) out << "  [" << Plain(d["picture"]) << "]";
    out << "\n";
    // A lit display's verdict says where its picture comes from.
    if (d["showing"].get<bool>() && d.contains("verdict")) {
      out << "    " << VerdictLine(d["verdict"]) << "\n";
    }
  }
}

void PrintPhases(const Json& phases, std::ostream& out) {
  Section(out, "Phases (virtual time)");
  for (const Json& p : phases) {
    char line[96];
    // The name is padded to 17 columns and the time set to the right in 12, so "settle" gets 11
    // spaces after it. An overlong name pushes the time along, and snprintf cuts the result at 95
    // characters to fit the buffer.
    std::snprintf(line, sizeof line, "  %-17s %12s  ", Plain(p["name"]).c_str(),
                  VirtualTime(p["virtual_us"].get<uint64_t>()).c_str());
    const Json& a = p["activity"];
    out << line << Plain(p["status"]) << "; " << Num(a["register_accesses"]) << " register and "
        << Num(a["config_accesses"]) << " configuration accesses, " << Num(a["aux_transactions"])
        << " AUX and " << Num(a["i2c_transactions"]) << " I2C transactions, " << Num(a["stalls"])
        << " stalls (" << VirtualTime(a["stalled_us"].get<uint64_t>()) << ")\n";
    // The 19 is the two leading spaces plus the 17 of the name column, so the extra lines start
    // where that column ends. Change it together with the format above.
    const std::string indent(19, ' ');
    // The timeline writes at_us together with events, so it is read under the same test.
    if (p.contains("events")) {
      out << indent << "at " << ShortTime(p["at_us"].get<uint64_t>()) << ":";
      // The separator changes after the first entry, which gives "a; b; c" with nothing to trim at
      // the end.
      const char* separator = " ";
      for (const Json& e : p["events"]) {
        out << separator << Plain(e);
        separator = "; ";
      }
      out << "\n";
    }
    if (p.contains("displays_after")) {
      out << indent << "then";
      const char* separator = " ";
      for (const auto& [port, shown] : p["displays_after"].items()) {
        out << separator << port << ": " << Plain(shown);
        separator = ", ";
      }
      out << "\n";
    }
  }
}

// No checks means no section at all, unlike the lists that print a count of 0. The met ones are
// counted first because the title needs the number: three checks with one failing give
// "Expectations (3, 2 met)".
void PrintExpectations(const Json& checks, std::ostream& out) {
  if (checks.empty()) return;
  size_t met = 0;
  for (const Json& c : checks) met += c["met"].get<bool>() ? 1 : 0;
  Section(out,
          "Expectations (" + std::to_string(checks.size()) + ", " + std::to_string(met) + " met)");
  for (const Json& c : checks) {
    out << "  port " << Plain(c["port"]) << " " << Plain(c["what"]) << " " << Plain(c["expected"])
        << ": ";
    if (c["met"].get<bool>()) {
      out << "met\n";
    } else {
      out << "NOT MET, got " << Plain(c["actual"]) << "\n";
    }
  }
}

// The pool comes last because an unchecked pool ends the function early; a section added after it
// would be lost for such a run.
void PrintFindings(const Json& r, std::ostream& out) {
  Section(out, "Violations (" + std::to_string(r["violations"].size()) + ")");
  for (const Json& v : r["violations"]) {
    out << "  at " << VirtualTime(v["at_us"].get<uint64_t>()) << ", " << Plain(v["offset"]) << ": "
        << Plain(v["text"]);
    // repeats counts those beyond the one printed, so 3 gives "(and 3 more)".
    if (v["repeats"] != 0) out << " (and " << Num(v["repeats"]) << " more)";
    out << "\n";
  }
  if (r["violations_dropped"] != 0) {
    out << "  " << Num(r["violations_dropped"]) << " more not recorded\n";
  }
  Section(out, "Firmware misuse (" + std::to_string(r["misuses"].size()) + ")");
  for (const Json& m : r["misuses"]) {
    out << "  at " << VirtualTime(m["at_us"].get<uint64_t>()) << ": " << Plain(m["text"]) << "\n";
  }
  const Json& pool = r["pool_left"];
  // The report writes checked only when it is false, so a missing key means that the pool was
  // compared.
  if (pool.contains("checked") && !pool["checked"].get<bool>()) {
    Section(out, "Pool memory left after unload: not checked, " + Plain(pool["why"]));
    return;
  }
  Section(out, "Pool memory left after unload: " + Num(pool["allocations"]) + " allocations, " +
                   Num(pool["bytes"]) + " bytes");
  for (const Json& a : pool["list"]) {
    out << "  #" << Num(a["sequence"]) << ": " << Num(a["size"]) << " bytes from "
        << Plain(a["origin"]) << "\n";
  }
}

}  // namespace

// Needs the report of a run that was played; RunToFolder returns before this call when the report
// is null. The sections from Platform to Displays come from the snapshot in state, taken at one
// moment, while the phases and findings cover the whole run. The last phase may therefore show
// something other than the Displays section does.
void PrintRunReport(const Json& r, std::ostream& out) {
  const Json& b = r["board"];
  out << "Board " << Plain(b["name"]) << " (" << Plain(b["file"])
      << "): " << Plain(b["description"]) << "\n";
  out << "Driver: " << Plain(r["driver"]) << "\n";
  const Json& s = r["state"];
  out << "State at " << VirtualTime(s["at_us"].get<uint64_t>())
      << " of virtual time, once the timeline has played and before the driver "
      << (r.contains("hand_over") ? "hands over" : "stops")
      << (s["driver_loaded"].get<bool>() ? "" : " (the driver is not loaded)") << "\n";
  PrintPlatform(s["platform"], out);
  PrintTable(s["video_table"], out);
  PrintOutputs(s, out);
  PrintChildren(s["children"], out);
  PrintConsole(s["console"], s["mode_set"], out);
  PrintLinks(s["links"], out);
  PrintClocks(s["plls"], s["clocks"], out);
  PrintDisplays(s["displays"], out);
  PrintPhases(r["phases"], out);
  // The key exists only for a run that handed over; it also chose the wording of the state line
  // above.
  if (r.contains("hand_over")) PrintHandOver(r["hand_over"], out);
  // A report without expectations gives an empty array here, which PrintExpectations passes over
  // without a title.
  PrintExpectations(r.value("expectations", Json::array()), out);
  PrintFindings(r, out);
  out << "\n";
  if (r.contains("out_dir")) out << "Pictures and trace.txt in " << Plain(r["out_dir"]) << "\n";
  out << "Result: " << ResultSummary(r) << "; " << VirtualTime(r["virtual_time_us"].get<uint64_t>())
      << " of virtual time\n";
}

}  // namespace gopsim
