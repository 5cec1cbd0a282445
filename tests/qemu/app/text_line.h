// A fixed-capacity UTF-16 line for the firmware console: the test application has no library,
// so it builds each line of its report here and hands it to the console in one call.
#pragma once

#include "uefi/uefi_base.h"

class TextLine {
 public:
  TextLine& Append(const char* ascii);
  TextLine& AppendUtf16(const CHAR16* text);
  TextLine& AppendHex(UINT64 value);
  TextLine& AppendDecimal(UINT64 value);
  // The status by its UEFI name where it is one of the common ones, else in hex.
  TextLine& AppendStatus(EFI_STATUS status);

  bool Empty() const { return length_ == 0; }
  const CHAR16* Text() const { return text_; }

 private:
  void Put(CHAR16 unit);

  // Long enough for any line of the report; a longer line is cut, never overrun.
  static constexpr UINTN kCapacity = 240;
  CHAR16 text_[kCapacity + 1] = {};
  UINTN length_ = 0;
};

// True when the UTF-16 string equals the ASCII string unit for unit.
bool Utf16EqualsAscii(const CHAR16* text, const char* ascii);
// True when both ASCII strings are equal.
bool AsciiEquals(const char* a, const char* b);
