// Language matching of the name tables: three-byte groups of the supported-language list, and
// a walk that never reads past the list's terminator.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "driver/component_names.h"
#include "driver/entry.h"
#include "driver_globals.h"

namespace {

// A string in a heap block of exactly its size, so that a read past its terminator is caught
// by the address sanitizer.
std::unique_ptr<char[]> Exact(const char* text) {
  size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

CHAR16 kName[] = u"Name";

struct LanguageCase {
  const char* Language;
  EFI_STATUS Status;
};

// Expected values: a language matches when its first three bytes equal a three-byte group of
// "en-US"; "en" and "eng" differ in the third byte, "fr-FR" in all.
const LanguageCase kLanguageCases[] = {
    {"en-US", EFI_SUCCESS},    {"en-GB", EFI_SUCCESS},   {"en-", EFI_SUCCESS},
    {"en", EFI_UNSUPPORTED},   {"eng", EFI_UNSUPPORTED}, {"fr-FR", EFI_UNSUPPORTED},
    {"e", EFI_UNSUPPORTED},    {"", EFI_UNSUPPORTED},    {"US", EFI_UNSUPPORTED},
    {"enus", EFI_UNSUPPORTED},
};

class LanguageMatch : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageMatch, AnswersLikeEnUsOrRefuses) {
  auto list = Exact("en-US");
  auto language = Exact(GetParam().Language);
  auto tableLanguage = Exact("en-US");
  EFI_UNICODE_STRING_TABLE table[] = {{tableLanguage.get(), kName}, {nullptr, nullptr}};
  CHAR16* name = nullptr;
  EXPECT_EQ(LookupName(language.get(), list.get(), table, &name), GetParam().Status);
  if (GetParam().Status == EFI_SUCCESS) {
    EXPECT_EQ(name, kName);
  }
}

// Named for the language asked for ("en-US" as en_US, the empty one as Empty).
INSTANTIATE_TEST_SUITE_P(Languages, LanguageMatch, testing::ValuesIn(kLanguageCases),
                         [](const testing::TestParamInfo<LanguageCase>& info) {
                           std::string name = info.param.Language;
                           for (char& ch : name)
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name.empty() ? std::string("Empty") : name;
                         });

TEST(LanguageList, WalkStopsAtTheTerminatorWhateverTheListLength) {
  EFI_UNICODE_STRING_TABLE table[] = {{const_cast<char*>("en-US"), kName}, {nullptr, nullptr}};
  const char* lists[] = {"e", "en", "en-", "en-U", "en-US", "en-USx", "fr-", "fr-F", "fr-FR;"};
  for (const char* text : lists) {
    auto list = Exact(text);
    CHAR16* name = nullptr;
    EXPECT_EQ(LookupName("fr-FR", list.get(), table, &name), EFI_UNSUPPORTED) << text;
  }
}

TEST(LanguageList, MissingArgumentsAreRefused) {
  EFI_UNICODE_STRING_TABLE table[] = {{const_cast<char*>("en-US"), kName}, {nullptr, nullptr}};
  CHAR16* name = nullptr;
  EXPECT_EQ(LookupName("en-US", "en-US", table, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupName(nullptr, "en-US", table, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupName("en-US", nullptr, table, &name), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupName("en-US", "", table, &name), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupName("en-US", "en-US", nullptr, &name), EFI_UNSUPPORTED);
  EFI_UNICODE_STRING_TABLE other[] = {{const_cast<char*>("de-DE"), kName}, {nullptr, nullptr}};
  EXPECT_EQ(LookupName("en-US", "en-US", other, &name), EFI_UNSUPPORTED);
}

TEST(DriverNames, DriverNameAndVersionForEnglishAndRefusalsOtherwise) {
  ResetDriverGlobals();
  ASSERT_EQ(BuildDriverIdentity(u"9", u"0", u"1033"), EFI_SUCCESS);
  gDriverImage.ComponentName2.SupportedLanguages = const_cast<char*>(kSupportedLanguages);
  gDriverImage.VersionedComponentName.SupportedLanguages = const_cast<char*>(kSupportedLanguages);
  CHAR16* text = nullptr;
  ASSERT_EQ(GetDriverName(nullptr, const_cast<char*>("en-GB"), &text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Quelt(R) GOP Driver [9.0.1033]");
  ASSERT_EQ(GetDriverVersion(nullptr, const_cast<char*>("en-US"), &text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"9.0.1033");
  EXPECT_EQ(GetDriverName(nullptr, nullptr, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDriverName(nullptr, const_cast<char*>("en-US"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDriverVersion(nullptr, nullptr, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetDriverVersion(nullptr, const_cast<char*>("eng"), &text), EFI_UNSUPPORTED);
}

}  // namespace
