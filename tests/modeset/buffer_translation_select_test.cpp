// The translation select table and the drive limits.
#include <gtest/gtest.h>

#include "hw/drive_levels.h"

namespace {

// Checks two table look-ups by value: the select word for a row, swing and pre-emphasis, and the
// limits record of a row. The first test walks all 32 combinations, the second steps past each
// index, and the third reads the limits of both rows. The two tables must agree: row 1 has no
// entry at swing 3, so its largest swing is 2.
TEST(BufferTranslationSelect, EntryForEachSwingAndPreEmphasis) {
  // [row][swing][pre-emphasis] from the translation select table; -1 = not allowed.
  const int expected[2][4][4] = {
      {{0, 1, 2, 3}, {4, 5, 6, -1}, {7, 8, -1, -1}, {9, -1, -1, -1}},
      {{0, 1, 2, 3}, {4, 5, 6, -1}, {7, 8, -1, -1}, {-1, -1, -1, -1}},
  };
  for (UINT32 row = 0; row < 2; row++) {
    for (UINT32 swing = 0; swing < 4; swing++) {
      for (UINT32 pre = 0; pre < 4; pre++) {
        const int e = expected[row][swing][pre];
        // The entry number starts at bit 24: row 0, swing 1, pre-emphasis 2 is entry 6 and expects
        // 0x06000000.
        EXPECT_EQ(TranslationSelect(row, swing, pre),
                  e < 0 ? kTranslationSelectNone : UINT32(e) << 24)
            << row << " " << swing << " " << pre;
      }
    }
  }
}

TEST(BufferTranslationSelect, ValuesOutsideTheTablesSelectNothing) {
  EXPECT_EQ(TranslationSelect(2, 0, 0), kTranslationSelectNone);
  EXPECT_EQ(TranslationSelect(0, 4, 0), kTranslationSelectNone);
  EXPECT_EQ(TranslationSelect(0, 0, 4), kTranslationSelectNone);
  // The largest UINT32 must fail the range check too, so arithmetic on the swing may not wrap it
  // back to a valid index.
  EXPECT_EQ(TranslationSelect(0, 0xFFFFFFFF, 0), kTranslationSelectNone);
  EXPECT_EQ(DriveLimitsOf(2), nullptr);
  EXPECT_EQ(DriveLimitsOf(15), nullptr);
}

TEST(BufferTranslationSelect, DriveLimitsPerRow) {
  const DriveLimit* row0 = DriveLimitsOf(0);
  const DriveLimit* row1 = DriveLimitsOf(1);
  ASSERT_NE(row0, nullptr);
  ASSERT_NE(row1, nullptr);
  const UINT8 swings0[4] = {3, 2, 1, 0};
  const UINT8 swings1[4] = {2, 2, 1, 0};
  for (int q = 0; q < 4; q++) {
    EXPECT_EQ(row0->LargestSwingForPreEmphasis[q], swings0[q]);
    EXPECT_EQ(row1->LargestSwingForPreEmphasis[q], swings1[q]);
  }
  EXPECT_EQ(row0->LargestSwing, 3);
  EXPECT_EQ(row1->LargestSwing, 2);
  EXPECT_EQ(row0->LargestPreEmphasis, 3);
  EXPECT_EQ(row1->LargestPreEmphasis, 3);
}

}  // namespace
