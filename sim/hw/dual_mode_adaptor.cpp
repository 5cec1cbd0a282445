/*
 * Puts a TMDS monitor behind a DisplayPort port, either passing TMDS through or acting as a sink
 * that converts the stream. Both modes share one I2C bus, reached through Ddc() and through the
 * converter's AUX bridge. The registers decide the mode; Aux() compares it with lastConverter_ and
 * restarts the converter's link state on a change. LinkUp and AcceptsVideo are const and only read
 * that flag, so converter mode counts for them once an AUX request has followed the switch.
 */
#include "sim/hw/dual_mode_adaptor.h"

namespace vhw {
namespace {

// DPCD 0x005: downstream port present, type 10 (DVI or HDMI).
constexpr uint8_t kDownstreamHdmiDvi = 0x01 | 0x2 << 1;
constexpr uint32_t kConvertedBitsPerPixel = 24;

}  // namespace

DualModeAdaptor::Converter::Converter(const DpSinkConfig& config, DualModeAdaptor* owner)
    : DpSink(config), owner_(owner) {}

uint8_t DualModeAdaptor::Converter::DownstreamPortPresent() const { return kDownstreamHdmiDvi; }

uint8_t DualModeAdaptor::Converter::SinkCount() const {
  return owner_->monitor_ != nullptr && owner_->monitor_->Present() ? 1 : 0;
}

bool DualModeAdaptor::Converter::HasEdid() const {
  return owner_->monitor_ != nullptr && owner_->monitor_->Edid().valid;
}

const char* DualModeAdaptor::Converter::CheckStream(const VideoSignal& video) const {
  if (SinkCount() == 0) return "no monitor behind the adaptor";
  // At 8 bits per colour the TMDS clock equals the pixel clock, so the two compare directly: with
  // the default limit, 297000 kHz passes and 594000 is refused.
  if (video.pixelClockKhz > owner_->config_.maxTmdsKhz) return "pixel clock above the converter";
  return owner_->monitor_->CheckTmds(owner_->Converted(video));
}

DualModeAdaptor::DualModeAdaptor(const DualModeAdaptorConfig& config, TmdsMonitor* monitor)
    : config_(config),
      monitor_(monitor),
      registers_(config.registers, nullptr),
      converter_(config.converter, this) {
  bus_.AddDevice(&registers_);
  if (monitor_ != nullptr) bus_.SetDownstream(monitor_->Ddc());
  converter_.UseBus(&bus_);
}

void DualModeAdaptor::Attach(PortSide* port) {
  port_ = port;
  registers_.SetClock(&port->Clock());
  registers_.Reset();
  bus_.Stop();
  converter_.Attach(port);
  lastConverter_ = false;
}

void DualModeAdaptor::Detach() {
  converter_.Detach();
  registers_.Reset();
  registers_.SetClock(nullptr);
  bus_.Stop();
  port_ = nullptr;
}

bool DualModeAdaptor::HotPlugDetect() const {
  return port_ != nullptr && monitor_ != nullptr && monitor_->Present();
}

// A change of mode starts the DisplayPort side afresh.
void DualModeAdaptor::FollowMode() {
  bool now = registers_.ConverterActive();
  // Entering and leaving both restart the sink, which drops the training state and the writable
  // DPCD values.
  if (now != lastConverter_) converter_.Restart();
  lastConverter_ = now;
}

bool DualModeAdaptor::Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                          uint32_t* replySize) {
  // Must come before the request is served; a restart afterwards would wipe what that request had
  // just written.
  FollowMode();
  return converter_.Aux(request, requestSize, reply, replySize);
}

bool DualModeAdaptor::LinkUp() const {
  return registers_.ConverterActive() && lastConverter_ && converter_.LinkUp();
}

VideoSignal DualModeAdaptor::Converted(const VideoSignal& video) const {
  VideoSignal out = video;
  out.bitsPerPixel = kConvertedBitsPerPixel;
  bool hdmi = monitor_ != nullptr && monitor_->IsHdmi();
  out.hdmi = hdmi;
  out.aviInfoFrame = hdmi;
  return out;
}

bool DualModeAdaptor::AcceptsVideo(const VideoSignal& video, const char** reason) const {
  const char* why = nullptr;
  MainLinkState link = port_ != nullptr ? port_->MainLink() : MainLinkState{};
  if (monitor_ == nullptr || !monitor_->Present()) {
    why = "no monitor behind the adaptor";
  } else if (registers_.ConverterActive()) {
    // With lastConverter_ still false no AUX request has followed the switch, so the converter's
    // state is stale and is not consulted.
    why = link.tmds ? "adaptor in converter mode receives TMDS"
                    : (lastConverter_ ? converter_.Check(video) : "DisplayPort link not trained");
  } else if (!link.buffer || !link.tmds) {
    why = "adaptor in TMDS pass-through mode receives no TMDS signal";
  } else if (!registers_.TmdsOutputEnabled()) {
    why = "adaptor TMDS output disabled";
  } else {
    why = monitor_->CheckTmds(video);
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}

bool DualModeAdaptor::MonitorTakesInfoFrame(const VideoSignal& video) const {
  if (monitor_ == nullptr) return false;
  // The converter makes its own InfoFrame, so only the kind of monitor matters here, not the
  // incoming video.
  if (registers_.ConverterActive()) return monitor_->IsHdmi();
  return monitor_->TakesInfoFrame(video);
}

}  // namespace vhw
