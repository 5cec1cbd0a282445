// Display engine power: the power wells and their per-port requests, the power request, the
// display control and south control bits of the power-up, and the power controller mailbox.
#pragma once

#include "uefi/uefi_base.h"

// Power well control: request/state bit pairs. The first well has two pairs requested together.
constexpr UINT32 kPowerWellControl = 0x45400;
constexpr UINT32 kFirstWellRequestMask = 0xDFFFFFFD;  // clears the two request bits
constexpr UINT32 kFirstWellRequest = (1u << 29) | (1u << 1);
constexpr UINT32 kFirstWellState = (1u << 28) | (1u << 0);
constexpr UINT32 kFirstWellEnabled = 1u << 28;
constexpr UINT32 kSecondWellRequest = 1u << 31;
constexpr UINT32 kSecondWellState = 1u << 30;

// Port power request/state pairs by port 0 to 4; ports 0 and 4 share one well.
struct PortWellBits {
  UINT32 Request;
  UINT32 State;
};
constexpr PortWellBits kPortWellBits[] = {
    {1u << 3, 1u << 2}, {1u << 5, 1u << 4}, {1u << 7, 1u << 6},
    {1u << 9, 1u << 8}, {1u << 3, 1u << 2},
};
constexpr UINT32 kSharedWellPortA = 0;
constexpr UINT32 kSharedWellPortB = 4;

constexpr UINT32 kPowerRequest = 0x45008;
constexpr UINT32 kPowerRequestBit = 1u << 31;
constexpr UINT32 kPowerRequestState = 1u << 30;

constexpr UINT32 kDisplayControl = 0x46408;
constexpr UINT32 kDisplayControlPowerUp = 0x10;

// South control: the bit the power-up sets on the platforms whose south block is not behind
// the sideband bridge (GPU classes 3 and 4 only).
constexpr UINT32 kSouthControl = 0xC2020;
constexpr UINT32 kSouthControlPowerUp = 0x1000;

// Power controller mailbox: data words, then the command with its busy bit.
constexpr UINT32 kMailboxCommand = 0x138124;
constexpr UINT32 kMailboxData0 = 0x138128;
constexpr UINT32 kMailboxData1 = 0x13812C;
constexpr UINT32 kMailboxBusy = 1u << 31;
constexpr UINT32 kMailboxReadLatency = 6;  // data 0 = 0 or 1: which latency word
constexpr UINT32 kMailboxClockChange = 7;
constexpr UINT32 kClockChangePrepare = 3;  // data 0 of the request that asks for readiness
constexpr UINT32 kClockChangeReady = 1u << 0;
