// Placeholder bodies until this file is written; every function fails or does nothing.
#include "hw/aux_channel.h"

#include "driver_globals.h"

EFI_STATUS AuxRead([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT16 address, [[maybe_unused]] UINT8 command, [[maybe_unused]] UINT32 length, [[maybe_unused]] UINT8* buffer) { return EFI_UNSUPPORTED; }
EFI_STATUS AuxWrite([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT16 address, [[maybe_unused]] UINT8 command, [[maybe_unused]] UINT32 length, [[maybe_unused]] const UINT8* data) { return EFI_UNSUPPORTED; }
EFI_STATUS AuxTransaction([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT32 messageSize, [[maybe_unused]] const UINT32 message[5], [[maybe_unused]] UINT32* replyLength) { return EFI_UNSUPPORTED; }
void AuxReadReplyData([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT32 count, [[maybe_unused]] UINT8* buffer) {}
UINT32 AuxChannelRegister([[maybe_unused]] UINT8 channel) { return {}; }
EFI_STATUS DpcdRead8([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT16 address, [[maybe_unused]] UINT8* value) { return EFI_UNSUPPORTED; }
EFI_STATUS DpcdWrite8([[maybe_unused]] UINT8 channel, [[maybe_unused]] UINT16 address, [[maybe_unused]] UINT8 value) { return EFI_UNSUPPORTED; }
