// The image's own copy, fill and compare routines (platform/efi/freestanding.cpp), built for the
// host under other names. Overlapping moves are where such routines usually go wrong: both
// directions, touching ranges and the empty copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
void* ImageMemcpy(void* destination, const void* source, size_t length);
void* ImageMemset(void* buffer, int value, size_t length);
void* ImageMemmove(void* destination, const void* source, size_t length);
int ImageMemcmp(const void* a, const void* b, size_t length);
}

namespace {

constexpr size_t kBufferBytes = 64;

struct Buffer {
  uint8_t bytes[kBufferBytes];
  Buffer() {
    for (size_t i = 0; i < kBufferBytes; i++) bytes[i] = static_cast<uint8_t>(i + 1);
  }
};

struct MoveCase {
  const char* name;
  size_t destination;
  size_t source;
  size_t length;
};

// Expected contents come from the host library's memmove on an identical buffer.
constexpr MoveCase kMoveCases[] = {
    {"disjoint forward", 40, 0, 16},
    {"disjoint backward", 0, 40, 16},
    {"overlap, destination above source", 5, 0, 30},
    {"overlap, destination below source", 0, 5, 30},
    {"overlap by one byte upward", 1, 0, 63},
    {"overlap by one byte downward", 0, 1, 63},
    {"ranges touching", 16, 0, 16},
    {"same range", 8, 8, 20},
    {"empty", 3, 9, 0},
};

TEST(ImageFreestanding, MemmoveMatchesTheHostLibraryForEveryOverlap) {
  for (const MoveCase& c : kMoveCases) {
    Buffer ours;
    Buffer expected;
    void* result = ImageMemmove(ours.bytes + c.destination, ours.bytes + c.source, c.length);
    std::memmove(expected.bytes + c.destination, expected.bytes + c.source, c.length);
    EXPECT_EQ(result, ours.bytes + c.destination) << c.name;
    EXPECT_EQ(0, std::memcmp(ours.bytes, expected.bytes, kBufferBytes)) << c.name;
  }
}

TEST(ImageFreestanding, MemcpyAndMemsetTouchExactlyTheirRange) {
  Buffer source;
  uint8_t target[kBufferBytes] = {};
  EXPECT_EQ(ImageMemcpy(target + 3, source.bytes, 50), target + 3);
  EXPECT_EQ(0, std::memcmp(target + 3, source.bytes, 50));
  EXPECT_EQ(target[2], 0);
  EXPECT_EQ(target[53], 0);

  // Only the low byte of the value is stored.
  EXPECT_EQ(ImageMemset(target + 1, 0x1A5, 10), target + 1);
  for (size_t i = 1; i <= 10; i++) EXPECT_EQ(target[i], 0xA5) << i;
  EXPECT_EQ(target[0], 0);
  EXPECT_EQ(target[11], source.bytes[8]);
}

TEST(ImageFreestanding, MemcmpOrdersByTheFirstDifferingByteUnsigned) {
  const uint8_t a[] = {1, 2, 0x80, 4};
  const uint8_t b[] = {1, 2, 0x7F, 9};
  EXPECT_GT(ImageMemcmp(a, b, 4), 0);
  EXPECT_LT(ImageMemcmp(b, a, 4), 0);
  EXPECT_EQ(ImageMemcmp(a, b, 2), 0);
  EXPECT_EQ(ImageMemcmp(a, b, 0), 0);
}

}  // namespace
