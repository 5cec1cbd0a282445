// One AUX request of at most 16 data bytes, encoded and decoded as the DisplayPort standard's
// AUX request and reply transactions (DisplayPort 1.2 section 2.7), with the driver's retry
// rules: up to 10 hardware attempts per transaction and 30 protocol attempts per operation.
#include "hw/aux_channel.h"

#include "firmware_services.h"
#include "helpers.h"
#include "hw/register_access.h"
#include "hw/registers/aux.h"

namespace {

constexpr UINT32 kMessageBytes = 4 * kAuxDataRegisterCount;
constexpr UINT32 kHeaderSize = 4;
constexpr UINT32 kAddressOnlySize = 3;

constexpr UINT32 kHardwareAttempts = 10;
constexpr UINT32 kBusyPolls = 20;
constexpr UINT32 kDonePolls = 20;
constexpr UINTN kPollUs = 100;
constexpr UINT32 kProtocolAttempts = 30;
constexpr UINTN kRetryUs = 500;

// Reply header (byte 0): native reply in bits 5:4, I2C-over-AUX reply in bits 7:6.
constexpr UINT8 kReplyAck = 0;
constexpr UINT8 kReplyNack = 1;
constexpr UINT8 kReplyDefer = 2;
constexpr UINT8 NativeReply(UINT8 header) { return (header >> 4) & 3; }
constexpr UINT8 I2cReply(UINT8 header) { return (header >> 6) & 3; }

constexpr UINT8 kCommandNativeBit = 0x8;
constexpr UINT8 kCommandReadBit = 0x1;

bool IsNative(UINT8 command) { return (command & kCommandNativeBit) != 0; }

// Message bytes in the data registers: byte 0 in bits 31:24 of the first register.
struct AuxMessage {
  UINT32 Words[kAuxDataRegisterCount];
  void Put(UINT32 index, UINT8 value) {
    Words[index / 4] |= static_cast<UINT32>(value) << (24 - 8 * (index % 4));
  }
};

AuxMessage BuildRequest(UINT8 command, UINT16 address, UINT32 length, const UINT8* data) {
  AuxMessage message = {};
  message.Put(0, static_cast<UINT8>(command << 4));
  message.Put(1, static_cast<UINT8>(address >> 8));
  message.Put(2, static_cast<UINT8>(address));
  if (length == 0) return message;  // address-only: no length byte
  message.Put(3, static_cast<UINT8>(length - 1));
  for (UINT32 i = 0; data != nullptr && i < length; i++) message.Put(kHeaderSize + i, data[i]);
  return message;
}

UINT8 ReplyHeader(UINT32 control) {
  return static_cast<UINT8>(MmioRead32(AuxDataRegister(control, 0)) >> 24);
}

// Rejections before any register access.
EFI_STATUS CheckRequest(UINT8 channel, UINT8 command, UINT32 length, const void* buffer) {
  if (AuxChannelRegister(channel) == 0) return EFI_INVALID_PARAMETER;
  if (IsNative(command) && length == 0) return EFI_INVALID_PARAMETER;
  if (length > kAuxMaxData || (length > 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Waits for the channel to be free; returns the last control value read, or false when it
// stayed busy for every poll.
bool WaitChannelFree(UINT32 control, UINT32* value) {
  for (UINT32 poll = 0; poll < kBusyPolls; poll++) {
    *value = MmioRead32(control);
    Stall(kPollUs);
    if ((*value & kAuxControlBusy) == 0) return true;
  }
  return false;
}

// Waits for the transaction to finish; returns the last control value read.
UINT32 WaitDone(UINT32 control) {
  UINT32 value = 0;
  for (UINT32 poll = 0; poll < kDonePolls; poll++) {
    value = MmioRead32(control);
    Stall(kPollUs);
    if (value & kAuxControlDone) break;
  }
  return value;
}

// Clears the done and error flags named by `bits` without sending.
void ClearFlags(UINT32 control, UINT32 value, UINT32 bits) {
  MmioWrite32(control, (value & ~kAuxControlBusy) | bits);
}

// A read reply's data, copied as far as the caller still wants it.
struct ReadProgress {
  UINT8* Buffer;
  UINT32 Remaining;
};

// What one protocol attempt decided.
enum class Outcome { Done, Retry, Fail };

Outcome ReadReplyDecision(UINT8 channel, UINT8 command, UINT8 header, UINT32 replyLength,
                          ReadProgress* progress, EFI_STATUS* status) {
  if (NativeReply(header) != kReplyAck) return Outcome::Retry;
  if (!IsNative(command)) {
    if (I2cReply(header) == kReplyNack) {
      *status = EFI_DEVICE_ERROR;
      return Outcome::Fail;
    }
    if (I2cReply(header) == kReplyDefer) return Outcome::Retry;
  }
  if (progress->Remaining == 0) return Outcome::Done;  // an address-only request was taken
  // A reply with more data than is still wanted is cut at what was asked for.
  const UINT32 count = MinOf(replyLength, progress->Remaining);
  if (count == 0) return Outcome::Retry;
  AuxReadReplyData(channel, count, progress->Buffer);
  progress->Buffer += count;
  progress->Remaining -= count;
  return progress->Remaining == 0 ? Outcome::Done : Outcome::Retry;
}

// An I2C write acknowledged with data was taken only in part; the data byte says how much.
Outcome PartialI2cWrite(UINT8 channel, EFI_STATUS* status) {
  UINT8 written = 0;
  AuxReadReplyData(channel, 1, &written);
  *status = EFI_DEVICE_ERROR;
  return Outcome::Fail;
}

Outcome WriteReplyDecision(UINT8 channel, UINT8 command, UINT8 header, UINT32 length,
                           UINT32 replyLength, EFI_STATUS* status) {
  const UINT8 native = NativeReply(header);
  if (native == kReplyAck && IsNative(command)) return Outcome::Done;
  if (native == kReplyAck) {
    switch (I2cReply(header)) {
      case kReplyAck:
        if (length == 0 || replyLength == 0) return Outcome::Done;
        return PartialI2cWrite(channel, status);
      case kReplyNack:
        if (replyLength != 0) return Outcome::Retry;
        *status = EFI_DEVICE_ERROR;
        return Outcome::Fail;
      case kReplyDefer:
        return Outcome::Retry;
      default:
        return Outcome::Done;
    }
  }
  if (native == kReplyNack && !IsNative(command)) {
    *status = EFI_INVALID_PARAMETER;
    return Outcome::Fail;
  }
  if (native == kReplyNack && replyLength != 0) {
    UINT8 first = 0;
    AuxReadReplyData(channel, 1, &first);
    if (first == 0) {
      *status = EFI_UNSUPPORTED;
      return Outcome::Fail;
    }
  }
  return Outcome::Retry;
}

}  // namespace

UINT32 AuxChannelRegister(UINT8 channel) {
  for (const AuxController& controller : kAuxControllers) {
    if (controller.Code == channel) return controller.Control;
  }
  return 0;
}

EFI_STATUS AuxTransaction(UINT8 channel, UINT32 messageSize, const UINT32 message[5],
                          UINT32* replyLength) {
  const UINT32 control = AuxChannelRegister(channel);
  if (control == 0) return EFI_INVALID_PARAMETER;
  const UINT32 initial = MmioRead32(control);
  if (initial & kAuxControlErrors) ClearFlags(control, initial, kAuxControlErrors);

  for (UINT32 attempt = 0; attempt < kHardwareAttempts; attempt++) {
    UINT32 value = 0;
    if (!WaitChannelFree(control, &value)) return EFI_TIMEOUT;
    for (UINT32 i = 0; i < kAuxDataRegisterCount; i++)
      MmioWrite32(AuxDataRegister(control, i), message[i]);
    MmioWrite32(control, (value & ~kAuxControlSizeMask) | kAuxControlBusy |
                             (messageSize << kAuxControlSizeShift));
    value = WaitDone(control);
    if ((value & kAuxControlErrors) != 0 || (value & kAuxControlDone) == 0) {
      ClearFlags(control, value, kAuxControlDone | kAuxControlErrors);
      continue;
    }
    ClearFlags(control, value, kAuxControlDone);
    const UINT32 size = (MmioRead32(control) & kAuxControlSizeMask) >> kAuxControlSizeShift;
    *replyLength = size == 0 ? 0 : size - 1;  // the data bytes after the reply header
    return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

void AuxReadReplyData(UINT8 channel, UINT32 count, UINT8* buffer) {
  const UINT32 control = AuxChannelRegister(channel);
  if (control == 0) return;
  // Reply byte 0 is the header; the data registers hold at most 19 data bytes after it.
  count = MinOf(count, kMessageBytes - 1);
  for (UINT32 i = 0; i < count; i++) {
    const UINT32 index = i + 1;
    const UINT32 word = MmioRead32(AuxDataRegister(control, index / 4));
    buffer[i] = static_cast<UINT8>(word >> (24 - 8 * (index % 4)));
  }
}

EFI_STATUS AuxRead(UINT8 channel, UINT16 address, UINT8 command, UINT32 length, UINT8* buffer) {
  EFI_STATUS status = CheckRequest(channel, command, length, buffer);
  if (EFI_ERROR(status)) return status;
  const UINT32 control = AuxChannelRegister(channel);
  MmioAndThenOr32(control, kAuxSetupKeep, kAuxSetupBits);

  ReadProgress progress = {buffer, length};
  for (UINT32 attempt = 0; attempt < kProtocolAttempts; attempt++) {
    // A retry after a short reply asks for the rest at the same address.
    const AuxMessage request =
        BuildRequest(command | kCommandReadBit, address, progress.Remaining, nullptr);
    const UINT32 size = progress.Remaining == 0 ? kAddressOnlySize : kHeaderSize;
    UINT32 replyLength = 0;
    status = AuxTransaction(channel, size, request.Words, &replyLength);
    if (EFI_ERROR(status)) return status;
    const Outcome outcome =
        ReadReplyDecision(channel, command, ReplyHeader(control), replyLength, &progress, &status);
    if (outcome == Outcome::Done) return EFI_SUCCESS;
    if (outcome == Outcome::Fail) return status;
    Stall(kRetryUs);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxWrite(UINT8 channel, UINT16 address, UINT8 command, UINT32 length,
                    const UINT8* data) {
  EFI_STATUS status = CheckRequest(channel, command, length, data);
  if (EFI_ERROR(status)) return status;
  const UINT32 control = AuxChannelRegister(channel);
  MmioAndThenOr32(control, kAuxSetupKeep, kAuxSetupBits);

  const AuxMessage request = BuildRequest(command, address, length, data);
  const UINT32 size = length == 0 ? kAddressOnlySize : length + kHeaderSize;
  for (UINT32 attempt = 0; attempt < kProtocolAttempts; attempt++) {
    UINT32 replyLength = 0;
    status = AuxTransaction(channel, size, request.Words, &replyLength);
    if (EFI_ERROR(status)) return status;
    const Outcome outcome =
        WriteReplyDecision(channel, command, ReplyHeader(control), length, replyLength, &status);
    if (outcome == Outcome::Done) return EFI_SUCCESS;
    if (outcome == Outcome::Fail) return status;
    Stall(kRetryUs);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS DpcdRead8(UINT8 channel, UINT16 address, UINT8* value) {
  UINT8 byte = 0;
  const EFI_STATUS status = AuxRead(channel, address, kAuxCommandNative, 1, &byte);
  *value = EFI_ERROR(status) ? 0 : byte;  // a failed read leaves 0, not a stale value
  return status;
}

EFI_STATUS DpcdWrite8(UINT8 channel, UINT16 address, UINT8 value) {
  return AuxWrite(channel, address, kAuxCommandNative, 1, &value);
}

// ---- I2C over AUX ----------------------------------------------------------------------------

namespace {

constexpr UINT8 SevenBitAddress(UINT8 address) { return address >> 1; }

// Ends the sink's I2C transaction after a failed step: an address-only request without the
// middle-of-transaction bit.
void EndAuxI2cWrite(UINT8 channel, UINT8 address7) {
  AuxWrite(channel, address7, kAuxCommandI2c, 0, nullptr);
}
void EndAuxI2cRead(UINT8 channel, UINT8 address7) {
  AuxRead(channel, address7, kAuxCommandI2c, 0, nullptr);
}

}  // namespace

EFI_STATUS AuxI2cRead(UINT8 channel, UINT8 address, UINT32 length, UINT8 offset, UINT8* buffer) {
  if (length == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 address7 = SevenBitAddress(address);
  if (EFI_ERROR(AuxWrite(channel, address7, kAuxCommandI2cMot, 1, &offset))) {
    EndAuxI2cWrite(channel, address7);
    return EFI_DEVICE_ERROR;
  }
  // Every piece but the last keeps the transaction open; the last one ends it.
  while (length > 0) {
    const bool more = length > kAuxMaxData;
    const UINT32 chunk = more ? kAuxMaxData : length;
    if (EFI_ERROR(
            AuxRead(channel, address7, more ? kAuxCommandI2cMot : kAuxCommandI2c, chunk, buffer))) {
      EndAuxI2cRead(channel, address7);
      return EFI_DEVICE_ERROR;
    }
    buffer += chunk;
    length -= chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AuxI2cWriteRegister(UINT8 channel, UINT8 address, UINT8 offset, UINT8 value) {
  const UINT8 address7 = SevenBitAddress(address);
  const EFI_STATUS status = AuxWrite(channel, address7, kAuxCommandI2cMot, 1, &offset);
  if (EFI_ERROR(status)) {
    EndAuxI2cWrite(channel, address7);
    return status;
  }
  if (EFI_ERROR(AuxWrite(channel, address7, kAuxCommandI2c, 1, &value))) {
    EndAuxI2cWrite(channel, address7);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
