// Pool memory with accounting and fault injection, and the memory helpers of the boot services.
// Every allocation is a host heap block of exactly the requested size, so that the host's address
// sanitizer sees any access past its end; fresh memory is filled with a non-zero pattern, so code
// that relies on zeroed pool without zeroing it shows up.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim/firmware/firmware_core.h"

namespace fakefw::detail {

namespace {

constexpr uint8_t kFreshPoolPattern = 0xA5;
constexpr uint32_t kEfiConventionalMemory = 7;
constexpr uint32_t kEfiPersistentMemory = 14;
constexpr uint32_t kEfiMaxMemoryType = 15;
constexpr uint32_t kOemMemoryTypeMin = 0x70000000;
// More pool than this machine's firmware could ever hand out; a request beyond it is refused as
// real firmware would refuse it, rather than passed to the host heap.
constexpr UINTN kMaxPoolRequest = 256ULL << 20;

bool ValidPoolType(uint32_t type) {
  if (type >= kOemMemoryTypeMin) return true;
  return type < kEfiMaxMemoryType && type != kEfiConventionalMemory && type != kEfiPersistentMemory;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

bool Core::AllocationRefused() {
  bool refuse = false;
  if (failNth != 0 && --failNth == 0) refuse = true;
  if (failAfterArmed) {
    if (failAfter == 0) {
      refuse = true;
    } else {
      failAfter--;
    }
  }
  if (refuse) injectedFailures++;
  return refuse;
}

EFI_STATUS Core::AllocatePool(uint32_t memoryType, UINTN size, void** buffer) {
  if (buffer == nullptr || !ValidPoolType(memoryType)) return EFI_INVALID_PARAMETER;
  allocationRequests++;
  if (AllocationRefused() || size > kMaxPoolRequest) return EFI_OUT_OF_RESOURCES;
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  memset(memory, kFreshPoolPattern, size);
  std::string origin = Context().empty() ? "host" : Context();
  pool[memory] = {size, allocationRequests, memoryType, origin};
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS Core::FreePool(void* buffer) {
  freeCalls++;
  auto it = pool.find(buffer);
  if (it == pool.end()) {
    char text[64];
    snprintf(text, sizeof text, "FreePool of %p, which is not allocated pool", buffer);
    RecordMisuse(text);
    return EFI_INVALID_PARAMETER;
  }
  pool.erase(it);
  free(buffer);
  return EFI_SUCCESS;
}

void Core::FreeAllPool() {
  for (const auto& [address, block] : pool) free(const_cast<void*>(address));
  pool.clear();
}

// The boot services' CalculateCrc32: the CRC-32 of IEEE 802.3 (reflected, polynomial
// 0x04C11DB7), as UEFI 2.x section 7.5 uses for table headers.
uint32_t Crc32Of(const void* data, size_t size) {
  return Crc32(static_cast<const uint8_t*>(data), size);
}

}  // namespace fakefw::detail
