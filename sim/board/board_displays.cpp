/*
 * Turns a display description into the simulated display that plays it. Make picks the class and
 * its config builder by kind; the base constructor sets the description and name first, and the
 * builder then fills the config from those members. Configs carry raw pointers into the name and
 * the byte vectors, so these must stay unchanged while a config or a display that keeps the
 * pointers is in use.
 */
#include "sim/board/board_displays.h"

#include <cstdio>
#include <cstdlib>

#include "sim/hw/dp_branch.h"
#include "sim/hw/dp_sink.h"
#include "sim/hw/dual_mode_adaptor.h"
#include "sim/hw/edp_panel.h"
#include "sim/hw/tmds_monitor.h"

namespace board {
namespace {

const char* KindName(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::Hdmi:
      return "HDMI monitor";
    case DisplayKind::Dvi:
      return "DVI monitor";
    case DisplayKind::DisplayPort:
      return "DisplayPort monitor";
    case DisplayKind::DpBranchAnalog:
      return "DisplayPort-to-VGA converter";
    case DisplayKind::DualModeAdaptor:
      return "dual-mode adaptor";
    case DisplayKind::EdpPanel:
      return "eDP panel";
    case DisplayKind::None:
      break;
  }
  return "display";
}

// Codes that match none of the three rates add no bit, duplicates change nothing, and an empty
// list gives 0.
uint8_t FailRateBits(const std::vector<uint8_t>& rates) {
  uint8_t bits = 0;
  for (uint8_t rate : rates) {
    if (rate == vhw::kLinkRate162) bits |= vhw::kFailAt162;
    if (rate == vhw::kLinkRate270) bits |= vhw::kFailAt270;
    if (rate == vhw::kLinkRate540) bits |= vhw::kFailAt540;
  }
  return bits;
}

// The lane counts 1, 2 and 4 are distinct bits already, so they are ORed as they are: {1, 4} gives
// 5. A count of 3 would read as 1 and 2 together.
uint8_t LaneCountBits(const std::vector<uint8_t>& lanes) {
  uint8_t bits = 0;
  for (uint8_t n : lanes) bits |= n;
  return bits;
}

// Board and simulation each have their own AuxFaults type, so a field added to both must be copied
// here too or it is lost.
vhw::AuxFaults SinkAuxFaults(const AuxFaults& f) {
  vhw::AuxFaults out;
  out.nativeDefers = f.nativeDefers;
  out.nativeNacks = f.nativeNacks;
  out.i2cDefers = f.i2cDefers;
  out.i2cNacks = f.i2cNacks;
  out.shortReads = f.shortReads;
  out.longReads = f.longReads;
  return out;
}

// The DisplayPort side of a description (monitor, branch, panel, adaptor in converter mode).
vhw::DpSinkConfig SinkConfig(const DisplayDesc& d, const std::string& name) {
  vhw::DpSinkConfig c;
  // Points into the caller's string, so callers pass a member and not a temporary.
  c.name = name.c_str();
  c.dpcdRevision = d.dpcdRevision;
  c.maxLinkRate = d.maxLinkRate;
  c.maxLanes = d.maxLanes;
  c.enhancedFraming = d.enhancedFraming;
  c.tps3 = d.tps3;
  c.downspread = d.downSpread;
  c.noAuxHandshake = d.fastLinkTraining;
  // An empty vector's data() need not be null, so a missing EDID is turned into nullptr
  // explicitly.
  c.edid = d.edid.empty() ? nullptr : d.edid.data();
  c.edidSize = d.edid.size();
  c.hotPlug = d.hotPlug;
  c.failRates = FailRateBits(d.failRates);
  c.failLaneCounts = LaneCountBits(d.failLanes);
  c.requiredSwing = d.requiredSwing;
  c.requiredPreEmphasis = d.requiredPreEmphasis;
  c.loseAlignmentAfterUs = d.loseAlignmentAfterUs;
  c.wiredReversed = d.wiredReversed;
  c.faults = SinkAuxFaults(d.auxFaults);
  return c;
}

vhw::TmdsMonitorConfig MonitorConfig(const DisplayDesc& d, const std::string& name) {
  vhw::TmdsMonitorConfig c;
  c.name = name.c_str();
  c.hdmi = d.kind == DisplayKind::Hdmi;
  c.edid = d.edid.empty() ? nullptr : d.edid.data();
  c.edidSize = d.edid.size();
  c.hotPlug = d.hotPlug;
  return c;
}

vhw::DpBranchConfig BranchConfig(const DisplayDesc& d, const std::string& name) {
  vhw::DpBranchConfig c;
  c.link = SinkConfig(d, name);
  c.sinkCount = d.sinkCount;
  return c;
}

vhw::EdpPanelConfig PanelConfig(const DisplayDesc& d, const std::string& name) {
  vhw::EdpPanelConfig c;
  c.link = SinkConfig(d, name);
  c.edpRevision = d.edpRevision;
  c.selfTest = d.selfTest;
  c.answersAux = d.answersAux;
  c.powerOnDelayUs = d.powerOnDelayUs;
  // Passed on only at exactly 18 bytes, the size of one detailed timing descriptor; a list of 17
  // counts as none.
  c.nativeDescriptor = d.nativeDtd.size() == 18 ? d.nativeDtd.data() : nullptr;
  return c;
}

template <typename T>
class Owned final : public BoardDisplay {
 public:
  // The builder gets the base's members, which are constructed before display_ and destroyed after
  // it, so the config's pointers hold for the display's whole life.
  template <typename MakeConfig>
  Owned(const DisplayDesc& desc, uint32_t port, MakeConfig make)
      : BoardDisplay(desc, port), display_(make(desc_, name_)) {}
  vhw::Display* Display() override { return &display_; }

 private:
  T display_;
};

// A dual-mode adaptor owns the monitor behind it.
class Adaptor final : public BoardDisplay {
 public:
  // at(0) throws on an empty monitor list, so Make checks the list first.
  Adaptor(const DisplayDesc& desc, uint32_t port)
      : BoardDisplay(desc, port),
        monitorName_(DisplayDescName(desc_.monitor.at(0)) + " behind the adaptor"),
        monitor_(MonitorConfig(desc_.monitor.at(0), monitorName_)),
        adaptor_(AdaptorConfig(), &monitor_) {}
  vhw::Display* Display() override { return &adaptor_; }

 private:
  // Runs while adaptor_ is still being constructed, so it may read base members only.
  vhw::DualModeAdaptorConfig AdaptorConfig() const {
    vhw::DualModeAdaptorConfig c;
    c.name = name_.c_str();
    c.registers.adaptorId = desc_.adaptorId;
    c.registers.converterMode = desc_.converterMode;
    c.registers.switchDelayUs = desc_.switchDelayUs;
    c.registers.neverSwitches = desc_.neverSwitches;
    // The converter's DisplayPort side comes from the adaptor's own description, not from the
    // monitor's.
    c.converter = SinkConfig(desc_, name_);
    return c;
  }

  // Declaration order is construction order: monitor_ takes a pointer into monitorName_, and
  // adaptor_ takes the address of monitor_. Reordering these would use a member before it exists.
  std::string monitorName_;
  vhw::TmdsMonitor monitor_;
  vhw::DualModeAdaptor adaptor_;
};

}  // namespace

std::string DisplayDescName(const DisplayDesc& desc) {
  return desc.name.empty() ? KindName(desc.kind) : desc.name;
}

BoardDisplay::BoardDisplay(const DisplayDesc& desc, uint32_t port)
    : desc_(desc), name_(DisplayDescName(desc) + " on port " + PortLetter(port)) {}

// Never returns null: a kind with nothing to build, or an adaptor with no monitor, ends the
// process after a message.
std::unique_ptr<BoardDisplay> BoardDisplay::Make(const DisplayDesc& desc, uint32_t port) {
  switch (desc.kind) {
    case DisplayKind::Hdmi:
    case DisplayKind::Dvi:
      return std::make_unique<Owned<vhw::TmdsMonitor>>(desc, port, MonitorConfig);
    case DisplayKind::DisplayPort:
      return std::make_unique<Owned<vhw::DpSink>>(desc, port, SinkConfig);
    case DisplayKind::DpBranchAnalog:
      return std::make_unique<Owned<vhw::DpBranch>>(desc, port, BranchConfig);
    case DisplayKind::EdpPanel:
      return std::make_unique<Owned<vhw::EdpPanel>>(desc, port, PanelConfig);
    case DisplayKind::DualModeAdaptor:
      if (!desc.monitor.empty()) return std::make_unique<Adaptor>(desc, port);
      break;
    case DisplayKind::None:
      break;
  }
  std::fprintf(stderr, "board display %s cannot be built\n", KindName(desc.kind));
  std::abort();
}

}  // namespace board
