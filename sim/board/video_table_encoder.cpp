/*
 * Builds the table in one growing byte vector: a zeroed 70-byte head, then each block behind a
 * 3-byte header, and the size field once the total is known. StandardBlocks collects the blocks,
 * whose functions fill zeroed buffers of fixed size, so fields that are not written read as zero.
 * EncodeBoardVideoTable picks the source for panel bytes the content leaves empty and passes it
 * down to PanelTimingsBlock. FindTableBlock walks the same layout in the other direction.
 */
#include "sim/board/video_table_encoder.h"

#include <algorithm>
#include <fstream>

namespace board {
namespace {

using namespace table_layout;

// Block ids and data sizes. Per-panel blocks hold all 16 panels so that any panel index fits.
constexpr uint8_t kBlockFeatures = 1;
constexpr uint8_t kBlockChildDevices = 2;
constexpr uint8_t kBlockPanelPresence = 12;
constexpr uint8_t kBlockEdpParameters = 27;
constexpr uint8_t kBlockPanelSelection = 40;
constexpr uint8_t kBlockPanelTimings = 42;
constexpr uint8_t kBlockBacklight = 43;
constexpr uint8_t kBlockBootMode = 51;
constexpr uint8_t kBlockCombinations = 253;

constexpr uint32_t kFeaturesSize = 8;
constexpr uint32_t kChildDevicesSize = kChildEntriesOffset + kChildEntryCount * kChildEntrySize;
constexpr uint32_t kPanelPresenceSize = 9;
// Panel 15's last delay sits at 218 + 4 * 15 = 278 and takes two bytes, which gives 280.
constexpr uint32_t kEdpParametersSize = 280;
constexpr uint32_t kPanelSelectionSize = 10;
constexpr uint32_t kPanelTimingsSize = kPanelCount * kPanelTimingEntrySize;
// One byte, then 16 entries of 6 bytes up to 97, then 16 level bytes.
constexpr uint32_t kBacklightSize = 113;
constexpr uint32_t kBootModeSize = 9;
constexpr uint32_t kCombinationsSize = kCombinationCountOffset + 2;

constexpr uint16_t kPanelPresenceBits = 0x1800;
constexpr uint16_t kSecondHeaderVersion = 228;

// EDID byte ranges copied into the panel blocks.
constexpr uint32_t kEdidDtdOffset = 54;
constexpr uint32_t kEdidPnpIdOffset = 8;
constexpr uint32_t kDtdSize = 18;
constexpr uint32_t kPnpIdSize = 10;

// Little-endian writer over a block of fixed size. The numeric writers go through at(), which
// throws beyond the block; Copy has no such check, so its caller must keep the offset plus the
// source length inside.
class Bytes {
 public:
  explicit Bytes(uint32_t size) : data_(size, 0) {}
  void U8(uint32_t at, uint8_t v) { data_.at(at) = v; }
  void U16(uint32_t at, uint16_t v) {
    U8(at, v & 0xFF);
    U8(at + 1, v >> 8);
  }
  void U32(uint32_t at, uint32_t v) {
    U16(at, v & 0xFFFF);
    U16(at + 2, v >> 16);
  }
  void U64(uint32_t at, uint64_t v) {
    U32(at, static_cast<uint32_t>(v));
    U32(at + 4, static_cast<uint32_t>(v >> 32));
  }
  void Or16(uint32_t at, uint16_t v) { U16(at, Get16(at) | v); }
  uint16_t Get16(uint32_t at) const { return data_.at(at) | data_.at(at + 1) << 8; }
  void Copy(uint32_t at, const std::vector<uint8_t>& src) {
    std::copy(src.begin(), src.end(), data_.begin() + at);
  }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

struct Block {
  uint8_t id;
  std::vector<uint8_t> data;
};

// Panels beyond the 16-panel layout get only their index recorded (block 40 byte 0).
bool PanelFits(const VideoTable& t) { return t.panelIndex < kPanelCount; }

std::vector<uint8_t> FeaturesBlock(const Features& f) {
  Bytes b(kFeaturesSize);
  // Both flags together give 0xC0 here, and both spread-spectrum flags give 0x28 in byte 4.
  b.U8(1, (f.coreClockRaise ? 0x40 : 0) | (f.hotPlug ? 0x80 : 0));
  b.U8(4, (f.sscDirect ? 0x08 : 0) | (f.sscDownstream ? 0x20 : 0));
  return b.data();
}

// Offsets count from the entry's start, and the bytes between the written fields stay zero. The
// last field, at 37, is also the last byte of the 38-byte entry.
void PutChild(Bytes& b, uint32_t at, const ChildDevice& c) {
  b.U16(at + 0, c.handle);
  b.U16(at + 2, c.deviceType);
  b.U8(at + 5, c.driveOverride);
  b.U8(at + 6, c.altDriveOverride);
  b.U8(at + 7, c.hdmiLevelShift);
  b.U8(at + 16, c.portCode);
  b.U8(at + 19, c.ddcPin);
  b.U8(at + 23, c.flags);
  b.U8(at + 25, c.auxChannel);
  b.U8(at + 33, c.trainAtDetect);
  b.U8(at + 37, c.bufferBoostLevels);
}

std::vector<uint8_t> ChildDevicesBlock(const VideoTable& t) {
  Bytes b(kChildDevicesSize);
  b.U8(4, kChildEntrySize);  // the entry size, as platforms record it (readers fix it at 38)
  for (uint32_t i = 0; i < kChildEntryCount; i++) {
    // Entry 1 starts at 5 + 38 = 43.
    PutChild(b, kChildEntriesOffset + i * kChildEntrySize, t.children[i]);
  }
  return b.data();
}

std::vector<uint8_t> PanelPresenceBlock(const PanelTable& panel) {
  Bytes b(kPanelPresenceSize);
  b.U16(7, panel.present ? kPanelPresenceBits : 0);
  return b.data();
}

uint32_t ColourDepthCode(uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 18:
      return 0;
    case 30:
      return 2;
    case 36:
      return 3;
    // 24 bits and any depth not listed share code 1.
    default:
      return 1;
  }
}

uint16_t PresetLinkWord(const PresetLink& l) {
  // Four nibbles, lowest first: rate 1, lanes 2, pre-emphasis 3 and swing 4 give 0x4321. The masks
  // keep an oversized code out of its neighbours.
  return static_cast<uint16_t>((l.rateCode & 0xF) | (l.laneCode & 0xF) << 4 |
                               (l.preEmphasis & 0xF) << 8 | (l.voltageSwing & 0xF) << 12);
}

std::vector<uint8_t> EdpParametersBlock(const VideoTable& t) {
  Bytes b(kEdpParametersSize);
  // A panel index beyond the layout still yields a block of full size, all zero, so the block
  // order and sizes do not change.
  if (!PanelFits(t)) return b.data();
  const uint32_t p = t.panelIndex;
  const PanelTable& panel = t.panel;
  // The fields are arrays indexed by panel, some in bytes and some in bits. For panel 2 the five
  // delays fill bytes 20 to 29, the depth code takes bits 4 and 5 of the word at 160, the link
  // word is at 168, the flags use bit 2, and the last two delays are at 224 and 226.
  for (uint32_t d = 0; d < 5; d++) b.U16(10 * p + 2 * d, panel.powerDelays[d]);
  b.U32(160, ColourDepthCode(panel.bitsPerPixel) << (2 * p));
  b.U16(164 + 2 * p, PresetLinkWord(panel.presetLink));
  b.U16(202, static_cast<uint16_t>((panel.hpdPoll ? 1u : 0u) << p));
  // The nibble is widened to 64 bits before the shift, which reaches 60 for panel 15.
  b.U64(204, static_cast<uint64_t>(panel.bufferTableRow & 0xF) << (4 * p));
  b.U16(212, static_cast<uint16_t>((panel.presetLink.valid ? 1u : 0u) << p));
  b.U16(216 + 4 * p, panel.powerDelays[5]);
  b.U16(218 + 4 * p, panel.powerDelays[6]);
  return b.data();
}

std::vector<uint8_t> PanelSelectionBlock(const VideoTable& t) {
  Bytes b(kPanelSelectionSize);
  b.U8(0, t.panelIndex);
  b.U8(2, t.panel.edidOverAux ? 0x40 : 0);
  // One bit per panel: index 3 sets 0x0008. Without the range check the bit could fall outside the
  // 16-bit field.
  if (PanelFits(t) && t.panel.sscAllowed) b.U16(8, static_cast<uint16_t>(1u << t.panelIndex));
  return b.data();
}

// The panel's descriptor or identity: the table's own, else the bytes of the panel's EDID.
std::vector<uint8_t> PanelBytes(const std::vector<uint8_t>& own, const std::vector<uint8_t>* edid,
                                uint32_t edidOffset, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  // The table's own bytes win even when they are too short; the rest then stays zero and is not
  // filled from the EDID. The EDID counts only if it covers the whole range, otherwise the result
  // is all zero.
  if (!own.empty()) {
    std::copy_n(own.begin(), std::min<size_t>(own.size(), size), bytes.begin());
  } else if (edid != nullptr && edid->size() >= edidOffset + size) {
    std::copy_n(edid->begin() + edidOffset, size, bytes.begin());
  }
  return bytes;
}

std::vector<uint8_t> PanelTimingsBlock(const VideoTable& t, const std::vector<uint8_t>* edid) {
  Bytes b(kPanelTimingsSize);
  if (!PanelFits(t)) return b.data();
  const uint32_t entry = t.panelIndex * kPanelTimingEntrySize;
  // The descriptor fills entry bytes 38 to 55 and the identity 56 to 65, the end of the 66-byte
  // entry. PanelBytes returns exactly the size asked for, which keeps both copies inside the
  // entry.
  b.Copy(entry + kPanelTimingDtd, PanelBytes(t.panel.dtd, edid, kEdidDtdOffset, kDtdSize));
  b.Copy(entry + kPanelTimingPnpId, PanelBytes(t.panel.pnpId, edid, kEdidPnpIdOffset, kPnpIdSize));
  return b.data();
}

std::vector<uint8_t> BacklightBlock(const VideoTable& t) {
  Bytes b(kBacklightSize);
  if (!PanelFits(t)) return b.data();
  const uint32_t p = t.panelIndex;
  // Control value 2 with inversion gives 6. For panel 2 this byte is at 13, the frequency at 14
  // and the level at 99.
  b.U8(1 + 6 * p, (t.panel.backlightControl & 3) | (t.panel.backlightInverted ? 4 : 0));
  b.U16(2 + 6 * p, t.panel.backlightPwmHz);
  b.U8(97 + p, t.panel.backlightLevel);
  return b.data();
}

std::vector<uint8_t> BootModeBlock(const BootMode& mode) {
  Bytes b(kBootModeSize);
  b.U8(0, mode.valid);
  b.U32(1, mode.width);
  b.U32(5, mode.height);
  return b.data();
}

std::vector<uint8_t> CombinationsBlock(const std::vector<Combination>& list) {
  Bytes b(kCombinationsSize);
  // Surplus combinations are dropped, and the stored count is the clamped one. The count sits at
  // 48, so sixteen 3-byte entries are the most that fit before it.
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(list.size()), kMaxCombinations);
  for (uint32_t i = 0; i < count; i++) {
    b.U8(i * kCombinationEntrySize + 0, static_cast<uint8_t>(i));
    b.U8(i * kCombinationEntrySize + 1, list[i].first);
    b.U8(i * kCombinationEntrySize + 2, list[i].second);
  }
  b.U16(kCombinationCountOffset, static_cast<uint16_t>(count));
  return b.data();
}

std::vector<Block> StandardBlocks(const VideoTable& t, const std::vector<uint8_t>* edid) {
  std::vector<Block> blocks = {
      {kBlockFeatures, FeaturesBlock(t.features)},
      {kBlockChildDevices, ChildDevicesBlock(t)},
      {kBlockPanelPresence, PanelPresenceBlock(t.panel)},
      {kBlockEdpParameters, EdpParametersBlock(t)},
      {kBlockPanelSelection, PanelSelectionBlock(t)},
      {kBlockPanelTimings, PanelTimingsBlock(t, edid)},
      {kBlockBacklight, BacklightBlock(t)},
  };
  if (t.bootMode) blocks.push_back({kBlockBootMode, BootModeBlock(*t.bootMode)});
  // A list that is set but empty still produces the block, with a count of zero.
  if (t.combinations) blocks.push_back({kBlockCombinations, CombinationsBlock(*t.combinations)});
  // Omission runs before the extra blocks are appended, so a board can drop a standard block and
  // supply its own bytes under the same id.
  std::erase_if(blocks, [&](const Block& block) {
    return std::find(t.omitBlocks.begin(), t.omitBlocks.end(), block.id) != t.omitBlocks.end();
  });
  for (const RawBlock& raw : t.extraBlocks) blocks.push_back({raw.id, raw.data});
  return blocks;
}

void PutHeader(std::vector<uint8_t>& out, const VideoTable& t) {
  // The output must already hold the 70-byte head. A signature shorter than four characters leaves
  // the remaining bytes zero.
  for (uint32_t i = 0; i < 4 && i < t.signature.size(); i++) {
    out[i] = static_cast<uint8_t>(t.signature[i]);
  }
  // A signature that summed to 272 no longer does.
  if (t.damage.badSignature) out[0]++;
  const char kIdentification[] = "BOARD VIDEO TABLE";
  // The terminator is left out; the 17 characters end at offset 20, before the size field at 24.
  std::copy(kIdentification, kIdentification + sizeof(kIdentification) - 1, out.begin() + 4);
  out[kSecondHeader + 0] = kSecondHeaderVersion & 0xFF;
  out[kSecondHeader + 1] = kSecondHeaderVersion >> 8;
  out[kSecondHeader + 2] = kSecondHeaderSize;
}

void PutSize(std::vector<uint8_t>& out, uint16_t size) {
  out[kSizeField] = size & 0xFF;
  out[kSizeField + 1] = size >> 8;
}

// Takes the first eDP panel in port order. The pointer leads into the board, so it must not
// outlive it.
const DisplayDesc* PanelDisplay(const Board& board) {
  for (const PortDesc& port : board.ports) {
    if (port.display && port.display->kind == DisplayKind::EdpPanel) return &*port.display;
  }
  return nullptr;
}

}  // namespace

std::vector<uint8_t> EncodeVideoTable(const VideoTable& table,
                                      const std::vector<uint8_t>* panelEdid) {
  std::vector<uint8_t> out(kFirstBlock, 0);
  PutHeader(out, table);
  // Zero means that no block was written, since real headers start at 70.
  uint32_t lastHeader = 0;
  for (const Block& block : StandardBlocks(table, panelEdid)) {
    lastHeader = static_cast<uint32_t>(out.size());
    const uint16_t size = static_cast<uint16_t>(block.data.size());
    out.push_back(block.id);
    out.push_back(size & 0xFF);
    out.push_back(size >> 8);
    out.insert(out.end(), block.data.begin(), block.data.end());
  }
  PutSize(out, table.damage.sizeField.value_or(static_cast<uint16_t>(out.size())));
  // Raises the last block's announced size without adding data: with a value of 4, a 9-byte block
  // claims 13 and runs past the end of the table.
  if (table.damage.truncateLastBlock != 0 && lastHeader != 0) {
    const uint16_t announced = static_cast<uint16_t>(
        (out[lastHeader + 1] | out[lastHeader + 2] << 8) + table.damage.truncateLastBlock);
    out[lastHeader + 1] = announced & 0xFF;
    out[lastHeader + 2] = announced >> 8;
  }
  return out;
}

std::vector<uint8_t> EncodeBoardVideoTable(const Board& board) {
  // Raw bytes replace the whole encoding, so the damage settings have no effect on them.
  if (!board.table.raw.empty()) return board.table.raw;
  const DisplayDesc* panel = PanelDisplay(board);
  if (panel == nullptr) return EncodeVideoTable(board.table, nullptr);
  if (!panel->edid.empty()) return EncodeVideoTable(board.table, &panel->edid);
  if (panel->nativeDtd.empty()) return EncodeVideoTable(board.table, nullptr);
  // A panel without EDID: its native timing stands in the EDID's descriptor place.
  std::vector<uint8_t> stand(kEdidDtdOffset + kDtdSize, 0);
  // The buffer's 72 bytes are just enough for PanelBytes to accept the range 54 to 71. Its
  // identity range is zero, so an empty identity stays zero.
  std::copy_n(panel->nativeDtd.begin(), std::min<size_t>(panel->nativeDtd.size(), kDtdSize),
              stand.begin() + kEdidDtdOffset);
  return EncodeVideoTable(board.table, &stand);
}

bool WriteBoardVideoTable(const Board& board, const std::string& path, std::string* error) {
  const std::vector<uint8_t> bytes = EncodeBoardVideoTable(board);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this check covers opening and
  // writing.
  if (!file) {
    if (error != nullptr) *error = "cannot write the video table to " + path;
    return false;
  }
  return true;
}

int64_t FindTableBlock(const std::vector<uint8_t>& table, uint8_t id) {
  if (table.size() < kFirstBlock) return -1;
  // The walk stops at the smaller of the real size and the recorded one, so a wrong size field
  // cannot lead it past the vector.
  const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(table.size()),
                                          table[kSizeField] | table[kSizeField + 1] << 8);
  int64_t found = -1;
  for (uint32_t at = kFirstBlock; at + kBlockHeaderSize <= end;) {
    const uint32_t size = table[at + 1] | table[at + 2] << 8;
    // A block that claims more than is left ends the search; blocks found before it still count.
    if (at + kBlockHeaderSize + size > end) break;
    if (table[at] == id) found = at;
    // Each step advances at least three bytes, so empty blocks cannot stall the loop. An 8-byte
    // block at 70 leads to 81.
    at += kBlockHeaderSize + size;
  }
  return found;
}

}  // namespace board
