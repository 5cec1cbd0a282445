/*
 * Constructing a policy fills the protocol's function table and makes the object the current one,
 * linked to its predecessor through previous_; destroying it hands the role back. The static
 * protocol functions fetch the current object, count the call, check the pointers and then answer
 * from the settings, so a call refused for a null argument is counted too.
 */
#include "sim/board/platform_policy.h"

#include <cstdio>
#include <cstdlib>

namespace board {
namespace {
PlatformPolicy* gCurrentPolicy = nullptr;
}  // namespace

PlatformPolicy::PlatformPolicy(const Policy& settings, std::vector<uint8_t> table)
    : settings_(settings), table_(std::move(table)), previous_(gCurrentPolicy) {
  protocol_.Revision = settings_.revision;
  protocol_.GetPanelState = &GetPanelState;
  protocol_.GetVideoTable = &GetVideoTable;
  protocol_.QueryDriveSetting = &QueryDriveSetting;
  gCurrentPolicy = this;
}

PlatformPolicy::~PlatformPolicy() {
  // Policies have to be destroyed in reverse order of construction, because previous_ is a plain
  // pointer that a newer policy restores.
  if (gCurrentPolicy == this) gCurrentPolicy = previous_;
}

PlatformPolicy* PlatformPolicy::Current() {
  if (gCurrentPolicy == nullptr) {
    // A driver holding the interface past the board's life is a harness fault.
    std::fprintf(stderr, "platform policy called with no board alive\n");
    std::abort();
  }
  return gCurrentPolicy;
}

EFI_STATUS EFIAPI PlatformPolicy::GetPanelState(UINT32* state) {
  PlatformPolicy* self = Current();
  self->calls_.getPanelState++;
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  if (self->settings_.panelStateFails) return EFI_DEVICE_ERROR;
  *state = self->settings_.panelState;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformPolicy::GetVideoTable(VOID** table, UINT32* size) {
  PlatformPolicy* self = Current();
  self->calls_.getVideoTable++;
  if (table == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  switch (self->settings_.tableHandout) {
    case TableHandout::Fails:
      return EFI_NOT_FOUND;
    // Success with no table, which a driver has to tell apart from the EFI_NOT_FOUND above.
    case TableHandout::Null:
      *table = nullptr;
      *size = 0;
      return EFI_SUCCESS;
    // The caller receives a pointer into table_, not a copy, so it holds only while this policy
    // lives.
    case TableHandout::Table:
      break;
  }
  *table = self->table_.data();
  *size = static_cast<UINT32>(self->table_.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformPolicy::QueryDriveSetting(UINT32* flag) {
  PlatformPolicy* self = Current();
  self->calls_.queryDriveSetting++;
  if (flag == nullptr) return EFI_INVALID_PARAMETER;
  if (self->settings_.driveQueryFails) return EFI_UNSUPPORTED;
  *flag = self->settings_.driveSetting;
  return EFI_SUCCESS;
}

}  // namespace board
