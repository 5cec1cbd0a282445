// Hot-plug detection in the south block: the south interrupt registers with each port's live
// bit, the hot-plug control registers and the presence straps.
#pragma once

#include "uefi/uefi_base.h"

// South interrupt registers: status (the live state of each port's hot-plug line), mask (1 =
// masked), identity (latched events, written 1 to clear) and enable.
constexpr UINT32 kSouthInterruptStatus = 0xC4000;
constexpr UINT32 kSouthInterruptMask = 0xC4004;
constexpr UINT32 kSouthInterruptIdentity = 0xC4008;
constexpr UINT32 kSouthInterruptEnable = 0xC400C;

// Hot-plug control: a byte per port with the detection enable in bit 4 and two latched status
// bits in bits 1:0, of which bit 1 means that a display came or went. Ports 1, 2, 3 and 0 use the
// bytes 0 to 3 of the first register, port 4 byte 0 of the second. Writing a status bit 1
// clears it; writing the register back with its own value acknowledges every pending event.
constexpr UINT32 kHotPlugControl = 0xC4030;
constexpr UINT32 kHotPlugControl2 = 0xC403C;

struct PortHotPlugBits {
  UINT32 LiveBit;    // in the south interrupt status, mask, identity and enable registers
  UINT32 Control;    // the hot-plug control register of the port
  UINT32 EnableBit;  // its detection enable
};
// By port 0 to 4.
constexpr PortHotPlugBits kPortHotPlugBits[] = {
    {1u << 24, kHotPlugControl, 1u << 28}, {1u << 21, kHotPlugControl, 1u << 4},
    {1u << 22, kHotPlugControl, 1u << 12}, {1u << 23, kHotPlugControl, 1u << 20},
    {1u << 25, kHotPlugControl2, 1u << 4},
};

// The identity bits of ports 1 to 4, and the status bits of their hot-plug control bytes, with
// the long-pulse bits among them that mean a change.
constexpr UINT32 kIdentityPortBits = 0x2E00000;
constexpr UINT32 kHotPlugStatusBits = 0x30303;
constexpr UINT32 kHotPlugChangeBits = 0x20202;
constexpr UINT32 kHotPlug2StatusBits = 0x3;
constexpr UINT32 kHotPlug2ChangeBits = 0x3;

// Presence straps: the board wires a display connector to the port (ports 1 to 3; port 4 has
// no strap, 0).
constexpr UINT32 kPresenceStraps = 0xC2014;
constexpr UINT32 kPresenceStrapBit[] = {0, 1u << 2, 1u << 1, 1u << 0, 0};
