// The hardware seam of the real image: volatile loads and stores, port instructions and the
// interrupt flag.
//
// Each access is also a compiler barrier (an empty asm with a memory clobber on both sides), so
// that ordinary memory traffic around it, such as frame buffer stores or a record the engine
// reads, is never moved across a register write. The processor keeps uncached register accesses
// in program order by itself.
#include "hw/raw_io.h"

namespace {

inline void CompilerBarrier() { __asm__ __volatile__("" : : : "memory"); }

}  // namespace

UINT32 RawMmioRead32(UINT64 address) {
  CompilerBarrier();
  UINT32 value = *reinterpret_cast<volatile UINT32*>(static_cast<UINTN>(address));
  CompilerBarrier();
  return value;
}

void RawMmioWrite32(UINT64 address, UINT32 value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT32*>(static_cast<UINTN>(address)) = value;
  CompilerBarrier();
}

void RawMmioWrite64(UINT64 address, UINT64 value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT64*>(static_cast<UINTN>(address)) = value;
  CompilerBarrier();
}

UINT8 RawIoRead8(UINT16 port) {
  UINT8 value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

UINT16 RawIoRead16(UINT16 port) {
  UINT16 value;
  __asm__ __volatile__("inw %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

UINT32 RawIoRead32(UINT16 port) {
  UINT32 value;
  __asm__ __volatile__("inl %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void RawIoWrite8(UINT16 port, UINT8 value) {
  __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

void RawIoWrite16(UINT16 port, UINT16 value) {
  __asm__ __volatile__("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

void RawIoWrite32(UINT16 port, UINT32 value) {
  __asm__ __volatile__("outl %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

UINTN RawReadFlags() {
  UINTN flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(flags) : : "memory");
  return flags;
}

void RawDisableInterrupts() { __asm__ __volatile__("cli" : : : "memory"); }

void RawEnableInterrupts() { __asm__ __volatile__("sti" : : : "memory"); }
