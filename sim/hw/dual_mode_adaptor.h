// A DisplayPort dual-mode adaptor with an HDMI or DVI monitor behind it.
//
// Semantics chosen here (the DP dual-mode standard, with a converter mode on top):
// - Its I2C bus carries the adaptor's registers at 0x40 (i2c_devices.h) and passes every other
//   address, EDID at 0x50 included, to the monitor's DDC. The bus is reached both over the port's
//   DDC pins and over I2C over AUX: on a dual-mode port they are the same wires, so either works
//   in either mode.
// - In TMDS pass-through mode (0x41 bit 0 clear, the state after plug-in) native AUX gets no
//   answer, and TMDS video from the port goes through to the monitor unchanged (while the TMDS
//   output is enabled, 0x20 bit 0 clear).
// - In converter mode (0x41 bit 0 set, some time after 0x40 bit 0 was written; only adaptors
//   that offer it) it answers native AUX as a DisplayPort branch with an HDMI/DVI downstream port
//   (DPCD 0x005 = 0x05, sink count = the monitor's hot-plug line), trains as a sink, and converts
//   a DisplayPort stream into TMDS at 8 bits per colour for the monitor, with HDMI signalling and
//   its own AVI InfoFrame for an HDMI monitor. A DisplayPort sink state left from an earlier stay
//   in converter mode is gone after switching back and forth.
// - Its hot-plug line follows the monitor's.
#pragma once

#include <stdint.h>

#include "sim/hw/dp_sink.h"
#include "sim/hw/i2c_devices.h"
#include "sim/hw/tmds_monitor.h"

namespace vhw {

struct DualModeAdaptorConfig {
  const char* name = "dual-mode adaptor";
  AdaptorRegisterConfig registers;  // identification byte, converter mode, switching delay
  // The DisplayPort side in converter mode (capabilities, training, AUX faults, which apply to
  // I2C over AUX in both modes). Its EDID is ignored: the monitor's is passed through.
  DpSinkConfig converter;
  uint32_t maxTmdsKhz = 300000;  // the converter's TMDS output limit
};

class DualModeAdaptor : public Display {
 public:
  // `monitor` (may be null: nothing behind the adaptor) stays the caller's; it is not plugged
  // into the port itself.
  DualModeAdaptor(const DualModeAdaptorConfig& config, TmdsMonitor* monitor);

  void Attach(PortSide* port) override;
  void Detach() override;
  const char* Name() const override { return config_.name; }
  bool HotPlugDetect() const override;
  bool Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
           uint32_t* replySize) override;
  I2cBus* Ddc() override { return &bus_; }
  bool LinkUp() const override;
  bool AcceptsVideo(const VideoSignal& video, const char** reason) const override;

  bool ConverterActive() const { return registers_.ConverterActive(); }
  // Whether the monitor receives an AVI InfoFrame with this video.
  bool MonitorTakesInfoFrame(const VideoSignal& video) const;
  AuxFaults& Faults() { return converter_.Faults(); }

 private:
  // The DisplayPort sink the adaptor is in converter mode.
  class Converter : public DpSink {
   public:
    Converter(const DpSinkConfig& config, DualModeAdaptor* owner);
    void Restart() { ResetSink(); }
    void UseBus(I2cBus* bus) { UseI2cBus(bus); }
    const char* Check(const VideoSignal& video) const { return Refusal(video); }

   protected:
    bool NativeAuxAnswers() const override { return owner_->ConverterActive(); }
    uint8_t DownstreamPortPresent() const override;
    uint8_t DownstreamPortCount() const override { return 1; }
    uint8_t SinkCount() const override;
    bool HasEdid() const override;
    const char* CheckStream(const VideoSignal& video) const override;

   private:
    DualModeAdaptor* owner_;
  };

  VideoSignal Converted(const VideoSignal& video) const;
  void FollowMode();

  DualModeAdaptorConfig config_;
  TmdsMonitor* monitor_;
  AdaptorRegisters registers_;
  I2cBusModel bus_;
  Converter converter_;
  PortSide* port_ = nullptr;
  bool lastConverter_ = false;
};

}  // namespace vhw
