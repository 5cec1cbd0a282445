// Hot-plug detection in the south block.
//
// Each port's hot-plug sense logic runs while its detection is enabled (hot-plug control:
// ports 0..3 in the byte of 0xC4030 given by kHotPlugControlShift, port 4 in 0xC403C). It then
// shows the display's hot-plug line as live state in 0xC4000, and an edge of the line latches
// the long-pulse status bit (bit 1 of the port's byte; a short pulse from the display latches
// bit 0); the status bits clear when 1 is written to them. An event of a port whose interrupt
// is unmasked (0xC4004 bit clear) also latches the port's bit in the identity register
// 0xC4008, cleared by writing 1.
#include "sim/hw/engine.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint32_t kControlStatusMask = 0x03030303;  // status bits of ports 0..3

}  // namespace

bool Engine::HotPlugAccess(uint32_t offset, bool write, uint32_t* value) {
  HotPlugUnit& hp = s_.hotPlug;
  switch (offset) {
    case reg::kSouthIsr: {
      uint32_t v = 0;
      for (uint32_t p = 0; p < kPortCount; ++p) {
        const uint32_t control = p == 4 ? hp.control2 : hp.control >> reg::kHotPlugControlShift[p];
        if ((control & reg::kHotPlugEnable) && hp.line[p]) v |= reg::kHotPlugBit[p];
      }
      *value = v;
      return true;
    }
    case reg::kSouthImr:
      if (write) hp.imr = *value;
      *value = hp.imr;
      return true;
    case reg::kSouthIir:
      if (write) hp.iir &= ~*value;
      *value = hp.iir;
      return true;
    case reg::kSouthIer:
      if (write) hp.ier = *value;
      *value = hp.ier;
      return true;
    case reg::kHotPlugControl:
      if (write) {
        hp.control = (*value & ~kControlStatusMask) |
                     (hp.control & kControlStatusMask & ~(*value & kControlStatusMask));
      }
      *value = hp.control;
      return true;
    case reg::kHotPlugControl2:
      if (write) {
        hp.control2 = (*value & ~reg::kHotPlugStatus) |
                      (hp.control2 & reg::kHotPlugStatus & ~(*value & reg::kHotPlugStatus));
      }
      *value = hp.control2;
      return true;
    default:
      return false;
  }
}

void Engine::HotPlugEvent(uint32_t port, uint32_t status) {
  HotPlugUnit& hp = s_.hotPlug;
  uint32_t& control = port == 4 ? hp.control2 : hp.control;
  const uint32_t shift = port == 4 ? 0 : reg::kHotPlugControlShift[port];
  if (((control >> shift) & reg::kHotPlugEnable) == 0) return;
  control |= status << shift;
  if ((hp.imr & reg::kHotPlugBit[port]) == 0) hp.iir |= reg::kHotPlugBit[port];
}

void Engine::HotPlugPulse(uint32_t port) {
  if (port >= kPortCount) return;
  Sync();
  HotPlugEvent(port, reg::kHotPlugShortPulse);
}

void Engine::SampleHotPlugLine(uint32_t port) {
  const bool line = displays_[port] != nullptr && displays_[port]->HotPlugDetect();
  if (line != s_.hotPlug.line[port]) {
    s_.hotPlug.line[port] = line;
    HotPlugEvent(port, reg::kHotPlugLongPulse);
  }
}

void Engine::SyncHotPlug() {
  for (uint32_t p = 0; p < kPortCount; ++p) SampleHotPlugLine(p);
}

}  // namespace vhw
