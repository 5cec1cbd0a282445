// The DisplayPort AUX channel: one request of at most 16 data bytes with the driver's retry rules.
#pragma once

#include "uefi/uefi_base.h"

// Command nibbles as callers pass them.
constexpr UINT8 kAuxCommandI2c = 0;     // I2C over AUX
constexpr UINT8 kAuxCommandI2cMot = 4;  // I2C over AUX, middle of transaction
constexpr UINT8 kAuxCommandNative = 8;  // native AUX (DPCD)

constexpr UINT32 kAuxMaxData = 16;

// One read or write of up to 16 bytes; length 0 is an address-only I2C request. A channel code
// with no controller behind it, a native request of length 0, more than 16 bytes or a missing
// buffer give EFI_INVALID_PARAMETER before any register is touched. A read never stores more
// than `length` bytes, whatever the sink replies.
EFI_STATUS AuxRead(UINT8 channel, UINT16 address, UINT8 command, UINT32 length, UINT8* buffer);
EFI_STATUS AuxWrite(UINT8 channel, UINT16 address, UINT8 command, UINT32 length, const UINT8* data);
EFI_STATUS AuxTransaction(UINT8 channel, UINT32 messageSize, const UINT32 message[5],
                          UINT32* replyLength);
void AuxReadReplyData(UINT8 channel, UINT32 count, UINT8* buffer);
// Control register offset of a channel code, or 0 when the code has no controller.
UINT32 AuxChannelRegister(UINT8 channel);

// One-byte native reads and writes of sink registers; a failed read leaves 0 in `value`.
EFI_STATUS DpcdRead8(UINT8 channel, UINT16 address, UINT8* value);
EFI_STATUS DpcdWrite8(UINT8 channel, UINT16 address, UINT8 value);

// I2C over AUX (DisplayPort 1.2 section 2.7.7) to the slave at its 8-bit `address`.
// Reads `length` bytes from register `offset`: the offset goes out as a write with the
// middle-of-transaction bit, the bytes come back in pieces of at most 16, the last one ending
// the transaction. A failed step ends the sink's transaction with an address-only request and
// gives EFI_DEVICE_ERROR; length 0 or no buffer give EFI_INVALID_PARAMETER.
EFI_STATUS AuxI2cRead(UINT8 channel, UINT8 address, UINT32 length, UINT8 offset, UINT8* buffer);
// Writes one byte to register `offset`: the offset with the middle-of-transaction bit, then the
// byte that ends the transaction. A failed offset write gives its own status, a failed byte
// write EFI_DEVICE_ERROR; either ends the sink's transaction first.
EFI_STATUS AuxI2cWriteRegister(UINT8 channel, UINT8 address, UINT8 offset, UINT8 value);
