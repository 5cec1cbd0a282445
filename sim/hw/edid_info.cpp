/*
 * Turns raw EDID bytes into an EdidInfo and judges whether a received video timing is one that
 * such a display would show. ReadEdidInfo walks the base block and then the extension blocks, and
 * sorts what it finds into three lists: detailed timings, timings completed from the built-in
 * tables, and bare sizes with a rate. CheckReceivedTiming first tests the timing's shape, then
 * compares it with those lists and at last with the range limits; without a valid EDID it accepts
 * only timings from the DMT table. Nothing is kept between calls, and the tables are constant.
 * Check functions return null for acceptance and a reason text otherwise.
 */
#include "sim/hw/edid_info.h"

namespace vhw {
namespace {

constexpr uint32_t kBlockSize = 128;
constexpr uint32_t kDescriptorSize = 18;
// The four descriptors are adjacent: 54 + 4 * 18 = 126, which is where the extension count byte
// follows.
constexpr uint32_t kBaseDescriptorOffsets[] = {54, 72, 90, 108};
constexpr uint8_t kTagRangeLimits = 0xFD;
constexpr uint8_t kTagStandardTimings = 0xFA;
constexpr uint8_t kCtaExtensionTag = 0x02;
// Data block types, as found in the top three bits of a data block's header byte.
constexpr uint8_t kCtaAudioBlock = 1;
constexpr uint8_t kCtaVideoBlock = 2;
constexpr uint8_t kCtaVendorBlock = 3;
constexpr uint8_t kHdmiOui[3] = {0x03, 0x0C, 0x00};  // 00-0C-03, least significant byte first

// VESA DMT (and the historic established-timing modes): pixel clock kHz, h active, total, sync
// start, sync end, v active, total, sync start, sync end, interlaced.
constexpr TimingInfo kDmt[] = {
    {28322, 720, 900, 738, 846, 400, 449, 412, 414, false},           // 720x400@70
    {35500, 720, 900, 738, 846, 400, 449, 412, 414, false},           // 720x400@88
    {25175, 640, 800, 656, 752, 480, 525, 490, 492, false},           // 640x480@60
    {30240, 640, 864, 704, 768, 480, 525, 483, 486, false},           // 640x480@67
    {31500, 640, 832, 664, 704, 480, 520, 489, 492, false},           // 640x480@72
    {31500, 640, 840, 656, 720, 480, 500, 481, 484, false},           // 640x480@75
    {36000, 800, 1024, 824, 896, 600, 625, 601, 603, false},          // 800x600@56
    {40000, 800, 1056, 840, 968, 600, 628, 601, 605, false},          // 800x600@60
    {50000, 800, 1040, 856, 976, 600, 666, 637, 643, false},          // 800x600@72
    {49500, 800, 1056, 816, 896, 600, 625, 601, 604, false},          // 800x600@75
    {57284, 832, 1152, 864, 928, 624, 667, 625, 628, false},          // 832x624@75
    {44900, 1024, 1264, 1032, 1208, 768, 817, 768, 776, true},        // 1024x768@87i
    {65000, 1024, 1344, 1048, 1184, 768, 806, 771, 777, false},       // 1024x768@60
    {75000, 1024, 1328, 1048, 1184, 768, 806, 771, 777, false},       // 1024x768@70
    {78750, 1024, 1312, 1040, 1136, 768, 800, 769, 772, false},       // 1024x768@75
    {94500, 1024, 1376, 1072, 1168, 768, 808, 769, 772, false},       // 1024x768@85
    {108000, 1152, 1600, 1216, 1344, 864, 900, 865, 868, false},      // 1152x864@75
    {100000, 1152, 1456, 1184, 1312, 870, 915, 873, 876, false},      // 1152x870@75
    {74250, 1280, 1650, 1390, 1430, 720, 750, 725, 730, false},       // 1280x720@60
    {79500, 1280, 1664, 1344, 1472, 768, 798, 771, 778, false},       // 1280x768@60
    {83500, 1280, 1680, 1352, 1480, 800, 831, 803, 809, false},       // 1280x800@60
    {108000, 1280, 1800, 1376, 1488, 960, 1000, 961, 964, false},     // 1280x960@60
    {108000, 1280, 1688, 1328, 1440, 1024, 1066, 1025, 1028, false},  // 1280x1024@60
    {135000, 1280, 1688, 1296, 1440, 1024, 1066, 1025, 1028, false},  // 1280x1024@75
    {85500, 1360, 1792, 1424, 1536, 768, 795, 771, 777, false},       // 1360x768@60
    {85500, 1366, 1792, 1436, 1579, 768, 798, 771, 774, false},       // 1366x768@60
    {121750, 1400, 1864, 1488, 1632, 1050, 1089, 1053, 1057, false},  // 1400x1050@60
    {106500, 1440, 1904, 1520, 1672, 900, 934, 903, 909, false},      // 1440x900@60
    {108000, 1600, 1800, 1624, 1704, 900, 1000, 901, 904, false},     // 1600x900@60 RB
    {162000, 1600, 2160, 1664, 1856, 1200, 1250, 1201, 1204, false},  // 1600x1200@60
    {146250, 1680, 2240, 1784, 1960, 1050, 1089, 1053, 1059, false},  // 1680x1050@60
    {148500, 1920, 2200, 2008, 2052, 1080, 1125, 1084, 1089, false},  // 1920x1080@60
    {154000, 1920, 2080, 1968, 2000, 1200, 1235, 1203, 1209, false},  // 1920x1200@60 RB
    {234000, 1920, 2600, 2048, 2256, 1440, 1500, 1441, 1444, false},  // 1920x1440@60
};

// Nominal refresh rates of kDmt, in the same order.
constexpr uint8_t kDmtRefresh[] = {70, 88, 60, 67, 72, 75, 56, 60, 72, 75, 75, 87,
                                   60, 70, 75, 85, 75, 75, 60, 60, 60, 60, 60, 75,
                                   60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
// Catches a row added to only one of the two tables. It cannot catch a different order, which
// would pair sizes with the wrong rates in FindDmtTiming.
static_assert(sizeof(kDmt) / sizeof(kDmt[0]) == sizeof(kDmtRefresh));

// Established timings I and II (EDID 1.4 section 3.8): bytes 35 bit 7 first, then byte 36 and
// byte 37 bit 7, as {width, height, refresh}.
constexpr SizeAndRate kEstablished[17] = {
    {720, 400, 70},   {720, 400, 88},  {640, 480, 60},  {640, 480, 67},  {640, 480, 72},
    {640, 480, 75},   {800, 600, 56},  {800, 600, 60},  {800, 600, 72},  {800, 600, 75},
    {832, 624, 75},   {1024, 768, 87}, {1024, 768, 60}, {1024, 768, 70}, {1024, 768, 75},
    {1280, 1024, 75}, {1152, 870, 75},
};

// CTA-861 video identification codes the display side knows in full.
struct CtaVideoCode {
  uint8_t vic;
  TimingInfo timing;
};
// Codes that differ only in picture aspect ratio, such as 2 and 3 or 17 and 18, carry the same
// timing. A code without a row here adds nothing to the EdidInfo.
constexpr CtaVideoCode kCtaCodes[] = {
    {1, {25175, 640, 800, 656, 752, 480, 525, 490, 492, false}},
    {2, {27000, 720, 858, 736, 798, 480, 525, 489, 495, false}},
    {3, {27000, 720, 858, 736, 798, 480, 525, 489, 495, false}},
    {4, {74250, 1280, 1650, 1390, 1430, 720, 750, 725, 730, false}},
    {5, {74250, 1920, 2200, 2008, 2052, 1080, 1125, 1084, 1094, true}},
    {16, {148500, 1920, 2200, 2008, 2052, 1080, 1125, 1084, 1089, false}},
    {17, {27000, 720, 864, 732, 796, 576, 625, 581, 586, false}},
    {18, {27000, 720, 864, 732, 796, 576, 625, 581, 586, false}},
    {19, {74250, 1280, 1980, 1720, 1760, 720, 750, 725, 730, false}},
    {20, {74250, 1920, 2640, 2448, 2492, 1080, 1125, 1084, 1094, true}},
    {31, {148500, 1920, 2640, 2448, 2492, 1080, 1125, 1084, 1089, false}},
    {32, {74250, 1920, 2750, 2558, 2602, 1080, 1125, 1084, 1089, false}},
    {33, {74250, 1920, 2640, 2448, 2492, 1080, 1125, 1084, 1089, false}},
    {34, {74250, 1920, 2200, 2008, 2052, 1080, 1125, 1084, 1089, false}},
    {93, {297000, 3840, 5500, 5116, 5204, 2160, 2250, 2168, 2178, false}},
    {94, {297000, 3840, 5280, 4896, 4984, 2160, 2250, 2168, 2178, false}},
    {95, {297000, 3840, 4400, 4016, 4104, 2160, 2250, 2168, 2178, false}},
    {96, {594000, 3840, 5280, 4896, 4984, 2160, 2250, 2168, 2178, false}},
    {97, {594000, 3840, 4400, 4016, 4104, 2160, 2250, 2168, 2178, false}},
};

// A bounded view of the EDID bytes: reads outside the given size yield 0.
struct Bytes {
  const uint8_t* data;
  size_t size;
  uint8_t At(size_t i) const { return i < size ? data[i] : 0; }
};

// Entries beyond the capacity are dropped silently, so the earliest ones win. Duplicates are not
// filtered and take up slots.
void AddDetailed(EdidInfo* info, const TimingInfo& t) {
  if (info->detailedCount < EdidInfo::kMaxDetailed) info->detailed[info->detailedCount++] = t;
}

void AddListed(EdidInfo* info, const TimingInfo& t) {
  if (info->listedCount < EdidInfo::kMaxSized) info->listed[info->listedCount++] = t;
}

// A size and rate becomes a full timing where the DMT table knows it; otherwise the display
// keeps it as size and rate only.
void AddSized(EdidInfo* info, const SizeAndRate& s) {
  const TimingInfo* dmt = FindDmtTiming(s.width, s.height, s.refreshHz);
  if (dmt != nullptr) {
    // If the listed array is already full, a timing known to DMT is dropped here; it does not move
    // over to the sized list.
    AddListed(info, *dmt);
  } else if (info->sizedCount < EdidInfo::kMaxSized) {
    info->sized[info->sizedCount++] = s;
  }
}

// Standard timing (EDID 1.4 section 3.9): two bytes, (1, 1) or a first byte of 0 unused.
void AddStandardTiming(EdidInfo* info, uint8_t b0, uint8_t b1) {
  if (b0 == 0 || (b0 == 0x01 && b1 == 0x01)) return;
  // The bytes 0xD1 0xC0 give (209 + 31) * 8 = 1920 wide, ratio code 3 gives 1920 * 9 / 16 = 1080
  // high, and the low six bits of 0 give 60 Hz. AddSized then finds the full 1920x1080@60 timing.
  uint32_t width = (b0 + 31u) * 8u;
  uint32_t height = 0;
  switch (b1 >> 6) {
    case 0:  // 16:10 from EDID 1.3 on; 1:1 before
      height = (info->version == 1 && info->revision < 3) ? width : width * 10 / 16;
      break;
    case 1:
      height = width * 3 / 4;
      break;
    case 2:
      height = width * 4 / 5;
      break;
    default:
      height = width * 9 / 16;
      break;
  }
  AddSized(info, {width, height, (b1 & 0x3Fu) + 60u});
}

void ReadEstablished(const Bytes& b, EdidInfo* info) {
  // Packs the three bytes into 24 bits so that entry i of kEstablished matches the bit 0x800000 >>
  // i. Entry 2 (640x480@60) is bit 5 of byte 35, and entry 16 is bit 7 of byte 37; the lower bits
  // of byte 37 are not looked at.
  uint32_t bits = (uint32_t)b.At(35) << 16 | (uint32_t)b.At(36) << 8 | b.At(37);
  for (uint32_t i = 0; i < 17; ++i) {
    if ((bits & (0x800000u >> i)) != 0) AddSized(info, kEstablished[i]);
  }
}

void ReadRangeLimits(const uint8_t* d, EdidInfo* info) {
  uint8_t flags = d[4];
  RangeLimits& r = info->range;
  r.present = true;
  // The flags extend one-byte limits past 255. A minimum is raised only when both bits of its pair
  // are set, while the maximum needs just the upper bit: flags 0x02 with d[6] = 45 give a maximum
  // of 300 Hz and leave the minimum as it is.
  r.minVerticalHz = d[5] + ((flags & 0x03) == 0x03 ? 255u : 0u);
  r.maxVerticalHz = d[6] + ((flags & 0x02) != 0 ? 255u : 0u);
  r.minHorizontalKhz = d[7] + ((flags & 0x0C) == 0x0C ? 255u : 0u);
  r.maxHorizontalKhz = d[8] + ((flags & 0x08) != 0 ? 255u : 0u);
  // The byte counts steps of 10 MHz, so 17 becomes 170000 kHz. A 0 stays 0, which
  // CheckTimingAgainstEdid takes as no limit.
  r.maxPixelClockKhz = d[9] * 10000u;
}

// One 18-byte descriptor of the base block: a detailed timing or a display descriptor.
void ReadDescriptor(const uint8_t* d, EdidInfo* info) {
  TimingInfo t;
  // A nonzero pixel clock marks a detailed timing. Display descriptors start with two zero bytes,
  // so the tag in byte 3 has a meaning only after this test has failed.
  if (DecodeDetailedDescriptor(d, &t)) {
    AddDetailed(info, t);
    return;
  }
  if (d[3] == kTagRangeLimits) ReadRangeLimits(d, info);
  if (d[3] == kTagStandardTimings) {
    // Takes the six pairs in bytes 5 to 16; byte 17 belongs to no pair.
    for (uint32_t i = 5; i + 1 < kDescriptorSize - 1; i += 2)
      AddStandardTiming(info, d[i], d[i + 1]);
  }
}

void ReadVideoBlock(const uint8_t* block, uint32_t length, EdidInfo* info) {
  for (uint32_t i = 1; i <= length; ++i) {
    uint8_t svd = block[i];
    // In 1-64 and 129-192 bit 7 is the native-format flag and not part of the code, so 144 means
    // code 16 marked native. Other values are codes in their own right and must keep all their
    // bits; 93 stays 93.
    uint8_t vic = ((svd >= 1 && svd <= 64) || (svd >= 129 && svd <= 192)) ? svd & 0x7F : svd;
    for (const CtaVideoCode& code : kCtaCodes) {
      if (code.vic == vic) AddListed(info, code.timing);
    }
  }
}

void ReadVendorBlock(const uint8_t* block, uint32_t length, EdidInfo* info) {
  // The length does not count the header byte, so block[length] is the last byte owned by this
  // block. The first test guarantees the three OUI bytes, and each optional field below needs its
  // own length check before it is read.
  if (length < 5 || block[1] != kHdmiOui[0] || block[2] != kHdmiOui[1] || block[3] != kHdmiOui[2]) {
    return;
  }
  info->hdmiVsdb = true;
  if (length >= 6) {
    info->deepColour30 = (block[6] & 0x10) != 0;
    info->deepColour36 = (block[6] & 0x20) != 0;
    info->deepColour48 = (block[6] & 0x40) != 0;
  }
  // The byte counts steps of 5 MHz: 60 becomes 300000 kHz.
  if (length >= 7) info->maxTmdsKhz = block[7] * 5000u;
}

// A CTA-861 extension block (CTA-861 section 7.5): data blocks from byte 4 up to the detailed
// timing offset d, then detailed timing descriptors from d.
void ReadCtaExtension(const uint8_t* ext, EdidInfo* info) {
  info->cta = true;
  uint32_t dtdOffset = ext[2];
  if (dtdOffset >= 4 && ext[1] >= 3) {
    // The last byte of the block is its checksum, so the data area ends before it even when the
    // offset points further.
    uint32_t end = dtdOffset < kBlockSize - 1 ? dtdOffset : kBlockSize - 1;
    for (uint32_t i = 4; i < end;) {
      uint8_t header = ext[i];
      uint32_t length = header & 0x1Fu;
      // The block's last byte is at i + length and must lie below end. For end = 20, a block at 10
      // may have a length of 9 at most. Since the step is length + 1, even an empty block moves
      // the loop forward.
      if (i + length >= end) break;  // a block that overruns the data area is not read
      uint8_t tag = header >> 5;
      if (tag == kCtaAudioBlock) info->ctaAudio = true;
      if (tag == kCtaVideoBlock) ReadVideoBlock(ext + i, length, info);
      if (tag == kCtaVendorBlock) ReadVendorBlock(ext + i, length, info);
      i += length + 1;
    }
  }
  if (dtdOffset < 4) return;
  // Keeps descriptors clear of the checksum byte. From an offset of 4, six fit, the last at 94;
  // one at 112 would end at 130, beyond 127.
  for (uint32_t at = dtdOffset; at + kDescriptorSize <= kBlockSize - 1; at += kDescriptorSize) {
    TimingInfo t;
    // Zero padding after the last descriptor decodes as a clock of 0 and ends the list.
    if (!DecodeDetailedDescriptor(ext + at, &t)) break;
    AddDetailed(info, t);
  }
}

bool WithinPercentTenth(uint64_t a, uint64_t b, uint64_t tenthsOfPercent) {
  uint64_t diff = a > b ? a - b : b - a;
  // Multiplying both sides avoids the rounding of a division. The tolerance is relative to b: 5
  // tenths of a percent of 148500 allows a difference of up to 742 kHz.
  return diff * 1000 <= b * tenthsOfPercent;
}

// Rounds a millihertz (or hertz) value to the nearest whole unit.
uint64_t RoundThousandths(uint64_t milli) { return (milli + 500) / 1000; }

}  // namespace

// The caller must supply 18 readable bytes. On false, out is left untouched, so callers that pass
// an uninitialised TimingInfo must not use it then.
bool DecodeDetailedDescriptor(const uint8_t* d, TimingInfo* out) {
  uint32_t clock10k = d[0] | (uint32_t)d[1] << 8;
  if (clock10k == 0) return false;
  // Each size has its low 8 bits in one byte and its upper 4 in a shared one. With d[2] = 0x80,
  // d[3] = 0x18 and d[4] = 0x71, hActive is 0x780 = 1920 and hBlank is 0x118 = 280, for a total of
  // 2200.
  uint32_t hActive = d[2] | (uint32_t)(d[4] >> 4) << 8;
  uint32_t hBlank = d[3] | (uint32_t)(d[4] & 0x0F) << 8;
  uint32_t vActive = d[5] | (uint32_t)(d[7] >> 4) << 8;
  uint32_t vBlank = d[6] | (uint32_t)(d[7] & 0x0F) << 8;
  // Byte 11 holds the top two bits of all four sync values. The horizontal ones are 10 bits wide,
  // so their bits move to positions 9:8; the vertical ones are 6 bits wide and theirs move to 5:4.
  uint32_t hOffset = d[8] | (uint32_t)(d[11] & 0xC0) << 2;
  uint32_t hWidth = d[9] | (uint32_t)(d[11] & 0x30) << 4;
  uint32_t vOffset = (d[10] >> 4) | (uint32_t)(d[11] & 0x0C) << 2;
  uint32_t vWidth = (d[10] & 0x0F) | (uint32_t)(d[11] & 0x03) << 4;
  bool interlaced = (d[17] & 0x80) != 0;
  TimingInfo t{};
  t.pixelClockKhz = clock10k * 10;
  t.hActive = hActive;
  t.hTotal = hActive + hBlank;
  t.hSyncStart = hActive + hOffset;
  t.hSyncEnd = t.hSyncStart + hWidth;
  t.interlaced = interlaced;
  // An interlaced descriptor gives the lines of one field; the wire carries both fields, with
  // the half line of each field making one more line per frame.
  uint32_t fields = interlaced ? 2 : 1;
  t.vActive = vActive * fields;
  // For 1080i a field has 540 active and 22 blank lines: (540 + 22) * 2 + 1 = 1125 lines per
  // frame, as in the CTA table.
  t.vTotal = (vActive + vBlank) * fields + (interlaced ? 1 : 0);
  t.vSyncStart = (vActive + vOffset) * fields;
  t.vSyncEnd = t.vSyncStart + vWidth * fields;
  *out = t;
  return true;
}

EdidInfo ReadEdidInfo(const uint8_t* edid, size_t size) {
  EdidInfo info{};
  // A short or null EDID returns with valid false and empty lists. From here on the whole base
  // block is readable, which the descriptor readers rely on because they take bare pointers.
  if (edid == nullptr || size < kBlockSize) return info;
  Bytes b{edid, size};
  info.valid = true;
  info.version = b.At(18);
  info.revision = b.At(19);
  info.digital = (b.At(20) & 0x80) != 0;
  if (info.digital && info.version == 1 && info.revision >= 4) {
    uint32_t code = (b.At(20) >> 4) & 7u;
    // Code 1 gives 6 bits per colour, 2 gives 8, and 6 gives 16. Codes 0 and 7 leave the depth at
    // 0, for unknown.
    info.bitsPerColour = (code >= 1 && code <= 6) ? 4 + 2 * code : 0;
  }
  info.extensionCount = b.At(126);
  // The base block's descriptors are read before those of the extensions, so they come first in
  // the detailed list and are the last to suffer from its capacity.
  for (uint32_t offset : kBaseDescriptorOffsets) ReadDescriptor(edid + offset, &info);
  ReadEstablished(b, &info);
  // AddStandardTiming needs the version and revision set above to tell what ratio code 0 means.
  for (uint32_t i = 38; i < 54; i += 2) AddStandardTiming(&info, b.At(i), b.At(i + 1));
  // The loop follows the bytes actually given, not the extension count, and takes whole blocks
  // only: 256 bytes give one extension, 200 give none.
  for (size_t block = 1; (block + 1) * kBlockSize <= size; ++block) {
    const uint8_t* ext = edid + block * kBlockSize;
    if (ext[0] == kCtaExtensionTag) ReadCtaExtension(ext, &info);
  }
  return info;
}

const TimingInfo* FindDmtTiming(uint32_t width, uint32_t height, uint32_t refreshHz) {
  for (size_t i = 0; i < sizeof(kDmt) / sizeof(kDmt[0]); ++i) {
    // The rate must equal the nominal one exactly. Rates computed from the clock would not do, as
    // 640x480@60 really runs at 59.94 Hz.
    if (kDmt[i].hActive == width && kDmt[i].vActive == height && kDmtRefresh[i] == refreshHz) {
      return &kDmt[i];
    }
  }
  return nullptr;
}

const TimingInfo* DmtTimings(uint32_t* count) {
  *count = sizeof(kDmt) / sizeof(kDmt[0]);
  return kDmt;
}

TimingInfo TimingOf(const VideoSignal& v) {
  // Filled by position, so the order must stay that of TimingInfo's fields.
  return {v.pixelClockKhz, v.hActive, v.hTotal,     v.hSyncStart, v.hSyncEnd,
          v.vActive,       v.vTotal,  v.vSyncStart, v.vSyncEnd,   v.interlaced};
}

uint64_t RefreshMilliHz(const TimingInfo& t) {
  uint64_t perFrame = (uint64_t)t.hTotal * t.vTotal;
  if (perFrame == 0) return 0;
  uint64_t frames = (uint64_t)t.pixelClockKhz * 1000 * 1000 / perFrame;
  // An interlaced frame holds two fields, and the field rate is what counts as refresh: 74250 kHz
  // over 2200 * 1125 gives 30000 mHz per frame and 60000 per field.
  return t.interlaced ? frames * 2 : frames;
}

// Sync positions are not compared. The clock tolerance lets the 1000/1001 variants match: 148352
// kHz against 148500 is about 0.1 percent off.
bool SameTiming(const TimingInfo& a, const TimingInfo& b) {
  if (a.hActive != b.hActive || a.vActive != b.vActive || a.hTotal != b.hTotal) return false;
  if (a.interlaced != b.interlaced) return false;
  uint32_t vDiff = a.vTotal > b.vTotal ? a.vTotal - b.vTotal : b.vTotal - a.vTotal;
  // Interlaced frames are counted with or without the extra half lines by different sources.
  if (vDiff > (a.interlaced ? 1u : 0u)) return false;
  return WithinPercentTenth(a.pixelClockKhz, b.pixelClockKhz, 5);
}

const char* CheckTimingShape(const TimingInfo& t) {
  if (t.pixelClockKhz == 0 || t.hActive == 0 || t.vActive == 0) return "no video timing";
  if (t.hTotal <= t.hActive || t.vTotal <= t.vActive) return "timing has no blanking";
  if (t.hSyncStart < t.hActive || t.hSyncEnd <= t.hSyncStart || t.hSyncEnd > t.hTotal) {
    return "horizontal sync outside the blanking";
  }
  if (t.vSyncStart < t.vActive || t.vSyncEnd <= t.vSyncStart || t.vSyncEnd > t.vTotal) {
    return "vertical sync outside the blanking";
  }
  return nullptr;
}

// Expects a timing that has passed CheckTimingShape, since the line rate below divides by hTotal.
// A match in any list accepts the timing at once, even if it lies outside the range limits.
const char* CheckTimingAgainstEdid(const EdidInfo& edid, const TimingInfo& t) {
  for (uint32_t i = 0; i < edid.detailedCount; ++i) {
    if (SameTiming(edid.detailed[i], t)) return nullptr;
  }
  for (uint32_t i = 0; i < edid.listedCount; ++i) {
    if (SameTiming(edid.listed[i], t)) return nullptr;
  }
  uint64_t refresh = RoundThousandths(RefreshMilliHz(t));
  for (uint32_t i = 0; i < edid.sizedCount; ++i) {
    const SizeAndRate& s = edid.sized[i];
    // One hertz either way is allowed. Adding 1 to the refresh instead of subtracting it from the
    // listed rate keeps the unsigned values from wrapping below 0.
    if (s.width == t.hActive && s.height == t.vActive && !t.interlaced &&
        refresh + 1 >= s.refreshHz && refresh <= s.refreshHz + 1) {
      return nullptr;
    }
  }
  if (!edid.range.present) return "timing not listed in the EDID";
  const RangeLimits& r = edid.range;
  uint64_t lineRateHz = (uint64_t)t.pixelClockKhz * 1000 / t.hTotal;
  // Rounded to whole kHz, the unit of the limits: 148500 kHz over 2200 pixels is 67500 Hz, which
  // counts as 68 and fails a maximum of 67.
  uint64_t lineKhz = RoundThousandths(lineRateHz);
  if (refresh < r.minVerticalHz || refresh > r.maxVerticalHz) {
    return "vertical rate outside the EDID range limits";
  }
  if (lineKhz < r.minHorizontalKhz || lineKhz > r.maxHorizontalKhz) {
    return "horizontal rate outside the EDID range limits";
  }
  if (r.maxPixelClockKhz != 0 && t.pixelClockKhz > r.maxPixelClockKhz) {
    return "pixel clock above the EDID range limit";
  }
  return nullptr;
}

const char* CheckReceivedTiming(const EdidInfo& edid, const TimingInfo& t) {
  const char* shape = CheckTimingShape(t);
  if (shape != nullptr) return shape;
  // A valid EDID has the final word, so a DMT timing that it neither lists nor covers by its range
  // limits is refused.
  if (edid.valid) return CheckTimingAgainstEdid(edid, t);
  for (const TimingInfo& dmt : kDmt) {
    if (SameTiming(dmt, t)) return nullptr;
  }
  return "timing is not a VESA timing";
}

}  // namespace vhw
