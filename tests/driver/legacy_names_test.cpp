// The legacy Component Name protocol on the fake firmware: its ISO 639-2 language "eng" answered
// with the names of Component Name 2, every other language refused, and its removal at unload.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/component_names.h"
#include "tests/driver/driver_world.h"

namespace coretest {
namespace {

// A string in a heap block of exactly its size, so that a read past its terminator is caught by
// the address sanitizer.
std::unique_ptr<char[]> Exact(const char* text) {
  size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

struct LegacyCase {
  const char* Language;
  EFI_STATUS Status;
};

// Expected values: the legacy list is the one three-letter code "eng", matched on the first three
// bytes; the RFC 4646 tags that Component Name 2 answers ("en-US", "en-GB"), the bare "en" and
// other codes are all refused.
const LegacyCase kLegacyCases[] = {
    {"eng", EFI_SUCCESS},     {"en-US", EFI_UNSUPPORTED}, {"en-GB", EFI_UNSUPPORTED},
    {"en", EFI_UNSUPPORTED},  {"e", EFI_UNSUPPORTED},     {"", EFI_UNSUPPORTED},
    {"fra", EFI_UNSUPPORTED}, {"ENG", EFI_UNSUPPORTED},   {"enm", EFI_UNSUPPORTED},
    {"engl", EFI_SUCCESS},
};

class LegacyNames : public DriverWorld {
 protected:
  EFI_COMPONENT_NAME_PROTOCOL* Legacy() {
    return static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(
        fw.InterfaceOf(image, EFI_COMPONENT_NAME_PROTOCOL_GUID));
  }
  EFI_COMPONENT_NAME2_PROTOCOL* Cn2() {
    return static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
        fw.InterfaceOf(image, EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  }
  EFI_STATUS ControllerName(const char* language, CHAR16** name) {
    return Legacy()->GetControllerName(Legacy(), controller, nullptr, const_cast<char*>(language),
                                       name);
  }
};

TEST_F(LegacyNames, InstanceOnTheImageHandleOffersEngOnly) {
  ASSERT_NE(Legacy(), nullptr);
  EXPECT_EQ(std::string(Legacy()->SupportedLanguages), "eng");
  // Component Name 2 keeps its own list and its own refusal of "eng".
  EXPECT_EQ(std::string(Cn2()->SupportedLanguages), "en-US");
  CHAR16* name = nullptr;
  EXPECT_EQ(Cn2()->GetDriverName(Cn2(), const_cast<char*>("eng"), &name), EFI_UNSUPPORTED);
}

TEST_F(LegacyNames, DriverNameForEngAndRefusalsForEveryOtherLanguage) {
  for (const LegacyCase& c : kLegacyCases) {
    auto language = Exact(c.Language);
    CHAR16* name = nullptr;
    EXPECT_EQ(Legacy()->GetDriverName(Legacy(), language.get(), &name), c.Status) << c.Language;
    if (c.Status == EFI_SUCCESS) {
      CHAR16* cn2Name = nullptr;
      ASSERT_EQ(Cn2()->GetDriverName(Cn2(), const_cast<char*>("en-US"), &cn2Name), EFI_SUCCESS);
      EXPECT_EQ(name, cn2Name) << c.Language;
      EXPECT_EQ(std::u16string(name), u"Quelt(R) GOP Driver [9.0.1033]");
    } else {
      EXPECT_EQ(name, nullptr) << c.Language;
    }
  }
  CHAR16* name = nullptr;
  EXPECT_EQ(Legacy()->GetDriverName(Legacy(), nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Legacy()->GetDriverName(Legacy(), const_cast<char*>("eng"), nullptr),
            EFI_INVALID_PARAMETER);
  // A null name pointer is refused before the language is judged, as in Component Name 2.
  EXPECT_EQ(Legacy()->GetDriverName(Legacy(), const_cast<char*>("fra"), nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(LegacyNames, ControllerNameOnlyForTheManagedControllerWhichIsLeftAsItWas) {
  CHAR16* name = nullptr;
  EXPECT_EQ(ControllerName("eng", &name), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.OpenRecords(controller, EFI_PCI_IO_PROTOCOL_GUID).empty());
  EXPECT_TRUE(fw.DriversManaging(controller).empty());

  ASSERT_EQ(fw.Connect(controller), EFI_SUCCESS);
  for (const LegacyCase& c : kLegacyCases) {
    auto language = Exact(c.Language);
    name = nullptr;
    EXPECT_EQ(ControllerName(language.get(), &name), c.Status) << c.Language;
    if (c.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(name), u"Quelt(R) Graphics Controller") << c.Language;
    }
  }
  EXPECT_EQ(ControllerName(nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ControllerName("eng", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Legacy()->GetControllerName(Legacy(), nullptr, nullptr, const_cast<char*>("eng"), &name),
      EFI_INVALID_PARAMETER);
  // A handle that is no child of this controller, such as the image itself.
  EXPECT_EQ(
      Legacy()->GetControllerName(Legacy(), controller, image, const_cast<char*>("eng"), &name),
      EFI_UNSUPPORTED);
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

TEST_F(LegacyNames, UnloadRemovesTheLegacyInstanceWithTheOthers) {
  ASSERT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
  EXPECT_TRUE(fw.HandlesWith(EFI_COMPONENT_NAME_PROTOCOL_GUID).empty());
  EXPECT_TRUE(fw.HandlesWith(EFI_COMPONENT_NAME2_PROTOCOL_GUID).empty());
}

}  // namespace
}  // namespace coretest
