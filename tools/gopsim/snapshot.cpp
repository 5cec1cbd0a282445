/*
 * Builds one JSON document that describes the board at the moment of the call. Snapshot, at the
 * end, asks one builder per section and stores the results in a fixed order, which the output
 * keeps because Json is an ordered type. Globals supplies the driver's records as four pointers,
 * with zeroed records when no driver can be read, so the builders follow those pointers without
 * testing them. The other sections ask the firmware for the interfaces on a handle, or the engine
 * for the state of a port. DisplayJson also writes a PNG for each display when the context names a
 * picture folder.
 */
#include "tools/gopsim/snapshot.h"

#include <filesystem>

#include "discovery/video_table.h"
#include "driver_globals.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/output_json.h"
#include "tools/gopsim/pictures.h"
#include "tools/gopsim/verdicts.h"
#include "uefi/device_path.h"
#include "uefi/display_protocols.h"
#include "uefi/protocols.h"

namespace gopsim {
namespace {

// The driver's records, or records at their load state while there is no driver to read.
board::DriverState Globals(board::BoardWorld& world) {
  // Static because DriverState carries only pointers: the records must outlive this call. They are
  // cleared on each use, so nothing left in them from an earlier snapshot shows up in a later one.
  static PlatformInfo noPlatform;
  static DisplayState noDisplay;
  static ModeSetState noModeSet;
  static ClockState noClocks;
  board::DriverState d = world.DriverGlobals();
  // The platform pointer alone decides: when it is null, all four pointers are replaced together,
  // so a caller gets either the driver's set or the zeroed set, not a mixture.
  if (d.platform == nullptr) {
    noPlatform = {};
    noDisplay = {};
    noModeSet = {};
    noClocks = {};
    d = {&noPlatform, &noDisplay, &noModeSet, &noClocks};
  }
  return d;
}

// The keys "register_base" and "aperture_base" are the ones a comparison of run folders takes from
// report.json to set the bases aside, so renaming them here breaks that step. Without a driver
// both are zero, which the comparison takes as no base named.
Json PlatformJson(const board::DriverState& d) {
  const PlatformInfo& p = *d.platform;
  return Json{{"gpu_device_id", Hex(p.GpuDeviceId, 4)},
              {"gpu_revision", p.GpuRevision},
              {"gpu_class", p.GpuClass},
              {"chipset_device_id", Hex(p.ChipsetDeviceId, 4)},
              {"chipset_revision", p.ChipsetRevision},
              {"chipset_kind", p.ChipsetKind},
              {"register_base", Hex(p.RegisterBase, 8)},
              {"aperture_base", Hex(p.ApertureBase, 8)},
              {"stolen_memory_mb", p.StolenMemoryMb},
              {"reference_clock_mhz", p.ReferenceClockMhz},
              {"buffer_table_set", p.BufferTableSet}};
}

Json VideoTableJson(board::BoardWorld& world, const board::DriverState& d) {
  const VideoTableBlocks& b = d.display->Blocks;
  Json blocks = Json::array();
  // Pairs each block pointer the driver keeps with the id reported for it. The output follows this
  // order, by id, and not the order of the blocks in the table.
  const struct {
    uint8_t id;
    const UINT8* block;
  } kRecorded[] = {{1, b.FeatureFlags}, {2, b.ChildDevices},    {12, b.PanelPresence},
                   {27, b.EdpPanel},    {40, b.PanelSelection}, {42, b.PanelTimings},
                   {43, b.Backlight},   {51, b.BootMode},       {253, b.Combinations}};
  for (const auto& r : kRecorded) {
    // A null block is one the driver did not record. The offset below is a distance in bytes from
    // TableStart, so it has no meaning while that is null.
    if (r.block == nullptr || b.TableStart == nullptr) continue;
    blocks.push_back(Json{{"id", r.id},
                          {"offset", r.block - b.TableStart},
                          {"size", BlockDataSize(r.block)},
                          {"role", BlockRole(r.id)}});
  }
  // The size comes from the board's own table bytes, so it is reported even when the driver did
  // not accept the table.
  return Json{{"size", world.VideoTableBytes().size()},
              {"accepted", b.TablePointer != nullptr && b.TableStart != nullptr},
              {"blocks", blocks}};
}

std::string Utf8(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; text++) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

}  // namespace

// Stands between two unnamed namespaces because snapshot.h declares it for other callers, while
// the helpers around it stay private. A missing driver image, a missing protocol and a failing
// call all give "", so a caller cannot tell them apart.
std::string ChildName(board::BoardWorld& world, EFI_HANDLE child) {
  if (world.DriverImage() == nullptr) return "";
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      world.Firmware().InterfaceOf(world.DriverImage(), EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  if (names == nullptr) return "";
  CHAR16* name = nullptr;
  // A writable array, since the protocol's language parameter is not const. The name that comes
  // back belongs to the driver: it is copied by Utf8 and must not be freed here.
  char language[] = "en-US";
  if (EFI_ERROR(names->GetControllerName(names, world.Controller(), child,
                                         reinterpret_cast<CHAR8*>(language), &name))) {
    return "";
  }
  return Utf8(name);
}

namespace {

// The _ADR values of the child's device path (ACPI display output device IDs).
Json AdrValues(board::BoardWorld& world, EFI_HANDLE child) {
  Json values = Json::array();
  auto* node = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      world.Firmware().InterfaceOf(child, EFI_DEVICE_PATH_PROTOCOL_GUID));
  // Walks node by node, each one giving the distance to the next. The limit of 64 nodes ends the
  // walk on a path that has no end node.
  for (int guard = 0; node != nullptr && guard < 64; guard++) {
    const UINT16 length = DevicePathNodeLength(node);
    // A length below the four header bytes cannot be a real node, and a length of 0 would leave
    // the walk on the same node.
    if (node->Type == END_DEVICE_PATH_TYPE || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    if (node->Type == ACPI_DEVICE_PATH && node->SubType == ACPI_ADR_DP) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(node);
      // The values start after the four header bytes (type, subtype and a 16-bit length). A node
      // of length 12 therefore holds two, at 4 and 8, and a trailing piece shorter than four bytes
      // is ignored.
      for (UINT16 at = 4; at + 4 <= length; at += 4) {
        // Put together byte by byte because device path nodes need not be aligned. The bytes 00 01
        // 01 80 give 0x80010100; the top byte is widened to unsigned first, so that shifting it
        // does not reach the sign bit of an int.
        values.push_back(Hex(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                 static_cast<uint32_t>(bytes[at + 3]) << 24,
                             8));
      }
    }
    node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
        reinterpret_cast<const uint8_t*>(node) + length);
  }
  return values;
}

// A null output gives "", which is how an empty slot or a child without a secondary output appears
// in the report.
std::string OutputLabel(DisplayOutput* output) {
  if (output == nullptr) return "";
  return ConnectorName(output->ConnectorType) + " on port " + PortName(output->Port);
}

Json ModesJson(const OutputGroup* group) {
  Json modes = Json::array();
  // The conditions on the group and its mode array stand in the loop test, so a child without
  // either gets an empty list instead of a missing member.
  for (UINT32 m = 0; group != nullptr && group->Modes != nullptr && m < group->ModeCount; m++) {
    modes.push_back(Json::array({group->Modes[m].Width, group->Modes[m].Height}));
  }
  return modes;
}

Json ChildrenJson(board::BoardWorld& world, const board::DriverState& d) {
  Json children = Json::array();
  LIST_ENTRY* head = &d.display->ChildList;
  // A null forward link means the list head was never initialised, as in the zeroed records from
  // Globals. An initialised empty list points to itself and ends the loop below at once.
  if (head->ForwardLink == nullptr) return children;
  for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
    GraphicsChild* child = ChildFromLink(link);
    OutputGroup* group = child->OutputGroup;
    // A child without a handle is still listed, with an empty name: there is nothing to ask the
    // driver about, and "adr" and "protocols" are left out further down.
    Json json = {{"name", child->Handle ? ChildName(world, child->Handle) : ""},
                 {"handle", child->Handle != nullptr},
                 {"primary", OutputLabel(group ? group->Primary : nullptr)},
                 {"secondary", OutputLabel(group && group->Cloned ? group->Secondary : nullptr)},
                 {"cloned", group != nullptr && group->Cloned == 1},
                 {"console", child == d.display->GopOwner},
                 {"modes", ModesJson(group)}};
    if (child->Handle != nullptr) {
      json["adr"] = AdrValues(world, child->Handle);
      Json protocols = Json::array();
      for (const EFI_GUID& guid : world.Firmware().ProtocolsOn(child->Handle)) {
        protocols.push_back(fakefw::Firmware::GuidName(guid));
      }
      json["protocols"] = protocols;
    }
    children.push_back(json);
  }
  return children;
}

Json ConsoleJson(board::BoardWorld& world, const board::DriverState& d,
                 const fakefw::ConsoleDriver& console) {
  Json json = {{"bound", console.BoundHandles().size()}};
  const GraphicsChild* owner = d.display->GopOwner;
  // The protocol is looked up on the handle of the child that owns the console. With no owner, or
  // an owner without a handle, "graphics_output" is false and the mode members are absent.
  auto* gop = owner && owner->Handle
                  ? static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(world.Firmware().InterfaceOf(
                        owner->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID))
                  : nullptr;
  json["graphics_output"] = gop != nullptr;
  if (gop != nullptr && gop->Mode != nullptr) {
    Json modes = Json::array();
    for (UINT32 m = 0; m < gop->Mode->MaxMode; m++) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      // A mode whose query fails is left out, but the others keep their own numbers: if mode 1 of
      // three fails, the list shows modes 0 and 2.
      if (EFI_ERROR(gop->QueryMode(gop, m, &size, &info)) || info == nullptr) continue;
      modes.push_back(Json{{"mode", m},
                           {"width", info->HorizontalResolution},
                           {"height", info->VerticalResolution},
                           {"stride", info->PixelsPerScanLine}});
      // QueryMode hands over a buffer from pool that the caller must free. The Info pointer read
      // after the loop is part of the protocol's own mode record and must not be freed.
      world.Firmware().BootServices()->FreePool(info);
    }
    json["modes"] = modes;
    const auto* info = gop->Mode->Info;
    json["mode"] = gop->Mode->Mode;
    json["width"] = info ? info->HorizontalResolution : 0;
    json["height"] = info ? info->VerticalResolution : 0;
    json["stride"] = info ? info->PixelsPerScanLine : 0;
    json["frame_buffer_base"] = Hex(gop->Mode->FrameBufferBase, 8);
    json["frame_buffer_size"] = gop->Mode->FrameBufferSize;
  }
  // Outside the test for the protocol, so a card the console drew earlier is still reported when
  // no graphics output is found now. The details are those of the last card, while "cards_drawn"
  // counts them all.
  if (const fakefw::ConsoleCard* card = console.LastCard()) {
    json["card"] = Json{{"width", card->width},
                        {"height", card->height},
                        {"display_name", card->displayName},
                        {"blt_calls", card->bltCalls},
                        {"blt_failures", card->bltFailures}};
    json["cards_drawn"] = console.Cards().size();
  }
  return json;
}

Json ModeSetJson(const board::DriverState& d) {
  const ModeSetState& m = *d.modeSet;
  Json slots = Json::array();
  // The position in the array is the slot number, so slots with no output are kept, with empty
  // labels.
  for (UINT32 s = 0; s < kDisplaySlotCount; s++) {
    slots.push_back(Json{{"requested", OutputLabel(m.RequestedOutput[s])},
                         {"active", OutputLabel(m.ActiveOutput[s])}});
  }
  return Json{{"shown_width", m.ShownWidth},
              {"shown_height", m.ShownHeight},
              {"shown_bits_per_pixel", m.ShownBitsPerPixel},
              {"pipe", m.LastUnits.Pipe},
              {"plane", m.LastUnits.Plane},
              {"transcoder", m.LastUnits.Transcoder},
              {"slots", slots}};
}

const char* PatternName(vhw::LinkPattern p) {
  switch (p) {
    case vhw::LinkPattern::Tps1:
      return "training pattern 1";
    case vhw::LinkPattern::Tps2:
      return "training pattern 2";
    case vhw::LinkPattern::Tps3:
      return "training pattern 3";
    case vhw::LinkPattern::Idle:
      return "idle";
    case vhw::LinkPattern::Pixels:
      return "pixels";
    default:
      return "off";
  }
}

Json LinksJson(board::BoardWorld& world, const TraceRecorder& trace) {
  Json links = Json::array();
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    const vhw::MainLinkState link = world.Engine().PortLink(port);
    const auto& attempts = trace.Links().Attempts(port);
    // A port is left out only when its buffer is off and no training was tried. One that was
    // trained and then switched off stays, with the signal "off" and its attempts.
    if (!link.buffer && attempts.empty()) continue;
    Json tries = Json::array();
    for (const TrainingAttempt& a : attempts) {
      // Trace times are in nanoseconds; the division drops the remainder, so 1999 ns reads as 1
      // us.
      tries.push_back(Json{{"at_us", a.timeNs / 1000},
                           {"rate_code", Hex(a.linkRate)},
                           {"lanes", a.lanes},
                           {"max_swing", a.maxSwing},
                           {"max_pre_emphasis", a.maxPreEmphasis},
                           {"reached", TrainingStageName(a.reached)}});
    }
    board::BoardDisplay* display = world.DisplayOn(port);
    Json json = {{"port", PortName(port)},
                 {"signal", link.buffer ? (link.tmds ? "TMDS" : "DisplayPort") : "off"}};
    // These members describe a DisplayPort link only, so a TMDS port and a port that is off do not
    // have them.
    if (link.buffer && !link.tmds) {
      json["lanes"] = link.lanes;
      json["link_khz"] = link.linkKhz;
      json["pattern"] = PatternName(link.pattern);
      json["swing"] = link.swing;
      json["pre_emphasis"] = link.preEmphasis;
      json["enhanced_framing"] = link.enhancedFraming;
      json["lane_reversal"] = link.laneReversal;
      // Taken from the attached display's side of the link, not from the port; without a display
      // it is false.
      json["trained"] = display != nullptr && display->Display()->LinkUp();
    }
    json["training_attempts"] = tries;
    links.push_back(json);
  }
  return links;
}

Json PllsJson(board::BoardWorld& world) {
  Json plls = Json::array();
  for (uint32_t i = 0; i < 4; i++) {
    const vhw::PllState p = world.Engine().Pll(i);
    Json json = {{"index", i}, {"enabled", p.enabled}, {"locked", p.locked}};
    // Present only when true, unlike "enabled" and "locked", which every PLL reports.
    if (p.fusedOff) json["fused_off"] = true;
    // Mode and frequencies are given only for a configured PLL, and which frequency members appear
    // depends on the mode: pixel clock and DCO for HDMI, link clock for DisplayPort.
    if (p.configured) {
      json["mode"] = p.hdmiMode ? "HDMI" : "DisplayPort";
      if (p.hdmiMode) {
        json["tmds_pixel_khz"] = p.tmdsPixelKhz;
        json["dco_khz"] = p.dcoKhz;
      } else {
        json["link_khz"] = p.linkKhz;
      }
      json["spread_spectrum"] = p.spread;
    }
    plls.push_back(json);
  }
  return plls;
}

// Puts the engine's clock next to the values the driver recorded, so that a disagreement between
// the two can be seen in the report.
Json ClocksJson(board::BoardWorld& world, const board::DriverState& d) {
  return Json{{"core_clock_mhz", world.Engine().CoreClockMhz()},
              {"voltage_level", world.Engine().VoltageLevel()},
              {"driver_boot_core_clock_mhz", d.clocks->BootCoreClockMhz},
              {"driver_current_core_clock_mhz", d.clocks->CurrentCoreClockMhz}};
}

// The order of the tests decides which cause is named when several hold: a signal problem comes
// before an untrained link, and that before a refusal by the display. The last text remains for a
// case where none of them applies.
std::string NoPictureReason(const vhw::ScanOutState& s) {
  if (s.signalProblem != nullptr) return s.signalProblem;
  if (!s.linkUp) return "the link is not trained";
  if (!s.accepted) return s.refusal != nullptr ? s.refusal : "the display refuses the video";
  return "no picture";
}

uint32_t RefreshMilliHz(const vhw::VideoSignal& v) {
  // Kilohertz times 1,000,000 is millihertz, divided by the pixels of a whole frame with blanking:
  // 148500 kHz over 2200 x 1125 gives 60000, that is 60 Hz. The 64-bit arithmetic keeps the
  // product from overflowing, and a zero total gives 0.
  const uint64_t total = static_cast<uint64_t>(v.hTotal) * v.vTotal;
  return total == 0 ? 0 : static_cast<uint32_t>(v.pixelClockKhz * 1000000ull / total);
}

Json DisplayJson(SnapshotContext& c, uint32_t port, board::BoardDisplay& display) {
  const vhw::ScanOutState s = c.world.Engine().ScanOut(port);
  const std::string name = DisplayLabel(display.Name(), port);
  Json json = {{"port", PortName(port)}, {"name", name}};
  json["showing"] = s.showing;
  json["verdict"] = DisplayVerdictJson(c.world, port);
  board::Picture picture;
  // Both must hold: the engine shows something and a picture of it could be taken. When only the
  // second fails, "showing" stays true and the entry carries a "reason" instead of the picture's
  // details.
  const bool shown = s.showing && c.world.Picture(port, &picture);
  if (shown) {
    json["width"] = s.width;
    json["height"] = s.height;
    json["pixel_clock_khz"] = s.video.pixelClockKhz;
    json["refresh_hz"] = RefreshMilliHz(s.video) / 1000.0;
    json["interlaced"] = s.video.interlaced;
    json["bits_per_pixel"] = s.video.bitsPerPixel;
    const bool tmds = c.world.Engine().PortLink(port).tmds;
    json["signal"] = tmds ? (s.video.hdmi ? "HDMI" : "DVI") : "DisplayPort";
    json["transcoder"] = s.transcoder;
    json["pipe"] = s.pipe;
    json["content"] =
        DescribePicture(picture, c.console.LastCard(), display.Display()->ShowsSelfTest());
  } else {
    json["reason"] = NoPictureReason(s);
  }
  json["light_per_mille"] = display.Display()->LightPerMille();
  // Only an entry that the engine marks as a panel has power and backlight state to report.
  if (s.panel) {
    json["panel_power"] = Json{{"vdd", s.panelPower.vdd},
                               {"power", s.panelPower.power},
                               {"backlight", s.panelPower.backlight},
                               {"backlight_duty", s.panelPower.backlightDuty},
                               {"backlight_period", s.panelPower.backlightPeriod}};
  }
  if (!c.pictureDir.empty()) {
    // The port is part of the name, so two displays of the same model do not overwrite each
    // other's picture.
    const std::string file = PortName(port) + "-" + Slug(name) + ".png";
    // A display that shows nothing still gets a file, made from its verdict text, so "verdict" has
    // to be set before this point.
    if (!shown) picture = NothingShown(PortName(port), name, json["verdict"]["text"]);
    std::string error;
    const std::string path = (std::filesystem::path(c.pictureDir) / file).string();
    // A failed write is noted in the display's own entry and the snapshot goes on; "picture"
    // appears only when the file was written.
    if (board::WritePng(path, picture, &error)) {
      json["picture"] = file;
    } else {
      json["picture_error"] = error;
    }
  }
  return json;
}

Json DisplaysJson(SnapshotContext& c) {
  Json displays = Json::array();
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    if (board::BoardDisplay* display = c.world.DisplayOn(port)) {
      displays.push_back(DisplayJson(c, port, *display));
    }
  }
  return displays;
}

}  // namespace

Json Snapshot(SnapshotContext& c) {
  Json json;
  json["at_us"] = c.world.Clock().NowUs();
  json["driver_loaded"] = c.world.DriverLoaded();
  // Fetched once and handed to each builder that needs it, so the sections describe the same set
  // of records.
  const board::DriverState d = Globals(c.world);
  json["platform"] = PlatformJson(d);
  json["video_table"] = VideoTableJson(c.world, d);
  json["candidates"] = CandidateListJson(&d.display->CandidateList);
  json["outputs"] = DetectedListJson(&d.display->DetectedList);
  json["children"] = ChildrenJson(c.world, d);
  json["console"] = ConsoleJson(c.world, d, c.console);
  json["mode_set"] = ModeSetJson(d);
  json["links"] = LinksJson(c.world, c.trace);
  json["plls"] = PllsJson(c.world);
  json["clocks"] = ClocksJson(c.world, d);
  json["displays"] = DisplaysJson(c);
  return json;
}

}  // namespace gopsim
