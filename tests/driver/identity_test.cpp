// The driver's identity: name and version strings, the binding version and the minor-version
// switch built from the three version pieces.
#include <gtest/gtest.h>

#include <string>

#include "driver/entry.h"
#include "driver_globals.h"

namespace {

std::u16string Text(const CHAR16* s) { return std::u16string(s); }

struct IdentityCase {
  const char* Label;
  const char16_t* Major;
  const char16_t* Minor;
  const char16_t* Build;
  const char16_t* Name;
  const char16_t* Version;
  UINT32 BindingVersion;
  bool MinorSwitch;
};

// Expected values: the name is "Quelt(R) GOP Driver [" major "." minor "." build "]" with the
// pieces as written; the binding version packs (major & 0xFF) << 24, (minor & 0xFF) << 16 and
// build & 0xFFFF of the pieces' decimal values; the switch is on when minor counts as 1.
const IdentityCase kIdentityCases[] = {
    {"MinorZeroLeavesTheSwitchOff", u"9", u"0", u"1033", u"Quelt(R) GOP Driver [9.0.1033]",
     u"9.0.1033", 0x09000409, false},
    {"MinorOneTurnsTheSwitchOn", u"9", u"1", u"1033", u"Quelt(R) GOP Driver [9.1.1033]",
     u"9.1.1033", 0x09010409, true},
    {"PaddedPiecesAreWrittenAsGiven", u"0009", u" \t01", u"1033x",
     u"Quelt(R) GOP Driver [0009. \t01.1033x]", u"0009. \t01.1033x", 0x09010409, true},
    {"PiecesPastTheirFieldsAreCut", u"265", u"2", u"70000", u"Quelt(R) GOP Driver [265.2.70000]",
     u"265.2.70000", (9u << 24) + (2u << 16) + (70000u & 0xFFFF), false},
};

class DriverIdentity : public testing::TestWithParam<IdentityCase> {
 protected:
  void SetUp() override { ResetDriverGlobals(); }
};

TEST_P(DriverIdentity, BuildsNameVersionAndSwitchFromThePieces) {
  const IdentityCase& c = GetParam();
  ASSERT_EQ(BuildDriverIdentity(c.Major, c.Minor, c.Build), EFI_SUCCESS);
  EXPECT_EQ(Text(gDriverImage.DriverNameString), c.Name);
  EXPECT_EQ(Text(gDriverImage.DriverVersionString), c.Version);
  EXPECT_EQ(gDriverImage.DriverBinding.Version, c.BindingVersion);
  EXPECT_EQ(gDriverImage.MinorVersionSwitch != 0, c.MinorSwitch);
  EXPECT_EQ(gDriverImage.DriverNameTable[0].UnicodeString, gDriverImage.DriverNameString);
  EXPECT_EQ(gDriverImage.DriverNameTable[1].Language, nullptr);
  EXPECT_EQ(gDriverImage.DriverVersionTable[0].UnicodeString, gDriverImage.DriverVersionString);
  EXPECT_EQ(Text(gDriverImage.ControllerNameTable[0].UnicodeString),
            u"Quelt(R) Graphics Controller");
}

INSTANTIATE_TEST_SUITE_P(Pieces, DriverIdentity, testing::ValuesIn(kIdentityCases),
                         [](const testing::TestParamInfo<IdentityCase>& info) {
                           return std::string(info.param.Label);
                         });

TEST(DriverIdentityLimits, PiecesThatOverflowTheBuffersAreRefusedAndLeaveEmptyStrings) {
  ResetDriverGlobals();
  // The version holds 15 code units: "9.0.12345678901" fits, one digit more does not.
  EXPECT_EQ(BuildDriverIdentity(u"9", u"0", u"12345678901"), EFI_SUCCESS);
  EXPECT_EQ(Text(gDriverImage.DriverVersionString), u"9.0.12345678901");
  EXPECT_EQ(BuildDriverIdentity(u"9", u"0", u"123456789012"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Text(gDriverImage.DriverVersionString), u"");
  EXPECT_EQ(Text(gDriverImage.DriverNameString), u"");
  EXPECT_EQ(BuildDriverIdentity(nullptr, u"0", u"1"), EFI_INVALID_PARAMETER);
}

TEST(DecimalPiece, SkipsBlanksAndZerosAndStopsAtTheFirstNonDigit) {
  struct Case {
    const char16_t* Piece;
    UINT32 Value;
  } cases[] = {{u"", 0},      {u"abc", 0},    {u"0", 0},  {u"  007", 7},
               {u"12a3", 12}, {u"\t 0 5", 0}, {u"-3", 0}, {u"1033", 1033}};
  for (const Case& c : cases) EXPECT_EQ(DecimalPieceValue(c.Piece), c.Value) << (int)c.Value;
}

}  // namespace
