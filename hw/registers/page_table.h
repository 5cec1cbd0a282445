// The graphics page table: 64-bit entries 8 MiB into the register aperture, one per 4 KiB page
// of graphics memory.
#pragma once

#include "uefi/uefi_base.h"

constexpr UINT64 kPageTableOffset = 0x800000;
constexpr UINT32 kPageTableEntrySize = 8;
constexpr UINT32 kPageSize = 4096;
constexpr UINT64 kPageValid = 1;
