/*
 * Claims fixed address ranges of the host process with mmap and releases them on destruction,
 * ending the program when a range cannot be had exactly where it was asked for.
 */
#include "sim/board/bus_addresses.h"

#include <errno.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {
namespace {

[[noreturn]] void Refuse(const char* what, uint64_t address, uint64_t bytes, const char* why) {
  std::fprintf(stderr,
               "board world: cannot map the %s at 0x%llx (%llu bytes): %s; only one board world "
               "may be alive at a time\n",
               what, static_cast<unsigned long long>(address),
               static_cast<unsigned long long>(bytes), why);
  std::abort();
}

}  // namespace

FixedMapping::FixedMapping(uint64_t address, uint64_t bytes, bool accessible, const char* what)
    : address_(address), bytes_(bytes) {
  // With the aperture at 0x20000000, 1535 MiB end at 0x7FF00000 and fit, while 1536 MiB end at
  // 0x80000000 and are refused.
  if (bytes == 0 || address + bytes > kApertureWindowEnd) {
    Refuse(what, address, bytes, "it does not fit below 0x7FFF8000");
  }
  const int protection = accessible ? PROT_READ | PROT_WRITE : PROT_NONE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE;
  // A window without access never holds data, so no swap space need be set aside.
  if (!accessible) flags |= MAP_NORESERVE;
  void* want = reinterpret_cast<void*>(address);
  void* got = mmap(want, bytes, protection, flags, -1, 0);
  if (got == MAP_FAILED) Refuse(what, address, bytes, std::strerror(errno));
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint only.
  if (got != want) {
    munmap(got, bytes);
    Refuse(what, address, bytes, "the range is taken");
  }
}

FixedMapping::~FixedMapping() { munmap(reinterpret_cast<void*>(address_), bytes_); }

}  // namespace board
