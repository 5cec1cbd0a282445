/*
 * Sets aside what differs between two runs for reasons of place rather than behaviour: the output
 * folder, the driver's name and the addresses of the register and aperture ranges.
 * ReadRunSpecifics takes the folder and the bases from a run's JSON report, and the two Normalise
 * functions put fixed tokens in their place, so that lines from different runs can be compared as
 * text. Reports, the raw trace and the readable trace write these values differently, hence a
 * separate path for each. All paths return exactly one line per input line, which callers rely on
 * for line numbers.
 */
#include "tools/gopsim/run_specific.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace gopsim {
namespace {

using Json = nlohmann::json;

constexpr uint32_t kFirstBarOffset = 0x10;
constexpr uint32_t kLastBarOffset = 0x24;
constexpr uint64_t kBarFlagBits = 0xF;     // memory type, 64-bit, prefetchable
constexpr uint64_t kBar64BitMemory = 0x4;  // bits 2:0 of a 64-bit memory range's register
constexpr uint64_t kBarTypeBits = 0x7;     // space and type
constexpr uint32_t kConfigDataPortFirst = 0xCFC;
constexpr uint32_t kConfigDataPortLast = 0xCFF;

// The prefix is optional. Text without digits, with any other character or with more than 16
// digits gives none, since a 17th digit would push the top bits out of the 64-bit value.
std::optional<uint64_t> ParseHex(const std::string& text) {
  size_t start = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
  if (start == text.size() || text.size() - start > 16) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); i++) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
  }
  return value;
}

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Rule 2: every hexadecimal number of the line equal to a base.
std::string BasesAsTokens(const std::string& line, const RunSpecifics& s) {
  // A base of 0 stands for one the report did not give; with neither known there is nothing to
  // replace.
  if (s.registerBase == 0 && s.apertureBase == 0) return line;
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t at = line.find("0x", i);
    if (at == std::string::npos) break;
    size_t end = at + 2;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) end++;
    // The number must stand alone, so digits inside a longer word are left as they are. Comparing
    // by value rather than by text lets 0xE0000000 and 0x00000000E0000000 both match the same
    // base.
    const bool word = (at == 0 || !WordChar(line[at - 1])) &&
                      (end == line.size() || !WordChar(line[end])) && end > at + 2;
    const std::optional<uint64_t> value = word ? ParseHex(line.substr(at, end - at)) : std::nullopt;
    const char* token = nullptr;
    if (value && *value != 0 && *value == s.registerBase) token = "<register-bar>";
    if (value && *value != 0 && *value == s.apertureBase) token = "<aperture-bar>";
    out.append(line, i, at - i);
    out += token != nullptr ? std::string(token) : line.substr(at, end - at);
    i = end;
  }
  out.append(line, i, std::string::npos);
  return out;
}

// Rule 1: the folder's name where it stands as a word of its own at the end of a text or a
// line.
std::string ReplaceFolder(const std::string& line, const std::string& folder,
                          const std::string& token) {
  if (folder.empty()) return line;
  // The character on each side decides whether the name is whole: for the folder "out/a", neither
  // "out/ab" nor "out/a/report.txt" is touched, while "out/a" before a closing quote is replaced.
  auto before = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
  auto after = [](char c) { return c == '"' || c == ','; };
  std::string out;
  size_t i = 0;
  for (size_t at; (at = line.find(folder, i)) != std::string::npos;) {
    const size_t end = at + folder.size();
    const bool whole =
        (at == 0 || before(line[at - 1])) && (end == line.size() || after(line[end]));
    out.append(line, i, at - i);
    out += whole ? token : folder;
    i = end;
  }
  out.append(line, i, std::string::npos);
  return out;
}

// Rule 5: the line naming what ran, in either report.
std::optional<std::string> DriverAsToken(const std::string& line) {
  static const std::string kText = "Driver: ";
  static const std::string kJson = "\"driver\": \"";
  if (line.rfind(kText, 0) == 0) return kText + "<driver>";
  // A blank line gives npos, which is not 2, so the comparison at `indent` is not reached with a
  // position out of range.
  const size_t indent = line.find_first_not_of(' ');
  // A member of the report itself, which report.json indents by two spaces.
  if (indent != 2 || line.compare(indent, kJson.size(), kJson) != 0) {
    return std::nullopt;
  }
  // The comma is carried over so that the token changes the value alone and not the shape of the
  // JSON line.
  const bool comma = !line.empty() && line.back() == ',';
  return line.substr(0, indent) + kJson + "<driver>\"" + (comma ? "," : "");
}

// A configuration or data-port line of the trace: its time as written, where its value stands
// and the value.
struct AccessLine {
  bool config = false;
  // Kept as text: it is used just to test whether two neighbouring lines carry the same time.
  std::string time;
  std::string function;  // bus:device.function (configuration lines)
  uint32_t address = 0;  // register offset, or port
  uint32_t width = 0;
  size_t valueAt = 0;
  uint64_t value = 0;
};

// A cursor over one trace line, for the few fixed forms it has to recognise.
class Cursor {
 public:
  // Holds a reference, so the line must outlive the cursor.
  explicit Cursor(const std::string& line) : line_(line) {}

  // Moves on only when the whole text matches, which is what lets callers try alternatives in
  // turn, as in Literal("r") || Literal("w").
  bool Literal(const char* text) {
    const size_t n = std::char_traits<char>::length(text);
    if (line_.compare(at_, n, text) != 0) return false;
    at_ += n;
    return true;
  }
  // A run of characters that `accept` takes, at least one.
  template <typename Accept>
  bool Run(Accept accept, std::string* text) {
    const size_t from = at_;
    while (at_ < line_.size() && accept(line_[at_])) at_++;
    *text = line_.substr(from, at_ - from);
    return at_ > from;
  }
  // Unlike Literal, this may have moved past the prefix or the digits when it fails, so a caller
  // has to give up on the line rather than try another form.
  bool Hex(uint64_t* value) {
    std::string digits;
    if (!Literal("0x") || !Run(IsHexDigit, &digits)) return false;
    const std::optional<uint64_t> v = ParseHex(digits);
    if (!v) return false;
    *value = *v;
    return true;
  }
  void Spaces() {
    while (at_ < line_.size() && line_[at_] == ' ') at_++;
  }
  size_t At() const { return at_; }
  bool AtEnd() const { return at_ == line_.size(); }

  static bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
  static bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

 private:
  const std::string& line_;
  size_t at_ = 0;
};

// "TIME  cfg-r  B:D.F+0xOFFSET/WIDTH -> 0xVALUE" (or cfg-w with "<-"), and
// "TIME  io-r  0xPORT/WIDTH -> 0xVALUE" (or io-w), as the trace writes them.
std::optional<AccessLine> ParseAccess(const std::string& line) {
  // A cheap search first, as most of the work is wasted on lines of other kinds. "1.5  cfg-r
  // 00:02.0+0x10/4 -> 0xE000000C" gives time "1.5", function "00:02.0", address 0x10, width 4 and
  // valueAt 30, the position of the value's "0x".
  const bool config = line.find("  cfg-") != std::string::npos;
  if (!config && line.find("  io-") == std::string::npos) return std::nullopt;
  Cursor c(line);
  AccessLine a;
  a.config = config;
  c.Spaces();
  if (!c.Run([](char ch) { return Cursor::IsDigit(ch) || ch == '.'; }, &a.time)) {
    return std::nullopt;
  }
  if (!c.Literal(config ? "  cfg-" : "  io-") || !(c.Literal("r") || c.Literal("w")) ||
      !c.Literal("  ")) {
    return std::nullopt;
  }
  uint64_t address = 0;
  if (config) {
    if (!c.Run([](char ch) { return Cursor::IsDigit(ch) || ch == ':' || ch == '.'; },
               &a.function) ||
        !c.Literal("+")) {
      return std::nullopt;
    }
  }
  std::string width;
  if (!c.Hex(&address) || !c.Literal("/") || !c.Run(Cursor::IsDigit, &width) ||
      !(c.Literal(" -> ") || c.Literal(" <- "))) {
    return std::nullopt;
  }
  a.address = static_cast<uint32_t>(address);
  a.width = static_cast<uint32_t>(std::stoul(width));
  a.valueAt = c.At();
  // Text after the value means a form this parser does not know, and such a line is left as it
  // stands.
  if (!c.Hex(&a.value) || !c.AtEnd()) return std::nullopt;
  return a;
}

struct BarHalf {
  const char* name;
  uint64_t base;
  bool low;
};

// Rules 3 and 4: the tokens of the trace's base-address register values, by line.
std::vector<std::string> BarTokens(const std::vector<std::string>& lines, const RunSpecifics& s) {
  // Works in two passes, so that a register is recognised even on lines before the one that shows
  // its base. With a register base of 0x4E0000000, the value 0xE000000C at offset 0x10 marks 0x10
  // as the low half and, its type bits being 4, 0x14 as the high half. The lines then become
  // "<register-bar.lo|0xC>" and, for the value 0x4, "<register-bar.hi>". An empty token means that
  // the line stays unchanged.
  std::vector<std::string> tokens(lines.size());
  if (s.registerBase == 0 && s.apertureBase == 0) return tokens;
  const BarHalf bases[] = {{"register-bar", s.registerBase, true},
                           {"aperture-bar", s.apertureBase, true}};
  std::vector<std::optional<AccessLine>> access(lines.size());
  for (size_t i = 0; i < lines.size(); i++) access[i] = ParseAccess(lines[i]);

  auto isBarRegister = [](const AccessLine& a) {
    return a.config && a.width == 4 && a.address >= kFirstBarOffset &&
           a.address <= kLastBarOffset && a.address % 4 == 0;
  };
  // Which register of which function holds which half of which base, in this run.
  std::map<std::pair<std::string, uint32_t>, BarHalf> halves;
  for (const std::optional<AccessLine>& a : access) {
    if (!a || !isBarRegister(*a)) continue;
    for (const BarHalf& b : bases) {
      const uint64_t low = b.base & 0xFFFFFFFFull & ~kBarFlagBits;
      // A base whose low half is 0 is skipped, because a register that merely reads 0 would look
      // the same. emplace keeps the first finding for a register.
      if (low == 0 || (a->value & ~kBarFlagBits) != low) continue;
      halves.emplace(std::make_pair(a->function, a->address), b);
      if ((a->value & kBarTypeBits) == kBar64BitMemory && a->address < kLastBarOffset) {
        halves.emplace(std::make_pair(a->function, a->address + 4), BarHalf{b.name, b.base, false});
      }
    }
  }
  for (size_t i = 0; i < lines.size(); i++) {
    if (!access[i] || !isBarRegister(*access[i])) continue;
    const auto found = halves.find({access[i]->function, access[i]->address});
    if (found == halves.end()) continue;
    const BarHalf& half = found->second;
    const uint64_t value = access[i]->value;
    // Matching the register is not enough: another value in it, such as the all-ones pattern
    // written to size a range, is behaviour to compare and stays as it is. The flag bits go into
    // the token so that a change in them still shows.
    if (half.low && (value & ~kBarFlagBits) == (half.base & 0xFFFFFFFFull & ~kBarFlagBits)) {
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(value & kBarFlagBits));
      tokens[i] = std::string("<") + half.name + ".lo|" + flags + ">";
    } else if (!half.low && value == half.base >> 32) {
      tokens[i] = std::string("<") + half.name + ".hi>";
    }
  }
  // The data port's line beside a configuration access carries the same value.
  for (size_t i = 0; i < lines.size(); i++) {
    const std::optional<AccessLine>& a = access[i];
    if (!a || a->config || a->address < kConfigDataPortFirst || a->address > kConfigDataPortLast) {
      continue;
    }
    // i - 1 wraps past the end for the first line.
    for (size_t n : {i - 1, i + 1}) {
      // A token is taken from a configuration line and not from another port line, so it cannot
      // spread along a row of port accesses. Time and value must agree too, as neighbouring lines
      // may belong to different accesses.
      if (n >= lines.size() || tokens[n].empty() || !access[n]->config) continue;
      if (access[n]->time == a->time && access[n]->value == a->value) {
        tokens[i] = tokens[n];
        break;
      }
    }
  }
  // Comes last because the step above copies bare tokens between lines; with the line's own
  // beginning already attached, a port line would receive the text of its neighbour.
  for (size_t i = 0; i < lines.size(); i++) {
    if (!tokens[i].empty()) tokens[i] = lines[i].substr(0, access[i]->valueAt) + tokens[i];
  }
  return tokens;
}

}  // namespace

bool ReadRunSpecifics(const std::string& path, RunSpecifics* specifics, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  // Exceptions are switched off, so malformed JSON comes back as a discarded value and is reported
  // as an error like any other unsuitable file.
  const Json report = Json::parse(in, nullptr, false);
  if (report.is_discarded() || !report.is_object() || !report.contains("board")) {
    *error = path + ": not a gopsim run report";
    return false;
  }
  RunSpecifics s;
  if (report.contains("out_dir") && report["out_dir"].is_string()) {
    s.outDir = report["out_dir"].get<std::string>();
  }
  const Json* platform = nullptr;
  if (report.contains("state") && report["state"].is_object() &&
      report["state"].contains("platform")) {
    platform = &report["state"]["platform"];
  }
  // A missing or unparsable base becomes 0, which the normalising functions take as nothing to set
  // aside; it does not fail the read.
  auto base = [&](const char* key) -> uint64_t {
    if (platform == nullptr || !platform->is_object() || !platform->contains(key)) return 0;
    const Json& v = (*platform)[key];
    if (!v.is_string()) return 0;
    return ParseHex(v.get<std::string>()).value_or(0);
  };
  s.registerBase = base("register_base");
  s.apertureBase = base("aperture_base");
  *specifics = s;
  return true;
}

std::vector<std::string> NormaliseReadableTraceLines(const std::vector<std::string>& lines,
                                                     const RunSpecifics& specifics) {
  std::vector<std::string> out = lines;
  for (std::string& line : out) {
    if (line.find("  config ") == std::string::npos) continue;
    // The line names its register: BAR 0 holds the register base, BAR 2 the aperture's.
    const size_t bar0 = line.find(" BAR 0 ");
    const size_t bar2 = line.find(" BAR 2 ");
    if (bar0 == std::string::npos && bar2 == std::string::npos) continue;
    const BarHalf half = bar0 != std::string::npos
                             ? BarHalf{"register-bar", specifics.registerBase, true}
                             : BarHalf{"aperture-bar", specifics.apertureBase, true};
    const size_t bar = bar0 != std::string::npos ? bar0 : bar2;
    size_t at = line.find("-> 0x", bar);
    if (at == std::string::npos) at = line.find("<- 0x", bar);
    if (at == std::string::npos || half.base == 0) continue;
    // Skips the arrow and its blank, so `at` stands on the "0x" and the arrow itself survives,
    // keeping reads and writes distinct.
    at += 3;
    size_t end = at + 2;
    while (end < line.size() && Cursor::IsHexDigit(line[end])) end++;
    const std::optional<uint64_t> value = ParseHex(line.substr(at, end - at));
    if (!value) continue;
    // " BAR 0 " is 7 characters long, so `bar` + 6 is its closing blank, which also serves as the
    // opening blank of " high ".
    const bool high = line.compare(bar + 6, 6, " high ") == 0;
    const uint64_t low = half.base & 0xFFFFFFFFull & ~kBarFlagBits;
    std::string token;
    if (!high && low != 0 && (*value & ~kBarFlagBits) == low) {
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(*value & kBarFlagBits));
      token = std::string("<") + half.name + ".lo|" + flags + ">";
    } else if (high && *value == half.base >> 32) {
      token = std::string("<") + half.name + ".hi>";
    }
    if (!token.empty()) line = line.substr(0, at) + token + line.substr(end);
  }
  return out;
}

std::vector<std::string> NormaliseRunLines(const std::vector<std::string>& lines,
                                           const RunSpecifics& specifics, bool reportFile) {
  // Files other than the two reports take this path; an empty entry from BarTokens is filled with
  // the original line.
  if (!reportFile) {
    std::vector<std::string> out = BarTokens(lines, specifics);
    for (size_t i = 0; i < lines.size(); i++) {
      if (out[i].empty()) out[i] = lines[i];
    }
    return out;
  }
  // The JSON report holds the folder in escaped form, where out\a is written out\\a. Dumping the
  // string yields that form, and the quotes around it are cut off below. If nothing needed
  // escaping both forms are equal and the second replacement is skipped.
  const std::string escapedDir =
      specifics.outDir.empty() ? std::string() : Json(specifics.outDir).dump();
  const std::string escapedBare =
      escapedDir.size() >= 2 ? escapedDir.substr(1, escapedDir.size() - 2) : std::string();
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& original : lines) {
    if (const std::optional<std::string> driver = DriverAsToken(original)) {
      out.push_back(*driver);
      continue;
    }
    std::string line = ReplaceFolder(original, specifics.outDir, "<out-dir>");
    if (escapedBare != specifics.outDir) line = ReplaceFolder(line, escapedBare, "<out-dir>");
    out.push_back(BasesAsTokens(line, specifics));
  }
  return out;
}

}  // namespace gopsim
