// A minimal boot-services table for the tests that need only pool memory and stalls: pool
// accounting with failure injection, and stalls added up on a counter instead of a clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "driver_globals.h"
#include "firmware_services.h"
#include "uefi/boot_services.h"

namespace discovery_test {

struct PoolState {
  std::map<void*, size_t> live;
  int failAfter = -1;  // allocations left before every further one fails; -1 = never
  uint64_t stalledUs = 0;
};

inline PoolState& Pool() {
  static PoolState state;
  return state;
}

inline EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  PoolState& pool = Pool();
  if (pool.failAfter == 0) return EFI_OUT_OF_RESOURCES;
  if (pool.failAfter > 0) pool.failAfter--;
  void* memory = std::malloc(size == 0 ? 1 : size);
  std::memset(memory, 0xA5, size);  // the driver must zero what it needs zeroed
  pool.live[memory] = size;
  *buffer = memory;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI TestFreePool(VOID* buffer) {
  PoolState& pool = Pool();
  auto found = pool.live.find(buffer);
  if (found == pool.live.end()) {
    ADD_FAILURE() << "FreePool of memory the pool never handed out";
    return EFI_INVALID_PARAMETER;
  }
  pool.live.erase(found);
  std::free(buffer);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI TestStall(UINTN microseconds) {
  Pool().stalledUs += microseconds;
  return EFI_SUCCESS;
}

// Resets the driver globals and points them at the test pool.
class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDriverGlobals();
    Pool() = PoolState();
    std::memset(&services_, 0, sizeof(services_));
    services_.AllocatePool = TestAllocatePool;
    services_.FreePool = TestFreePool;
    services_.Stall = TestStall;
    gFirmware.BootServices = &services_;
  }
  void TearDown() override {
    for (auto& [memory, size] : Pool().live) std::free(memory);
    Pool().live.clear();
    ResetDriverGlobals();
  }
  size_t LiveAllocations() const { return Pool().live.size(); }
  void FailAllocationsAfter(int count) { Pool().failAfter = count; }

  EFI_BOOT_SERVICES services_;
};

}  // namespace discovery_test
