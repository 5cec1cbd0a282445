// The few routines and symbols the compiler may ask for in a freestanding image. Built with
// -fno-builtin so that these bodies are never turned back into calls to themselves.
//
// Copies and fills use the processor's string instructions: they are fast on every x86-64
// processor (and the fastest way to write a frame buffer mapped write-combining), and the
// direction flag is clear on entry to any function, as the UEFI x64 calling convention requires.
#include "uefi/uefi_base.h"

extern "C" {

// Code for the x86_64-windows target that touches floating point refers to this symbol, which a
// C runtime would define; the image has none, and needs no floating-point set-up of its own
// (the firmware hands over an initialised x87 and SSE state).
int _fltused = 0;

void* memcpy(void* destination, const void* source, size_t length) {
  void* d = destination;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(source), "+c"(length) : : "memory");
  return destination;
}

void* memset(void* buffer, int value, size_t length) {
  void* d = buffer;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
  return buffer;
}

// A forward copy is safe unless the destination starts inside the source; then copy from the
// end down.
void* memmove(void* destination, const void* source, size_t length) {
  UINTN to = reinterpret_cast<UINTN>(destination);
  UINTN from = reinterpret_cast<UINTN>(source);
  if (to <= from || to - from >= length) return memcpy(destination, source, length);
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  while (length--) d[length] = s[length];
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
