#include "sim/hw/dp_branch.h"

namespace vhw {
namespace {

// DPCD 0x005 (DP 1.2 section 2.9.3.1): bit 0 downstream port present, bits 2:1 its type.
constexpr uint8_t kDownstreamPresent = 0x01;
constexpr uint8_t kDownstreamTypeAnalog = 0x1 << 1;

}  // namespace

DpBranch::DpBranch(const DpBranchConfig& config) : DpSink(config.link), branch_(config) {}

uint8_t DpBranch::DownstreamPortPresent() const {
  return kDownstreamPresent | kDownstreamTypeAnalog;
}

const char* DpBranch::CheckStream(const VideoSignal& video) const {
  if (branch_.sinkCount == 0) return "no monitor on the analog port";
  if (video.pixelClockKhz > branch_.maxPixelClockKhz) return "pixel clock above the converter";
  TimingInfo t = TimingOf(video);
  const char* shape = CheckTimingShape(t);
  if (shape != nullptr) return shape;
  uint32_t count = 0;
  const TimingInfo* dmt = DmtTimings(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (SameTiming(dmt[i], t)) return nullptr;
  }
  // Judged as a monitor with these scan ranges and nothing listed would judge it.
  EdidInfo scanRanges = {};
  scanRanges.valid = true;
  scanRanges.range = branch_.analogRange;
  const char* why = CheckTimingAgainstEdid(scanRanges, t);
  return why == nullptr ? nullptr : "timing outside what the analog monitor shows";
}

}  // namespace vhw
