// EDID detailed timing descriptors (EDID 1.4 section 3.10.2), the built-in timings used for
// standard and established timings and for outputs without EDID, each output's pixel-clock
// limit, the choice of its timing and its colour depth.
#include "discovery/edid_timing.h"

#include "discovery/edid_acquisition.h"
#include "driver_globals.h"
#include "helpers.h"
#include "hw/registers/dpcd.h"

namespace {

struct BuiltInTiming {
  UINT32 Width;
  UINT32 Height;
  UINT8 Refresh;
  UINT8 Descriptor[kDetailedTimingSize];
};

// Descriptors in EDID encoding; decoded by the same decoder as a display's own descriptors.
constexpr BuiltInTiming kBuiltInTimings[] = {
    {640,
     480,
     60,
     {0xD6, 0x09, 0x80, 0x90, 0x20, 0xE0, 0x1D, 0x10, 0x08, 0x60, 0x22, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {800,
     600,
     60,
     {0xA0, 0x0F, 0x20, 0x00, 0x31, 0x58, 0x1C, 0x20, 0x28, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {1024,
     768,
     60,
     {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x18}},
    {1024,
     768,
     75,
     {0xC3, 0x1E, 0x00, 0x20, 0x41, 0x00, 0x20, 0x30, 0x10, 0x60, 0x13, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {1280,
     1024,
     60,
     {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x30, 0x70, 0x13, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {1280,
     1024,
     75,
     {0xBC, 0x34, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x10, 0x90, 0x13, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {1600,
     1200,
     60,
     {0x48, 0x3F, 0x40, 0x30, 0x62, 0xB0, 0x32, 0x40, 0x40, 0xC0, 0x13, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1E}},
    {1920,
     1440,
     60,
     {0x68, 0x5B, 0x80, 0xA8, 0x72, 0xA0, 0x3C, 0x50, 0x80, 0xD0, 0x13, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x1C}},
};

// Standard timing aspect ratios by bits 7:6 of the second byte: 16:10, 4:3, 5:4, 16:9.
struct AspectRatio {
  UINT32 Horizontal;
  UINT32 Vertical;
};
constexpr AspectRatio kStandardAspects[4] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};

constexpr UINT32 kEstablishedTimingsOffset = 35;
constexpr UINT32 kStandardTimingsOffset = 38;
constexpr UINT32 kStandardTimingCount = 8;
constexpr UINT32 kDescriptorCount = 4;
constexpr UINT32 kEdidRevisionOffset = 19;
constexpr UINT32 kEdidInputOffset = 20;
constexpr UINT8 kDigitalInput = 0x80;
constexpr UINT8 kDefaultRefresh = 60;

struct EstablishedSize {
  UINT16 Bits;
  UINT32 Width;
  UINT32 Height;
};
// Established timing bits (e35 | e36 << 8) in order of preference, with the size each gives.
constexpr EstablishedSize kEstablishedSizes[] = {
    {1u << 8, 1280, 1024},
    {(1u << 9) | (1u << 11), 1024, 768},
    {1u << 0, 800, 600},
    {1u << 5, 640, 480},
};

// Colour depth of an EDID 1.4 digital input's bit-depth field (bits 6:4 of byte 20); 0 where
// the field does not define one.
constexpr UINT32 kDepthByField[8] = {0, 18, 24, 30, 36, 42, 48, 0};
constexpr UINT32 kPortDefaultDepth = 24;

constexpr UINT32 kHdmiLimitKhz = 300000;
constexpr UINT32 kDviLimitKhz = 165000;
constexpr UINT32 kCoreClockLimitFactor = 990;  // kHz of pixel clock per MHz of core clock

UINT32 DescriptorClockKhz(const UINT8* d) { return static_cast<UINT32>(d[0] | (d[1] << 8)) * 10; }

// Bit rate per lane in units of 1 kbit/s of a sink's link-rate code: ten bits per symbol.
UINT32 LinkBitRateFromCode(UINT8 code) { return LinkClockForCode(code) * 10; }

UINT32 CoreClockLimit() { return gClocks.BootCoreClockMhz * kCoreClockLimitFactor; }

UINT32 DisplayPortLimit(DisplayOutput* output) {
  const PortConfig* config = PortConfigOf(output);
  const UINT32 rate = LinkBitRateFromCode(config->SinkLinkRate);
  const UINT32 lanes = (config->TrainAtDetect == 1 ? config->TrainedLanes : config->SinkLaneCaps) &
                       kDpcdLaneCountMask;
  // A depth not yet known counts as the depth a port output gets without EDID.
  const UINT32 depth = config->BitsPerPixel != 0 ? config->BitsPerPixel : kPortDefaultDepth;
  const UINT32 limit = lanes * rate * 8 / (depth * 10);
  return MinOf(limit, CoreClockLimit());
}

const BuiltInTiming* FindBuiltIn(UINT32 width, UINT32 height, UINT8 refresh) {
  for (const BuiltInTiming& entry : kBuiltInTimings) {
    if (entry.Width == width && entry.Height == height && entry.Refresh == refresh) return &entry;
  }
  return nullptr;
}

// True when the built-in timing of this key exists and its clock lies below the limit.
bool BuiltInFits(UINT32 width, UINT32 height, UINT8 refresh, UINT32 limitKhz) {
  const BuiltInTiming* entry = FindBuiltIn(width, height, refresh);
  return entry != nullptr && DescriptorClockKhz(entry->Descriptor) < limitKhz;
}

struct Size {
  UINT32 Width;
  UINT32 Height;
};

// The largest established size whose built-in timing the output can carry; 0 x 0 when none.
Size BestEstablishedSize(const UINT8* edid, UINT32 limitKhz) {
  const UINT16 bits = ReadLe16(edid + kEstablishedTimingsOffset);
  for (const EstablishedSize& size : kEstablishedSizes) {
    if ((bits & size.Bits) != 0 &&
        BuiltInFits(size.Width, size.Height, kDefaultRefresh, limitKhz)) {
      return {size.Width, size.Height};
    }
  }
  return {0, 0};
}

UINT32 ColourDepthWithoutEdid(DisplayOutput* output) {
  if (!IsPanelOutput(output)) return kPortDefaultDepth;
  // A panel whose table gives no depth is driven like a port output.
  const UINT32 depth = PanelConfigOf(output)->BitsPerPixel;
  return depth != 0 ? depth : kPortDefaultDepth;
}

bool HasEdidBlock(const DisplayOutput* output) {
  return output->Edid != nullptr && output->EdidSize >= kEdidBlockSize;
}

}  // namespace

void DecodeDetailedTiming(const UINT8* b, DisplayTiming* timing) {
  timing->PixelClockKhz = DescriptorClockKhz(b);
  timing->HActive = b[2] | ((b[4] >> 4) << 8);
  timing->HBlank = b[3] | ((b[4] & 0x0F) << 8);
  timing->VActive = b[5] | ((b[7] >> 4) << 8);
  timing->VBlank = b[6] | ((b[7] & 0x0F) << 8);
  timing->HSyncOffset = b[8] | ((b[11] & 0xC0) << 2);
  timing->HSyncWidth = b[9] | ((b[11] & 0x30) << 4);
  timing->VSyncOffset = (b[10] >> 4) | ((b[11] & 0x0C) << 2);
  timing->VSyncWidth = (b[10] & 0x0F) | ((b[11] & 0x03) << 4);
  timing->Interlaced = b[17] & kTimingInterlaced;
  timing->HSyncPolarity = kSyncPolarityNotGiven;
  timing->VSyncPolarity = kSyncPolarityNotGiven;
  // Polarities are defined only for digital separate sync (bits 4:3 both set).
  if ((b[17] & 0x18) == 0x18) {
    timing->HSyncPolarity = (b[17] & 0x02) ? kSyncPolarityPositive : kSyncPolarityNegative;
    timing->VSyncPolarity = (b[17] & 0x04) ? kSyncPolarityPositive : kSyncPolarityNegative;
  }
}

EFI_STATUS FindBuiltInTiming(UINT32 width, UINT32 height, UINT8 refresh, const UINT8** descriptor) {
  const BuiltInTiming* entry = FindBuiltIn(width, height, refresh);
  if (entry == nullptr) return EFI_NOT_FOUND;
  *descriptor = entry->Descriptor;
  return EFI_SUCCESS;
}

UINT32 PixelClockLimit(DisplayOutput* output) {
  switch (output->ConnectorType) {
    case kConnectorEdp:
      return CoreClockLimit();
    case kConnectorHdmi:
      return kHdmiLimitKhz;
    case kConnectorDvi:
      return kDviLimitKhz;
    case kConnectorDisplayPort:
      return DisplayPortLimit(output);
    default:
      return 0;
  }
}

EFI_STATUS ChooseStandardTiming(const UINT8* edid, UINT32 limitKhz, const UINT8** descriptor) {
  Size best = BestEstablishedSize(edid, limitKhz);
  for (UINT32 k = 0; k < kStandardTimingCount; k++) {
    const UINT8 first = edid[kStandardTimingsOffset + 2 * k];
    const UINT8 second = edid[kStandardTimingsOffset + 2 * k + 1];
    if (first == 0) continue;
    const AspectRatio& aspect = kStandardAspects[second >> 6];
    const UINT32 width = (first + 31u) * 8;
    const UINT32 height = width * aspect.Vertical / aspect.Horizontal;
    const UINT8 refresh = static_cast<UINT8>((second & 0x3F) + 60);
    if ((width > best.Width || height > best.Height) &&
        BuiltInFits(width, height, refresh, limitKhz)) {
      best = {width, height};
    }
  }
  return FindBuiltInTiming(best.Width, best.Height, kDefaultRefresh, descriptor);
}

bool ChooseOutputTiming(DisplayOutput* output, UINT32* width, UINT32* height) {
  *width = 0;
  *height = 0;
  if (!HasEdidBlock(output)) return false;
  const UINT32 limit = PixelClockLimit(output);
  const UINT8* chosen = nullptr;
  for (UINT32 i = 0; i < kDescriptorCount && chosen == nullptr; i++) {
    const UINT8* d = output->Edid + kEdidFirstDescriptor + kDetailedTimingSize * i;
    const UINT32 clock = DescriptorClockKhz(d);
    if (clock != 0 && clock <= limit) chosen = d;
  }
  if (chosen == nullptr) {
    if (output->EdidValid != 1 || EFI_ERROR(ChooseStandardTiming(output->Edid, limit, &chosen))) {
      return false;
    }
  }
  DecodeDetailedTiming(chosen, &output->Timing);
  if (output->EdidValid != 1) return false;
  *width = output->Timing.HActive;
  *height = output->Timing.VActive;
  if (output->Timing.Interlaced) *height *= 2;  // a field holds half the frame's lines
  return true;
}

UINT32 ColourDepth(DisplayOutput* output) {
  UINT32 depth = ColourDepthWithoutEdid(output);
  if (HasEdidBlock(output) && output->Edid[kEdidRevisionOffset] == 4 &&
      (output->Edid[kEdidInputOffset] & kDigitalInput) != 0) {
    const UINT32 fromEdid = kDepthByField[(output->Edid[kEdidInputOffset] >> 4) & 7];
    if (fromEdid != 0) depth = fromEdid;
  }
  const bool tmds =
      output->ConnectorType == kConnectorHdmi || output->ConnectorType == kConnectorDvi;
  if (tmds && (depth == 18 || depth == 30)) depth = 24;
  return depth;
}
