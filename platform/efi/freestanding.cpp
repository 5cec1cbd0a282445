// The few routines the compiler may call in a freestanding image. Built with -fno-builtin so
// that these loops are never turned back into calls to themselves.
#include "uefi/uefi_base.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  while (length--) *d++ = *s++;
  return destination;
}

void* memset(void* buffer, int value, size_t length) {
  UINT8* p = static_cast<UINT8*>(buffer);
  while (length--) *p++ = static_cast<UINT8>(value);
  return buffer;
}

void* memmove(void* destination, const void* source, size_t length) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  if (d < s) {
    while (length--) *d++ = *s++;
  } else {
    while (length--) d[length] = s[length];
  }
  return destination;
}

int memcmp(const void* a, const void* b, size_t length) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  for (size_t i = 0; i < length; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
