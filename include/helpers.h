// The driver's small freestanding helpers: memory and string operations, record recovery from
// an embedded member, signatures. The real image has no C or C++ library, so these are ours.
#pragma once

#include "uefi/uefi_base.h"

// Four ASCII letters read as a little-endian 32-bit value, stored in a 64-bit signature field.
constexpr UINT64 Signature32(char a, char b, char c, char d) {
  return static_cast<UINT64>(static_cast<UINT8>(a)) |
         (static_cast<UINT64>(static_cast<UINT8>(b)) << 8) |
         (static_cast<UINT64>(static_cast<UINT8>(c)) << 16) |
         (static_cast<UINT64>(static_cast<UINT8>(d)) << 24);
}

inline void ZeroMem(void* buffer, UINTN size) {
  UINT8* p = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < size; i++) p[i] = 0;
}

inline void CopyMem(void* destination, const void* source, UINTN size) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  for (UINTN i = 0; i < size; i++) d[i] = s[i];
}

inline bool MemEqual(const void* a, const void* b, UINTN size) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  for (UINTN i = 0; i < size; i++) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

inline UINTN StrLen16(const CHAR16* s) {
  UINTN n = 0;
  while (s[n] != 0) n++;
  return n;
}

inline UINTN StrLen8(const CHAR8* s) {
  UINTN n = 0;
  while (s[n] != 0) n++;
  return n;
}

template <typename T>
constexpr T MinOf(T a, T b) {
  return a < b ? a : b;
}
template <typename T>
constexpr T MaxOf(T a, T b) {
  return a > b ? a : b;
}

template <typename T, UINTN N>
constexpr UINTN CountOf(const T (&)[N]) {
  return N;
}

// Recovers the record that embeds `member` at `offset`; the caller checks the signature.
template <typename Record>
inline Record* RecordFromMember(void* member, UINTN offset) {
  return reinterpret_cast<Record*>(static_cast<UINT8*>(member) - offset);
}
#define RECORD_FROM_MEMBER(pointer, Record, member) \
  RecordFromMember<Record>(static_cast<void*>(pointer), offsetof(Record, member))

// Little-endian field reads from byte buffers whose bounds the caller has checked.
constexpr UINT16 ReadLe16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
constexpr UINT32 ReadLe32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
         (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24);
}
constexpr UINT64 ReadLe64(const UINT8* p) {
  return static_cast<UINT64>(ReadLe32(p)) | (static_cast<UINT64>(ReadLe32(p + 4)) << 32);
}
