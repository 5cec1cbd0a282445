// A DisplayPort branch device with one analog (VGA) downstream port and no EDID of its own: it
// reports the downstream port in DPCD 0x005 (bit 0 present, bits 2:1 type 01 analog) and 0x007,
// counts the analog monitor behind it in DPCD 0x200, trains as a sink, and converts the stream
// for the monitor when the timing is one a VGA monitor shows: a VESA DMT timing, or one inside
// the monitor's scan ranges, at a pixel clock its converter can produce.
#pragma once

#include <stdint.h>

#include "sim/hw/dp_sink.h"

namespace vhw {

struct DpBranchConfig {
  // The branch's DisplayPort side (name, capabilities, training, faults); `link.edid` stays null
  // for the usual adaptor, which passes no EDID on.
  DpSinkConfig link;
  uint8_t sinkCount = 1;  // analog monitors connected behind it (DPCD 0x200): 0 or 1
  // What the analog monitor synchronises to besides the DMT timings (a multisync VGA monitor).
  RangeLimits analogRange = {true, 50, 85, 30, 92, 0};
  uint32_t maxPixelClockKhz = 240000;  // the converter's limit
};

class DpBranch : public DpSink {
 public:
  explicit DpBranch(const DpBranchConfig& config);

  void SetSinkCount(uint8_t count) { branch_.sinkCount = count; }

 protected:
  uint8_t DownstreamPortPresent() const override;
  uint8_t DownstreamPortCount() const override { return 1; }
  uint8_t SinkCount() const override { return branch_.sinkCount; }
  const char* CheckStream(const VideoSignal& video) const override;

 private:
  DpBranchConfig branch_;
};

}  // namespace vhw
