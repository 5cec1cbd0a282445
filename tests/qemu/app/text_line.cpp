/*
 * Builds a line of UTF-16 text piece by piece and compares strings without a library. The append
 * methods all end in Put, which alone writes the buffer and moves the length. They return the line
 * itself so that calls chain; no method empties it again.
 */
#include "tests/qemu/app/text_line.h"

namespace {

struct StatusName {
  EFI_STATUS Status;
  const char* Name;
};

constexpr StatusName kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
};

}  // namespace

void TextLine::Put(CHAR16 unit) {
  if (length_ < kCapacity) text_[length_++] = unit;
  // Index 240 at most, the extra element of text_, so a full line still ends in a zero.
  text_[length_] = 0;
}

TextLine& TextLine::Append(const char* ascii) {
  if (ascii == nullptr) return Append("(null)");
  // Through UINT8 first: where char is signed, byte 0xE9 would otherwise widen to 0xFFE9 instead
  // of 0x00E9.
  for (; *ascii != 0; ascii++) Put(static_cast<CHAR16>(static_cast<UINT8>(*ascii)));
  return *this;
}

TextLine& TextLine::AppendUtf16(const CHAR16* text) {
  if (text == nullptr) return Append("(null)");
  for (; *text != 0; text++) Put(*text);
  return *this;
}

TextLine& TextLine::AppendHex(UINT64 value) {
  Append("0x");
  bool leading = true;
  for (int shift = 60; shift >= 0; shift -= 4) {
    UINT32 digit = static_cast<UINT32>(value >> shift) & 0xF;
    // The last digit is put even when zero, so 0 gives "0x0" and 0x1F0 gives "0x1F0".
    if (leading && digit == 0 && shift != 0) continue;
    leading = false;
    Put(static_cast<CHAR16>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
  }
  return *this;
}

TextLine& TextLine::AppendDecimal(UINT64 value) {
  // The largest UINT64, 18446744073709551615, has exactly 20 digits.
  CHAR16 digits[20];
  UINTN count = 0;
  do {
    digits[count++] = static_cast<CHAR16>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Put(digits[--count]);
  return *this;
}

TextLine& TextLine::AppendStatus(EFI_STATUS status) {
  for (const StatusName& entry : kStatusNames) {
    if (entry.Status == status) return Append(entry.Name);
  }
  return AppendHex(status);
}

bool Utf16EqualsAscii(const CHAR16* text, const char* ascii) {
  if (text == nullptr || ascii == nullptr) return false;
  // A shorter text stops the loop too: its terminator differs from the nonzero ASCII character, so
  // nothing past it is read.
  for (; *ascii != 0; text++, ascii++) {
    if (*text != static_cast<CHAR16>(static_cast<UINT8>(*ascii))) return false;
  }
  return *text == 0;
}

bool AsciiEquals(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0; a++, b++) {
    if (*a != *b) return false;
  }
  return *b == 0;
}
