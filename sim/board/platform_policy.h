// The platform display policy protocol as a board's platform serves it: the panel state, the
// video table bytes and the drive-setting answer come from the board, and every call is counted
// so that tests can check what the driver asked (or that it never asked).
//
// The protocol's functions take no instance pointer, so the policy that answers is the one most
// recently constructed and still alive (one board runs at a time).
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/board/board.h"
#include "uefi/display_protocols.h"

namespace board {

struct PolicyCalls {
  uint32_t getPanelState = 0;
  uint32_t getVideoTable = 0;
  uint32_t queryDriveSetting = 0;
};

class PlatformPolicy {
 public:
  PlatformPolicy(const Policy& settings, std::vector<uint8_t> table);
  ~PlatformPolicy();
  PlatformPolicy(const PlatformPolicy&) = delete;
  PlatformPolicy& operator=(const PlatformPolicy&) = delete;

  // The interface to install under PLATFORM_DISPLAY_POLICY_PROTOCOL_GUID.
  PlatformDisplayPolicyProtocol* Protocol() { return &protocol_; }

  const std::vector<uint8_t>& Table() const { return table_; }
  const PolicyCalls& Calls() const { return calls_; }
  void ResetCalls() { calls_ = {}; }

  // Changes what the platform reports from now on (timeline events, fault tests).
  void SetPanelState(uint32_t state) { settings_.panelState = state; }
  void SetPanelStateFails(bool fails) { settings_.panelStateFails = fails; }
  const Policy& Settings() const { return settings_; }

 private:
  static EFI_STATUS EFIAPI GetPanelState(UINT32* state);
  static EFI_STATUS EFIAPI GetVideoTable(VOID** table, UINT32* size);
  static EFI_STATUS EFIAPI QueryDriveSetting(UINT32* flag);
  static PlatformPolicy* Current();

  Policy settings_;
  std::vector<uint8_t> table_;
  PlatformDisplayPolicyProtocol protocol_{};
  PolicyCalls calls_;
  PlatformPolicy* previous_;
};

}  // namespace board
