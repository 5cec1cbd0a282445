/*
 * Turns the driver's output records into JSON objects whose members print in the order they are
 * added. The list functions walk a driver list through ListJson, which hands each record to
 * CandidateJson or DetectedOutputJson. Both start from Identity and add the configuration through
 * ConfigJson, which picks the panel or the port form. The detected flag they pass down decides
 * whether members filled at run time stay in.
 */
#include "tools/gopsim/output_json.h"

#include "tools/gopsim/names.h"

namespace gopsim {
namespace {

// Two digits a byte, high half first, with a space between bytes: 0x0A 0xF3 gives "0A F3". Size
// zero gives an empty string, not null.
Json Bytes(const UINT8* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i++) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (i != 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// nlohmann::json makes an object of a braced list only when each element is a pair that starts
// with a string; one element of another shape would turn the result into an array.
Json Resources(const OutputResources& r) {
  return Json{{"pipe", r.PipeIndex},
              {"pll", r.PllIndex},
              {"plane", r.PlaneIndex},
              {"transcoder", r.TranscoderIndex}};
}

Json Identity(DisplayOutput* output) {
  return Json{{"kind", OutputKindName(output->Kind)},
              {"connector", ConnectorName(output->ConnectorType)},
              {"port", PortName(output->Port)},
              {"slot", output->HandleSlot},
              {"output_code", Hex(OutputCodeOf(output))}};
}

// Config points to a panel or a port record depending on the output, so IsPanelOutput must choose
// the accessor before a field is read. Without a record the result is JSON null, which keeps the
// config member present.
Json ConfigJson(DisplayOutput* output, bool detected) {
  if (output->Config == nullptr) return nullptr;
  return IsPanelOutput(output) ? PanelConfigJson(*PanelConfigOf(output), detected)
                               : PortConfigJson(*PortConfigOf(output), detected);
}

// Drops the members only detection and mode setting fill.
Json TableFields(Json config, std::initializer_list<const char*> runtime) {
  // The object came by value, so the caller's stays whole. Erasing a key that isn't there does
  // nothing, so after a member is renamed above, a stale key here would silently leave it in.
  for (const char* key : runtime) config.erase(key);
  return config;
}

// The list is circular and its head is a bare link with no output around it, so the walk starts
// behind the head and stops on coming back to it.
template <typename Each>
Json ListJson(LIST_ENTRY* head, Each each) {
  Json list = Json::array();
  // A head whose links are still zero counts as an empty list; without this test the loop would
  // follow a null link.
  if (head == nullptr || head->ForwardLink == nullptr) return list;
  for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
    list.push_back(each(OutputFromLink(link)));
  }
  return list;
}

// The power sequencing delays in microseconds: each counts 100 us, except delay 4, which the
// driver writes into the sequencer's power-cycle field, (value - 1) x 100 ms.
Json PowerDelaysUs(const PanelConfig& c) {
  Json us = Json::array();
  for (size_t i = 0; i < sizeof c.PowerDelay / sizeof c.PowerDelay[0]; i++) {
    const uint64_t v = c.PowerDelay[i];
    // At index 4 a value of 6 gives (6 - 1) x 100000 = 500000 us. Zero is caught first because the
    // unsigned subtraction would wrap to a huge number. At the other places 2000 gives 200000 us.
    us.push_back(i == 4 ? (v == 0 ? 0 : (v - 1) * 100000) : v * 100);
  }
  return us;
}

}  // namespace

Json PanelConfigJson(const PanelConfig& c, bool detected) {
  Json delays = Json::array();
  for (UINT32 d : c.PowerDelay) delays.push_back(d);
  Json json = {{"resources", Resources(c.Resources)},
               {"backlight_control", c.BacklightControl},
               {"backlight_polarity", c.BacklightPolarity},
               {"backlight_pwm_hz", c.BacklightPwmHz},
               {"aux_channel", Hex(c.AuxChannel)},
               {"max_lanes", c.MaxLanes},
               {"ssc_allowed", c.SscAllowed},
               {"ssc_in_use", c.SscInUse},
               {"bits_per_pixel", c.BitsPerPixel},
               {"panel_edid_supported", c.PanelEdidSupported},
               {"panel_hpd_poll", c.PanelHpdPoll},
               {"panel_dtd", Bytes(c.PanelDtd, sizeof c.PanelDtd)},
               {"panel_pnp_id", Bytes(c.PanelPnpId, sizeof c.PanelPnpId)},
               {"power_delays", delays},
               {"power_delays_us", PowerDelaysUs(c)},
               {"backlight_level", c.BacklightLevel},
               {"core_clock_raise_allowed", c.CoreClockRaiseAllowed},
               {"buffer_table_row", c.BufferTableRow},
               {"preset_link_valid", c.PresetLinkValid},
               {"preset_link_rate", c.PresetLinkRate},
               {"preset_lane_count", c.PresetLaneCount},
               {"preset_pre_emphasis", c.PresetPreEmphasis},
               {"preset_voltage_swing", c.PresetVoltageSwing},
               {"lane_reversal", c.LaneReversal},
               {"buffer_boost", c.BufferBoost},
               {"buffer_boost_level", c.BufferBoostLevel}};
  return detected ? json : TableFields(json, {"resources", "ssc_in_use"});
}

Json PortConfigJson(const PortConfig& c, bool detected) {
  Json json = {{"resources", Resources(c.Resources)},
               {"aux_channel", Hex(c.AuxChannel)},
               {"ddc_pin", c.DdcPin},
               {"ssc_direct", c.SscDirect},
               {"ssc_downstream", c.SscDownstream},
               {"ssc_in_use", c.SscInUse},
               {"hdmi_level_shift", c.HdmiLevelShift},
               {"hot_plug_interrupt", c.HotPlugInterrupt},
               {"alt_route_capable", c.AltRouteCapable},
               {"alt_drive_override", c.AltDriveOverride},
               {"drive_override", c.DriveOverride},
               {"alt_drive_setting", c.AltDriveSetting},
               {"drive_setting", c.DriveSetting},
               {"dual_mode_hdmi", c.DualModeHdmi},
               {"bits_per_pixel", c.BitsPerPixel},
               {"lane_reversal", c.LaneReversal},
               {"train_at_detect", c.TrainAtDetect},
               {"sink_link_rate", Hex(c.SinkLinkRate)},
               {"sink_lane_caps", Hex(c.SinkLaneCaps)},
               {"trained_lanes", c.TrainedLanes},
               {"buffer_boost", c.BufferBoost},
               {"buffer_boost_level", c.BufferBoostLevel}};
  // A port loses more than a panel does: its bits_per_pixel goes too, while a panel's stays in the
  // table form.
  return detected ? json
                  : TableFields(json, {"resources", "ssc_in_use", "bits_per_pixel",
                                       "sink_link_rate", "sink_lane_caps", "trained_lanes"});
}

Json TimingJson(const DisplayTiming& t) {
  return Json{{"pixel_clock_khz", t.PixelClockKhz},
              {"h_active", t.HActive},
              {"h_blank", t.HBlank},
              {"h_sync_offset", t.HSyncOffset},
              {"h_sync_width", t.HSyncWidth},
              {"v_active", t.VActive},
              {"v_blank", t.VBlank},
              {"v_sync_offset", t.VSyncOffset},
              {"v_sync_width", t.VSyncWidth},
              {"interlaced", t.Interlaced != 0},
              {"h_sync_polarity", t.HSyncPolarity},
              {"v_sync_polarity", t.VSyncPolarity}};
}

Json CandidateJson(DisplayOutput* output) {
  Json json = Identity(output);
  json["config"] = ConfigJson(output, false);
  return json;
}

Json DetectedOutputJson(DisplayOutput* output) {
  Json json = Identity(output);
  json["sink_present"] = output->SinkPresent != 0;
  json["edid"] = output->Edid != nullptr;
  json["edid_valid"] = output->EdidValid != 0;
  // OutputBitsPerPixel is called only with a configuration record in place; without one the depth
  // shows as 0.
  json["bits_per_pixel"] = output->Config != nullptr ? OutputBitsPerPixel(output) : 0;
  // A pixel clock of zero stands for no timing and shows as null, so it can't be mistaken for a
  // mode.
  json["timing"] = output->Timing.PixelClockKhz != 0 ? TimingJson(output->Timing) : Json();
  json["config"] = ConfigJson(output, true);
  return json;
}

Json CandidateListJson(LIST_ENTRY* head) { return ListJson(head, CandidateJson); }
Json DetectedListJson(LIST_ENTRY* head) { return ListJson(head, DetectedOutputJson); }

}  // namespace gopsim
