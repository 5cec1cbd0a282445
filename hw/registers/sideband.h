// The sideband bridge (0:31.1): the band of south-block registers it carries on some chipsets,
// its message registers in configuration space and its hide control.
#pragma once

#include "hw/registers/pci_config.h"

// The south band: register offsets 0xC0000 to 0xCFFFF.
constexpr UINT32 kSouthBandMask = 0xF0000;
constexpr UINT32 kSouthBand = 0xC0000;

// Message registers.
constexpr UINT32 kSbTargetOffset = kPciSidebandBridge + 0xD0;  // word: offset bits 15:0
constexpr UINT32 kSbTargetId = kPciSidebandBridge + 0xD3;      // byte
constexpr UINT32 kSbData = kPciSidebandBridge + 0xD4;          // dword
constexpr UINT32 kSbControl = kPciSidebandBridge + 0xD8;       // byte 0xD8 start/busy, 0xD9 op
constexpr UINT32 kSbRouting = kPciSidebandBridge + 0xDA;       // word
constexpr UINT32 kSbOffsetHigh = kPciSidebandBridge + 0xDC;    // dword: offset >> 16
constexpr UINT8 kSbSouthBlockTarget = 0xA0;
constexpr UINT16 kSbRoutingValue = 0xF000;
constexpr UINT8 kSbStart = 0x01;              // byte 0xD8
constexpr UINT16 kSbOperationWrite = 0x0100;  // byte 0xD9 = 1
constexpr UINT16 kSbOperationRead = 0x0000;
constexpr UINT16 kSbStartRead = kSbOperationRead | kSbStart;
constexpr UINT32 kSbReadFiller = 0x12345678;

// Bridge hide control: bit 0 of byte 0xE1.
constexpr UINT32 kBridgeHideControl = kPciSidebandBridge + 0xE1;
constexpr UINT8 kBridgeHidden = 0x01;
