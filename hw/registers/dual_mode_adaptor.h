// DisplayPort dual-mode adaptors (VESA DisplayPort Dual-Mode Standard): the adaptor's I2C
// address, its registers, and the identification it reports.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT8 kDualModeAdaptorAddress = 0x80;  // 8-bit form of 0x40

// Registers reached through the adaptor's I2C address.
constexpr UINT8 kAdaptorIdString = 0x00;  // 16 bytes: "DP-HDMI ADAPTOR" and 0x04
constexpr UINT8 kAdaptorIdRegister = 0x10;
constexpr UINT8 kAdaptorModeRequest = 0x40;
constexpr UINT8 kAdaptorCurrentMode = 0x41;

constexpr UINT32 kAdaptorIdStringSize = 16;
constexpr UINT8 kAdaptorIdStringValue[kAdaptorIdStringSize] = {
    'D', 'P', '-', 'H', 'D', 'M', 'I', ' ', 'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
// The adaptor identification register: bits 7:3 say a type 2 adaptor.
constexpr UINT8 kAdaptorIdMask = 0xF8;
constexpr UINT8 kAdaptorIdType2 = 0xA8;
// Mode registers: bit 0 converter (DisplayPort-to-HDMI) mode.
constexpr UINT8 kAdaptorConverterMode = 0x01;
