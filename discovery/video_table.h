// The platform's video table: acceptance by the signature sum, the block scan, and bounded
// field readers. A field that lies outside its block's data reads as absent (zero).
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kVideoTableSignatureSum = 272;

// Block ids the driver understands.
constexpr UINT8 kBlockFeatureFlags = 1;
constexpr UINT8 kBlockChildDevices = 2;
constexpr UINT8 kBlockPanelPresence = 12;
constexpr UINT8 kBlockEdpPanel = 27;
constexpr UINT8 kBlockPanelSelection = 40;
constexpr UINT8 kBlockPanelTimings = 42;
constexpr UINT8 kBlockBacklight = 43;
constexpr UINT8 kBlockBootMode = 51;
constexpr UINT8 kBlockCombinations = 253;

// Feature flags (block 1): data byte 1 bit 6 allows the core clock to rise for the panel, bit 7
// turns hot-plug on (the poll and the ports' hot-plug interrupts); data byte 4 bits 3 and 5 allow
// spread spectrum on a port with a direct or a downstream sink.
constexpr UINT32 kFeatureByte1 = 1;
constexpr UINT8 kFeatureCoreClockRaise = 1u << 6;
constexpr UINT8 kFeatureHotPlug = 1u << 7;
constexpr UINT32 kFeatureByte4 = 4;
constexpr UINT8 kFeatureSscDirect = 1u << 3;
constexpr UINT8 kFeatureSscDownstream = 1u << 5;

// True when the first four bytes of the table sum to 272.
bool VideoTableSignatureValid(const VOID* table);
// Fills the block references of gDisplay.Blocks from its table pointer.
void ParseVideoTable();
// True when the table pointer is set and the signature test passed.
bool VideoTableAccepted();

// The boot mode an earlier stage set, from block 51 of an accepted table (byte 0 = 1, then width
// and height as u32); false when the table gives none.
bool BootModeSize(UINT32* width, UINT32* height);

// Data size announced by a block header; 0 for an absent block.
UINT32 BlockDataSize(const UINT8* block);
// Little-endian reads at a data offset; 0 when the block is absent or the field is not inside
// its data.
UINT8 BlockU8(const UINT8* block, UINT32 dataOffset);
UINT16 BlockU16(const UINT8* block, UINT32 dataOffset);
UINT32 BlockU32(const UINT8* block, UINT32 dataOffset);
UINT64 BlockU64(const UINT8* block, UINT32 dataOffset);
// True when `width` bytes at `dataOffset` lie inside the block's data (false for an absent block).
bool BlockHasField(const UINT8* block, UINT32 dataOffset, UINT32 width);
// Copies a `length`-byte field; a field not wholly inside the block's data reads as all zero.
void BlockBytes(const UINT8* block, UINT32 dataOffset, UINT32 length, UINT8* out);
