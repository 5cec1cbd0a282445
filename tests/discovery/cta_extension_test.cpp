// The walk of the HDMI test over a CTA-861 extension, read from bytes in memory.
#include "discovery/cta_extension.h"

#include <gtest/gtest.h>

#include <vector>

#include "table_builder.h"

namespace discovery_test {
namespace {

// A reader over a buffer that remembers every index asked for.
struct RecordingReader {
  EdidBytes bytes;
  std::vector<UINT32> asked;
  static bool Read(void* context, UINT32 index, UINT8* value) {
    auto* self = static_cast<RecordingReader*>(context);
    self->asked.push_back(index);
    return ReadEdidBytes(&self->bytes, index, value);
  }
};

// Base block announcing one extension, then a CTA block of revision `revision` whose data block
// collection is `blocks` (headers and payloads as given), with the DTD offset byte `d`.
Bytes CtaEdid(const Bytes& blocks, int d = -1, uint8_t tag = 2, uint8_t revision = 3,
              size_t size = 256) {
  Bytes e(std::max<size_t>(size, 256), 0);
  e[126] = 1;
  e[128] = tag;
  e[129] = revision;
  e[130] = d >= 0 ? uint8_t(d) : uint8_t(4 + blocks.size());
  for (size_t i = 0; i < blocks.size() && 132 + i < e.size(); i++) e[132 + i] = blocks[i];
  e.resize(size);
  return e;
}

bool HasAudio(const Bytes& edid, std::vector<UINT32>* asked = nullptr) {
  RecordingReader reader{{edid.data(), UINT32(edid.size())}, {}};
  const bool result = EdidHasAudioBlock(RecordingReader::Read, &reader);
  if (asked) *asked = reader.asked;
  return result;
}

// Data block headers (CTA-861 section 7.5): tag in bits 7:5, payload length in bits 4:0.
const Bytes kVideo = {0x43, 0x10, 0x04, 0x03};               // tag 2, 3 bytes
const Bytes kVendor = {0x65, 0x03, 0x0C, 0x00, 0x10, 0x00};  // tag 3, 5 bytes
const Bytes kAudio = {0x23, 0x09, 0x07, 0x07};               // tag 1, 3 bytes

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(CtaExtension, AudioBlockAnywhereInTheCollectionMeansHdmi) {
  EXPECT_TRUE(HasAudio(CtaEdid(Join({kAudio}))));
  EXPECT_TRUE(HasAudio(CtaEdid(Join({kVideo, kVendor, kAudio}))));
  EXPECT_FALSE(HasAudio(CtaEdid(Join({kVideo, kVendor}))));
}

TEST(CtaExtension, OnlyARevision3CtaBlockAnnouncedByTheBaseBlockCounts) {
  const Bytes audio = Join({kAudio});
  Bytes noExtension = CtaEdid(audio);
  noExtension[126] = 0;
  EXPECT_FALSE(HasAudio(noExtension));
  EXPECT_FALSE(HasAudio(CtaEdid(audio, -1, 0x70)));       // a DisplayID extension
  EXPECT_FALSE(HasAudio(CtaEdid(audio, -1, 2, 1)));       // CTA revision 1
  EXPECT_FALSE(HasAudio(CtaEdid(audio, -1, 2, 3, 128)));  // the extension cannot be read
}

TEST(CtaExtension, EmptyCollectionIsNotWalked) {
  std::vector<UINT32> asked;
  for (int d : {0, 3, 4}) {
    EXPECT_FALSE(HasAudio(CtaEdid(Join({kAudio}), d), &asked)) << d;
    for (UINT32 index : asked) EXPECT_LT(index, 132u) << "d = " << d;
  }
}

TEST(CtaExtension, BlockEndingPastTheCollectionEndIsNotLookedInto) {
  // The video block's length runs past d; the audio header after it lies outside the collection.
  Bytes edid = CtaEdid(Join({kVideo, kAudio}), 4 + 2);
  EXPECT_FALSE(HasAudio(edid));
}

TEST(CtaExtension, OversizedDtdOffsetStopsAtTheEndOfTheFirstExtension) {
  // Thirty-one byte payloads chain past index 255; an audio header in the second extension
  // (where an index field of 8 bits would wrap) must not be reached.
  Bytes blocks;
  for (int i = 0; i < 4; i++) {
    blocks.push_back(0x5F);  // tag 2, 31 bytes
    blocks.insert(blocks.end(), 31, 0);
  }
  Bytes edid = CtaEdid(blocks, 0xFF, 2, 3, 384);
  edid[260] = 0x23;  // where the walk lands after 4 blocks: 132 + 4 x 32 = 260
  std::vector<UINT32> asked;
  EXPECT_FALSE(HasAudio(edid, &asked));
  for (UINT32 index : asked) EXPECT_LT(index, 256u);
}

}  // namespace
}  // namespace discovery_test
