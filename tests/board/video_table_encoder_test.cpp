// The video table encoder against the table layout: header, block chain, child entries, the
// per-panel fields at their offsets for a panel index, combinations and the deliberate damage.
// Offsets are written out here from the layout, not taken from the encoder's constants.
#include "sim/board/video_table_encoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <string>

#include "sim/board/default_board.h"

namespace board {
namespace {

// Table numbers are little-endian: bytes 0x20, 0x10 read as 0x1020. at() throws when an offset
// lies past the end, so a table that is too short fails the test instead of yielding stray bytes.
uint32_t U16(const std::vector<uint8_t>& t, size_t at) { return t.at(at) | t.at(at + 1) << 8; }
uint32_t U32(const std::vector<uint8_t>& t, size_t at) { return U16(t, at) | U16(t, at + 2) << 16; }
uint64_t U64(const std::vector<uint8_t>& t, size_t at) {
  // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  return U32(t, at) | static_cast<uint64_t>(U32(t, at + 4)) << 32;
}

// A block starts with three bytes, its id and a 16-bit size, and the size does not count those
// three.
struct Scanned {
  uint8_t id;
  size_t data;  // offset of the first data byte
  uint32_t size;
};

// Walks the block chain from offset 70 up to the header's size field.
std::vector<Scanned> Blocks(const std::vector<uint8_t>& t) {
  std::vector<Scanned> out;
  // The end comes from the header, not from the vector's length, so a reduced size field hides
  // blocks that are still in memory.
  const size_t end = U16(t, 24);
  for (size_t at = 70; at + 3 <= end;) {
    const uint32_t size = U16(t, at + 1);
    // A block that claims more bytes than remain ends the walk and is not listed. The truncation
    // test relies on this.
    if (at + 3 + size > end) break;
    out.push_back({t[at], at + 3, size});
    at += 3 + size;
  }
  return out;
}

size_t Data(const std::vector<uint8_t>& t, uint8_t id) {
  // 0 can stand for "not found", because the chain starts at 70 and no data lies before offset 73.
  // The loop does not stop at a match, so the last block with a repeated id wins.
  size_t found = 0;
  for (const Scanned& b : Blocks(t)) {
    if (b.id == id) found = b.data;
  }
  EXPECT_NE(found, 0u) << "block " << int(id) << " missing";
  return found;
}

TEST(VideoTableEncoder, HeaderSignatureSizeAndBlockChainCoverTheWholeTable) {
  const std::vector<uint8_t> t = EncodeVideoTable(VideoTable{}, nullptr);
  EXPECT_EQ(t[0] + t[1] + t[2] + t[3], 272);
  EXPECT_EQ(U16(t, 24), t.size());
  std::vector<uint8_t> ids;
  // Begins where the chain begins and moves to the end of each block, so after the loop it must
  // equal the table's length with no bytes left over.
  size_t end = 70;
  for (const Scanned& b : Blocks(t)) {
    ids.push_back(b.id);
    end = b.data + b.size;
  }
  EXPECT_EQ(end, t.size()) << "blocks chain exactly to the table's end";
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2, 12, 27, 40, 42, 43}))
      << "boot mode and combinations appear only when the board sets them";
}

TEST(VideoTableEncoder, ChildEntryFieldsSitAtTheirOffsetsFromDataOffsetFive) {
  VideoTable table;
  table.children[3] = ChildDevice{.handle = 0x1020,
                                  .deviceType = 0x60D6,
                                  .driveOverride = 0x45,
                                  .altDriveOverride = 0x46,
                                  .hdmiLevelShift = 0x07,
                                  .portCode = 0x09,
                                  .ddcPin = 0x06,
                                  .flags = 0x0B,
                                  .auxChannel = 0x30,
                                  .trainAtDetect = 0x01,
                                  .bufferBoostLevels = 0x21};
  const std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  // The block has 5 bytes before its entries of 38 bytes each, so entry 3 starts at 5 + 114 = 119.
  // Using index 3 leaves a neighbour on either side for the spill check below.
  const size_t entry = Data(t, 2) + 5 + 3 * 38;
  EXPECT_EQ(U16(t, entry + 0), 0x1020u);
  EXPECT_EQ(U16(t, entry + 2), 0x60D6u);
  EXPECT_EQ(t[entry + 5], 0x45);
  EXPECT_EQ(t[entry + 6], 0x46);
  EXPECT_EQ(t[entry + 7], 0x07);
  EXPECT_EQ(t[entry + 16], 0x09);
  EXPECT_EQ(t[entry + 19], 0x06);
  EXPECT_EQ(t[entry + 23], 0x0B);
  EXPECT_EQ(t[entry + 25], 0x30);
  EXPECT_EQ(t[entry + 33], 0x01);
  EXPECT_EQ(t[entry + 37], 0x21);
  // The neighbouring entries stay empty: no field spilled over the 38-byte stride.
  EXPECT_EQ(U16(t, entry - 38 + 2), 0u);
  EXPECT_EQ(U16(t, entry + 38 + 2), 0u);
}

// Gives nearly every field its own value, so a field written to another's place is noticed. The
// tests pass no EDID with it, so the timing and identity bytes can come only from here.
VideoTable PanelFixture(uint8_t index) {
  VideoTable t;
  t.panelIndex = index;
  PanelTable& p = t.panel;
  p.edidOverAux = true;
  p.sscAllowed = true;
  // The first five delays form one row per panel, while the last two, 150 and 160, are stored as a
  // separate pair further on.
  p.powerDelays = {2100, 510, 520, 5030, 5040, 150, 160};
  p.bitsPerPixel = 30;  // code 2
  p.presetLink =
      PresetLink{.valid = true, .rateCode = 1, .laneCode = 2, .preEmphasis = 3, .voltageSwing = 1};
  p.hpdPoll = true;
  p.bufferTableRow = 0xA;
  p.dtd.assign(18, 0);
  for (uint8_t i = 0; i < 18; i++) p.dtd[i] = static_cast<uint8_t>(0x40 + i);
  p.pnpId = {0x06, 0xAF, 0x9C, 0x0C, 1, 2, 3, 4, 10, 30};
  p.backlightControl = 2;
  p.backlightInverted = true;
  p.backlightPwmHz = 1000;
  p.backlightLevel = 180;
  return t;
}

class PanelFields : public ::testing::TestWithParam<uint8_t> {};

TEST_P(PanelFields, LandAtTheOffsetsOfThePanelIndex) {
  const uint32_t p = GetParam();
  const std::vector<uint8_t> t = EncodeVideoTable(PanelFixture(static_cast<uint8_t>(p)), nullptr);

  // These two bits are expected for every tested panel index, unlike the per-panel fields below.
  EXPECT_EQ(U16(t, Data(t, 12) + 7) & 0x1800u, 0x1800u);

  const size_t b40 = Data(t, 40);
  EXPECT_EQ(t[b40 + 0], p);
  EXPECT_EQ(t[b40 + 2] & 0x40, 0x40);
  // One bit per panel: index 5 gives 1 << 5 = 0x20.
  EXPECT_EQ(U16(t, b40 + 8), 1u << p);

  const size_t b27 = Data(t, 27);
  const uint32_t delays[5] = {2100, 510, 520, 5030, 5040};
  // Five 16-bit delays make a row of 10 bytes, so the row of panel 5 starts at 50.
  for (uint32_t d = 0; d < 5; d++) EXPECT_EQ(U16(t, b27 + 10 * p + 2 * d), delays[d]) << d;
  // Colour depth takes two bits per panel. Code 2 for panel 5 is 2 << 10 = 0x800.
  EXPECT_EQ(U32(t, b27 + 160), 2u << (2 * p));
  // The link preset packs four values into one 16-bit word per panel, four bits each, with the
  // rate in the lowest four and the swing in the highest.
  EXPECT_EQ(U16(t, b27 + 164 + 2 * p), 0x1321u) << "rate 1, lanes 2, pre-emphasis 3, swing 1";
  EXPECT_EQ(U16(t, b27 + 202), 1u << p);
  // Four bits per panel in a 64-bit field: row 0xA for panel 5 becomes 0xA00000. The constant has
  // to be 64 bits wide for the shift to work with high panel indexes.
  EXPECT_EQ(U64(t, b27 + 204), uint64_t{0xA} << (4 * p));
  EXPECT_EQ(U16(t, b27 + 212), 1u << p);
  EXPECT_EQ(U16(t, b27 + 216 + 4 * p), 150u);
  EXPECT_EQ(U16(t, b27 + 218 + 4 * p), 160u);

  const size_t b42 = Data(t, 42);
  // Panel entries are 66 bytes apart. The 18 timing bytes start at 38, and the identity follows
  // directly at 38 + 18 = 56.
  for (uint32_t i = 0; i < 18; i++) EXPECT_EQ(t[b42 + 38 + 66 * p + i], 0x40 + i);
  EXPECT_EQ(t[b42 + 56 + 66 * p + 0], 0x06);
  EXPECT_EQ(t[b42 + 56 + 66 * p + 9], 30);

  const size_t b43 = Data(t, 43);
  // The control code 2 shares its byte with the inversion flag, whose value is 4.
  EXPECT_EQ(t[b43 + 1 + 6 * p], 2 | 4);
  EXPECT_EQ(U16(t, b43 + 2 + 6 * p), 1000u);
  EXPECT_EQ(t[b43 + 97 + p], 180);
}

// Index 0 and an index whose fields sit between other panels' entries.
INSTANTIATE_TEST_SUITE_P(Index, PanelFields, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           // uint8_t is a character type, but to_string promotes it to int, so the
                           // name ends in the digit 5. GoogleTest needs names made of letters,
                           // digits and underscores.
                           return "PanelIndex" + std::to_string(info.param);
                         });

TEST(VideoTableEncoder, OtherPanelsSlotsStayEmpty) {
  const std::vector<uint8_t> t = EncodeVideoTable(PanelFixture(5), nullptr);
  const size_t b27 = Data(t, 27);
  for (uint32_t d = 0; d < 5; d++) EXPECT_EQ(U16(t, b27 + 2 * d), 0u) << "panel 0 delay " << d;
  EXPECT_EQ(t[Data(t, 42) + 38], 0) << "panel 0 timing";
  EXPECT_EQ(t[Data(t, 43) + 97], 0) << "panel 0 level";
}

TEST(VideoTableEncoder, PanelTimingAndIdentityComeFromThePanelEdidWhenTheTableHasNone) {
  std::vector<uint8_t> edid(128, 0);
  // Each byte holds its own offset, so the values found in the table tell which part of the EDID
  // they came from: 54 on for the first detailed timing, 8 on for the maker and product identity.
  for (uint32_t i = 0; i < 128; i++) edid[i] = static_cast<uint8_t>(i);
  VideoTable table;
  table.panelIndex = 2;
  const std::vector<uint8_t> t = EncodeVideoTable(table, &edid);
  const size_t entry = Data(t, 42) + 66 * 2;
  for (uint32_t i = 0; i < 18; i++) EXPECT_EQ(t[entry + 38 + i], 54 + i);
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(t[entry + 56 + i], 8 + i);
}

TEST(VideoTableEncoder, CombinationEntriesAndTheirCountAtDataOffset48) {
  VideoTable table;
  table.combinations = std::vector<Combination>{{0x08, 0x40}, {0x20, 0}};
  const std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  const size_t b = Data(t, 253);
  EXPECT_EQ(U16(t, b + 48), 2u);
  // Entries are three bytes apart, with the two handles at 1 and 2 in the first and at 4 and 5 in
  // the second.
  EXPECT_EQ(t[b + 1], 0x08);
  EXPECT_EQ(t[b + 2], 0x40);
  EXPECT_EQ(t[b + 4], 0x20);
  EXPECT_EQ(t[b + 5], 0);
}

TEST(VideoTableEncoder, BootModeSizeAtDataOffsetsOneAndFive) {
  VideoTable table;
  table.bootMode = BootMode{1, 1920, 1080};
  const std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  const size_t b = Data(t, 51);
  EXPECT_EQ(t[b], 1);
  EXPECT_EQ(U32(t, b + 1), 1920u);
  EXPECT_EQ(U32(t, b + 5), 1080u);
}

TEST(VideoTableEncoder, FeatureFlagBits) {
  VideoTable table;
  // All four switches are on at once, so the test fixes which bits are used in the two bytes but
  // not which switch sets which bit.
  table.features = Features{true, true, true, true};
  const std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  const size_t b = Data(t, 1);
  EXPECT_EQ(t[b + 1], 0xC0);
  EXPECT_EQ(t[b + 4], 0x28);
}

TEST(VideoTableEncoder, ExtraBlocksFollowTheStandardOnesAndOmittedBlocksAreAbsent) {
  VideoTable table;
  table.omitBlocks = {12, 43};
  // The second extra block repeats id 2 with a filler of 0xEE, so the lookup below can be seen to
  // reach it and not the standard child block.
  table.extraBlocks = {{3, {1, 2, 3}}, {2, std::vector<uint8_t>(309, 0xEE)}};
  const std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  std::vector<uint8_t> ids;
  for (const Scanned& b : Blocks(t)) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2, 27, 40, 42, 3, 2}));
  // FindTableBlock gives the offset of the block's id byte, three before its data. The result is
  // signed because -1 means that no such block exists.
  EXPECT_EQ(FindTableBlock(t, 2), static_cast<int64_t>(Data(t, 2) - 3))
      << "a repeated id is found at its last occurrence";
  EXPECT_EQ(t[Data(t, 2)], 0xEE);
}

TEST(VideoTableEncoder, DamageVariants) {
  VideoTable table;
  table.damage.badSignature = true;
  std::vector<uint8_t> t = EncodeVideoTable(table, nullptr);
  EXPECT_NE(t[0] + t[1] + t[2] + t[3], 272);

  // The table is reset before each variant so that only one kind of damage is present at a time.
  table = VideoTable{};
  // 70 is where the chain starts, so not even a block header fits before the end and the walk
  // stops at once.
  table.damage.sizeField = 70;
  t = EncodeVideoTable(table, nullptr);
  EXPECT_EQ(U16(t, 24), 70u);
  EXPECT_TRUE(Blocks(t).empty());
  EXPECT_GT(t.size(), 70u) << "the blocks are still there, only the size field hides them";

  table = VideoTable{};
  table.damage.truncateLastBlock = 4;
  t = EncodeVideoTable(table, nullptr);
  const std::vector<Scanned> blocks = Blocks(t);
  // back() on an empty vector is undefined, so the test must stop here if no block was found.
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().id, 42) << "the backlight block announces more than the table holds";
  EXPECT_EQ(FindTableBlock(t, 43), -1);
}

}  // namespace
}  // namespace board

namespace board {
namespace {

TEST(VideoTableFile, HoldsTheBytesTheBoardsPlatformHandsOut) {
  const Board b = DefaultBoard();
  const std::string path = std::string(GOP_BINARY_DIR) + "/laptop_table.bin";
  std::string error;
  ASSERT_TRUE(WriteBoardVideoTable(b, path, &error)) << error;
  std::ifstream file(path, std::ios::binary);
  // Stream buffer iterators copy raw bytes and do not skip whitespace values, which matters for a
  // binary table.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(bytes, EncodeBoardVideoTable(b));
  EXPECT_FALSE(WriteBoardVideoTable(b, "/nonexistent/dir/table.bin", &error));
  // The error has to name the path that could not be written.
  EXPECT_NE(error.find("/nonexistent/dir/table.bin"), std::string::npos);
}

}  // namespace
}  // namespace board
