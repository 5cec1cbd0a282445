/*
 * Turns a board description in JSON into a Board, or into an error message that names the field at
 * fault. LoadBoardFile reads the text and hands it to ParseBoard, which parses it and calls
 * ReadBoard; from there small Read functions take one section at a time. They wrap the section in
 * an Object, copy its fields over the defaults already in the target structure, and finish by
 * refusing fields nobody asked for. A bad field throws FieldError, which unwinds to ParseBoard.
 * The video table has to be read before the ports, because ports take their default DDC pins from
 * it.
 */
#include "sim/board/board_json.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/board/identity.h"

namespace board {
namespace {

using Json = nlohmann::json;

// A field that cannot be read; the message already names the field.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One JSON object being read: knows its path for messages and which fields were consumed, so
// that Finish() can refuse fields nobody reads.
class Object {
 public:
  // Keeps a reference to the JSON and no copy, so the parsed tree must outlive the Object.
  // ParseBoard holds that tree in a local variable for the whole of ReadBoard. The path is empty
  // for the root object.
  Object(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
    // Uses the member path_, because the parameter has already been moved from at this point.
    if (!json_.is_object()) Fail(path_, "expected an object");
  }

  // Does not return, so callers go on as if the checked condition held. ParseBoard puts the origin
  // in front of the message, which then reads like "x.json: ports.A.ddcPin: 9 is above 7".
  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw FieldError((path.empty() ? std::string("board") : path) + ": " + what);
  }

  // The root's empty path adds no leading dot: its child is "gpu", and a field of that child is
  // "gpu.class".
  std::string Path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  // Records the name as asked for even when the field is absent; Finish walks the fields that are
  // present, so the extra names do no harm there. A JSON null counts as absent, which leaves the
  // default in place. The returned pointer points into the parsed tree.
  const Json* Find(const std::string& key) {
    seen_.insert(key);
    auto it = json_.find(key);
    return it == json_.end() || it->is_null() ? nullptr : &*it;
  }

  // Unlike Find, does not mark the field as read and counts a null as present. A field tested with
  // Has still needs a Find, or Finish refuses it.
  bool Has(const std::string& key) const { return json_.contains(key); }

  // The child starts with its own empty set of seen names. The parent's Finish checks the child's
  // name but not its contents, so the child needs a Finish of its own.
  Object Child(const std::string& key) {
    const Json* j = Find(key);
    if (j == nullptr) Fail(Path(key), "missing");
    return Object(*j, Path(key));
  }

  std::optional<Object> OptionalChild(const std::string& key) {
    const Json* j = Find(key);
    if (j == nullptr) return std::nullopt;
    return Object(*j, Path(key));
  }

  // Checks the container but not its elements; callers check those and add the index to the path.
  // An absent array gives null, which callers can tell from an empty one.
  const Json* Array(const std::string& key) {
    const Json* j = Find(key);
    if (j != nullptr && !j->is_array()) Fail(Path(key), "expected an array");
    return j;
  }

  // Leaves out untouched when the field is absent, so whatever the caller put there is the
  // default. Number and String work the same way.
  void Bool(const std::string& key, bool& out) {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_boolean()) Fail(Path(key), "expected true or false");
    out = j->get<bool>();
  }

  // The cast to T is not checked, so max must fit in T, as 255 does for uint8_t. The limit is thus
  // part of the conversion as well as a rule about the field.
  template <typename T>
  void Number(const std::string& key, T& out, uint64_t max) {
    const Json* j = Find(key);
    if (j != nullptr) out = static_cast<T>(ParseNumber(*j, Path(key), max));
  }

  // Keeps an absent field apart from one given as 0. ReadIdentity relies on this to see which of
  // two alternative fields a board gives.
  template <typename T>
  void Number(const std::string& key, std::optional<T>& out, uint64_t max) {
    const Json* j = Find(key);
    if (j != nullptr) out = static_cast<T>(ParseNumber(*j, Path(key), max));
  }

  void String(const std::string& key, std::string& out) {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_string()) Fail(Path(key), "expected a string");
    out = j->get<std::string>();
  }

  // Refuses fields that nothing read: a misspelt field must not pass as a default.
  void Finish() const {
    // Compares the names present in the JSON with those passed to Find, so it has to run after the
    // last read. This also catches fields that belong to another kind: maxLanes on an hdmi display
    // is never looked up and fails here.
    for (auto it = json_.begin(); it != json_.end(); ++it) {
      if (!seen_.count(it.key())) Fail(Path(it.key()), "unknown field");
    }
  }

  // A non-negative integer, as a JSON number or a string in decimal or 0x hexadecimal.
  static uint64_t ParseNumber(const Json& j, const std::string& path, uint64_t max) {
    uint64_t value = 0;
    // The parser stores non-negative integers as unsigned, so an integer that reaches the next
    // branch is a negative one. A number with a fraction matches neither and ends in the last
    // branch.
    if (j.is_number_unsigned()) {
      value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
      Fail(path, "must not be negative");
    } else if (j.is_string()) {
      const std::string s = j.get<std::string>();
      size_t used = 0;
      try {
        // Base 0 takes the base from the prefix: "0x1F" and "31" both give 31.
        value = std::stoull(s, &used, 0);
      } catch (const std::exception&) {
        // stoull throws when it finds no digits or the value does not fit. Setting used to 0 sends
        // both cases to the check below.
        used = 0;
      }
      // The whole string has to be consumed: "12ab" stops after 2 of 4 characters and is refused.
      // The minus sign needs its own test because stoull accepts "-1" and wraps it to a huge
      // value.
      if (used == 0 || used != s.size() || s[0] == '-') Fail(path, "'" + s + "' is not a number");
    } else {
      Fail(path, "expected a number");
    }
    if (value > max) Fail(path, std::to_string(value) + " is above " + std::to_string(max));
    return value;
  }

 private:
  const Json& json_;
  std::string path_;
  // Names passed to Find so far, whether or not the field was there.
  std::set<std::string> seen_;
};

// ---- Values with names -------------------------------------------------------------------------

template <typename T>
T Named(const Json& j, const std::string& path, const std::map<std::string, T>& names,
        const std::string& expected, uint64_t maxNumber) {
  // maxNumber also selects the mode: 0 accepts nothing but the names, while a higher value accepts
  // numbers up to it too. In the second mode a string that matches no name goes on to ParseNumber,
  // so "0x14" works as well as 20.
  if (j.is_string()) {
    auto it = names.find(j.get<std::string>());
    if (it != names.end()) return it->second;
    if (maxNumber == 0)
      Object::Fail(path, "unknown value '" + j.get<std::string>() + "' (" + expected + ")");
  }
  if (maxNumber == 0) Object::Fail(path, "expected " + expected);
  // ParseNumber's own message is replaced by one that lists the accepted names, since a misspelt
  // name also ends up here.
  try {
    return static_cast<T>(Object::ParseNumber(j, path, maxNumber));
  } catch (const FieldError&) {
    Object::Fail(path, "unknown value " + j.dump() + " (" + expected + " or a number)");
  }
}

// Gives the zero-based index into Board::ports, not the code stored in a child entry; PortCode
// gives that one. For port A the two are 0 and 10.
uint32_t PortIndex(const Json& j, const std::string& path) {
  static const std::map<std::string, uint32_t> kPorts = {
      {"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 4}};
  return Named(j, path, kPorts, "a port letter A to E", 0);
}

// The child entry's port code for a port letter (a number is taken as the code itself).
uint8_t PortCode(const Json& j, const std::string& path) {
  static const std::map<std::string, uint8_t> kCodes = {
      {"A", 10}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 11}};
  return Named(j, path, kCodes, "a port letter A to E", 255);
}

// A number up to 255 is stored as given, so a board can hold a code that has no letter.
uint8_t AuxChannel(const Json& j, const std::string& path) {
  static const std::map<std::string, uint8_t> kCodes = {
      {"A", kAuxChannelA}, {"B", kAuxChannelB}, {"C", kAuxChannelC}, {"D", kAuxChannelD}};
  return Named(j, path, kCodes, "an AUX channel A to D", 255);
}

// "none" gives 0, which TableDdcPin takes as an entry without a device and skips.
uint16_t DeviceType(const Json& j, const std::string& path) {
  static const std::map<std::string, uint16_t> kTypes = {{"hdmi", kDeviceTypeHdmiDvi},
                                                         {"dvi", kDeviceTypeDvi},
                                                         {"dp", kDeviceTypeDisplayPort},
                                                         {"dp+hdmi", kDeviceTypeDualMode},
                                                         {"dp+dvi", kDeviceTypeDisplayPortDvi},
                                                         {"panel", kDeviceTypeIntegratedPanel},
                                                         {"none", 0}};
  return Named(j, path, kTypes, "hdmi, dvi, dp, dp+hdmi, dp+dvi, panel or none", 0xFFFF);
}

uint16_t Handle(const Json& j, const std::string& path) {
  static const std::map<std::string, uint16_t> kSlots = {{"slot0", kHandleSlot0},
                                                         {"slot1", kHandleSlot1},
                                                         {"slot2", kHandleSlot2},
                                                         {"slot3", kHandleSlot3}};
  return Named(j, path, kSlots, "slot0 to slot3", 0xFFFF);
}

// Uses the same slot constants as Handle, so a combination names an output by the handle of its
// child entry. The codes are 8 bits wide here, while handles are 16, so the slot constants must
// fit in a byte.
uint8_t OutputCode(const Json& j, const std::string& path) {
  static const std::map<std::string, uint8_t> kCodes = {
      {"panel", kPanelOutputCode}, {"slot0", kHandleSlot0}, {"slot1", kHandleSlot1},
      {"slot2", kHandleSlot2},     {"slot3", kHandleSlot3}, {"none", 0}};
  return Named(j, path, kCodes, "panel, slot0 to slot3 or none", 255);
}

// The named rates must be quoted: "2.7" gives 0x0A, and so does the plain number 10. An unquoted
// 2.7 is a fraction, which ParseNumber refuses.
uint8_t LinkRate(const Json& j, const std::string& path) {
  static const std::map<std::string, uint8_t> kRates = {
      {"1.62", 0x06}, {"2.7", 0x0A}, {"5.4", 0x14}};
  return Named(j, path, kRates, "1.62, 2.7 or 5.4", 255);
}

// DisplayKind::None has no name here, so a description cannot ask for it.
DisplayKind Kind(const Json& j, const std::string& path) {
  static const std::map<std::string, DisplayKind> kKinds = {
      {"hdmi", DisplayKind::Hdmi},
      {"dvi", DisplayKind::Dvi},
      {"dp", DisplayKind::DisplayPort},
      {"dp-branch-analog", DisplayKind::DpBranchAnalog},
      {"dual-mode-adaptor", DisplayKind::DualModeAdaptor},
      {"edp", DisplayKind::EdpPanel}};
  return Named(j, path, kKinds, "hdmi, dvi, dp, dp-branch-analog, dual-mode-adaptor or edp", 0);
}

// White space is dropped before the digits are paired, so the grouping in the text has no meaning:
// "00 FF" and "00FF" both give the two bytes 0x00 and 0xFF. An empty string gives no bytes;
// callers that need a fixed length check the size afterwards.
std::vector<uint8_t> HexBytes(const Json& j, const std::string& path) {
  if (!j.is_string()) Object::Fail(path, "expected a string of hexadecimal bytes");
  std::string digits;
  for (char c : j.get<std::string>()) {
    // The cast matters because the character functions are undefined for negative values, which a
    // plain char can hold for non-ASCII text.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      Object::Fail(path, std::string("'") + c + "' is not a hexadecimal digit");
    }
    digits += c;
  }
  // An odd count has to be refused before pairing, or the last digit would be read alone as a
  // whole byte.
  if (digits.size() % 2 != 0) Object::Fail(path, "odd number of hexadecimal digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Virtual time as microseconds (a number) or a string with a unit: "250us", "20ms", "1.5s".
uint64_t Microseconds(const Json& j, const std::string& path) {
  // A bare number must be a whole count of microseconds; an unquoted 1.5 is refused, while the
  // string "1.5us" is accepted.
  if (!j.is_string()) return Object::ParseNumber(j, path, UINT64_MAX / 2);
  const std::string s = j.get<std::string>();
  size_t used = 0;
  double value = -1;
  try {
    value = std::stod(s, &used);
  } catch (const std::exception&) {
  }
  // What follows the number must be exactly a unit. "20ms" leaves "ms", but "20 ms" leaves a space
  // in front and "250" leaves nothing, so both are refused. If stod threw, used is still 0 and the
  // test below fails.
  const std::string unit = s.substr(used);
  const std::map<std::string, double> kUnits = {{"us", 1}, {"ms", 1e3}, {"s", 1e6}};
  auto it = kUnits.find(unit);
  if (used == 0 || value < 0 || it == kUnits.end()) {
    Object::Fail(path, "'" + s + "' is not a time (a number of us, or with us, ms or s)");
  }
  // Adding a half before the cast rounds to the nearest microsecond: "1.5s" gives 1500000, and
  // "0.0006ms" gives 1 where plain truncation would give 0.
  return static_cast<uint64_t>(value * it->second + 0.5);
}

// Converts the elements one by one with the given function, passing a path such as "failRates[1]"
// so that an error points at the element. A null array, meaning an absent field, gives an empty
// list.
template <typename T>
std::vector<T> NumberList(const Json* array, const std::string& path,
                          T (*one)(const Json&, const std::string&)) {
  std::vector<T> out;
  if (array == nullptr) return out;
  for (size_t i = 0; i < array->size(); i++) {
    out.push_back(one((*array)[i], path + "[" + std::to_string(i) + "]"));
  }
  return out;
}

// A plain function with the signature NumberList expects, so that it can be passed as the
// converter.
uint8_t Byte(const Json& j, const std::string& path) {
  return static_cast<uint8_t>(Object::ParseNumber(j, path, 255));
}

uint32_t Word(const Json& j, const std::string& path) {
  return static_cast<uint32_t>(Object::ParseNumber(j, path, UINT32_MAX));
}

// ---- Sections ----------------------------------------------------------------------------------

struct Context {
  std::string folder;  // of the board file, for relative EDID paths
};

// Returns no bytes both for a file that cannot be opened and for an empty one. ReadEdid and
// ReadVideoTable report either case as unreadable.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void ReadEdid(Object& o, const Context& ctx, DisplayDesc& d) {
  // Has is used before either Find so that the conflict is reported before anything is decoded or
  // loaded. As it counts nulls, a null edid next to an edidHex is a conflict too.
  const bool named = o.Has("edid");
  const bool hex = o.Has("edidHex");
  if (named && hex) Object::Fail(o.Path("edid"), "give edid or edidHex, not both");
  if (const Json* j = o.Find("edidHex")) {
    d.edid = HexBytes(*j, o.Path("edidHex"));
    d.edidSource = "inline";
  }
  if (const Json* j = o.Find("edid")) {
    if (!j->is_string()) Object::Fail(o.Path("edid"), "expected an EDID name or file");
    const std::string value = j->get<std::string>();
    // A slash or a .bin ending makes the value a file, taken relative to the board file's folder
    // unless absolute. Anything else is a library name: "foo" loads foo.bin from the library
    // folder, while "foo.bin" loads the one beside the board file.
    const bool isPath = value.find('/') != std::string::npos || value.ends_with(".bin");
    const std::string file = isPath ? (std::filesystem::path(value).is_absolute()
                                           ? value
                                           : (std::filesystem::path(ctx.folder) / value).string())
                                    : EdidLibraryFolder() + "/" + value + ".bin";
    d.edid = ReadFile(file);
    if (d.edid.empty()) Object::Fail(o.Path("edid"), "cannot read EDID file " + file);
    d.edidSource = value;
  }
}

DisplayDesc ReadDisplay(Object o, const Context& ctx, bool allowAdaptor);

// A fault count, or "always".
void FaultCount(Object& o, const std::string& key, uint32_t& out) {
  const Json* j = o.Find(key);
  if (j == nullptr) return;
  if (j->is_string() && j->get<std::string>() == "always") {
    out = AuxFaults::kAlways;
    return;
  }
  // The limit is one below the largest 32-bit value, so that value is refused as a plain count.
  out = static_cast<uint32_t>(Object::ParseNumber(*j, o.Path(key), UINT32_MAX - 1));
}

void ReadMonitorAbilities(Object& o, DisplayDesc& d) {
  o.Number("maxTmdsKhz", d.maxTmdsKhz, UINT32_MAX);
  o.Bool("wiredReversed", d.wiredReversed);
}

// Shared by the DisplayPort monitor, the analog branch, the adaptor and the eDP panel. Since these
// fields are looked up for those kinds alone, the plain HDMI and DVI monitors refuse them in
// Finish.
void ReadDisplayPortAbilities(Object& o, DisplayDesc& d) {
  o.Number("dpcdRevision", d.dpcdRevision, 255);
  if (const Json* j = o.Find("maxLinkRate")) d.maxLinkRate = LinkRate(*j, o.Path("maxLinkRate"));
  o.Number("maxLanes", d.maxLanes, 4);
  // The limit of 4 above still lets 0 and 3 through. The test also runs when the field is absent,
  // so the default in DisplayDesc must be 1, 2 or 4 as well.
  if (d.maxLanes != 1 && d.maxLanes != 2 && d.maxLanes != 4) {
    Object::Fail(o.Path("maxLanes"), "expected 1, 2 or 4");
  }
  o.Bool("enhancedFraming", d.enhancedFraming);
  o.Bool("tps3", d.tps3);
  o.Bool("downSpread", d.downSpread);
  d.failRates = NumberList<uint8_t>(o.Array("failRates"), o.Path("failRates"), LinkRate);
  d.failLanes = NumberList<uint8_t>(o.Array("failLanes"), o.Path("failLanes"), Byte);
  o.Number("requiredSwing", d.requiredSwing, 3);
  o.Number("requiredPreEmphasis", d.requiredPreEmphasis, 3);
  if (const Json* j = o.Find("loseAlignmentAfter")) {
    d.loseAlignmentAfterUs = static_cast<uint32_t>(Microseconds(*j, o.Path("loseAlignmentAfter")));
  }
  o.Number("sinkCount", d.sinkCount, 63);
  o.Bool("wiredReversed", d.wiredReversed);
  // The faults form an object of their own, so a misspelt fault name is caught by its Finish and
  // not by the display's.
  if (auto f = o.OptionalChild("auxFaults")) {
    FaultCount(*f, "nativeDefers", d.auxFaults.nativeDefers);
    FaultCount(*f, "nativeNacks", d.auxFaults.nativeNacks);
    FaultCount(*f, "i2cDefers", d.auxFaults.i2cDefers);
    FaultCount(*f, "i2cNacks", d.auxFaults.i2cNacks);
    FaultCount(*f, "shortReads", d.auxFaults.shortReads);
    FaultCount(*f, "longReads", d.auxFaults.longReads);
    f->Finish();
  }
}

void ReadPanelAbilities(Object& o, DisplayDesc& d) {
  o.Number("edpRevision", d.edpRevision, 255);
  o.Bool("fastLinkTraining", d.fastLinkTraining);
  o.Bool("selfTest", d.selfTest);
  o.Bool("answersAux", d.answersAux);
  if (const Json* j = o.Find("powerOnDelay")) {
    d.powerOnDelayUs = static_cast<uint32_t>(Microseconds(*j, o.Path("powerOnDelay")));
  }
  if (const Json* j = o.Find("nativeTiming")) {
    d.nativeDtd = HexBytes(*j, o.Path("nativeTiming"));
    // 18 bytes is the length of an EDID detailed timing descriptor.
    if (d.nativeDtd.size() != 18) Object::Fail(o.Path("nativeTiming"), "expected 18 bytes");
  }
}

// Reads the kind first, because it decides which other fields are looked up and so which ones
// Finish accepts. Takes the Object by value, so the set of seen names belongs to this call and the
// caller has nothing left to finish.
DisplayDesc ReadDisplay(Object o, const Context& ctx, bool allowAdaptor) {
  DisplayDesc d;
  const Json* kind = o.Find("kind");
  if (kind == nullptr) Object::Fail(o.Path("kind"), "missing");
  d.kind = Kind(*kind, o.Path("kind"));
  o.String("name", d.name);
  ReadEdid(o, ctx, d);
  o.Bool("hotPlug", d.hotPlug);
  switch (d.kind) {
    case DisplayKind::DisplayPort:
    case DisplayKind::DpBranchAnalog:
      ReadDisplayPortAbilities(o, d);
      break;
    case DisplayKind::EdpPanel:
      ReadDisplayPortAbilities(o, d);
      ReadPanelAbilities(o, d);
      break;
    case DisplayKind::DualModeAdaptor: {
      // Limits the recursion to one level: the call below for the monitor passes false, so a
      // second adaptor ends here.
      if (!allowAdaptor) Object::Fail(o.Path("kind"), "an adaptor cannot sit behind an adaptor");
      ReadDisplayPortAbilities(o, d);
      o.Number("adaptorId", d.adaptorId, 255);
      o.Bool("converterMode", d.converterMode);
      o.Bool("neverSwitches", d.neverSwitches);
      if (const Json* j = o.Find("switchDelay")) {
        d.switchDelayUs = static_cast<uint32_t>(Microseconds(*j, o.Path("switchDelay")));
      }
      // The monitor is read completely, its own Finish included, before its kind is checked. An
      // error inside a wrongly chosen dp monitor is therefore reported ahead of the message about
      // its kind.
      DisplayDesc monitor = ReadDisplay(o.Child("monitor"), ctx, false);
      if (monitor.kind != DisplayKind::Hdmi && monitor.kind != DisplayKind::Dvi) {
        Object::Fail(o.Path("monitor.kind"), "the monitor behind an adaptor is hdmi or dvi");
      }
      d.monitor.push_back(std::move(monitor));
      break;
    }
    case DisplayKind::Hdmi:
    case DisplayKind::Dvi:
      ReadMonitorAbilities(o, d);
      break;
    case DisplayKind::None:
      break;
  }
  o.Finish();
  return d;
}

// Both the GPU and the chipset can be given by a short number, which identity.h's helpers map to a
// device id, or by the device id itself. Revisions are optional and stay 0 when absent.
void ReadIdentity(Object& root, Board& b) {
  uint16_t gpuId = 0, chipsetId = 0;
  uint8_t gpuRevision = 0, chipsetRevision = 0;
  {
    Object gpu = root.Child("gpu");
    std::optional<uint32_t> gpuClass;
    std::optional<uint16_t> deviceId;
    gpu.Number("class", gpuClass, 255);
    gpu.Number("deviceId", deviceId, 0xFFFF);
    gpu.Number("revision", gpuRevision, 255);
    gpu.Finish();
    // Equal presence means both fields or neither, so one comparison refuses the two cases. The
    // chipset check below does the same.
    if (gpuClass.has_value() == deviceId.has_value()) {
      Object::Fail(root.Path("gpu"), "give either class or deviceId");
    }
    if (gpuClass) {
      // The limit of 255 on the field is looser than the set of known classes, so an unknown class
      // such as 9 is turned away here by the empty result.
      auto id = GpuDeviceOfClass(*gpuClass);
      if (!id) Object::Fail(root.Path("gpu.class"), "expected 2, 3 or 4");
      gpuId = *id;
    } else {
      gpuId = *deviceId;
    }
  }
  {
    Object chipset = root.Child("chipset");
    std::optional<uint32_t> kind;
    std::optional<uint16_t> deviceId;
    chipset.Number("kind", kind, 255);
    chipset.Number("deviceId", deviceId, 0xFFFF);
    chipset.Number("revision", chipsetRevision, 255);
    chipset.Finish();
    if (kind.has_value() == deviceId.has_value()) {
      Object::Fail(root.Path("chipset"), "give either kind or deviceId");
    }
    if (kind) {
      auto id = ChipsetDeviceOfKind(*kind);
      if (!id) Object::Fail(root.Path("chipset.kind"), "expected 1 to 6");
      chipsetId = *id;
    } else {
      chipsetId = *deviceId;
    }
  }
  // Runs after both blocks, since the identity combines the ids and revisions of the two devices;
  // the bridge setting is then derived from it and cannot be given in the JSON.
  b.identity = IdentityOf(gpuId, gpuRevision, chipsetId, chipsetRevision);
  b.southBehindBridge = SouthBlockBehindBridge(b.identity);
}

void ReadPolicy(Object o, Policy& p) {
  o.Bool("installed", p.installed);
  o.Number("revision", p.revision, 255);
  o.Number("panelState", p.panelState, UINT32_MAX);
  o.Bool("panelStateFails", p.panelStateFails);
  if (const Json* j = o.Find("videoTable")) {
    static const std::map<std::string, TableHandout> kHandouts = {{"table", TableHandout::Table},
                                                                  {"fails", TableHandout::Fails},
                                                                  {"null", TableHandout::Null}};
    // The limit of 0 makes this a choice of the three words; a number is refused.
    p.tableHandout = Named(*j, o.Path("videoTable"), kHandouts, "table, fails or null", 0);
  }
  o.Number("driveSetting", p.driveSetting, UINT32_MAX);
  o.Bool("driveQueryFails", p.driveQueryFails);
  o.Finish();
}

// Shared by the panel wiring and the outputs. Fields left out keep the defaults of ChildDevice,
// except the flags and trainAtDetect, which are rebuilt below.
ChildDevice ReadChild(Object o) {
  ChildDevice c;
  if (const Json* j = o.Find("handle")) c.handle = Handle(*j, o.Path("handle"));
  if (const Json* j = o.Find("type")) c.deviceType = DeviceType(*j, o.Path("type"));
  if (const Json* j = o.Find("port")) c.portCode = PortCode(*j, o.Path("port"));
  if (const Json* j = o.Find("aux")) c.auxChannel = AuxChannel(*j, o.Path("aux"));
  o.Number("ddcPin", c.ddcPin, 255);
  o.Number("driveOverride", c.driveOverride, 255);
  o.Number("altDriveOverride", c.altDriveOverride, 255);
  o.Number("hdmiLevelShift", c.hdmiLevelShift, 255);
  o.Number("bufferBoostLevels", c.bufferBoostLevels, 255);
  // These start as false and are written back whether or not the JSON names them, so an absent
  // field clears its flag. With altRoute and bufferBoost true, flags holds those two bits and
  // nothing else.
  bool altRoute = false, laneReversal = false, boost = false, trainAtDetect = false;
  o.Bool("altRoute", altRoute);
  o.Bool("laneReversal", laneReversal);
  o.Bool("bufferBoost", boost);
  o.Bool("trainAtDetect", trainAtDetect);
  c.flags = (altRoute ? kChildFlagAltRoute : 0) | (laneReversal ? kChildFlagLaneReversal : 0) |
            (boost ? kChildFlagBufferBoost : 0);
  c.trainAtDetect = trainAtDetect ? 1 : 0;
  o.Finish();
  return c;
}

void ReadPanelTable(Object o, PanelTable& p) {
  o.Bool("present", p.present);
  o.Bool("edidOverAux", p.edidOverAux);
  o.Bool("sscAllowed", p.sscAllowed);
  if (const Json* j = o.Array("powerDelays")) {
    // The count must match exactly, as the delays are told apart by position and a shorter list
    // would leave it unclear which ones were meant.
    if (j->size() != p.powerDelays.size()) Object::Fail(o.Path("powerDelays"), "expected 7 values");
    for (size_t i = 0; i < j->size(); i++) {
      p.powerDelays[i] = static_cast<uint16_t>(
          Object::ParseNumber((*j)[i], o.Path("powerDelays[" + std::to_string(i) + "]"), 0xFFFF));
    }
  }
  o.Number("bitsPerPixel", p.bitsPerPixel, 36);
  // The default is tested here too when the field is absent, so PanelTable has to start with one
  // of these four values.
  if (p.bitsPerPixel != 18 && p.bitsPerPixel != 24 && p.bitsPerPixel != 30 &&
      p.bitsPerPixel != 36) {
    Object::Fail(o.Path("bitsPerPixel"), "expected 18, 24, 30 or 36");
  }
  if (auto l = o.OptionalChild("presetLink")) {
    // Giving a presetLink is enough to make it valid. The line below lets the JSON switch it off
    // again while still filling in the other fields, so the order of the two matters.
    p.presetLink.valid = true;
    l->Bool("valid", p.presetLink.valid);
    l->Number("rateCode", p.presetLink.rateCode, 15);
    l->Number("laneCode", p.presetLink.laneCode, 15);
    l->Number("preEmphasis", p.presetLink.preEmphasis, 15);
    l->Number("voltageSwing", p.presetLink.voltageSwing, 15);
    l->Finish();
  }
  o.Bool("hpdPoll", p.hpdPoll);
  o.Number("bufferTableRow", p.bufferTableRow, 15);
  if (const Json* j = o.Find("timing")) {
    p.dtd = HexBytes(*j, o.Path("timing"));
    if (p.dtd.size() != 18) Object::Fail(o.Path("timing"), "expected 18 bytes");
  }
  if (const Json* j = o.Find("pnpId")) {
    p.pnpId = HexBytes(*j, o.Path("pnpId"));
    if (p.pnpId.size() != 10) Object::Fail(o.Path("pnpId"), "expected 10 bytes");
  }
  o.Number("backlightControl", p.backlightControl, 3);
  o.Bool("backlightInverted", p.backlightInverted);
  o.Number("backlightPwmHz", p.backlightPwmHz, 0xFFFF);
  o.Number("backlightLevel", p.backlightLevel, 255);
  o.Finish();
}

// Has two forms. With "file" the bytes are loaded as they are and the function returns early;
// otherwise the table is described field by field. The child entries keep their defaults in the
// first form, and TableDdcPin later searches those.
void ReadVideoTable(Object o, const Context& ctx, VideoTable& t) {
  if (const Json* file = o.Find("file")) {
    // A machine's own table: nothing else describes it.
    if (!file->is_string()) Object::Fail(o.Path("file"), "expected a file name");
    const std::string name = file->get<std::string>();
    const std::filesystem::path path = std::filesystem::path(name).is_absolute()
                                           ? std::filesystem::path(name)
                                           : std::filesystem::path(ctx.folder) / name;
    t.raw = ReadFile(path.string());
    if (t.raw.empty()) Object::Fail(o.Path("file"), "cannot read the video table " + name);
    t.rawSource = name;
    // Nothing but "file" has been looked up so far, so this refuses a description that mixes a
    // file with other fields.
    o.Finish();
    return;
  }
  o.String("signature", t.signature);
  // Also applies to the default signature when the field is absent.
  if (t.signature.size() != 4) Object::Fail(o.Path("signature"), "expected four characters");
  if (auto f = o.OptionalChild("features")) {
    f->Bool("coreClockRaise", t.features.coreClockRaise);
    f->Bool("hotPlug", t.features.hotPlug);
    f->Bool("sscDirect", t.features.sscDirect);
    f->Bool("sscDownstream", t.features.sscDownstream);
    f->Finish();
  }
  o.Number("panelIndex", t.panelIndex, 255);
  // Entry 0 belongs to the panel and the outputs follow from entry 1, so outputs[0] lands in
  // children[1] and the seventh in children[7].
  if (auto w = o.OptionalChild("panelWiring")) t.children[0] = ReadChild(std::move(*w));
  if (const Json* outputs = o.Array("outputs")) {
    if (outputs->size() > 7) Object::Fail(o.Path("outputs"), "at most 7 outputs");
    for (size_t i = 0; i < outputs->size(); i++) {
      t.children[i + 1] =
          ReadChild(Object((*outputs)[i], o.Path("outputs[" + std::to_string(i) + "]")));
    }
  }
  if (auto p = o.OptionalChild("panel")) ReadPanelTable(std::move(*p), t.panel);
  if (const Json* list = o.Array("combinations")) {
    if (list->size() > kMaxCombinations) {
      Object::Fail(o.Path("combinations"), "at most 16 combinations");
    }
    // Created before the loop so that an empty list in the JSON stays different from no list: the
    // first gives an empty set of combinations, the second leaves the optional unset.
    t.combinations.emplace();
    for (size_t i = 0; i < list->size(); i++) {
      const std::string path = o.Path("combinations[" + std::to_string(i) + "]");
      const Json& pair = (*list)[i];
      if (!pair.is_array() || pair.size() < 1 || pair.size() > 2) {
        Object::Fail(path, "expected [first] or [first, second]");
      }
      Combination c;
      c.first = OutputCode(pair[0], path + "[0]");
      // With a single entry, second keeps the default of Combination.
      if (pair.size() == 2) c.second = OutputCode(pair[1], path + "[1]");
      t.combinations->push_back(c);
    }
  }
  if (auto m = o.OptionalChild("bootMode")) {
    // The presence of the section creates the boot mode; its valid field is a plain number up to
    // 255 and can still say otherwise.
    t.bootMode.emplace();
    m->Number("valid", t.bootMode->valid, 255);
    m->Number("width", t.bootMode->width, UINT32_MAX);
    m->Number("height", t.bootMode->height, UINT32_MAX);
    m->Finish();
  }
  t.omitBlocks = NumberList<uint8_t>(o.Array("omitBlocks"), o.Path("omitBlocks"), Byte);
  if (const Json* list = o.Array("extraBlocks")) {
    for (size_t i = 0; i < list->size(); i++) {
      // Built from an array element, so the path with its index is assembled by hand; errors then
      // read like "videoTable.extraBlocks[0].id".
      Object block((*list)[i], o.Path("extraBlocks[" + std::to_string(i) + "]"));
      RawBlock raw;
      block.Number("id", raw.id, 255);
      if (const Json* d = block.Find("data")) raw.data = HexBytes(*d, block.Path("data"));
      block.Finish();
      t.extraBlocks.push_back(std::move(raw));
    }
  }
  if (auto d = o.OptionalChild("damage")) {
    d->Bool("badSignature", t.damage.badSignature);
    d->Number("sizeField", t.damage.sizeField, 0xFFFF);
    d->Number("truncateLastBlock", t.damage.truncateLastBlock, 0xFFFF);
    d->Finish();
  }
  o.Finish();
}

// The DDC pin pair of a port defaults to the one the table's outputs name for that port.
uint8_t TableDdcPin(const VideoTable& t, uint32_t port) {
  // Maps a child entry's port code to a port index, undoing PortCode: code 10 gives 0 for port A,
  // 1 gives 1 for B and 11 gives 4 for E. Several codes share a port, such as 1 and 7 for B. The
  // remaining codes, and those past the end of the array, come out as 0.
  static const uint8_t kPortOfCode[] = {0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 4, 4};
  // Starts at 1 to leave out the panel wiring in entry 0. The first output that has a device, the
  // right port and a pin wins, so the order of the outputs matters when two share a port.
  for (uint32_t i = 1; i < t.children.size(); i++) {
    const ChildDevice& c = t.children[i];
    const uint32_t codePort = c.portCode < sizeof(kPortOfCode) ? kPortOfCode[c.portCode] : 0;
    if (c.deviceType != 0 && codePort == port && c.ddcPin != 0) return c.ddcPin;
  }
  // 0 means that no output names a pin for the port.
  return 0;
}

// "1920 x 1080" or "1920x1080".
void ReadSize(const Json& j, const std::string& path, PortExpectation& e) {
  unsigned width = 0, height = 0;
  // Catches text after the height. "1920x1080" fills two values, while "1920x1080p" also fills
  // this one, making the result 3 and failing the test. Spaces in the format match any amount of
  // white space, including none.
  char rest = 0;
  if (!j.is_string() ||
      std::sscanf(j.get<std::string>().c_str(), "%u x %u%c", &width, &height, &rest) != 2 ||
      width == 0 || height == 0) {
    Object::Fail(path, "expected a size such as \"1920 x 1080\"");
  }
  e.width = width;
  e.height = height;
}

// Fields that are absent stay unset or empty in the result, so a test can tell "not stated" from a
// stated value. Contradictions between fields are refused here.
PortExpectation ReadExpectation(Object o) {
  PortExpectation e;
  if (const Json* j = o.Find("shows")) {
    static const std::map<std::string, bool> kShows = {{"picture", true}, {"dark", false}};
    e.lit = Named(*j, o.Path("shows"), kShows, "picture or dark", 0);
  }
  o.String("reason", e.darkReason);
  if (!e.darkReason.empty()) {
    // A reason implies a dark display, so "shows" may be left out. With "shows" set to "picture"
    // the two contradict each other.
    if (e.lit.value_or(false)) Object::Fail(o.Path("reason"), "only a dark display has a reason");
    e.lit = false;
    bool known = false;
    std::string names;
    // Runs through the whole list even after a match, because it also collects the names for the
    // error message.
    for (const char* reason : kDarkReasons) {
      known = known || e.darkReason == reason;
      names += std::string(names.empty() ? "" : ", ") + reason;
    }
    if (!known)
      Object::Fail(o.Path("reason"), "unknown value '" + e.darkReason + "' (" + names + ")");
  }
  if (const Json* j = o.Find("size")) ReadSize(*j, o.Path("size"), e);
  o.String("content", e.content);
  if (const Json* j = o.Find("linkRate")) e.linkRate = LinkRate(*j, o.Path("linkRate"));
  if (const Json* j = o.Find("lanes")) {
    const uint32_t lanes = static_cast<uint32_t>(Object::ParseNumber(*j, o.Path("lanes"), 4));
    if (lanes != 1 && lanes != 2 && lanes != 4) Object::Fail(o.Path("lanes"), "expected 1, 2 or 4");
    e.lanes = lanes;
  }
  // value_or(true) lets an expectation without "shows" state a size or a link; a display known to
  // be dark may not.
  if (!e.lit.value_or(true) && (e.width || !e.content.empty() || e.linkRate || e.lanes)) {
    Object::Fail(o.Path("shows"), "a dark display has no size, content or link to expect");
  }
  o.Finish();
  return e;
}

// Goes through the ports by index instead of by the names in the JSON, so ports that are left out
// still get their default pin. A letter outside A to E is never looked up and is refused by
// Finish.
void ReadPorts(Object o, const Context& ctx, Board& b) {
  static const char* kLetters[] = {"A", "B", "C", "D", "E"};
  for (uint32_t port = 0; port < kPortCount; port++) {
    PortDesc& desc = b.ports[port];
    // Must come before the JSON is read: the table's pin is the default, and an explicit ddcPin
    // overrides it below. It is also set for ports without an entry, before the continue.
    desc.ddcPin = TableDdcPin(b.table, port);
    auto p = o.OptionalChild(kLetters[port]);
    if (!p) continue;
    p->Number("ddcPin", desc.ddcPin, 7);
    if (auto d = p->OptionalChild("display")) desc.display = ReadDisplay(std::move(*d), ctx, true);
    if (auto e = p->OptionalChild("expect")) desc.expect = ReadExpectation(std::move(*e));
    p->Finish();
  }
  o.Finish();
}

// Faults by kind: "all" units, or a list of unit numbers (AUX kinds also take channel letters).
void ReadFaults(Object o, std::vector<EngineFault>& faults) {
  static const char* kKinds[] = {"powerWell", "fuseReady",     "pllLock",        "mailbox",
                                 "sideband",  "auxBusy",       "auxCompletion",  "auxError",
                                 "i2c",       "verticalBlank", "transcoderStop", "panelSequencer"};
  // Adds at most one fault per kind, in the order of kKinds and not in the order of the JSON.
  for (const char* kind : kKinds) {
    const Json* j = o.Find(kind);
    if (j == nullptr) continue;
    const std::string path = o.Path(kind);
    EngineFault fault{kind, 0};
    if (j->is_string() && j->get<std::string>() == "all") {
      fault.unitMask = 0xFFFFFFFF;
    } else if (j->is_array()) {
      for (size_t i = 0; i < j->size(); i++) {
        const Json& unit = (*j)[i];
        const std::string at = path + "[" + std::to_string(i) + "]";
        // In the aux kinds a string must be a letter, so "B" gives unit 1 but "1" is refused.
        // Elsewhere a string is read as a number. PortIndex tops out at 4 and the number limit is
        // 31, which keeps the shift below within 32 bits.
        const uint32_t n = unit.is_string() && std::string(kind).starts_with("aux")
                               ? PortIndex(unit, at)
                               : static_cast<uint32_t>(Object::ParseNumber(unit, at, 31));
        // Units are collected as bits, so repeating one changes nothing: [0, 2] gives a mask of 5.
        // An empty list still adds a fault, with a mask of 0.
        fault.unitMask |= 1u << n;
      }
    } else {
      Object::Fail(path, "expected \"all\" or a list of units");
    }
    faults.push_back(fault);
  }
  o.Finish();
}

// Checks that an event carries exactly the fields its kind needs: a port for plug and unplug, a
// value for panelState, setMode and brightness, and a display for plug. Missing and surplus fields
// both fail, each with its own message.
TimelineEvent ReadEvent(Object o, const Context& ctx) {
  TimelineEvent e;
  const Json* at = o.Find("at");
  if (at == nullptr) Object::Fail(o.Path("at"), "missing");
  e.atUs = Microseconds(*at, o.Path("at"));
  const Json* kind = o.Find("event");
  if (kind == nullptr) Object::Fail(o.Path("event"), "missing");
  static const std::map<std::string, EventKind> kKinds = {{"plug", EventKind::Plug},
                                                          {"unplug", EventKind::Unplug},
                                                          {"panelState", EventKind::PanelState},
                                                          {"setMode", EventKind::SetMode},
                                                          {"brightness", EventKind::Brightness},
                                                          {"stop", EventKind::Stop},
                                                          {"unload", EventKind::Unload},
                                                          {"handOver", EventKind::HandOver}};
  e.kind = Named(*kind, o.Path("event"), kKinds,
                 "plug, unplug, panelState, setMode, brightness, stop or unload", 0);
  const bool needsPort = e.kind == EventKind::Plug || e.kind == EventKind::Unplug;
  const bool needsValue = e.kind == EventKind::PanelState || e.kind == EventKind::SetMode ||
                          e.kind == EventKind::Brightness;
  if (const Json* p = o.Find("port")) {
    // Find has already marked the field as read, so Finish would let it pass; the refusal has to
    // happen here. The same goes for value and display below.
    if (!needsPort) Object::Fail(o.Path("port"), "only plug and unplug take a port");
    e.port = PortIndex(*p, o.Path("port"));
  } else if (needsPort) {
    Object::Fail(o.Path("port"), "missing");
  }
  if (const Json* v = o.Find("value")) {
    if (!needsValue)
      Object::Fail(o.Path("value"), "only panelState, setMode and brightness take a value");
    e.value = Word(*v, o.Path("value"));
  } else if (needsValue) {
    Object::Fail(o.Path("value"), "missing");
  }
  if (auto d = o.OptionalChild("display")) {
    if (e.kind != EventKind::Plug) Object::Fail(o.Path("display"), "only plug takes a display");
    // The event keeps the display in a container, which is empty for events other than plug.
    e.display.push_back(ReadDisplay(std::move(*d), ctx, true));
  } else if (e.kind == EventKind::Plug) {
    Object::Fail(o.Path("display"), "missing");
  }
  o.Finish();
  return e;
}

Board ReadBoard(const Json& json, const Context& ctx) {
  Object root(json, "");
  Board b;
  root.String("name", b.name);
  root.String("description", b.description);
  // Required, unlike the name, for which ParseBoard has a fallback. An empty string is refused the
  // same way as a missing field.
  if (b.description.empty())
    Object::Fail("description", "missing (one line saying what the board is for)");
  ReadIdentity(root, b);
  root.Number("stolenSizeCode", b.stolenSizeCode, 255);
  root.Number("coreClockControl", b.coreClockControl, UINT32_MAX);
  if (auto s = root.OptionalChild("straps")) {
    s->Number("fuses", b.straps.fuses, UINT32_MAX);
    s->Number("portPresence", b.straps.portPresence, UINT32_MAX);
    s->Number("bufferSetScratch", b.straps.bufferSetScratch, UINT32_MAX);
    s->Finish();
  }
  if (auto lit = root.OptionalChild("litByEarlierStage")) {
    // The presence of the section creates the state; its port is required, while width and height
    // keep their defaults when absent.
    b.litByEarlierStage.emplace();
    const Json* port = lit->Find("port");
    if (port == nullptr) Object::Fail(lit->Path("port"), "missing");
    b.litByEarlierStage->port = PortIndex(*port, lit->Path("port"));
    lit->Number("width", b.litByEarlierStage->width, 8192);
    lit->Number("height", b.litByEarlierStage->height, 8192);
    lit->Finish();
  }
  if (auto p = root.OptionalChild("policy")) ReadPolicy(std::move(*p), b.policy);
  // Has to stay ahead of the ports: both branches below call TableDdcPin on b.table, which would
  // otherwise still hold its defaults.
  ReadVideoTable(root.Child("videoTable"), ctx, b.table);
  if (auto p = root.OptionalChild("ports")) {
    ReadPorts(std::move(*p), ctx, b);
  } else {
    // Without a ports section ReadPorts does not run, so the default pins are filled in here.
    for (uint32_t port = 0; port < kPortCount; port++)
      b.ports[port].ddcPin = TableDdcPin(b.table, port);
  }
  if (auto f = root.OptionalChild("faults")) ReadFaults(std::move(*f), b.faults);
  if (const Json* list = root.Array("guesses")) {
    for (size_t i = 0; i < list->size(); i++) {
      if (!(*list)[i].is_string()) {
        Object::Fail("guesses[" + std::to_string(i) + "]", "expected a string");
      }
      b.guesses.push_back((*list)[i].get<std::string>());
    }
  }
  if (const Json* list = root.Array("timeline")) {
    for (size_t i = 0; i < list->size(); i++) {
      b.timeline.push_back(
          ReadEvent(Object((*list)[i], "timeline[" + std::to_string(i) + "]"), ctx));
    }
    // Events at the same time are accepted and keep the order of the file; an event earlier than
    // its predecessor is refused, not sorted into place.
    if (!std::is_sorted(
            b.timeline.begin(), b.timeline.end(),
            [](const TimelineEvent& x, const TimelineEvent& y) { return x.atUs < y.atUs; })) {
      Object::Fail("timeline", "events must be in time order");
    }
    // Looks at every event but the last. The bound is written as i + 1 because size() - 1 would
    // wrap around for an empty timeline.
    for (size_t i = 0; i + 1 < b.timeline.size(); i++) {
      if (b.timeline[i].kind == EventKind::HandOver) {
        Object::Fail("timeline[" + std::to_string(i) + "]",
                     "handOver must be the last event: boot services end with it");
      }
    }
  }
  // Comes last so that every section above has been looked up; a misspelt section name is reported
  // here.
  root.Finish();
  return b;
}

}  // namespace

// The folder is fixed at build time by the GOP_SOURCE_DIR macro, so library names resolve the same
// way from any working directory.
std::string EdidLibraryFolder() { return std::string(GOP_SOURCE_DIR) + "/tests/data/edid"; }

// Takes a bare library name without the .bin ending. An unknown name gives an empty vector and no
// error, so the caller has to check.
std::vector<uint8_t> LibraryEdid(const std::string& name) {
  return ReadFile(EdidLibraryFolder() + "/" + name + ".bin");
}

// Reports problems in the result instead of throwing for bad JSON or a bad field. The origin
// serves as the prefix of messages and as the fallback name; the folder is where relative EDID and
// table files are looked up.
LoadResult ParseBoard(const std::string& text, const std::string& origin,
                      const std::string& folder) {
  LoadResult result;
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    result.error = origin + ": not valid JSON: " + e.what();
    return result;
  }
  try {
    Board b = ReadBoard(json, Context{folder});
    // A board without a name takes it from the origin without folder and extension:
    // "boards/x.json" becomes "x".
    if (b.name.empty()) b.name = std::filesystem::path(origin).stem().string();
    // Reached after the whole board has been read, so a result with an error holds no half-filled
    // board.
    result.board = std::move(b);
  } catch (const FieldError& e) {
    result.error = origin + ": " + e.what();
  }
  return result;
}

LoadResult LoadBoardFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return LoadResult{std::nullopt, path + ": cannot open the board file"};
  std::stringstream text;
  text << file.rdbuf();
  // Passes the board file's own folder on, so relative paths inside it do not depend on the
  // working directory: "a.bin" in "boards/x.json" is read as "boards/a.bin".
  return ParseBoard(text.str(), path, std::filesystem::path(path).parent_path().string());
}

}  // namespace board
