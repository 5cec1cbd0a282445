// Registration and unload on the fake firmware, and the names the image offers.
#include <gtest/gtest.h>

#include <string>

#include "driver/component_names.h"
#include "tests/driver/driver_world.h"

namespace coretest {
namespace {

// Checks which protocols the image handle carries after the entry point has run, after an unload
// and after a registration step is made to fail, then queries the name protocols. Fixture tests
// begin with the image loaded but nothing connected, so a test that needs a managed controller
// calls fw.Connect itself. EntryFailure needs a load that fails, so it stays outside the fixture
// and builds its own firmware for each step. The registration tests share the list below: a
// protocol missing from it has neither its install nor its removal checked by their loops.
const EFI_GUID* const kImageProtocols[] = {
    &EFI_DRIVER_BINDING_PROTOCOL_GUID, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
    &EFI_COMPONENT_NAME_PROTOCOL_GUID, &DRIVER_INFO_PROTOCOL_GUID,
    &VERSIONED_COMPONENT_NAME_PROTOCOL_GUID};

class Entry : public DriverWorld {};

TEST_F(Entry, LoadingInstallsTheFiveProtocolsWithTheDriversIdentity) {
  for (const EFI_GUID* guid : kImageProtocols) {
    EXPECT_TRUE(fw.HasProtocol(image, *guid)) << fakefw::Firmware::GuidName(*guid);
  }
  auto* bound = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
      fw.InterfaceOf(image, EFI_DRIVER_BINDING_PROTOCOL_GUID));
  EXPECT_EQ(bound, &gDriverImage.DriverBinding);
  // Version 9.0.1033 packed: 9 in the top byte, 0 in the next, and 1033 = 0x409 in the low 16
  // bits.
  EXPECT_EQ(bound->Version, 0x09000409u);
  EXPECT_EQ(bound->ImageHandle, image);
  EXPECT_EQ(bound->DriverBindingHandle, image);
  EXPECT_FALSE(gDriverImage.MinorVersionSwitch);
  EXPECT_EQ(gDriverImage.DriverImageHandle, image);

  auto* info = static_cast<DriverInfoProtocol*>(fw.InterfaceOf(image, DRIVER_INFO_PROTOCOL_GUID));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Revision, 1u);
  auto* record = static_cast<const uint8_t*>(info->GetDriverInfo());
  // A second call has to give the same address, so callers share one record and get no fresh copy.
  EXPECT_EQ(info->GetDriverInfo(), record);
  for (int i = 0; i < 32; i++) EXPECT_EQ(record[i], 0) << i;

  auto* versioned = static_cast<VersionedComponentNameProtocol*>(
      fw.InterfaceOf(image, VERSIONED_COMPONENT_NAME_PROTOCOL_GUID));
  CHAR16* text = nullptr;
  ASSERT_EQ(versioned->GetDriverVersion(versioned, const_cast<char*>("en-US"), &text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"9.0.1033");
  EXPECT_EQ(std::string(versioned->SupportedLanguages), "en-US");
}

TEST_F(Entry, UnloadDisconnectsTheControllerAndRemovesEveryProtocol) {
  ASSERT_EQ(fw.Connect(controller), EFI_SUCCESS);
  // Shows that the driver really holds the controller, without which the release checks after the
  // unload would prove nothing.
  ASSERT_EQ(OurOpens(EFI_PCI_IO_PROTOCOL_GUID), 1u);
  ASSERT_EQ(fw.UnloadImage(image), EFI_SUCCESS);
  // With the handle gone, TearDown skips its own unload.
  EXPECT_FALSE(fw.IsHandle(image));
  // Searches all handles, since the image handle no longer exists to be asked.
  for (const EFI_GUID* guid : kImageProtocols) EXPECT_TRUE(fw.HandlesWith(*guid).empty());
  EXPECT_EQ(gDisplay.ManagedController, nullptr);
  EXPECT_EQ(hw.Command() & kDecodeBits, 0);
}

TEST_F(Entry, UnloadThatCannotListTheHandlesLeavesTheDriverInstalled) {
  // The failure has to be used up by this one unload, because TearDown unloads the image again and
  // expects success.
  fw.FailService("LocateHandleBuffer", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.UnloadImage(image), EFI_OUT_OF_RESOURCES);
  for (const EFI_GUID* guid : kImageProtocols) EXPECT_TRUE(fw.HasProtocol(image, *guid));
}

// A failing registration leaves nothing installed: the firmware unloads an image whose entry
// point fails, and no protocol may point into it afterwards.
TEST(EntryFailure, EveryFailingRegistrationStepLeavesNoProtocolBehind) {
  struct Step {
    const char* Name;
    const char* Service;
    // Which call of Service fails, counted from 1. With 3, two installs have already succeeded and
    // both must be undone.
    uint64_t Nth;
  } steps[] = {
      {"loaded image", "OpenProtocol", 1},
      {"binding and both name protocols", "InstallMultipleProtocolInterfaces", 1},
      {"driver information", "InstallMultipleProtocolInterfaces", 2},
      {"versioned component name", "InstallMultipleProtocolInterfaces", 3},
  };
  for (const Step& s : steps) {
    // The driver's globals outlive each round's firmware, so what the previous failed load left in
    // them must be cleared.
    ResetDriverGlobals();
    vhw::VirtualClock clock;
    fakefw::Firmware fw(clock);
    fw.FailService(s.Service, EFI_OUT_OF_RESOURCES, s.Nth);
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(fw.LoadDriverImage(_ModuleEntryPoint, "QueltGop", &image), EFI_OUT_OF_RESOURCES)
        << s.Name;
    for (const EFI_GUID* guid : kImageProtocols) {
      EXPECT_TRUE(fw.HandlesWith(*guid).empty()) << s.Name;
    }
    EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport();
  }
}

// ---- Names --------------------------------------------------------------------------------

class Names : public DriverWorld {
 protected:
  EFI_COMPONENT_NAME2_PROTOCOL* Cn2() {
    return static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
        fw.InterfaceOf(image, EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  }
  EFI_STATUS ControllerName(EFI_HANDLE child, const char* language, CHAR16** name) {
    return Cn2()->GetControllerName(Cn2(), controller, child, const_cast<char*>(language), name);
  }
};

TEST_F(Names, DriverNameForEnglishTagsAndRefusalsForOthers) {
  // Only the first three bytes are compared with the list "en-US": "en-GB" shares "en-" and is
  // answered, while "en" ends there and "eng" and "enus" differ in the third byte.
  struct Case {
    const char* Language;
    EFI_STATUS Status;
  } cases[] = {{"en-US", EFI_SUCCESS},  {"en-GB", EFI_SUCCESS},   {"fr-FR", EFI_UNSUPPORTED},
               {"en", EFI_UNSUPPORTED}, {"eng", EFI_UNSUPPORTED}, {"enus", EFI_UNSUPPORTED}};
  for (const Case& c : cases) {
    CHAR16* name = nullptr;
    EXPECT_EQ(Cn2()->GetDriverName(Cn2(), const_cast<char*>(c.Language), &name), c.Status)
        << c.Language;
    if (c.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(name), u"Quelt(R) GOP Driver [9.0.1033]");
    }
  }
  CHAR16* name = nullptr;
  EXPECT_EQ(Cn2()->GetDriverName(Cn2(), nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Cn2()->GetDriverName(Cn2(), const_cast<char*>("en-US"), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::string(Cn2()->SupportedLanguages), "en-US");
}

TEST_F(Names, ControllerNameOnlyForTheManagedControllerWhichIsLeftAsItWas) {
  CHAR16* name = nullptr;
  // The language is a supported one, so this refusal comes from the controller not being managed
  // yet.
  EXPECT_EQ(ControllerName(nullptr, "en-US", &name), EFI_UNSUPPORTED);
  // The refused query must leave no open record and no managing driver behind.
  EXPECT_TRUE(fw.OpenRecords(controller, EFI_PCI_IO_PROTOCOL_GUID).empty());
  EXPECT_TRUE(fw.DriversManaging(controller).empty());

  ASSERT_EQ(fw.Connect(controller), EFI_SUCCESS);
  ASSERT_EQ(ControllerName(nullptr, "en-GB", &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Quelt(R) Graphics Controller");
  EXPECT_EQ(ControllerName(nullptr, "fr-FR", &name), EFI_UNSUPPORTED);
  EXPECT_EQ(ControllerName(nullptr, nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ControllerName(nullptr, "en-US", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Cn2()->GetControllerName(Cn2(), nullptr, nullptr, const_cast<char*>("en-US"), &name),
            EFI_INVALID_PARAMETER);
  // A handle that is no child of this controller, such as the image itself.
  EXPECT_EQ(ControllerName(image, "en-US", &name), EFI_UNSUPPORTED);
  // The stop succeeds only if the queries above left the controller connected.
  EXPECT_EQ(StopAll(), EFI_SUCCESS);
}

}  // namespace
}  // namespace coretest
