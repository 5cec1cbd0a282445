// Ports: buffer control, link control, buffer translation entries, and what each port puts on
// its main link for the display plugged into it.
//
// A port's buffer drives when it is enabled, its power well is up and it is not fused off. The
// drive level it sends is that of the translation entry its buffer control selects, provided
// that entry was loaded; a TMDS port always drives with entry 9. Port 0 drives two lanes unless
// its buffer control takes the two lanes it shares with port 4 (bit 4); port 4 then has none.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint32_t kPortWellUnit[kPortCount] = {2, 3, 4, 5, 2};
constexpr uint32_t kLanesByField[8] = {1, 2, 0, 4, 0, 0, 0, 0};
constexpr uint32_t kTranslationEnd =
    reg::kTranslationBase + reg::kTranslationPortStride * kPortCount;

constexpr LinkPattern kPatternByField[8] = {
    LinkPattern::Tps1, LinkPattern::Tps2, LinkPattern::Idle, LinkPattern::Pixels,
    LinkPattern::Tps3, LinkPattern::None, LinkPattern::None, LinkPattern::None,
};

}  // namespace

bool Engine::PortAccess(uint32_t offset, bool write, uint32_t* value) {
  if (offset >= reg::kTranslationBase && offset < kTranslationEnd) {
    const uint32_t rel = offset - reg::kTranslationBase;
    PortUnit& port = s_.ports[rel / reg::kTranslationPortStride];
    const uint32_t entry = (rel % reg::kTranslationPortStride) / 8;
    // A port's stride holds ten entries and two unused slots after them, which nobody owns.
    if (entry >= reg::kTranslationEntries) return false;
    const uint32_t word = (rel / 4) & 1;
    if (write) {
      port.entries[entry][word] = *value;
      port.loaded[word] |= static_cast<uint16_t>(1u << entry);
    }
    *value = port.entries[entry][word];
    return true;
  }
  if (offset < reg::kBufferControl || offset >= reg::kBufferControl + kPortCount * 0x100) {
    return false;
  }
  const uint32_t p = (offset - reg::kBufferControl) / reg::kPortStride;
  PortUnit& port = s_.ports[p];
  const uint32_t rel = (offset - reg::kBufferControl) % reg::kPortStride;
  if (rel == reg::kLinkControl - reg::kBufferControl) {
    if (write) port.link = *value;
    *value = port.link;
    return true;
  }
  if (rel != 0) return false;
  if (write) {
    const bool rising = (*value & reg::kBufferEnable) && !(port.buffer & reg::kBufferEnable);
    if (rising && Checking()) {
      if ((config_.fuseStraps & reg::kFuseStrapsValid) &&
          (config_.fuseStraps & reg::kPortFusedOff[p])) {
        Reportf(offset, "buffer of port %u enabled though the port is fused off", p);
      }
      if (!WellUp(kPortWellUnit[p])) {
        Reportf(offset, "buffer of port %u enabled while its power well is off", p);
      }
      if (p == 4 && (s_.ports[0].buffer & reg::kBufferWideLanes)) {
        Report(offset, "buffer of port 4 enabled while port 0 takes its lanes");
      }
    }
    if (p == 0 && Checking() && (*value & reg::kBufferWideLanes) &&
        !(port.buffer & reg::kBufferWideLanes) && (s_.ports[4].buffer & reg::kBufferEnable)) {
      Report(offset, "port 0 takes the lanes of port 4 while port 4's buffer is on");
    }
    NoteBuffer(p, (port.buffer & reg::kBufferEnable) != 0, (*value & reg::kBufferEnable) != 0);
    port.buffer = *value;
  }
  *value = port.buffer;
  return true;
}

bool Engine::BufferDriving(uint32_t port) {
  if ((s_.ports[port].buffer & reg::kBufferEnable) == 0) return false;
  if ((config_.fuseStraps & reg::kFuseStrapsValid) &&
      (config_.fuseStraps & reg::kPortFusedOff[port])) {
    return false;
  }
  if (port == 4 && (s_.ports[0].buffer & reg::kBufferWideLanes)) return false;
  return WellUp(kPortWellUnit[port]);
}

uint32_t Engine::BufferLanes(uint32_t port) {
  const uint32_t buffer = s_.ports[port].buffer;
  uint32_t lanes = kLanesByField[(buffer >> reg::kBufferLaneShift) & 7];
  if (port == 0 && (buffer & reg::kBufferWideLanes) == 0 && lanes > 2) lanes = 2;
  return lanes;
}

// A port carries TMDS when a transcoder's port function drives it in HDMI or DVI mode.
bool Engine::PortIsTmds(uint32_t port) {
  for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
    const uint32_t function = s_.transcoders[t].function;
    const uint32_t mode = (function >> reg::kFunctionModeShift) & 7;
    if (TranscoderPort(t) == static_cast<int>(port) &&
        (mode == reg::kModeHdmi || mode == reg::kModeDvi)) {
      return true;
    }
  }
  return false;
}

MainLinkState Engine::ComputeMainLink(uint32_t port) {
  MainLinkState link = {};
  link.swing = link.preEmphasis = 0xFF;
  if (port >= kPortCount || !BufferDriving(port)) return link;
  const PortUnit& unit = s_.ports[port];
  link.buffer = true;
  link.tmds = PortIsTmds(port);
  link.lanes = BufferLanes(port);
  link.laneReversal = (unit.buffer & reg::kBufferLaneReversal) != 0;
  const uint32_t entry =
      link.tmds ? reg::kTmdsEntry : (unit.buffer >> reg::kBufferSelectShift) & 0xF;
  const uint16_t bit = static_cast<uint16_t>(1u << entry);
  if (entry < reg::kTranslationEntries && (unit.loaded[0] & bit) && (unit.loaded[1] & bit)) {
    link.swing = reg::kEntrySwing[entry];
    link.preEmphasis = reg::kEntryPreEmphasis[entry];
  }
  const int pll = PortClockPll(port);
  if (link.tmds) {
    const int t = PortTranscoder(port);
    link.pattern = t >= 0 && s_.transcoders[t].running ? LinkPattern::Pixels : LinkPattern::None;
    return link;
  }
  link.linkKhz = pll >= 0 ? PllLinkKhz(static_cast<uint32_t>(pll)) : 0;
  link.enhancedFraming = (unit.link & reg::kLinkEnhancedFraming) != 0;
  link.pattern = (unit.link & reg::kLinkEnable)
                     ? kPatternByField[(unit.link >> reg::kLinkPatternShift) & 7]
                     : LinkPattern::None;
  return link;
}

}  // namespace vhw
