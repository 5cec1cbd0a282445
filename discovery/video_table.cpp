// Placeholder bodies until this file is written; every function fails or does nothing.
#include "discovery/video_table.h"

#include "driver_globals.h"

bool VideoTableSignatureValid([[maybe_unused]] const VOID* table) { return false; }
void ParseVideoTable() {}
bool VideoTableAccepted() { return false; }
UINT32 BlockDataSize([[maybe_unused]] const UINT8* block) { return {}; }
UINT8 BlockU8([[maybe_unused]] const UINT8* block, [[maybe_unused]] UINT32 dataOffset) { return {}; }
UINT16 BlockU16([[maybe_unused]] const UINT8* block, [[maybe_unused]] UINT32 dataOffset) { return {}; }
UINT32 BlockU32([[maybe_unused]] const UINT8* block, [[maybe_unused]] UINT32 dataOffset) { return {}; }
UINT64 BlockU64([[maybe_unused]] const UINT8* block, [[maybe_unused]] UINT32 dataOffset) { return {}; }
void BlockBytes([[maybe_unused]] const UINT8* block, [[maybe_unused]] UINT32 dataOffset, [[maybe_unused]] UINT32 length, [[maybe_unused]] UINT8* out) {}
