// The platform's video table is read in place: the header's size field bounds the block scan,
// and each block's own data size bounds every field read from it.
#include "discovery/video_table.h"

#include "driver_globals.h"
#include "helpers.h"

namespace {

constexpr UINT32 kSignatureBytes = 4;
constexpr UINT32 kTableSizeOffset = 24;
constexpr UINT32 kSecondHeaderOffset = 48;
constexpr UINT32 kFirstBlockOffset = 70;
constexpr UINT32 kBlockHeaderSize = 3;  // id, u16 data size

// Boot mode block: byte 0 = 1 when the mode is given, then width and height.
constexpr UINT8 kBootModeGiven = 1;
constexpr UINT32 kBootModeWidthOffset = 1;
constexpr UINT32 kBootModeHeightOffset = 5;

// Where the scan records a block of this id; null for ids the driver does not read.
const UINT8** BlockSlot(VideoTableBlocks* blocks, UINT8 id) {
  switch (id) {
    case kBlockFeatureFlags:
      return &blocks->FeatureFlags;
    case kBlockChildDevices:
      return &blocks->ChildDevices;
    case kBlockPanelPresence:
      return &blocks->PanelPresence;
    case kBlockEdpPanel:
      return &blocks->EdpPanel;
    case kBlockPanelSelection:
      return &blocks->PanelSelection;
    case kBlockPanelTimings:
      return &blocks->PanelTimings;
    case kBlockBacklight:
      return &blocks->Backlight;
    case kBlockBootMode:
      return &blocks->BootMode;
    case kBlockCombinations:
      return &blocks->Combinations;
    default:
      return nullptr;
  }
}

void ClearBlockReferences(VideoTableBlocks* blocks) {
  VOID* table = blocks->TablePointer;
  ZeroMem(blocks, sizeof(*blocks));
  blocks->TablePointer = table;
}

// True when `width` bytes at `dataOffset` lie inside the block's data.
bool FieldInside(const UINT8* block, UINT32 dataOffset, UINT32 width) {
  if (block == nullptr) return false;
  const UINT32 size = BlockDataSize(block);
  return dataOffset <= size && width <= size - dataOffset;
}

const UINT8* BlockData(const UINT8* block) { return block + kBlockHeaderSize; }

}  // namespace

bool VideoTableSignatureValid(const VOID* table) {
  if (table == nullptr) return false;
  const UINT8* bytes = static_cast<const UINT8*>(table);
  UINT32 sum = 0;
  for (UINT32 i = 0; i < kSignatureBytes; i++) sum += bytes[i];
  return sum == kVideoTableSignatureSum;
}

void ParseVideoTable() {
  VideoTableBlocks* blocks = &gDisplay.Blocks;
  ClearBlockReferences(blocks);
  if (!VideoTableSignatureValid(blocks->TablePointer)) return;

  const UINT8* table = static_cast<const UINT8*>(blocks->TablePointer);
  blocks->TableStart = table;
  // Offsets are kept relative to the table start so that no pointer is formed past its end.
  const UINT32 tableSize = ReadLe16(table + kTableSizeOffset);
  if (tableSize >= kFirstBlockOffset) blocks->SecondHeader = table + kSecondHeaderOffset;

  UINT32 cursor = kFirstBlockOffset;
  while (cursor < tableSize && tableSize - cursor >= kBlockHeaderSize) {
    const UINT8 id = table[cursor];
    const UINT32 dataSize = ReadLe16(table + cursor + 1);
    if (tableSize - cursor - kBlockHeaderSize < dataSize) break;  // data would pass the end
    const UINT8** slot = BlockSlot(blocks, id);
    if (slot != nullptr) *slot = table + cursor;  // a repeated id keeps its last occurrence
    cursor += kBlockHeaderSize + dataSize;
  }
}

bool VideoTableAccepted() {
  return gDisplay.Blocks.TablePointer != nullptr && gDisplay.Blocks.TableStart != nullptr;
}

bool BootModeSize(UINT32* width, UINT32* height) {
  const UINT8* bootMode = VideoTableAccepted() ? gDisplay.Blocks.BootMode : nullptr;
  if (bootMode == nullptr || BlockU8(bootMode, 0) != kBootModeGiven) return false;
  *width = BlockU32(bootMode, kBootModeWidthOffset);
  *height = BlockU32(bootMode, kBootModeHeightOffset);
  return true;
}

UINT32 BlockDataSize(const UINT8* block) { return block == nullptr ? 0 : ReadLe16(block + 1); }

bool BlockHasField(const UINT8* block, UINT32 dataOffset, UINT32 width) {
  return FieldInside(block, dataOffset, width);
}

UINT8 BlockU8(const UINT8* block, UINT32 dataOffset) {
  return FieldInside(block, dataOffset, 1) ? BlockData(block)[dataOffset] : 0;
}

UINT16 BlockU16(const UINT8* block, UINT32 dataOffset) {
  return FieldInside(block, dataOffset, 2) ? ReadLe16(BlockData(block) + dataOffset) : 0;
}

UINT32 BlockU32(const UINT8* block, UINT32 dataOffset) {
  return FieldInside(block, dataOffset, 4) ? ReadLe32(BlockData(block) + dataOffset) : 0;
}

UINT64 BlockU64(const UINT8* block, UINT32 dataOffset) {
  return FieldInside(block, dataOffset, 8) ? ReadLe64(BlockData(block) + dataOffset) : 0;
}

void BlockBytes(const UINT8* block, UINT32 dataOffset, UINT32 length, UINT8* out) {
  // A field is there as a whole or not at all: a descriptor cut short by the block's end would
  // be a different timing, so it reads as absent.
  if (!FieldInside(block, dataOffset, length)) {
    ZeroMem(out, length);
    return;
  }
  CopyMem(out, BlockData(block) + dataOffset, length);
}
