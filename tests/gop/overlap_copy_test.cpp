// The row copy behind Blt: overlap-safe in both directions, whatever the alignment of the
// destination and the length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gop/block_transfer.h"

namespace {

struct CopyCase {
  size_t Destination;
  size_t Source;
  size_t Length;
};

// Expected values: the result of memmove on an identical buffer. Cases cover a destination
// inside the source (backwards), a source inside the destination, disjoint ranges, unaligned
// starts before the 16-byte blocks, lengths below, at and above one block, and a tail.
const CopyCase kCopyCases[] = {
    {0, 64, 100}, {64, 0, 100}, {3, 0, 100}, {0, 3, 100},  {1, 17, 15},  {17, 1, 15},
    {5, 200, 16}, {200, 5, 16}, {7, 8, 257}, {8, 7, 257},  {16, 32, 64}, {32, 16, 64},
    {13, 13, 50}, {100, 0, 1},  {0, 100, 0}, {31, 0, 200}, {0, 31, 200}, {2, 300, 33},
};

class OverlapCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(OverlapCopy, LeavesWhatMemmoveLeaves) {
  const CopyCase& c = GetParam();
  alignas(16) unsigned char buffer[640];
  alignas(16) unsigned char expected[640];
  for (size_t i = 0; i < sizeof(buffer); i++)
    buffer[i] = expected[i] = static_cast<unsigned char>(i * 7 + 1);
  std::memmove(expected + c.Destination, expected + c.Source, c.Length);
  CopyOverlapSafe(buffer + c.Destination, buffer + c.Source, c.Length);
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0);
}

// Named for the range: destination and source offsets and the length, in bytes.
INSTANTIATE_TEST_SUITE_P(Ranges, OverlapCopy, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                           const CopyCase& c = info.param;
                           return "To" + std::to_string(c.Destination) + "From" +
                                  std::to_string(c.Source) + "Length" + std::to_string(c.Length);
                         });

}  // namespace

namespace {

// Every length class of the copy (single bytes, 4- and 8-byte pairs, one to four blocks loaded
// before any store, long rows with unaligned ends), at every destination alignment and at
// distances that overlap by less than a block, a block, more, or not at all, in both directions
// and with both kinds of stores. Expected values: memmove on an identical buffer.
TEST(OverlapCopySweep, EveryLengthAlignmentAndDistanceLeavesWhatMemmoveLeaves) {
  const size_t lengths[] = {1,  2,  3,  4,  7,  8,  12, 15, 16,  17,  31,  32,
                            33, 48, 63, 64, 65, 79, 80, 81, 127, 128, 129, 200};
  const ptrdiff_t distances[] = {-300, -65, -64, -20, -16, -4, -1, 1, 4, 16, 20, 64, 65, 300};
  alignas(16) unsigned char buffer[1024];
  alignas(16) unsigned char expected[1024];
  for (RowStores stores : {RowStores::Cached, RowStores::NonTemporal}) {
    for (size_t length : lengths) {
      for (ptrdiff_t distance : distances) {
        for (size_t alignment = 0; alignment < 16; alignment++) {
          const size_t destination = 320 + alignment;
          const size_t source = static_cast<size_t>(static_cast<ptrdiff_t>(destination) - distance);
          for (size_t i = 0; i < sizeof(buffer); i++)
            buffer[i] = expected[i] = static_cast<unsigned char>(i * 7 + 1);
          std::memmove(expected + destination, expected + source, length);
          CopyOverlapSafe(buffer + destination, buffer + source, length, stores);
          ASSERT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0)
              << "length " << length << " distance " << distance << " alignment " << alignment
              << (stores == RowStores::NonTemporal ? " non-temporal" : " cached");
        }
      }
    }
  }
}

}  // namespace
