// EDID base blocks over I2C carried on the AUX channel or over the DDC pins, the dual-mode
// adaptor operations on the AUX side, and the EDID made from the video table for a panel.
#include "discovery/edid_acquisition.h"

#include "discovery/edid_timing.h"
#include "driver_globals.h"
#include "firmware_services.h"
#include "helpers.h"
#include "hw/aux_channel.h"
#include "hw/dual_mode_adaptor.h"
#include "hw/i2c_controller.h"

namespace {

constexpr UINT8 kEdidHeader[kEdidHeaderSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The longest read one I2C bus transaction may ask for.
constexpr UINT32 kI2cBusMaxRead = 508;

// The channel an output's EDID is read over.
enum class EdidChannel { None, Aux, I2cBus };

// HDMI and DVI have no fixed channel: the adaptor is probed on each call, and its answer picks I2C
// over AUX or the DDC pins. A panel without the eDP connector has no channel at all.
EdidChannel ChooseEdidChannel(DisplayOutput* output) {
  if (IsPanelOutput(output)) {
    return output->ConnectorType == kConnectorEdp ? EdidChannel::Aux : EdidChannel::None;
  }
  if (output->Kind != OutputKindPort) return EdidChannel::None;
  switch (output->ConnectorType) {
    case kConnectorDisplayPort:
      return EdidChannel::Aux;
    case kConnectorHdmi:
    case kConnectorDvi:
      return ProbeAdaptor(output) ? EdidChannel::Aux : EdidChannel::I2cBus;
    default:
      return EdidChannel::None;
  }
}

// ---- The synthesized panel EDID -------------------------------------------------------------

constexpr UINT8 kSynthColour[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};
constexpr CHAR8 kSynthPanelName[] = "NotebookPanel";
constexpr UINT32 kSynthNameLength = 13;
// Thirteen characters from byte 5 fill the 18-byte descriptor exactly: 72 + 5 + 13 = 90, where the
// range descriptor starts. The terminating zero is not copied.
static_assert(sizeof(kSynthPanelName) == kSynthNameLength + 1, "name fills the descriptor");

constexpr UINT32 kIdentityOffset = 8;
constexpr UINT32 kIdentitySize = 10;
constexpr UINT32 kColourOffset = 25;
constexpr UINT32 kStandardTimingsOffset = 38;
constexpr UINT32 kStandardTimingsSize = 16;
constexpr UINT32 kNameDescriptor = 72;
constexpr UINT32 kRangeDescriptor = 90;
constexpr UINT32 kDummyDescriptor = 108;
constexpr UINT32 kDescriptorTag = 3;   // tag byte inside an 18-byte display descriptor
constexpr UINT32 kDescriptorData = 5;  // first data byte inside a display descriptor
constexpr UINT8 kTagName = 0xFC;
constexpr UINT8 kTagRange = 0xFD;
constexpr UINT8 kTagDummy = 0x10;
constexpr UINT32 kChecksumOffset = 127;

struct PanelRates {
  UINT8 VerticalHz;
  UINT8 HorizontalKhz;
  UINT8 MaxClock10Mhz;
};

// Rates of the range limits from a descriptor's clock and totals. A zero total has no rate: the
// rate is written as 0 (its maximum as 1) rather than dividing by zero.
PanelRates RatesFromTiming(const UINT8* d) {
  // Example: 148500 kHz with totals of 2200 by 1125 gives clock 14850, so 148500000 / 2475000 = 60
  // Hz, 148500 / 2200 = 67 kHz and 14850 / 1000 + 1 = 15.
  DisplayTiming timing = {};
  DecodeDetailedTiming(d, &timing);
  const UINT32 clock = timing.PixelClockKhz / 10;  // 10 kHz units
  const UINT32 hTotal = timing.HActive + timing.HBlank;
  const UINT32 vTotal = timing.VActive + timing.VBlank;
  PanelRates rates = {};
  if (hTotal != 0 && vTotal != 0) {
    rates.VerticalHz = static_cast<UINT8>(clock * 10000 / (hTotal * vTotal));
  }
  if (hTotal != 0) rates.HorizontalKhz = static_cast<UINT8>(clock * 10 / hTotal);
  // The division rounds down, so one is added to keep the limit above the panel's own clock.
  rates.MaxClock10Mhz = static_cast<UINT8>(clock / 1000 + 1);
  return rates;
}

// Bytes 0 to 2 of the descriptor stay zero from the allocation; that is what marks it as a display
// descriptor and not a detailed timing.
void WriteNameDescriptor(UINT8* edid) {
  edid[kNameDescriptor + kDescriptorTag] = kTagName;
  CopyMem(edid + kNameDescriptor + kDescriptorData, kSynthPanelName, kSynthNameLength);
}

void WriteRangeDescriptor(UINT8* edid, const UINT8* dtd) {
  const PanelRates rates = RatesFromTiming(dtd);
  UINT8* range = edid + kRangeDescriptor + kDescriptorData;
  edid[kRangeDescriptor + kDescriptorTag] = kTagRange;
  range[0] = rates.VerticalHz;
  // The rates were rounded down, so each maximum is one higher: a true 67.5 kHz lies between 67
  // and 68.
  range[1] = static_cast<UINT8>(rates.VerticalHz + 1);
  range[2] = rates.HorizontalKhz;
  range[3] = static_cast<UINT8>(rates.HorizontalKhz + 1);
  range[4] = rates.MaxClock10Mhz;
  range[5] = 1;
}

// Expects a zero-filled block, since it writes only the fields it has values for. The extension
// count at byte 126, among others, stays zero, so no extension is announced. The timing must
// supply kDetailedTimingSize bytes and the identity ten.
void FillSynthesizedEdid(UINT8* edid, const UINT8* dtd, const UINT8* identity) {
  CopyMem(edid, kEdidHeader, sizeof(kEdidHeader));
  CopyMem(edid + kIdentityOffset, identity, kIdentitySize);
  edid[18] = 1;  // version 1.3
  edid[19] = 3;
  edid[20] = 0x80;  // digital input
  edid[23] = 0xFF;  // gamma
  edid[24] = 0x2F;  // features
  CopyMem(edid + kColourOffset, kSynthColour, sizeof(kSynthColour));
  // A pair of 0x01 bytes marks a standard timing slot as unused, so all eight slots are empty.
  for (UINT32 i = 0; i < kStandardTimingsSize; i++) edid[kStandardTimingsOffset + i] = 0x01;
  CopyMem(edid + kEdidFirstDescriptor, dtd, kDetailedTimingSize);
  WriteNameDescriptor(edid);
  WriteRangeDescriptor(edid, dtd);
  edid[kDummyDescriptor + kDescriptorTag] = kTagDummy;
  // Must come last, as it covers every byte before it. A sum of 0x3A gives 0xC6, which brings the
  // whole block to 0 modulo 256; a sum of 0 gives 0x100, which the cast turns into 0.
  UINT8 sum = 0;
  for (UINT32 i = 0; i < kChecksumOffset; i++) sum = static_cast<UINT8>(sum + edid[i]);
  edid[kChecksumOffset] = static_cast<UINT8>(0x100 - sum);
}

}  // namespace

// An all-zero block also sums to 0 and passes, so this test is used together with the header
// check, which such a block fails at its second byte.
bool EdidChecksumValid(const UINT8* block) {
  UINT8 sum = 0;
  for (UINT32 i = 0; i < kEdidBlockSize; i++) sum = static_cast<UINT8>(sum + block[i]);
  return sum == 0;
}

EFI_STATUS ValidateEdidHeader(const UINT8* bytes) {
  for (UINT32 i = 0; i < sizeof(kEdidHeader); i++) {
    if (bytes[i] != kEdidHeader[i]) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Rejects an empty or overlong request and a null buffer before the bus is touched. The offset is
// not checked, and the status of the transfer is returned unchanged.
EFI_STATUS I2cBusRead(UINT8 address, UINT8 ddcPin, UINT32 offset, UINT32 length, UINT8* buffer) {
  if (length == 0 || length > kI2cBusMaxRead || buffer == nullptr) return EFI_INVALID_PARAMETER;
  return I2cRead(address, ddcPin, offset, length, buffer);
}

// On success the caller owns the pool copy returned through edid; output->Edid is not touched. If
// the read or the allocation fails, edid and size keep their earlier values, so callers must go by
// the status.
EFI_STATUS ReadEdid(DisplayOutput* output, UINT8** edid, UINT32* size) {
  // Cleared before anything can fail, so a valid mark from an earlier read does not survive a
  // failed one.
  output->EdidValid = 0;
  UINT8 block[kEdidBlockSize];
  // Stays in place when the output has no channel, so that case ends as a device error without any
  // transfer.
  EFI_STATUS status = EFI_DEVICE_ERROR;
  switch (ChooseEdidChannel(output)) {
    case EdidChannel::Aux:
      status = AuxI2cRead(OutputAuxChannel(output), kEdidAddress, kEdidBlockSize, 0, block);
      break;
    case EdidChannel::I2cBus:
      status = I2cBusRead(kEdidAddress, PortConfigOf(output)->DdcPin, 0, kEdidBlockSize, block);
      break;
    case EdidChannel::None:
      break;
  }
  if (EFI_ERROR(status)) return EFI_DEVICE_ERROR;

  UINT8* copy = static_cast<UINT8*>(AllocateCopyPool(kEdidBlockSize, block));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  *edid = copy;
  *size = kEdidBlockSize;
  if (EFI_ERROR(ValidateEdidHeader(copy)) || !EdidChecksumValid(copy)) {
    FreePool(copy);
    *edid = nullptr;
    *size = 0;
    return EFI_DEVICE_ERROR;
  }
  output->EdidValid = 1;
  return EFI_SUCCESS;
}

// The new block is allocated and filled before the old one is released, so running out of memory
// leaves the output's EDID as it was. Unlike ReadEdid, this stores the block in the output itself.
EFI_STATUS SynthesizePanelEdid(DisplayOutput* output, const UINT8* detailedTiming,
                               const UINT8* panelIdentity, [[maybe_unused]] UINT32 bitsPerPixel) {
  UINT8* edid = static_cast<UINT8*>(AllocateZeroPool(kEdidBlockSize));
  if (edid == nullptr) return EFI_OUT_OF_RESOURCES;
  FillSynthesizedEdid(edid, detailedTiming, panelIdentity);
  FreePool(output->Edid);  // a block held from before would otherwise be lost
  output->Edid = edid;
  output->EdidSize = kEdidBlockSize;
  output->EdidValid = 1;
  return EFI_SUCCESS;
}
