/*
 * Decodes the raw bytes of an EDID into JSON without any help from the driver. The public readers
 * take the whole vector, share no state and can be called in any order, but they index the base
 * block without checking the size, so the caller must pass at least 128 bytes. Detailed timings of
 * the base block and of CTA-861 blocks all go through DescriptorTiming, which takes its rate from
 * DescriptorRefreshHz. A CTA-861 block is walked twice with the same bounds: CtaTimings collects
 * what it can display, CtaContents names what it holds.
 */
#include "tools/gopsim/edid_structure.h"

#include <cstdio>
#include <string>

namespace gopsim {
namespace {

constexpr size_t kBlock = 128;
// Start bytes of the four 18-byte descriptors of the base block. Each slot holds either a detailed
// timing or a display descriptor, so EdidTimings and EdidDisplayDescriptors both walk this list
// and take complementary slots.
constexpr uint32_t kDescriptorOffsets[] = {54, 72, 90, 108};

// Little-endian 16-bit read; the result is 0 to 0xFFFF, so multiplying it by 10 for kHz cannot
// overflow.
uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Established timings I and II and the manufacturer's timing byte (EDID 1.4 table 3.18), by bit:
// byte 35 bit 7 first.
struct Established {
  uint32_t width, height;
  // For an interlaced entry this is the field rate and the height is that of the whole frame, as
  // DescriptorTiming reports them.
  double refresh;
  bool interlaced;
};
// The position in this table is the bit position, so entries must not be reordered: entry 0
// belongs to byte 35 bit 7, entry 8 to byte 36 bit 7 and entry 16 to byte 37 bit 7.
constexpr Established kEstablished[17] = {
    {720, 400, 70.081663, false},   {720, 400, 87.849542, false},  {640, 480, 59.940476, false},
    {640, 480, 66.666667, false},   {640, 480, 72.808802, false},  {640, 480, 75.0, false},
    {800, 600, 56.25, false},       {800, 600, 60.316541, false},  {800, 600, 72.187572, false},
    {800, 600, 75.0, false},        {832, 624, 74.551266, false},  {1024, 768, 86.957532, true},
    {1024, 768, 60.00384, false},   {1024, 768, 70.069359, false}, {1024, 768, 75.028582, false},
    {1280, 1024, 75.024675, false}, {1152, 870, 75.06155, false},
};

// CTA-861-G table 1: the video formats of the short video descriptors this reading names.
struct Vic {
  uint8_t code;
  uint32_t width, height;
  bool interlaced;
  double refresh;
  uint32_t pixelClockKhz;
};
// Codes 65 to 85 and those above 102 have no entry. FindVic compares the code and does not index
// by it, so the gap does no harm and entries can be added anywhere.
constexpr Vic kVics[] = {
    {1, 640, 480, false, 59.940476, 25175},   {2, 720, 480, false, 59.94006, 27000},
    {3, 720, 480, false, 59.94006, 27000},    {4, 1280, 720, false, 60.0, 74250},
    {5, 1920, 1080, true, 60.0, 74250},       {6, 1440, 480, true, 59.94006, 27000},
    {7, 1440, 480, true, 59.94006, 27000},    {8, 1440, 240, false, 59.826546, 27000},
    {9, 1440, 240, false, 59.826546, 27000},  {10, 2880, 480, true, 59.94006, 54000},
    {11, 2880, 480, true, 59.94006, 54000},   {12, 2880, 240, false, 59.826546, 54000},
    {13, 2880, 240, false, 59.826546, 54000}, {14, 1440, 480, false, 59.94006, 54000},
    {15, 1440, 480, false, 59.94006, 54000},  {16, 1920, 1080, false, 60.0, 148500},
    {17, 720, 576, false, 50.0, 27000},       {18, 720, 576, false, 50.0, 27000},
    {19, 1280, 720, false, 50.0, 74250},      {20, 1920, 1080, true, 50.0, 74250},
    {21, 1440, 576, true, 50.0, 27000},       {22, 1440, 576, true, 50.0, 27000},
    {23, 1440, 288, false, 49.761231, 27000}, {24, 1440, 288, false, 49.761231, 27000},
    {25, 2880, 576, true, 50.0, 54000},       {26, 2880, 576, true, 50.0, 54000},
    {27, 2880, 288, false, 49.761231, 54000}, {28, 2880, 288, false, 49.761231, 54000},
    {29, 1440, 576, false, 50.0, 54000},      {30, 1440, 576, false, 50.0, 54000},
    {31, 1920, 1080, false, 50.0, 148500},    {32, 1920, 1080, false, 24.0, 74250},
    {33, 1920, 1080, false, 25.0, 74250},     {34, 1920, 1080, false, 30.0, 74250},
    {35, 2880, 480, false, 59.94006, 108000}, {36, 2880, 480, false, 59.94006, 108000},
    {37, 2880, 576, false, 50.0, 108000},     {38, 2880, 576, false, 50.0, 108000},
    {39, 1920, 1080, true, 50.0, 72000},      {40, 1920, 1080, true, 100.0, 148500},
    {41, 1280, 720, false, 100.0, 148500},    {42, 720, 576, false, 100.0, 54000},
    {43, 720, 576, false, 100.0, 54000},      {44, 1440, 576, true, 100.0, 54000},
    {45, 1440, 576, true, 100.0, 54000},      {46, 1920, 1080, true, 120.0, 148500},
    {47, 1280, 720, false, 120.0, 148500},    {48, 720, 480, false, 119.88012, 54000},
    {49, 720, 480, false, 119.88012, 54000},  {50, 1440, 480, true, 119.88012, 54000},
    {51, 1440, 480, true, 119.88012, 54000},  {52, 720, 576, false, 200.0, 108000},
    {53, 720, 576, false, 200.0, 108000},     {54, 1440, 576, true, 200.0, 108000},
    {55, 1440, 576, true, 200.0, 108000},     {56, 720, 480, false, 239.76024, 108000},
    {57, 720, 480, false, 239.76024, 108000}, {58, 1440, 480, true, 239.76024, 108000},
    {59, 1440, 480, true, 239.76024, 108000}, {60, 1280, 720, false, 24.0, 59400},
    {61, 1280, 720, false, 25.0, 74250},      {62, 1280, 720, false, 30.0, 74250},
    {63, 1920, 1080, false, 120.0, 297000},   {64, 1920, 1080, false, 100.0, 297000},
    {86, 2560, 1080, false, 24.0, 99000},     {87, 2560, 1080, false, 25.0, 90000},
    {88, 2560, 1080, false, 30.0, 118800},    {89, 2560, 1080, false, 50.0, 185625},
    {90, 2560, 1080, false, 60.0, 198000},    {91, 2560, 1080, false, 100.0, 371250},
    {92, 2560, 1080, false, 120.0, 495000},   {93, 3840, 2160, false, 24.0, 297000},
    {94, 3840, 2160, false, 25.0, 297000},    {95, 3840, 2160, false, 30.0, 297000},
    {96, 3840, 2160, false, 50.0, 594000},    {97, 3840, 2160, false, 60.0, 594000},
    {98, 4096, 2160, false, 24.0, 297000},    {99, 4096, 2160, false, 25.0, 297000},
    {100, 4096, 2160, false, 30.0, 297000},   {101, 4096, 2160, false, 50.0, 594000},
    {102, 4096, 2160, false, 60.0, 594000},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a code the table
// does not name; CtaTimings turns null into a line with zero sizes.
const Vic* FindVic(uint8_t code) {
  for (const Vic& v : kVics) {
    if (v.code == code) return &v;
  }
  return nullptr;
}

// The one shape of a timing, whatever its origin. TimingLine in edid_text.cpp reads these keys by
// name, so a renamed key must change there too.
Json TimingJson(const std::string& source, uint32_t width, uint32_t height, bool interlaced,
                double refresh, uint32_t khz) {
  return Json{{"source", source},         {"width", width},        {"height", height},
              {"interlaced", interlaced}, {"refresh_hz", refresh}, {"pixel_clock_khz", khz}};
}

// A detailed timing descriptor as a timing line; false for a display descriptor.
bool DescriptorTiming(const uint8_t* d, const std::string& source, Json* timing) {
  // The pixel clock is stored in units of 10 kHz: bytes 02 3A give 0x3A02 = 14850, hence 148500
  // kHz. Zero marks a display descriptor, or padding after the last timing of a CTA-861 block.
  const uint32_t khz = Le16(d) * 10;
  if (khz == 0) return false;
  // The low eight bits have their own byte and the high four sit in the upper nibble of byte 4:
  // 0x80 with 0x70 gives 0x780 = 1920. The height is split the same way over bytes 5 and 7.
  const uint32_t width = d[2] | ((d[4] >> 4) << 8);
  uint32_t height = d[5] | ((d[7] >> 4) << 8);
  const bool interlaced = (d[17] & 0x80) != 0;
  // An interlaced descriptor holds the lines of one field, so 540 is reported as 1080.
  if (interlaced) height *= 2;
  *timing = TimingJson(source, width, height, interlaced, DescriptorRefreshHz(d), khz);
  return true;
}

// The text takes bytes 5 to 17 and ends early at a line feed, so a full 13-character text needs no
// terminator. Bytes outside printable ASCII become a question mark, which keeps the JSON valid
// UTF-8; the padding spaces at the end are dropped.
std::string Text13(const uint8_t* d) {
  std::string text;
  for (int i = 5; i < 18 && d[i] != 0x0A; i++) text += (d[i] >= 0x20 && d[i] < 0x7F) ? d[i] : '?';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Hex2(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

// The CTA-861 block at `block`: its detailed timings and short video descriptors, or its
// contents.
void CtaTimings(const uint8_t* b, uint32_t index, Json* timings) {
  // Byte 2 is the offset of the first detailed timing and so also the end of the data blocks,
  // which start at byte 4. A value of 4 means no data blocks; one below 4 means neither data
  // blocks nor timings, and both loops are skipped.
  const uint32_t dtd = b[2];
  const std::string where = "block " + std::to_string(index);
  // The step is at least one byte even for an empty data block, so the walk ends whatever the
  // lengths say. The last byte of the block is its checksum and is kept out of the walk.
  for (uint32_t at = 4; dtd >= 4 && at < dtd && at < kBlock - 1;) {
    const uint8_t header = b[at];
    const uint32_t length = header & 0x1F;
    // The top three bits of a header are the tag and the low five the length: 0x47 is tag 2, a
    // video data block, with 7 descriptors after it.
    if ((header >> 5) == 2) {
      for (uint32_t i = 1; i <= length && at + i < kBlock - 1; i++) {
        // Codes 1-64 carry the native flag in bit 7; codes 129-192 are 1-64 marked native.
        const uint8_t raw = b[at + i];
        // For example 0x90 = 144 becomes 16. Codes from 193 up use all eight bits and must stay as
        // they are.
        const uint8_t code = (raw >= 129 && raw <= 192) ? raw & 0x7F : raw;
        const Vic* vic = FindVic(code);
        const std::string source = where + " VIC " + std::to_string(code);
        if (vic != nullptr) {
          timings->push_back(TimingJson(source, vic->width, vic->height, vic->interlaced,
                                        vic->refresh, vic->pixelClockKhz));
        } else {
          // The code is still listed so that no descriptor vanishes from the output; width 0 tells
          // PrintEdidFacts that the format has no name here.
          timings->push_back(TimingJson(source, 0, 0, false, 0, 0));
        }
      }
    }
    at += length + 1;
  }
  // A timing must end before the checksum at byte 127, so the last possible start is 109. An
  // all-zero slot is skipped but does not stop the loop.
  for (uint32_t at = dtd; dtd >= 4 && at + 18 <= kBlock - 1; at += 18) {
    Json timing;
    if (DescriptorTiming(b + at, where + " detailed timing at byte " + std::to_string(at),
                         &timing)) {
      timings->push_back(timing);
    }
  }
}

// Names the data blocks in the order they stand, after the basic audio flag. It must step through
// the block as CtaTimings does, or the two would disagree on where a data block begins.
Json CtaContents(const uint8_t* b) {
  Json contents = Json::array();
  const uint32_t dtd = b[2];
  // The flags in byte 3 are read only from revision 2 on.
  if (b[1] >= 2) {
    if (b[3] & 0x40) contents.push_back("basic audio");
  }
  for (uint32_t at = 4; dtd >= 4 && at < dtd && at < kBlock - 1;) {
    const uint8_t header = b[at];
    const uint32_t length = header & 0x1F;
    switch (header >> 5) {
      case 1:
        contents.push_back("audio data block");
        break;
      case 2:
        contents.push_back("video data block (" + std::to_string(length) + " VICs)");
        break;
      case 3:
        // The three bytes are the HDMI identifier 0x000C03, stored low byte first; another
        // vendor's block is only named as such.
        if (length >= 3 && b[at + 1] == 0x03 && b[at + 2] == 0x0C && b[at + 3] == 0x00) {
          std::string text = "HDMI vendor block";
          // The seventh byte is optional and counts in steps of 5 MHz: 60 means 300 MHz. Zero
          // gives no limit, so none is printed.
          if (length >= 7 && at + 7 < kBlock && b[at + 7] != 0) {
            text += " (max TMDS " + std::to_string(b[at + 7] * 5) + " MHz)";
          }
          contents.push_back(text);
        } else {
          contents.push_back("vendor-specific block");
        }
        break;
      case 4:
        contents.push_back("speaker allocation block");
        break;
      case 7:
        // Tag 7 puts the real tag in the byte after the header; an empty block has none and shows
        // as 0x00.
        contents.push_back("extended block " + Hex2(length >= 1 ? b[at + 1] : 0));
        break;
      default:
        contents.push_back("data block tag " + std::to_string(header >> 5));
        break;
    }
    at += length + 1;
  }
  return contents;
}

}  // namespace

// Divides the pixel clock by the total pixels of a frame, blanking included: 148.5 MHz over 2200 x
// 1125 is 60 Hz. Blanking takes its high bits from the lower nibbles of bytes 4 and 7. A zero
// total gives 0 instead of a division by zero. Interlaced, 74.25 MHz with 2200 pixels and 562
// lines gives 2 x 74250000 / (2200 x 1125) = 60 fields a second.
double DescriptorRefreshHz(const uint8_t* d) {
  const double hz = Le16(d) * 10000.0;
  const uint32_t hTotal = (d[2] | ((d[4] >> 4) << 8)) + (d[3] | ((d[4] & 0x0F) << 8));
  const uint32_t vTotal = (d[5] | ((d[7] >> 4) << 8)) + (d[6] | ((d[7] & 0x0F) << 8));
  if (hTotal == 0 || vTotal == 0) return 0;
  // An interlaced frame is two fields of vTotal lines and a half line each.
  if (d[17] & 0x80) return 2 * hz / (static_cast<double>(hTotal) * (2.0 * vTotal + 1));
  return hz / (static_cast<double>(hTotal) * vTotal);
}

const char* ExtensionKind(uint8_t tag) {
  switch (tag) {
    case 0x02:
      return "CTA-861";
    case 0x10:
      return "video timing block";
    case 0x40:
      return "display information";
    case 0x50:
      return "localised string";
    case 0x60:
      return "digital packet video link";
    case 0x70:
      return "DisplayID";
    case 0xA7:
    case 0xAF:
    case 0xBF:
      return "display transfer characteristics";
    case 0xF0:
      return "block map";
    case 0xFF:
      return "manufacturer's";
    default:
      return "unknown";
  }
}

Json EdidIdentity(const std::vector<uint8_t>& e) {
  // The maker is stored high byte first, unlike the product code and serial below. It packs three
  // 5-bit letters with 1 for A: 0x0443 splits into 1, 2, 3 and reads ABC.
  const uint32_t id = e[8] << 8 | e[9];
  std::string maker;
  for (int shift : {10, 5, 0}) maker += static_cast<char>('A' - 1 + ((id >> shift) & 0x1F));
  char product[8];
  std::snprintf(product, sizeof product, "0x%04X", Le16(&e[10]));
  std::string name;
  for (uint32_t offset : kDescriptorOffsets) {
    // The zero clock must be tested too, since byte 3 of a detailed timing is part of its blanking
    // and could be 0xFC by chance. If several descriptors hold a name, the last one wins.
    if (Le16(&e[offset]) == 0 && e[offset + 3] == 0xFC) name = Text13(&e[offset]);
  }
  return Json{{"version", std::to_string(e[18]) + "." + std::to_string(e[19])},
              {"manufacturer", maker},
              {"product", product},
              {"serial", e[12] | e[13] << 8 | e[14] << 16 | static_cast<uint32_t>(e[15]) << 24},
              {"name", name},
              {"digital", (e[20] & 0x80) != 0}};
}

// Lists the base block's detailed timings first, then established and standard timings, then each
// CTA-861 block in file order.
Json EdidTimings(const std::vector<uint8_t>& e) {
  Json timings = Json::array();
  for (uint32_t offset : kDescriptorOffsets) {
    Json timing;
    if (DescriptorTiming(&e[offset], "detailed timing at byte " + std::to_string(offset),
                         &timing)) {
      timings.push_back(timing);
    }
  }
  // Joins the 17 flags into one number with byte 35 bit 7 as bit 16, so that entry i of the table
  // is tested by bit 16 - i.
  const uint32_t bits = e[35] << 9 | e[36] << 1 | e[37] >> 7;
  for (uint32_t i = 0; i < 17; i++) {
    if ((bits & (1u << (16 - i))) == 0) continue;
    const Established& t = kEstablished[i];
    timings.push_back(
        TimingJson("established timing", t.width, t.height, t.interlaced, t.refresh, 0));
  }
  // Indexed by the top two bits of a standard timing's second byte, as width and height parts.
  static constexpr uint32_t kAspect[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};
  for (uint32_t k = 0; k < 8; k++) {
    const uint8_t first = e[38 + 2 * k];
    const uint8_t second = e[39 + 2 * k];
    if (first == 0x01 && second == 0x01) continue;  // unused
    if (first == 0) continue;
    // Bytes D1 C0 give (209 + 31) x 8 = 1920 wide; the aspect code 3 is 16:9, hence 1080 lines,
    // and the low six bits are 0, hence 60 Hz.
    const uint32_t width = (first + 31u) * 8;
    // Before EDID 1.3 the first aspect code meant 1:1.
    const bool square = (second >> 6) == 0 && e[18] == 1 && e[19] < 3;
    const uint32_t height =
        square ? width : width * kAspect[second >> 6][1] / kAspect[second >> 6][0];
    timings.push_back(TimingJson("standard timing " + std::to_string(k + 1), width, height, false,
                                 (second & 0x3F) + 60.0, 0));
  }
  // Takes whole blocks only: a file of 300 bytes yields block 1 and its last 44 bytes are ignored.
  // The announced count in byte 126 plays no part.
  for (size_t block = 1; (block + 1) * kBlock <= e.size(); block++) {
    const uint8_t* b = &e[block * kBlock];
    if (b[0] == 0x02) CtaTimings(b, static_cast<uint32_t>(block), &timings);
  }
  return timings;
}

Json EdidDisplayDescriptors(const std::vector<uint8_t>& e) {
  Json list = Json::array();
  for (uint32_t offset : kDescriptorOffsets) {
    const uint8_t* d = &e[offset];
    // A nonzero clock makes the slot a detailed timing, which EdidTimings lists.
    if (Le16(d) != 0) continue;
    std::string kind;
    std::string text;
    switch (d[3]) {
      case 0xFC:
        kind = "product name";
        text = "'" + Text13(d) + "'";
        break;
      case 0xFF:
        kind = "serial number";
        text = "'" + Text13(d) + "'";
        break;
      case 0xFE:
        kind = "text";
        text = "'" + Text13(d) + "'";
        break;
      case 0xFD:
        kind = "range limits";
        text = std::to_string(d[5]) + "-" + std::to_string(d[6]) + " Hz vertical, " +
               std::to_string(d[7]) + "-" + std::to_string(d[8]) + " kHz horizontal, up to " +
               std::to_string(d[9] * 10) + " MHz pixel clock";
        break;
      case 0xFB:
        kind = "white points";
        break;
      case 0xFA:
        kind = "standard timings";
        break;
      case 0xF7:
        kind = "established timings III";
        break;
      case 0x10:
        kind = "dummy";
        break;
      default:
        // Tags 0x00 to 0x0F are left to the manufacturer; 0x10 has its own case above.
        kind = d[3] <= 0x0F ? "manufacturer's descriptor " + Hex2(d[3]) : "tag " + Hex2(d[3]);
        break;
    }
    list.push_back(Json{{"offset", offset}, {"kind", kind}, {"text", text}});
  }
  return list;
}

Json EdidExtensions(const std::vector<uint8_t>& e) {
  Json blocks = Json::array();
  // Counts whole blocks after the base block. The subtraction is unsigned, which is why at least
  // one whole block must be there.
  const size_t present = e.size() / kBlock - 1;
  for (size_t block = 1; block <= present; block++) {
    const uint8_t* b = &e[block * kBlock];
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlock; i++) sum += b[i];
    // The sum includes the stored checksum, so subtracting it gives the byte that brings the total
    // to a multiple of 256: with a stored 0x10 and a sum ending in 0x03, the answer is 0x0D.
    const uint8_t shouldBe = static_cast<uint8_t>(b[kBlock - 1] - sum);
    Json json = {{"block", block},
                 {"tag", Hex2(b[0])},
                 {"kind", ExtensionKind(b[0])},
                 {"revision", b[1]},
                 {"checksum", Hex2(b[kBlock - 1])},
                 {"checksum_ok", sum % 256 == 0}};
    if (sum % 256 != 0) json["should_be"] = Hex2(shouldBe);
    if (b[0] == 0x02) {
      json["contents"] = CtaContents(b);
    } else if (b[0] == 0xF0) {
      Json listed = Json::array();
      // Byte i of a map holds the tag of the block i places after it: in a map at block 1, byte 1
      // describes block 2 and byte 126 describes block 127. Zero entries are left out.
      for (size_t i = 1; i < kBlock - 1 && block + i <= 254; i++) {
        if (b[i] == 0) continue;
        listed.push_back("block " + std::to_string(block + i) + ": " + ExtensionKind(b[i]));
      }
      json["contents"] = listed;
    } else {
      json["contents"] = Json::array();
    }
    blocks.push_back(json);
  }
  return Json{{"announced", e[126]}, {"present", present}, {"blocks", blocks}};
}

}  // namespace gopsim
