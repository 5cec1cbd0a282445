// The instructions of a loaded image that reach hardware, as the trap layer (hardware_trap.h)
// emulates them. An instruction is decoded (with Zydis) into a Plan once; the plan says which
// hardware access it makes and where its operands are, and its length, prefixes included, tells
// where the image goes on.
//
// The forms, and nothing else (any other instruction that faults on the register BAR, or any
// other privileged instruction, stops the program with its address):
//
//   mov r32, dword [mem]          32-bit register load (the result zero-extends, as on hardware)
//   mov dword [mem], r32 / imm32  32-bit register store
//   mov qword [mem], r64 / imm32  64-bit store (graphics page-table entries)
//   in al|ax|eax, dx|imm8         port read (al and ax keep the rest of rax, eax clears it)
//   out dx|imm8, al|ax|eax        port write
//   cli, sti                      the interrupt flag (virtual: the hardware seam keeps it)
//   pushfq                        a flag read, which does not fault in user mode: its sites are
//                                 found by disassembling the loaded copy and made to trap
//                                 (FindFlagReads); the flags pushed carry the virtual interrupt
//                                 flag
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace image {

enum class Form : uint8_t {
  None,
  MmioLoad32,
  MmioStore32,
  MmioStore64,
  MmioStoreImmediate32,
  MmioStoreImmediate64,
  PortIn,
  PortOut,
  DisableInterrupts,
  EnableInterrupts,
  FlagRead,
  Count,
};
constexpr size_t kFormCount = static_cast<size_t>(Form::Count);

// The form as text, for reports ("mov r32, dword [mem]").
const char* FormName(Form form);

// How to carry out one instruction. Register operands are indices into the signal context's
// general registers (REG_RAX, ...).
struct Plan {
  Form form = Form::None;
  uint8_t length = 0;  // bytes, prefixes included
  uint8_t width = 0;   // bytes accessed: 1, 2, 4 or 8
  int8_t reg = -1;     // the register loaded or stored (port forms: always rax)
  // The memory operand: base + index * scale + disp, or rip-relative.
  int8_t base = -1;
  int8_t index = -1;
  uint8_t scale = 0;
  bool ripRelative = false;
  int64_t disp = 0;
  int32_t port = -1;       // an immediate port; -1: the port is in dx
  uint64_t immediate = 0;  // the value an immediate store writes (sign-extended)
};

// Decodes the instruction at `code` (at most `available` bytes). False when it is not one of the
// forms; `why` then says what it is.
bool PlanInstruction(const uint8_t* code, size_t available, Plan* plan, char* why, size_t whySize);

// The instruction at `code` as text (AT&T syntax, as objdump shows it), for messages.
void FormatInstruction(const uint8_t* code, size_t available, uint64_t address, char* text,
                       size_t size);

// The code of an executable section, disassembled from start to end.
struct CodeScan {
  std::vector<uint64_t> flagReads;       // offsets of pushfq instructions
  std::vector<std::string> unsupported;  // "offset: text" of instructions no trap can make
                                         // honest (they read or set processor state
                                         // without faulting: popf, cpuid, rdtsc, ...)
  std::vector<std::string> privileged;   // "text" of every in, out, cli, sti and pushfq seen
};
CodeScan ScanCode(const uint8_t* code, size_t size, uint64_t runtimeAddress);

// The byte a flag read's site is given in the loaded copy: hlt, which faults in user mode.
constexpr uint8_t kFlagReadTrapByte = 0xF4;
constexpr uint8_t kPushfqByte = 0x9C;

}  // namespace image
