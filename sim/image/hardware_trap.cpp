/*
 * Turns faults raised by a natively running image into calls on the hardware seam. Construction
 * fills one process-wide state, then installs a SIGSEGV handler; ImageMapped scans each executable
 * section, patches its flag reads and registers its address range. From then on a fault inside a
 * registered range is looked up or decoded into a Plan, checked against the reason the kernel
 * gives, carried out through the Raw functions, and resumed past the instruction. Faults elsewhere
 * are passed to the earlier handler. ImageUnmapping must drop what was kept for an image's
 * addresses before another image can occupy them.
 */
#include "sim/image/hardware_trap.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include "hw/raw_io.h"

namespace image {
namespace {

constexpr size_t kAltStackBytes = 4u << 20;  // the engine and a sanitizer's report run on it
constexpr int kMaxCodeRanges = 32;
constexpr size_t kPlanSlots = 1024;  // direct-mapped by rip; the image has a few dozen sites
constexpr int kMaxFlagReads = 64;
constexpr uint64_t kFlagTrap = 1u << 8;
constexpr uint64_t kFlagInterrupt = 1u << 9;
constexpr uint64_t kFlagResume = 1u << 16;
constexpr uint64_t kFlagVirtual8086 = 1u << 17;
constexpr uint64_t kFlagReserved1 = 1u << 1;

// One executable section of a mapped image, half-open: `end` is the first address past it.
// `imageBase` serves the messages, which print addresses as offsets from it, and `name` is cut to
// 47 characters.
struct CodeRange {
  uint64_t start;
  uint64_t end;
  uint64_t imageBase;
  char name[48];
};

// The rip is stored whole beside its plan because different addresses can share a slot; a plan may
// be used only when the two match.
struct PlanSlot {
  uint64_t rip;  // 0: empty
  Plan plan;
};

// Everything the handler reads: fixed-size, set up before any image runs.
struct TrapState {
  uint64_t mmioBase = 0;
  uint64_t mmioEnd = 0;
  CodeRange ranges[kMaxCodeRanges] = {};
  int rangeCount = 0;
  PlanSlot plans[kPlanSlots] = {};         // a cache: a slot taken by another rip is decoded anew
  uint64_t flagReads[kMaxFlagReads] = {};  // rips of the flag reads given a trapping byte
  int flagReadCount = 0;
  uint64_t counts[kFormCount] = {};
  struct sigaction previous = {};
  stack_t previousStack = {};
  void* altStack = nullptr;
};

// A signal handler receives no pointer to an object, so the state it needs hangs from this global.
// The constructor sets it before installing the handler, and the destructor frees it after
// removing the handler.
TrapState* gState = nullptr;

// A null result means the faulting instruction is not image code, which is how OnFault tells the
// image's faults from the host's own.
const CodeRange* RangeOf(uint64_t rip) {
  for (int i = 0; i < gState->rangeCount; i++) {
    if (rip >= gState->ranges[i].start && rip < gState->ranges[i].end) return &gState->ranges[i];
  }
  return nullptr;
}

// Folding in the higher bits keeps sites that are a multiple of 1024 bytes apart from all landing
// in one slot. For example, rip 0x401234 shifted right by 10 is 0x1004, the exclusive or gives
// 0x400230, and modulo 1024 that is slot 0x230.
PlanSlot& SlotOf(uint64_t rip) { return gState->plans[(rip ^ (rip >> 10)) % kPlanSlots]; }

// Asked only when the slot holds another rip, so the linear search runs on a cache miss and not on
// each flag read.
bool IsFlagRead(uint64_t rip) {
  for (int i = 0; i < gState->flagReadCount; i++) {
    if (gState->flagReads[i] == rip) return true;
  }
  return false;
}

// A message that stops the program: where in which image, the instruction, and why.
[[noreturn]] void Stop(const CodeRange& range, uint64_t rip, const char* why, uint64_t address) {
  char text[128];
  FormatInstruction(reinterpret_cast<const uint8_t*>(rip), range.end - rip, rip, text, sizeof text);
  char line[512];
  const int n = snprintf(line, sizeof line,
                         "image trap: %s+0x%llx (at 0x%llx): '%s' accessing 0x%llx: %s; the "
                         "trap emulates only the forms listed in sim/image/instruction_forms.h\n",
                         range.name, static_cast<unsigned long long>(rip - range.imageBase),
                         static_cast<unsigned long long>(rip), text,
                         static_cast<unsigned long long>(address), why);
  if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
  abort();
}

// Hands a fault that is not the image's hardware access to whoever handled faults before.
void Chain(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = gState->previous;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: the fault happens again on return and ends the program as it would have.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

// Rebuilds the address from the registers as they were at the fault. Arithmetic is unsigned and
// wraps, so a negative displacement works: base 0x5000 with disp -8 gives 0x4FF8. With base
// 0x1000, index 3, scale 8 and disp 0x10 the result is 0x1028.
uint64_t EffectiveAddress(const Plan& plan, const greg_t* g, uint64_t rip) {
  uint64_t address = static_cast<uint64_t>(plan.disp);
  // Rip-relative operands count from the end of the instruction, so rip 0x1000, length 6 and disp
  // 0x20 give 0x1026.
  if (plan.ripRelative) address += rip + plan.length;
  if (plan.base >= 0) address += static_cast<uint64_t>(g[plan.base]);
  if (plan.index >= 0) address += static_cast<uint64_t>(g[plan.index]) * plan.scale;
  return address;
}

// Splits the forms by how they fault: these carry a data address that OnFault can compare with its
// own computation, while the others raise a protection fault without one.
bool IsMmio(Form form) {
  return form == Form::MmioLoad32 || form == Form::MmioStore32 || form == Form::MmioStore64 ||
         form == Form::MmioStoreImmediate32 || form == Form::MmioStoreImmediate64;
}

// Does by hand what pushfq would have done on the image's stack. If the context holds 0x10246, the
// pushed value is 0x46 while the seam's interrupt flag is off and 0x246 while it is on. The
// context's own flags are left unchanged.
void PushFlags(greg_t* g) {
  uint64_t flags = static_cast<uint64_t>(g[REG_EFL]);
  // pushfq stores the resume and virtual-8086 flags as clear (Intel SDM, PUSHF); the interrupt
  // flag is the seam's.
  flags &= ~(kFlagResume | kFlagVirtual8086 | kFlagInterrupt);
  flags |= kFlagReserved1;
  if ((RawReadFlags() & kFlagsInterruptEnable) != 0) flags |= kFlagInterrupt;
  const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]) - 8;
  memcpy(reinterpret_cast<void*>(rsp), &flags, 8);
  g[REG_RSP] = static_cast<greg_t>(rsp);
}

// Narrow reads merge into rax: if it holds 0x1122334455667788 and a byte read returns 0x5A, it
// becomes 0x112233445566775A. A negative plan.port means that the port number is the low 16 bits
// of rdx.
void PortIn(const Plan& plan, greg_t* g) {
  const uint16_t port =
      plan.port >= 0 ? static_cast<uint16_t>(plan.port) : static_cast<uint16_t>(g[REG_RDX]);
  uint64_t rax = static_cast<uint64_t>(g[REG_RAX]);
  switch (plan.width) {
    case 1:
      rax = (rax & ~0xFFull) | RawIoRead8(port);
      break;
    case 2:
      rax = (rax & ~0xFFFFull) | RawIoRead16(port);
      break;
    default:
      rax = RawIoRead32(port);  // a 32-bit destination clears the upper half
      break;
  }
  g[REG_RAX] = static_cast<greg_t>(rax);
}

void PortOut(const Plan& plan, const greg_t* g) {
  const uint16_t port =
      plan.port >= 0 ? static_cast<uint16_t>(plan.port) : static_cast<uint16_t>(g[REG_RDX]);
  const uint64_t rax = static_cast<uint64_t>(g[REG_RAX]);
  switch (plan.width) {
    case 1:
      RawIoWrite8(port, static_cast<UINT8>(rax));
      break;
    case 2:
      RawIoWrite16(port, static_cast<UINT16>(rax));
      break;
    default:
      RawIoWrite32(port, static_cast<UINT32>(rax));
      break;
  }
}

// Performs the access and updates registers other than rip, which OnFault advances afterwards.
// `address` has a meaning only for the memory forms; the others are passed 0 and ignore it.
void Carry(const Plan& plan, greg_t* g, uint64_t address) {
  switch (plan.form) {
    case Form::MmioLoad32:
      g[plan.reg] = static_cast<greg_t>(static_cast<uint64_t>(RawMmioRead32(address)));
      break;
    case Form::MmioStore32:
      RawMmioWrite32(address, static_cast<UINT32>(g[plan.reg]));
      break;
    case Form::MmioStore64:
      RawMmioWrite64(address, static_cast<UINT64>(g[plan.reg]));
      break;
    case Form::MmioStoreImmediate32:
      // The immediate was sign-extended to 64 bits when decoded; the cast keeps the low 32 bits,
      // which are the ones the instruction stores.
      RawMmioWrite32(address, static_cast<UINT32>(plan.immediate));
      break;
    case Form::MmioStoreImmediate64:
      RawMmioWrite64(address, plan.immediate);
      break;
    case Form::PortIn:
      PortIn(plan, g);
      break;
    case Form::PortOut:
      PortOut(plan, g);
      break;
    case Form::DisableInterrupts:
      RawDisableInterrupts();
      break;
    case Form::EnableInterrupts:
      RawEnableInterrupts();
      break;
    case Form::FlagRead:
      PushFlags(g);
      break;
    default:
      break;
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  // The engine called from here may change errno, and the code that was interrupted must not see
  // that, so each path that returns restores it.
  const int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t rip = static_cast<uint64_t>(g[REG_RIP]);
  const CodeRange* range = gState != nullptr ? RangeOf(rip) : nullptr;
  if (range == nullptr) {
    Chain(signal, info, context);
    errno = savedErrno;
    return;
  }
  const uint64_t faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
  PlanSlot& slot = SlotOf(rip);
  // This has to come before decoding: the site now holds the trapping byte, which PlanInstruction
  // would refuse. The plan is therefore built by hand, with the length 1 of the pushfq that was
  // replaced. Losing the slot to another rip does no harm, because the flagReads list still
  // identifies the site.
  if (slot.rip != rip && IsFlagRead(rip)) {
    slot.rip = rip;
    slot.plan = Plan{};
    slot.plan.form = Form::FlagRead;
    slot.plan.length = 1;
  } else if (slot.rip != rip) {
    char why[128];
    // Decoded into a local first, so a slot is claimed only by an instruction that was accepted.
    Plan plan;
    if (!PlanInstruction(reinterpret_cast<const uint8_t*>(rip), range->end - rip, &plan, why,
                         sizeof why)) {
      Stop(*range, rip, why, faultAddress);
    }
    slot.rip = rip;
    slot.plan = plan;
  }
  const Plan& plan = slot.plan;
  uint64_t address = 0;
  if (IsMmio(plan.form)) {
    address = EffectiveAddress(plan, g, rip);
    // SEGV_ACCERR means that the page is mapped but forbids the access, which is how the register
    // window is set up. Both that code and an address inside [mmioBase, mmioEnd) are required; an
    // unmapped address or a forbidden page elsewhere goes to the earlier handler.
    const bool inWindow = address >= gState->mmioBase && address < gState->mmioEnd;
    if (info->si_code != SEGV_ACCERR || !inWindow) {
      // Not a register access: the image's own fault, a crash as before.
      char line[160];
      const int n = snprintf(line, sizeof line,
                             "image trap: %s+0x%llx faulted on 0x%llx, outside the register BAR\n",
                             range->name, static_cast<unsigned long long>(rip - range->imageBase),
                             static_cast<unsigned long long>(faultAddress));
      if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
      Chain(signal, info, context);
      errno = savedErrno;
      return;
    }
    // Cross-checks the operand decoding against the address the processor reported, before the
    // engine sees an access to the wrong register.
    if (faultAddress != address)
      Stop(*range, rip, "the decoded address is not the fault's", address);
  } else if (info->si_code != SI_KERNEL) {
    Stop(*range, rip, "a privileged form that faulted for another reason", faultAddress);
  }
  Carry(plan, g, address);
  gState->counts[static_cast<size_t>(plan.form)]++;
  // Without this step the same instruction would fault again on return and its access would be
  // repeated.
  g[REG_RIP] = static_cast<greg_t>(rip + plan.length);
  errno = savedErrno;
}

}  // namespace

HardwareTrap::HardwareTrap(uint64_t mmioBase, uint64_t mmioBytes) {
  if (gState != nullptr) {
    fprintf(stderr, "image trap: only one hardware trap may be alive at a time\n");
    abort();
  }
  gState = new TrapState();
  gState->mmioBase = mmioBase;
  gState->mmioEnd = mmioBase + mmioBytes;
  // MAP_NORESERVE with an anonymous mapping means that pages of the 4 MiB take memory only once
  // touched.
  gState->altStack = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (gState->altStack == MAP_FAILED) {
    fprintf(stderr, "image trap: no memory for the signal stack\n");
    abort();
  }
  stack_t stack = {};
  stack.ss_sp = gState->altStack;
  stack.ss_size = kAltStackBytes;
  // An alternate stack belongs to the calling thread alone, so the trap has to be constructed on
  // the thread that will run the image for the handler to use this one.
  sigaltstack(&stack, &gState->previousStack);
  // SA_NODEFER: a fault inside the engine while the handler runs reaches the previous handler
  // (a sanitizer's report) instead of killing the program silently.
  struct sigaction action = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // Installed last, because from here on a fault enters OnFault, which needs the state and the
  // stack prepared above.
  sigaction(SIGSEGV, &action, &gState->previous);
}

HardwareTrap::~HardwareTrap() {
  // Teardown runs in reverse: first the handler is detached, then the thread leaves the alternate
  // stack, and only then are the stack and the state released.
  sigaction(SIGSEGV, &gState->previous, nullptr);
  // Back to the stack that was there before (none, or the sanitizer's).
  sigaltstack(&gState->previousStack, nullptr);
  munmap(gState->altStack, kAltStackBytes);
  delete gState;
  gState = nullptr;
}

bool HardwareTrap::ImageMapped(const std::string& name, fakefw::MappedImage& image,
                               std::string* error) {
  const uint64_t base = reinterpret_cast<uint64_t>(image.base);
  for (const fakefw::MappedSection& section : image.sections) {
    if (!section.executable) continue;
    const uint64_t start = reinterpret_cast<uint64_t>(section.address);
    // The scan must see the original bytes, so it precedes the patching below. With an image base
    // of 0x10000, a section at 0x11000 and a flag read at offset 0x25, the trap stores rip 0x11025
    // and reports site 0x1025.
    const CodeScan scan = ScanCode(section.address, section.size, start);
    if (!scan.unsupported.empty()) {
      *error = name + ": " + section.name + " at " + scan.unsupported.front() +
               " reads or sets processor state without faulting, which no trap can carry";
      return false;
    }
    for (uint64_t offset : scan.flagReads) {
      if (gState->flagReadCount == kMaxFlagReads) {
        *error = name + ": more flag reads than the trap keeps";
        return false;
      }
      section.address[offset] = kFlagReadTrapByte;
      gState->flagReads[gState->flagReadCount++] = start + offset;
      flagReadSites_.push_back(start + offset - base);
    }
    privileged_.insert(privileged_.end(), scan.privileged.begin(), scan.privileged.end());
    if (gState->rangeCount == kMaxCodeRanges) {
      *error = "image trap: too many code sections";
      return false;
    }
    CodeRange& range = gState->ranges[gState->rangeCount++];
    range.start = start;
    range.end = start + section.size;
    range.imageBase = base;
    snprintf(range.name, sizeof range.name, "%s", name.c_str());
  }
  return true;
}

// Compacts both lists in place; `kept` never passes `i`, so an entry is overwritten only after it
// was read. Stale entries would be harmful: a later image at the same addresses could match an old
// plan, or have an unrelated fault taken for a flag read. Counts and scan results are kept.
void HardwareTrap::ImageUnmapping(const fakefw::MappedImage& image) {
  int kept = 0;
  for (int i = 0; i < gState->rangeCount; i++) {
    if (!image.Contains(gState->ranges[i].start)) gState->ranges[kept++] = gState->ranges[i];
  }
  gState->rangeCount = kept;
  for (PlanSlot& slot : gState->plans) {
    if (slot.rip != 0 && image.Contains(slot.rip)) slot = PlanSlot{};
  }
  kept = 0;
  for (int i = 0; i < gState->flagReadCount; i++) {
    if (!image.Contains(gState->flagReads[i])) gState->flagReads[kept++] = gState->flagReads[i];
  }
  gState->flagReadCount = kept;
}

uint64_t HardwareTrap::Count(Form form) const { return gState->counts[static_cast<size_t>(form)]; }

}  // namespace image
