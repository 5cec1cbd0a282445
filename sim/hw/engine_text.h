// Small text building for violation messages and trace summaries, without a C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vhw {

// Appends text to a buffer the caller owns, which must outlive the builder. The text stays
// terminated after each character, and what does not fit is dropped silently. With a capacity of 0
// nothing is written, not even the terminator.
class TextBuilder {
 public:
  TextBuilder(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = 0;
  }

  TextBuilder& Put(const char* text) {
    while (text != nullptr && *text != 0) PutChar(*text++);
    return *this;
  }
  TextBuilder& Hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int n = 0;
    // Digits come out lowest first and are emitted in reverse; testing at the end makes zero print
    // as "0".
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    while (n < minDigits && n < 16) digits[n++] = '0';
    while (n > 0) PutChar(digits[--n]);
    return *this;
  }
  TextBuilder& Dec(uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 20);
    while (n > 0) PutChar(digits[--n]);
    return *this;
  }
  // "%x" takes the next argument in hexadecimal, "%u" in decimal; the rest is copied.
  TextBuilder& Format(const char* format, uint64_t a, uint64_t b) {
    const uint64_t args[2] = {a, b};
    int next = 0;
    for (const char* c = format; *c != 0; ++c) {
      if (c[0] == '%' && (c[1] == 'x' || c[1] == 'u')) {
        // Placeholders after the second print 0. Format("%u at %x", 3, 31) gives "3 at 0x1F".
        const uint64_t v = next < 2 ? args[next++] : 0;
        if (c[1] == 'x') {
          Put("0x").Hex(v);
        } else {
          Dec(v);
        }
        ++c;
      } else {
        PutChar(*c);
      }
    }
    return *this;
  }
  const char* Text() const { return buffer_; }

 private:
  void PutChar(char c) {
    // Reserves a byte for the terminator: capacity 8 holds 7 characters.
    if (length_ + 1 >= capacity_) return;
    buffer_[length_++] = c;
    buffer_[length_] = 0;
  }

  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

inline bool TextEquals(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // Equal here only if both strings ended together.
  return *a == *b;
}

inline bool TextContains(const char* haystack, const char* needle) {
  for (; *haystack != 0; ++haystack) {
    const char* h = haystack;
    const char* n = needle;
    while (*n != 0 && *h == *n) ++h, ++n;
    if (*n == 0) return true;
  }
  // Reached with an empty needle only when the haystack is empty too, which counts as a match.
  return *needle == 0;
}

}  // namespace vhw
