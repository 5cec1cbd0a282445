// The video table's acceptance, its block scan and the bounded field readers.
#include "discovery/video_table.h"

#include <gtest/gtest.h>

#include "driver_globals.h"
#include "table_builder.h"

namespace discovery_test {
namespace {

// The parser takes its input from the global gDisplay and writes its results there, so the globals
// are reset on both sides of each test to keep one table's references out of the next.
class VideoTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDriverGlobals(); }
  void TearDown() override { ResetDriverGlobals(); }

  // Hands the table to the driver as GetVideoTable would and scans it.
  void Parse(const PlacedTable& table) {
    // The references recorded by the scan point into this table's memory, so the PlacedTable must
    // outlive all checks made through Blocks().
    gDisplay.Blocks.TablePointer = table.data();
    ParseVideoTable();
  }
  const VideoTableBlocks& Blocks() const { return gDisplay.Blocks; }
};

TEST_F(VideoTableTest, AnyFourBytesSummingTo272AreAccepted) {
  struct Case {
    uint8_t bytes[4];
    bool accepted;
  } cases[] = {
      {{'D', 'D', 'D', 'D'}, true},  // 4 x 68
      {{17, 0, 0, 255}, true},      {{255, 17, 0, 0}, true}, {{'D', 'D', 'D', 'E'}, false},  // 273
      {{0, 0, 0, 0}, false},
  };
  // The sum needs more than eight bits: 17 + 0 + 0 + 255 is 272, which would be cut to 16 in a
  // byte.
  for (const Case& c : cases) {
    // Without this reset a refused case would still see the references of the accepted table
    // before it.
    ResetDriverGlobals();
    const PlacedTable table =
        TableBuilder::Place(TableBuilder()
                                .Signature(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3])
                                .Block(1, {0, 0x80})
                                .Build());
    Parse(table);
    EXPECT_EQ(VideoTableAccepted(), c.accepted) << int(c.bytes[0]);
    // Block 1 is well formed in every case, so a null reference here means that a refused
    // signature keeps the scan from recording blocks.
    EXPECT_EQ(Blocks().FeatureFlags != nullptr, c.accepted) << int(c.bytes[0]);
    EXPECT_EQ(Blocks().TableStart != nullptr, c.accepted);
  }
}

TEST_F(VideoTableTest, NoTableIsNotAccepted) {
  // Called directly instead of through Parse, so the table pointer is still the one that SetUp
  // left.
  ParseVideoTable();
  EXPECT_FALSE(VideoTableAccepted());
  EXPECT_EQ(Blocks().ChildDevices, nullptr);
}

TEST_F(VideoTableTest, ScanStopsAtTheFirstBlockReachingPastTheTableSize) {
  // Offsets: block 1 at 70 (3 + 2 bytes), block 2 at 75 (3 + 4 bytes), end of blocks at 82.
  const TableBuilder builder = TableBuilder().Block(1, {1, 2}).Block(2, {1, 2, 3, 4});
  struct Case {
    const char* name;
    uint16_t sizeField;
    size_t allocation;  // bytes that exist in memory
    bool block1;
    bool block2;
  } cases[] = {
      {"whole table", 82, 82, true, true},
      {"size field 70", 70, 82, false, false},
      {"size field below the first block", 40, 40, false, false},
      {"second header cut", 76, 76, true, false},
      {"second data one byte short", 81, 81, true, false},
      {"first data cut", 74, 74, false, false},
  };
  // With size 81 block 2 would end at 82 and is dropped, while block 1 ends at 75 and stays. With
  // size 74 block 1 is already too long and the scan never gets to block 2.
  for (const Case& c : cases) {
    ResetDriverGlobals();
    const PlacedTable table = TableBuilder::Place(builder.BuildWithSize(c.sizeField), c.allocation);
    Parse(table);
    // Acceptance and scan are separate results: even a size field of 40, below the first block at
    // 70, leaves the table accepted with no blocks.
    EXPECT_TRUE(VideoTableAccepted()) << c.name;
    EXPECT_EQ(Blocks().FeatureFlags != nullptr, c.block1) << c.name;
    EXPECT_EQ(Blocks().ChildDevices != nullptr, c.block2) << c.name;
  }
}

TEST_F(VideoTableTest, BlockAnnouncingMoreDataThanTheTableHoldsIsNotRecorded) {
  // The last block claims 300 bytes but the table ends after 10 of them.
  const Bytes bytes = TableBuilder()
                          .Block(12, {0, 0, 0, 0, 0, 0, 0, 0, 0x18})
                          .RawBlock(2, 300, Bytes(10, 0))
                          .Build();
  const PlacedTable table = TableBuilder::Place(bytes);
  Parse(table);
  // The block before the bad one stays recorded. The bad one is dropped whole, not shortened to
  // the 10 bytes that are there.
  EXPECT_NE(Blocks().PanelPresence, nullptr);
  EXPECT_EQ(Blocks().ChildDevices, nullptr);
}

TEST_F(VideoTableTest, RepeatedIdKeepsTheLastBlockAndUnknownIdsAreSkipped) {
  // The unknown blocks are filled with recognised IDs, 2 and 253. A scan that stepped into their
  // data instead of over it would record false blocks.
  const PlacedTable table = TableBuilder::Place(TableBuilder()
                                                    .Block(2, {0xAA})
                                                    .Block(3, Bytes(7, 2))
                                                    .Block(254, Bytes(20, 253))
                                                    .Block(2, {0xBB, 0xCC})
                                                    .Block(43, {9})
                                                    .Build());
  Parse(table);
  ASSERT_NE(Blocks().ChildDevices, nullptr);
  // Two bytes identify the second block 2, as the first holds one.
  EXPECT_EQ(BlockDataSize(Blocks().ChildDevices), 2u);
  EXPECT_EQ(BlockU8(Blocks().ChildDevices, 0), 0xBB);
  EXPECT_NE(Blocks().Backlight, nullptr);
  // Nothing else was recorded from the unknown blocks' bytes.
  EXPECT_EQ(Blocks().Combinations, nullptr);
  EXPECT_EQ(Blocks().FeatureFlags, nullptr);
}

TEST_F(VideoTableTest, EveryRecognisedIdLandsInItsReference) {
  TableBuilder builder;
  const uint8_t ids[] = {1, 2, 12, 27, 40, 42, 43, 51, 253};
  // Each block carries its own ID as its single data byte, so a reference stored in the wrong
  // field shows up below.
  for (uint8_t id : ids) builder.Block(id, {id});
  const PlacedTable table = TableBuilder::Place(builder.Build());
  Parse(table);
  // Same order as ids; the loop pairs the two arrays by index.
  const UINT8* refs[] = {Blocks().FeatureFlags, Blocks().ChildDevices,   Blocks().PanelPresence,
                         Blocks().EdpPanel,     Blocks().PanelSelection, Blocks().PanelTimings,
                         Blocks().Backlight,    Blocks().BootMode,       Blocks().Combinations};
  for (size_t i = 0; i < std::size(ids); i++) {
    ASSERT_NE(refs[i], nullptr) << int(ids[i]);
    // A reference points at the block's header, whose first byte is the ID, while reader offsets
    // count from the data behind the three header bytes.
    EXPECT_EQ(refs[i][0], ids[i]);
    EXPECT_EQ(BlockU8(refs[i], 0), ids[i]);
  }
  EXPECT_EQ(Blocks().TableStart, table.data());
  EXPECT_EQ(Blocks().SecondHeader, table.data() + 48);
}

TEST_F(VideoTableTest, FieldsOutsideTheBlockDataReadAsZero) {
  // The block is the last thing in the table, so a read past its data would leave the table.
  const PlacedTable table = TableBuilder::Place(
      TableBuilder().Block(27, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}).Build());
  Parse(table);
  const UINT8* block = Blocks().EdpPanel;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(BlockU8(block, 8), 0x99);
  EXPECT_EQ(BlockU8(block, 9), 0);
  // Little-endian: bytes 7 and 8 are 0x88 and 0x99. Offset 7 is the last at which two bytes fit
  // into nine.
  EXPECT_EQ(BlockU16(block, 7), 0x9988);
  // One of the two bytes exists, yet the result is 0 and not 0x99: a field is read whole or not at
  // all.
  EXPECT_EQ(BlockU16(block, 8), 0);
  EXPECT_EQ(BlockU32(block, 5), 0x99887766u);
  EXPECT_EQ(BlockU32(block, 6), 0u);
  EXPECT_EQ(BlockU64(block, 1), 0x9988776655443322ull);
  EXPECT_EQ(BlockU64(block, 2), 0u);
  // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would pass a plain comparison with the data size
  // of 9.
  EXPECT_EQ(BlockU32(block, 0xFFFFFFFE), 0u);  // no wrap-around of offset + width

  // Filled with ones so that the zeros expected next must have been written by BlockBytes.
  UINT8 field[4] = {1, 1, 1, 1};
  BlockBytes(block, 7, 4, field);  // cut short by the block's end: absent as a whole
  EXPECT_EQ(field[0] | field[1] | field[2] | field[3], 0);
  BlockBytes(block, 5, 4, field);
  EXPECT_EQ(field[3], 0x99);

  // A null reference reads as an empty block, so a caller can read fields of a block that the
  // table did not contain.
  EXPECT_EQ(BlockU16(nullptr, 0), 0);
  EXPECT_EQ(BlockDataSize(nullptr), 0u);
}

}  // namespace
}  // namespace discovery_test
