// Base types, status codes, GUIDs and the calling convention of the UEFI x64 ABI.
// Every record uses fixed-width types so that the LLP64 image and the LP64 host build lay it
// out alike; the static_asserts below hold in both builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The UEFI x64 calling convention. Clang targeting x86_64-windows uses it by default; the host
// build (System V) must ask for it on every firmware-facing function and function pointer.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

static_assert(sizeof(UINTN) == 8, "UINTN is 64 bits on x64");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is one UTF-16 code unit");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Status codes: errors have the top bit set.
constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;
constexpr EFI_STATUS EncodeEfiError(UINT64 code) { return kEfiErrorBit | code; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeEfiError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeEfiError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeEfiError(3);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeEfiError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeEfiError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeEfiError(7);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeEfiError(9);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeEfiError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeEfiError(15);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeEfiError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeEfiError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeEfiError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeEfiError(21);

constexpr bool EFI_ERROR(EFI_STATUS status) { return static_cast<INT64>(status) < 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4, "EFI_GUID layout");
static_assert(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID layout");

constexpr bool GuidEqual(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; i++) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");
