// The CTA-861 extension walk of the HDMI test.
#include "discovery/cta_extension.h"

namespace {

constexpr UINT32 kExtensionCountIndex = 126;
constexpr UINT32 kExtensionStart = 128;
constexpr UINT32 kExtensionEnd = 256;  // block 1 only
constexpr UINT8 kCtaTag = 0x02;
constexpr UINT8 kCtaRevision3 = 0x03;
constexpr UINT32 kDtdOffsetIndex = kExtensionStart + 2;
constexpr UINT32 kDataBlocksStart = kExtensionStart + 4;
constexpr UINT8 kAudioDataBlockTag = 1;  // bits 7:5 of a data block header

}  // namespace

bool EdidHasAudioBlock(EdidByteReader read, void* context) {
  UINT8 value = 0;
  if (!read(context, kExtensionCountIndex, &value) || value == 0) return false;
  if (!read(context, kExtensionStart, &value) || value != kCtaTag) return false;
  if (!read(context, kExtensionStart + 1, &value) || value != kCtaRevision3) return false;
  if (!read(context, kDtdOffsetIndex, &value)) return false;
  // The data blocks end where the detailed timings begin. A byte claiming more than the block
  // holds is cut at the end of block 1: the walk never leaves the first extension.
  UINT32 end = kExtensionStart + value;
  if (end > kExtensionEnd) end = kExtensionEnd;
  for (UINT32 index = kDataBlocksStart; index < end;) {
    UINT8 header = 0;
    if (!read(context, index, &header)) return false;
    if ((header >> 5) == kAudioDataBlockTag) return true;
    index += (header & 0x1F) + 1u;
  }
  return false;
}

bool ReadEdidBytes(void* context, UINT32 index, UINT8* value) {
  const EdidBytes* bytes = static_cast<const EdidBytes*>(context);
  if (index >= bytes->Size) return false;
  *value = bytes->Bytes[index];
  return true;
}
