// The platform display policy protocol serves the board's answers through its EFIAPI functions
// and counts every call.
#include "sim/board/platform_policy.h"

#include <gtest/gtest.h>

namespace board {
namespace {

// Calls go through the function pointers of the protocol, the way a driver makes them, and not
// through methods of the policy object.
TEST(PlatformPolicy, AnswersWithTheBoardsSettingsAndCountsCalls) {
  Policy settings;
  settings.revision = 2;
  settings.panelState = 0;
  settings.driveSetting = 7;
  PlatformPolicy policy(settings, {1, 2, 3});
  PlatformDisplayPolicyProtocol* p = policy.Protocol();
  EXPECT_EQ(p->Revision, 2u);

  // Starts at a value that differs from the configured 0, so the check below passes only if the
  // function really wrote its answer.
  UINT32 state = 99;
  EXPECT_EQ(p->GetPanelState(&state), EFI_SUCCESS);
  EXPECT_EQ(state, 0u);
  VOID* table = nullptr;
  UINT32 size = 0;
  EXPECT_EQ(p->GetVideoTable(&table, &size), EFI_SUCCESS);
  // Equal pointers mean the caller receives the policy's own buffer and not a copy.
  EXPECT_EQ(table, policy.Table().data());
  EXPECT_EQ(size, 3u);
  UINT32 flag = 0;
  EXPECT_EQ(p->QueryDriveSetting(&flag), EFI_SUCCESS);
  EXPECT_EQ(flag, 7u);
  // The second call makes this counter 2 while the others stay at 1, which shows that the
  // functions are counted separately.
  EXPECT_EQ(p->GetPanelState(&state), EFI_SUCCESS);

  EXPECT_EQ(policy.Calls().getPanelState, 2u);
  EXPECT_EQ(policy.Calls().getVideoTable, 1u);
  EXPECT_EQ(policy.Calls().queryDriveSetting, 1u);

  // A change made after the protocol was handed out must show through the same pointer.
  policy.SetPanelState(1);
  EXPECT_EQ(p->GetPanelState(&state), EFI_SUCCESS);
  EXPECT_EQ(state, 1u);
}

TEST(PlatformPolicy, FailureSettings) {
  Policy settings;
  settings.revision = 1;
  settings.panelStateFails = true;
  settings.driveQueryFails = true;
  settings.tableHandout = TableHandout::Fails;
  PlatformPolicy policy(settings, {1, 2, 3});
  PlatformDisplayPolicyProtocol* p = policy.Protocol();
  EXPECT_EQ(p->Revision, 1u);
  UINT32 value = 5;
  EXPECT_EQ(p->GetPanelState(&value), EFI_DEVICE_ERROR);
  EXPECT_EQ(value, 5u) << "nothing written on failure";
  VOID* table = nullptr;
  UINT32 size = 0;
  EXPECT_EQ(p->GetVideoTable(&table, &size), EFI_NOT_FOUND);
  EXPECT_EQ(p->QueryDriveSetting(&value), EFI_UNSUPPORTED);
}

TEST(PlatformPolicy, NullTableHandout) {
  Policy settings;
  settings.tableHandout = TableHandout::Null;
  PlatformPolicy policy(settings, {1, 2, 3});
  // The pointer starts out non-null, so the test sees the function store null while still
  // returning success.
  VOID* table = &settings;
  UINT32 size = 9;
  EXPECT_EQ(policy.Protocol()->GetVideoTable(&table, &size), EFI_SUCCESS);
  EXPECT_EQ(table, nullptr);
}

// The protocol functions take no argument that identifies their policy, so a call through the
// outer protocol is answered by whichever live policy was created last.
TEST(PlatformPolicy, TheLatestLivePolicyAnswers) {
  Policy first;
  first.panelState = 1;
  PlatformPolicy outer(first, {});
  {
    Policy second;
    second.panelState = 0;
    PlatformPolicy inner(second, {});
    UINT32 state = 9;
    outer.Protocol()->GetPanelState(&state);
    EXPECT_EQ(state, 0u);
  }
  UINT32 state = 9;
  outer.Protocol()->GetPanelState(&state);
  EXPECT_EQ(state, 1u) << "the outer policy answers again once the inner one is gone";
}

}  // namespace
}  // namespace board
