// Detection prepares a port so that its display can be reached, asks the display, and keeps its
// capabilities and EDID in the output copy it was given. A port that earlier firmware already
// lit keeps its state: only the sink is asked.
#include "discovery/output_detection.h"

#include "discovery/cta_extension.h"
#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "hw/aux_channel.h"
#include "hw/dual_mode_adaptor.h"
#include "hw/i2c_controller.h"
#include "hw/ports.h"
#include "hw/register_access.h"
#include "hw/registers/dpcd.h"
#include "hw/registers/fuses.h"
#include "hw/registers/hot_plug.h"
#include "hw/registers/ports.h"
#include "modeset/buffer_translation.h"
#include "modeset/connector_sequences.h"

namespace {

// Detection serves ports 1 to 4; port 0 carries only the panel.
constexpr UINT32 kFirstDetectPort = 1;

const PortHotPlugBits* DetectBitsOf(UINT32 port) {
  if (port < kFirstDetectPort || port > kLastPort) return nullptr;
  return &kPortHotPlugBits[port];
}

// Hot-plug poll.
constexpr UINT32 kHotPlugPollPasses = 10;

constexpr UINTN kStreamModeSettleUs = 10000;

bool StrapPresent(UINT32 port) {
  if (DetectBitsOf(port) == nullptr) return false;
  const UINT32 strap = kPresenceStrapBit[port];
  return strap == 0 || (MmioRead32(kPresenceStraps) & strap) != 0;
}

bool LiveHotPlug(UINT32 port) {
  const PortHotPlugBits* bits = DetectBitsOf(port);
  return bits != nullptr && (MmioRead32(kSouthInterruptStatus) & bits->LiveBit) != 0;
}

bool DownstreamIsAnalog(UINT8 downstream) {
  return (downstream & kDpcdDownstreamPresent) != 0 &&
         ((downstream >> kDpcdDownstreamTypeShift) & kDpcdDownstreamTypeMask) ==
             kDpcdDownstreamTypeAnalog;
}

// The rest of preparing a DisplayPort port that is not lit yet, once its hot-plug line is up:
// an adaptor to converter mode, the sink powered, single-stream mode, the translation entries.
EFI_STATUS WakeDisplayPortSink(DisplayOutput* output) {
  const UINT8 channel = PortConfigOf(output)->AuxChannel;
  if (ProbeAdaptor(output)) {
    const EFI_STATUS status = AdaptorToConverterMode(output);
    if (EFI_ERROR(status)) return status;
  }
  // Both requests go out even when the first one fails.
  const EFI_STATUS power = DpcdWrite8(channel, kDpcdPowerState, kDpcdPowerD0);
  UINT8 revision = 0;
  const EFI_STATUS read = DpcdRead8(channel, kDpcdRevision, &revision);
  if (EFI_ERROR(power)) return power;
  if (EFI_ERROR(read)) return read;
  if (revision == kDpcdRevision12) {
    const EFI_STATUS status = DpcdWrite8(channel, kDpcdStreamMode, 0);
    Stall(kStreamModeSettleUs);
    if (EFI_ERROR(status)) return status;
  }
  LoadDisplayPortTranslationEntries(output);
  return EFI_SUCCESS;
}

EFI_STATUS ReadSinkCapabilities(DisplayOutput* output) {
  PortConfig* config = PortConfigOf(output);
  const UINT8 channel = config->AuxChannel;
  config->SscInUse = 0;
  UINT8 downspread = 0;
  UINT8 downstream = 0;
  EFI_STATUS status = DpcdRead8(channel, kDpcdMaxDownspread, &downspread);
  if (EFI_ERROR(status)) return status;
  status = DpcdRead8(channel, kDpcdDownstreamPort, &downstream);
  if (EFI_ERROR(status)) return status;
  const UINT8 sscFlag =
      (downstream & kDpcdDownstreamPresent) ? config->SscDownstream : config->SscDirect;
  config->SscInUse = (downspread != 0 && sscFlag != 0) ? 1 : 0;
  // A capability that cannot be read fails the preparation rather than leaving a guess behind.
  status = DpcdRead8(channel, kDpcdMaxLinkRate, &config->SinkLinkRate);
  if (EFI_ERROR(status)) return status;
  return DpcdRead8(channel, kDpcdMaxLaneCount, &config->SinkLaneCaps);
}

// The rest of DisplayPort detection once the sink is present and its EDID read.
EFI_STATUS SettleDisplayPortLanes(DisplayOutput* output) {
  PortConfig* config = PortConfigOf(output);
  config->TrainedLanes = 0;
  if (config->TrainAtDetect != 1) return EFI_SUCCESS;
  if (PortEnabled(output->Port)) {
    config->TrainedLanes = static_cast<UINT8>(PortLanes(output->Port));
    return EFI_SUCCESS;
  }
  return ProbeDpLink(output);
}

// A display found but not usable leaves no claim of a sink behind.
EFI_STATUS DropSink(DisplayOutput* output) {
  output->SinkPresent = 0;
  return EFI_NOT_FOUND;
}

EFI_STATUS PrepareTmdsPort(DisplayOutput* output) {
  const UINT32 port = output->Port;
  if (port == 0 || !StrapPresent(port)) return EFI_NOT_FOUND;
  if (EFI_ERROR(LoadHdmiTranslationEntry(output))) return EFI_NOT_FOUND;
  EnablePortHotPlug(output);
  return LiveHotPlug(port) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

struct DdcReader {
  UINT8 Pin;
};

bool ReadDdcByte(void* context, UINT32 index, UINT8* value) {
  const DdcReader* reader = static_cast<const DdcReader*>(context);
  return !EFI_ERROR(I2cRead(kEdidAddress, reader->Pin, index, 1, value));
}

// One pass of the hot-plug poll: reads and clears the status bits. Sets `change` when a status
// bit that means a change was seen; false when no more passes are needed.
bool HotPlugPollPass(bool* change) {
  if ((MmioRead32(kSouthInterruptIdentity) & kIdentityPortBits) == 0) return false;
  const UINT32 control = MmioRead32(kHotPlugControl);
  const UINT32 control2 = MmioRead32(kHotPlugControl2);
  if ((control & kHotPlugChangeBits) != 0 || (control2 & kHotPlug2ChangeBits) != 0) *change = true;
  MmioOr32(kHotPlugControl, kHotPlugStatusBits);
  if ((MmioRead32(kHotPlugControl) & kHotPlugStatusBits) != 0) return true;
  MmioOr32(kHotPlugControl2, kHotPlug2StatusBits);
  if ((MmioRead32(kHotPlugControl2) & kHotPlug2StatusBits) != 0) return true;
  MmioOr32(kSouthInterruptIdentity, kIdentityPortBits);
  return (MmioRead32(kSouthInterruptIdentity) & kIdentityPortBits) != 0;
}

}  // namespace

bool PortFusedOff(UINT32 port) {
  if (DetectBitsOf(port) == nullptr || kPortFusedOffBit[port] == 0) return false;
  const UINT32 fuses = MmioRead32(kFuseStraps);
  return (fuses & kFuseStrapsValid) != 0 && (fuses & kPortFusedOffBit[port]) != 0;
}

void EnablePortHotPlug(DisplayOutput* output) {
  const PortHotPlugBits* bits = DetectBitsOf(output->Port);
  if (bits == nullptr) return;
  MmioOr32(bits->Control, bits->EnableBit);
  if (PortConfigOf(output)->HotPlugInterrupt) {
    MmioAnd32(kSouthInterruptMask, ~bits->LiveBit);
    MmioOr32(kSouthInterruptEnable, bits->LiveBit);
  }
}

EFI_STATUS PreparePortForDisplayPort(DisplayOutput* output) {
  const UINT32 port = output->Port;
  if (GpuWithoutPortsDAndE(gPlatformInfo) && (port == 3 || port == 4)) return EFI_UNSUPPORTED;
  if (PortFusedOff(port)) return EFI_DEVICE_ERROR;
  if (!PortEnabled(port)) {
    EnablePortHotPlug(output);
    if (port == 0 || !StrapPresent(port)) return EFI_DEVICE_ERROR;
    if (!LiveHotPlug(port)) return EFI_DEVICE_ERROR;
    const EFI_STATUS status = WakeDisplayPortSink(output);
    if (EFI_ERROR(status)) return status;
  }
  return ReadSinkCapabilities(output);
}

bool DisplayPortSinkPresent(DisplayOutput* output) {
  const UINT8 channel = PortConfigOf(output)->AuxChannel;
  UINT8 header[kEdidHeaderSize];
  if (!EFI_ERROR(AuxI2cRead(channel, kEdidAddress, sizeof(header), 0, header)) &&
      !EFI_ERROR(ValidateEdidHeader(header))) {
    return true;
  }
  // A branch device without EDID counts when it has an analog downstream port and a sink.
  UINT8 downstream = 0;
  if (EFI_ERROR(DpcdRead8(channel, kDpcdDownstreamPort, &downstream)) ||
      !DownstreamIsAnalog(downstream)) {
    return false;
  }
  UINT8 sinkCount = 0;
  if (EFI_ERROR(DpcdRead8(channel, kDpcdSinkCount, &sinkCount))) return false;
  return (sinkCount & kDpcdSinkCountMask) != 0;
}

EFI_STATUS DetectDisplayPort(DisplayOutput* output) {
  output->SinkPresent = 0;
  if (EFI_ERROR(PreparePortForDisplayPort(output))) return EFI_NOT_FOUND;
  if (!DisplayPortSinkPresent(output)) return EFI_NOT_FOUND;
  output->SinkPresent = 1;
  PortConfig* config = PortConfigOf(output);
  if (!EFI_ERROR(ReadEdid(output, &output->Edid, &output->EdidSize))) {
    config->BitsPerPixel = ColourDepth(output);
    return EFI_ERROR(SettleDisplayPortLanes(output)) ? DropSink(output) : EFI_SUCCESS;
  }
  UINT8 downstream = 0;
  if (!EFI_ERROR(DpcdRead8(config->AuxChannel, kDpcdDownstreamPort, &downstream)) &&
      ((downstream >> kDpcdDownstreamTypeShift) & kDpcdDownstreamTypeMask) ==
          kDpcdDownstreamTypeAnalog) {
    // Kept without EDID: it is driven at the depth a port output without EDID gets.
    config->BitsPerPixel = ColourDepth(output);
    return EFI_SUCCESS;
  }
  return DropSink(output);
}

EFI_STATUS DetectHdmiDvi(DisplayOutput* output) {
  output->SinkPresent = 0;
  const UINT32 port = output->Port;
  if (port == 4 || PortFusedOff(port)) return EFI_NOT_FOUND;
  if (GpuWithoutPortsDAndE(gPlatformInfo) && port == 3) return EFI_NOT_FOUND;
  if (!PortEnabled(port) && EFI_ERROR(PrepareTmdsPort(output))) return EFI_NOT_FOUND;
  PortConfig* config = PortConfigOf(output);
  config->SscInUse = 0;
  // Behind a dual-mode adaptor the display is reached as DisplayPort.
  if (ProbeAdaptor(output)) return EFI_NOT_FOUND;
  UINT8 header[kEdidHeaderSize];
  if (EFI_ERROR(I2cRead(kEdidAddress, config->DdcPin, 0, sizeof(header), header)) ||
      EFI_ERROR(ValidateEdidHeader(header))) {
    return EFI_NOT_FOUND;
  }
  output->SinkPresent = 1;
  if (EFI_ERROR(ReadEdid(output, &output->Edid, &output->EdidSize))) return DropSink(output);
  config->BitsPerPixel = ColourDepth(output);
  return EFI_SUCCESS;
}

bool IsHdmiSink(DisplayOutput* output) {
  DdcReader reader = {PortConfigOf(output)->DdcPin};
  return EdidHasAudioBlock(ReadDdcByte, &reader);
}

EFI_STATUS PollHotPlug(const VideoTableBlocks* blocks) {
  if (blocks == nullptr || (BlockU8(blocks->FeatureFlags, kFeatureByte1) & kFeatureHotPlug) == 0) {
    return EFI_NOT_FOUND;
  }
  // The south registers sit behind the sideband bridge on some chipsets: the poll opens the
  // bridge itself (and leaves it open, as a mode set does) rather than relying on a mode set
  // having run before it.
  BeginBridgeAccess();
  bool change = false;
  for (UINT32 pass = 0; pass < kHotPlugPollPasses; pass++) {
    if (!HotPlugPollPass(&change)) break;
  }
  if (change) return EFI_SUCCESS;
  if (gDisplay.PanelStateAvailable && gDisplay.PlatformPolicy != nullptr) {
    const UINT32 state = AskPanelState();
    if (state != gLastPanelState) {
      gLastPanelState = state;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
