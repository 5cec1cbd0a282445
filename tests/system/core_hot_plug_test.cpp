// The hot-plug monitor on whole boards: a display plugged in or pulled out rebuilds every child
// with the consoles reconnected to the new owner, no change leaves everything alone, and a mode
// set in progress is never torn down under its caller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_globals.h"
#include "sim/firmware/console_driver.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

constexpr uint32_t kPortA = 0, kPortB = 1, kPortC = 2;
constexpr uint64_t kSecondUs = 1'000'000;

class CoreHotPlug : public BoardTest {
 protected:
  // The board with a console driver loaded beside the display driver, as firmware has one.
  void StartWithConsole(const board::Board& b) {
    Start(b);
    console_ = std::make_unique<fakefw::ConsoleDriver>(Harness().Firmware());
    ASSERT_EQ(console_->Load(), EFI_SUCCESS);
  }
  void TearDown() override {
    console_.reset();
    BoardTest::TearDown();
  }

  fakefw::Firmware& Fw() { return Harness().Firmware(); }
  fakefw::ConsoleDriver& Console() { return *console_; }

  std::u16string NameOf(EFI_HANDLE child) {
    auto* cn2 = Harness().Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(Harness().World().DriverImage(),
                                                                 EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    CHAR16* name = nullptr;
    if (cn2->GetControllerName(cn2, Harness().Controller(), child, const_cast<char*>("en-US"),
                               &name) != EFI_SUCCESS) {
      return u"<none>";
    }
    return name;
  }
  std::vector<std::u16string> ChildNames() {
    std::vector<std::u16string> names;
    for (EFI_HANDLE child : Harness().Children()) names.push_back(NameOf(child));
    return names;
  }

  // Every handle with its protocols and their interfaces.
  std::vector<std::pair<EFI_HANDLE, std::vector<void*>>> Database() {
    std::vector<std::pair<EFI_HANDLE, std::vector<void*>>> db;
    for (EFI_HANDLE h : Fw().Handles()) {
      std::vector<void*> interfaces;
      for (const EFI_GUID& guid : Fw().ProtocolsOn(h))
        interfaces.push_back(Fw().InterfaceOf(h, guid));
      db.emplace_back(h, interfaces);
    }
    return db;
  }

  void Plug(uint32_t port) {
    Harness().World().Plug(port, *board::DefaultBoard().ports[port].display);
  }

  bool Dark(uint32_t port) {
    board::Picture picture;
    return !Harness().World().Picture(port, &picture);
  }

  void ExpectCleanEnd() {
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
  }

 private:
  std::unique_ptr<fakefw::ConsoleDriver> console_;
};

board::Board WithoutDisplayOn(board::Board b, uint32_t port) {
  b.ports[port].display.reset();
  return b;
}

TEST_F(CoreHotPlug, PluggingADisplayRebuildsEveryChildAndReconnectsTheConsole) {
  StartWithConsole(WithoutDisplayOn(board::DefaultBoard(), kPortB));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(ChildNames(), (std::vector<std::u16string>{u"EDP1", u"DP3"}));
  EFI_HANDLE panelOwner = Harness().ConsoleChild();
  ASSERT_EQ(NameOf(panelOwner), u"EDP1");
  ASSERT_TRUE(Console().IsBound(panelOwner));
  size_t connectsBefore = Fw().ConnectCalls().size();

  Plug(kPortB);
  Harness().AdvanceUs(2 * kSecondUs);

  // The combination block now matches the clone first: the protocol ends on the first child of
  // the new list, not on the child that had it.
  EXPECT_EQ(ChildNames(),
            (std::vector<std::u16string>{u"EDP1 + HDMI2", u"EDP1", u"HDMI2", u"DP3"}));
  EFI_HANDLE owner = Harness().ConsoleChild();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(NameOf(owner), u"EDP1 + HDMI2");
  EXPECT_EQ(Fw().HandlesWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size(), 1u);
  EXPECT_FALSE(Fw().IsHandle(panelOwner) &&
               Fw().HasProtocol(panelOwner, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));

  // One connect, on the new owner, recursive, with neither a driver list nor a remaining path;
  // the console followed.
  ASSERT_EQ(Fw().ConnectCalls().size(), connectsBefore + 1);
  const fakefw::ConnectCall& call = Fw().ConnectCalls().back();
  EXPECT_EQ(call.controller, owner);
  EXPECT_TRUE(call.recursive);
  EXPECT_FALSE(call.driverListGiven);
  EXPECT_FALSE(call.remainingPathGiven);
  EXPECT_TRUE(Console().IsBound(owner));
  EXPECT_EQ(Console().BoundHandles().size(), 1u);
  EXPECT_EQ(Console().StopCount(), 1u);

  // The new owner shows its mode 0 on both of its displays.
  EXPECT_EQ(Harness().Gop()->Mode->Mode, 0u);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortB));
  EXPECT_TRUE(Dark(kPortC));
  ExpectCleanEnd();
}

TEST_F(CoreHotPlug, PullingADisplayOutRemovesItsChildren) {
  StartWithConsole(board::DefaultBoard());
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Harness().Children().size(), 4u);
  Harness().World().Unplug(kPortB);
  Harness().AdvanceUs(2 * kSecondUs);
  EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"EDP1", u"DP3"}));
  EXPECT_EQ(NameOf(Harness().ConsoleChild()), u"EDP1");
  EXPECT_TRUE(Console().IsBound(Harness().ConsoleChild()));
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

TEST_F(CoreHotPlug, WithoutAChangeTheNotificationsTouchNothing) {
  StartWithConsole(board::DefaultBoard());
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  auto before = Database();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Harness().Gop();
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = *gop->Mode->Info;
  const uint32_t mode = gop->Mode->Mode;
  size_t connects = Fw().ConnectCalls().size();
  uint64_t starts = Console().StartCount();
  uint32_t locks = Harness().Engine().EventCount(vhw::FaultKind::PllLock);

  Harness().AdvanceUs(5 * kSecondUs);

  EXPECT_EQ(Database(), before);
  EXPECT_EQ(Harness().Gop(), gop);
  EXPECT_EQ(gop->Mode->Mode, mode);
  EXPECT_EQ(std::memcmp(gop->Mode->Info, &info, sizeof(info)), 0);
  EXPECT_EQ(Fw().ConnectCalls().size(), connects);
  EXPECT_EQ(Console().StartCount(), starts);
  EXPECT_EQ(Harness().Engine().EventCount(vhw::FaultKind::PllLock), locks);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

// The notification falls due while SetMode waits for vertical blanks: it runs only once SetMode
// has returned, so the owner is never destroyed under it.
TEST_F(CoreHotPlug, ADisplayChangeDuringSetModeIsHandledAfterItReturns) {
  StartWithConsole(WithoutDisplayOn(board::DefaultBoard(), kPortB));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Harness().Gop();
  ASSERT_GE(gop->Mode->MaxMode, 2u);
  uint64_t dueNs = 0;
  ASSERT_TRUE(Fw().TimerArmed(gDisplay.HotPlugTimerEvent, &dueNs));
  Harness().AdvanceUs((dueNs - Fw().NowNs()) / 1000 - 1000);
  Plug(kPortB);

  size_t childrenBefore = Harness().Children().size();
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  ASSERT_GT(Fw().NowNs(), dueNs) << "the mode set must span the timer's due time";
  // The rebuild ran as SetMode lowered the priority again.
  EXPECT_NE(Harness().Children().size(), childrenBefore);
  EXPECT_EQ(NameOf(Harness().ConsoleChild()), u"EDP1 + HDMI2");
  ExpectCleanEnd();
}

// A console that holds the Graphics Output Protocol and will not stop while told to refuse.
bool gRefuse = false;
EFI_HANDLE gStubbornImage = nullptr;
EFI_DRIVER_BINDING_PROTOCOL gStubbornBinding;

EFI_STATUS EFIAPI StubbornSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller,
                                    EFI_DEVICE_PATH_PROTOCOL*) {
  return gFirmware.BootServices->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                              nullptr, gStubbornImage, controller,
                                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI StubbornStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller,
                                EFI_DEVICE_PATH_PROTOCOL*) {
  VOID* gop = nullptr;
  return gFirmware.BootServices->OpenProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop,
                                              gStubbornImage, controller,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER);
}
EFI_STATUS EFIAPI StubbornStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE controller, UINTN,
                               EFI_HANDLE*) {
  if (gRefuse) return EFI_DEVICE_ERROR;
  return gFirmware.BootServices->CloseProtocol(controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                               gStubbornImage, controller);
}

// The owner cannot be torn down: it stays whole with its records and outputs, the other children
// come back as they were, and the next change, once the console lets go, rebuilds everything.
TEST_F(CoreHotPlug, AnOwnerWhoseConsoleRefusesToStopSurvivesTheRebuild) {
  Start(WithoutDisplayOn(board::DefaultBoard(), kPortB));
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(ChildNames(), (std::vector<std::u16string>{u"EDP1", u"DP3"}));
  EFI_HANDLE owner = Harness().ConsoleChild();
  ASSERT_EQ(Fw().LoadHostImage(
                [](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
                  gStubbornImage = image;
                  gStubbornBinding = {
                      StubbornSupported, StubbornStart, StubbornStop, 0x10, image, image};
                  EFI_HANDLE handle = image;
                  return table->BootServices->InstallMultipleProtocolInterfaces(
                      &handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gStubbornBinding, nullptr);
                },
                "stubborn console", &gStubbornImage),
            EFI_SUCCESS);
  ASSERT_EQ(Fw().Connect(owner), EFI_SUCCESS);
  gRefuse = true;

  Plug(kPortB);
  Harness().AdvanceUs(2 * kSecondUs);
  EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"EDP1", u"DP3"}));
  EXPECT_EQ(Harness().ConsoleChild(), owner);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));

  gRefuse = false;
  Harness().World().Unplug(kPortB);
  Harness().AdvanceUs(2 * kSecondUs);
  Plug(kPortB);
  Harness().AdvanceUs(2 * kSecondUs);
  EXPECT_EQ(ChildNames(),
            (std::vector<std::u16string>{u"EDP1 + HDMI2", u"EDP1", u"HDMI2", u"DP3"}));
  ExpectCleanEnd();
}

}  // namespace
}  // namespace gop_test
