// The hot-plug poll: which status bits count as a display change, their clearing, the bound on
// passes, and the panel state as a change of its own.
#include <gtest/gtest.h>

#include <memory>

#include "discovery/output_detection.h"
#include "tests/hw/register_test.h"

using fakehw::FakeHardware;
using fakehw::Op;

namespace {

// Drives PollHotPlug against fake registers whose status bits stay set until a 1 is written to
// them, so a test sees both the result and the clearing. SetUp installs those hooks and points the
// platform policy at a stub for the panel state. A test then raises status bits or changes the
// stub, and polls. gLastPanelState carries over from one poll to the next, so the order of polls
// within a test matters.
constexpr uint32_t kIdentity = 0xC4008, kControl = 0xC4030, kControl2 = 0xC403C;

// The members are static because the protocol slot takes a plain function pointer with no context.
// They therefore outlive a test, and SetUp has to reset them.
struct PanelPolicy {
  static inline UINT32 state = 1;
  static inline EFI_STATUS status = EFI_SUCCESS;
  static inline int calls = 0;
  static EFI_STATUS EFIAPI GetPanelState(UINT32* out) {
    calls++;
    *out = state;
    return status;
  }
};

class HotPlugPoll : public fakehw::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    // Status bits clear when written with 1, as the hot-plug hardware does.
    WriteOneToClear(kIdentity, 0x2E00000);
    // Bits 0 and 1 of one byte per port, for ports 1 to 3; port 4 has its pair in kControl2.
    WriteOneToClear(kControl, 0x30303);
    WriteOneToClear(kControl2, 0x3);
    PanelPolicy::state = 1;
    PanelPolicy::status = EFI_SUCCESS;
    PanelPolicy::calls = 0;
    policy.GetPanelState = PanelPolicy::GetPanelState;
    gDisplay.PlatformPolicy = &policy;
    gDisplay.PanelStateAvailable = true;
    blocks.FeatureFlags = kHotPlugOn;
  }
  void WriteOneToClear(uint32_t reg, uint32_t bits) {
    // Bits outside the mask take the written value; inside it a 1 clears and a 0 keeps. With
    // 0x101210 in kControl, writing 0x101210 leaves 0x101010, while writing 0x101010 changes
    // nothing.
    hw->writeHooks[reg] = [this, reg, bits](uint32_t v) {
      return (v & ~bits) | (hw->Reg(reg) & bits & ~v);
    };
  }
  // Stores into the register map directly; going through the write hooks could not set a status
  // bit.
  void Raise(uint32_t identity, uint32_t control, uint32_t control2) {
    hw->regs[kIdentity] = identity;
    hw->regs[kControl] = control;
    hw->regs[kControl2] = control2;
  }

  static constexpr UINT8 kHotPlugOn[] = {1, 2, 0, 0x00, 0x80};
  // Sets every other bit of the last byte, so only its bit 7 can be what enables polling.
  static constexpr UINT8 kHotPlugOff[] = {1, 2, 0, 0x00, 0x7F};
  PlatformDisplayPolicyProtocol policy = {};
  VideoTableBlocks blocks = {};
};

TEST_F(HotPlugPoll, StatusBitsThatCountAsAChange) {
  // Ports 1 to 3: only status bit 1 of a port's byte is a change; port 4: either bit.
  const struct {
    const char* name;
    uint32_t identity, control, control2;
    EFI_STATUS result;
  } cases[] = {
      {"port 2 status bit 0", 1u << 22, 0x00000100, 0, EFI_NOT_FOUND},
      {"port 2 status bit 1", 1u << 22, 0x00000200, 0, EFI_SUCCESS},
      {"port 1 status bit 1", 1u << 21, 0x00000002, 0, EFI_SUCCESS},
      {"port 3 status bit 1", 1u << 23, 0x00020000, 0, EFI_SUCCESS},
      {"port 4 status bit 0", 1u << 25, 0, 0x1, EFI_SUCCESS},
      {"port 4 status bit 1", 1u << 25, 0, 0x2, EFI_SUCCESS},
      {"no identity bit", 0, 0x00000202, 0x3, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    Raise(c.identity, c.control | 0x101010, c.control2 | 0x10);  // detection enables stay
    EXPECT_EQ(PollHotPlug(&blocks), c.result) << c.name;
    if (c.identity != 0) {
      EXPECT_EQ(hw->Reg(kIdentity), 0u) << c.name;
      EXPECT_EQ(hw->Reg(kControl), 0x101010u) << c.name << ": status cleared, enables kept";
      EXPECT_EQ(hw->Reg(kControl2), 0x10u) << c.name;
    }
  }
}

TEST_F(HotPlugPoll, WithoutTheHotPlugFlagNothingIsAsked) {
  for (const UINT8* block1 : {static_cast<const UINT8*>(kHotPlugOff), (const UINT8*)nullptr}) {
    blocks.FeatureFlags = block1;
    Raise(1u << 22, 0x200, 0);
    // Differs from the last reported 1, so asking the panel would show up as a change.
    PanelPolicy::state = 0;
    EXPECT_EQ(PollHotPlug(&blocks), EFI_NOT_FOUND);
  }
  EXPECT_TRUE(hw->log.empty());
  EXPECT_EQ(PanelPolicy::calls, 0);
}

TEST_F(HotPlugPoll, PanelStateChangeIsAChange) {
  EXPECT_EQ(PollHotPlug(&blocks), EFI_NOT_FOUND);  // state 1 as last reported
  PanelPolicy::state = 0;
  EXPECT_EQ(PollHotPlug(&blocks), EFI_SUCCESS);
  EXPECT_EQ(gLastPanelState, 0u);
  EXPECT_EQ(PollHotPlug(&blocks), EFI_NOT_FOUND);
  // The stub still stores 0 here, so the 1 expected below comes from the failed status and not
  // from the value.
  PanelPolicy::status = EFI_DEVICE_ERROR;  // a failing query counts as 1
  EXPECT_EQ(PollHotPlug(&blocks), EFI_SUCCESS);
  EXPECT_EQ(gLastPanelState, 1u);
  gDisplay.PanelStateAvailable = false;
  PanelPolicy::calls = 0;
  PanelPolicy::state = 0;
  PanelPolicy::status = EFI_SUCCESS;
  EXPECT_EQ(PollHotPlug(&blocks), EFI_NOT_FOUND);
  EXPECT_EQ(PanelPolicy::calls, 0);
}

TEST_F(HotPlugPoll, IdentityThatNeverClearsEndsAfterTenPasses) {
  hw->writeHooks.erase(kIdentity);
  // The identity bit reads as set whatever is written, but no port status is raised, so the passes
  // run out without a change.
  hw->readHooks[kIdentity] = [](uint32_t) { return 1u << 23; };
  EXPECT_EQ(PollHotPlug(&blocks), EFI_NOT_FOUND);
  EXPECT_EQ(hw->Writes(kIdentity).size(), 10u);  // one clearing write per pass
}

}  // namespace
