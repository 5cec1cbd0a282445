// The display engine's I2C controller (in the south block).
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT32 kI2cPinSelect = 0xC5100;  // bits 2:0 pin pair
constexpr UINT32 kI2cPinMask = 0x7;

// Command: bit 31 reset; a read sets bits 30, 27, 26, 25 and the read bit 0, with the byte count
// in bits 24:16, the register index in bits 15:8 and the slave's 8-bit address in bits 7:0.
constexpr UINT32 kI2cCommand = 0xC5104;
constexpr UINT32 kI2cCommandReset = 1u << 31;
constexpr UINT32 kI2cCommandRead = 0x4E000001;
constexpr UINT32 kI2cCountShift = 16;
constexpr UINT32 kI2cIndexShift = 8;
constexpr UINT32 kI2cMaxCount = 511;  // bits 24:16
constexpr UINT32 kI2cMaxIndex = 255;  // bits 15:8

// Status: bit 15 in use (written 1 to release), bit 11 data ready, bit 10 no acknowledge, bit 9
// active.
constexpr UINT32 kI2cStatus = 0xC5108;
constexpr UINT32 kI2cStatusInUse = 1u << 15;
constexpr UINT32 kI2cStatusDataReady = 1u << 11;
constexpr UINT32 kI2cStatusNoAck = 1u << 10;
constexpr UINT32 kI2cStatusActive = 1u << 9;

constexpr UINT32 kI2cData = 0xC510C;  // four bytes per read, bits 7:0 first
