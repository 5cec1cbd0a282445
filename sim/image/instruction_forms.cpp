/*
 * Decodes x86-64 machine code with Zydis for the trap layer, in two ways. PlanInstruction takes
 * the single instruction at a fault and reduces it to a Plan, going through PlanMov or PlanPort
 * and, for memory operands, PlanMemory; whatever it cannot represent exactly is refused with a
 * reason. ScanCode instead sweeps a whole section beforehand and sorts out the instructions that
 * need patching, reporting or refusal. Both share one decoder, and the text for messages comes
 * from one formatter.
 */
#include "sim/image/instruction_forms.h"

#include <Zydis/Zydis.h>
#include <stdio.h>
#include <sys/ucontext.h>

namespace image {
namespace {

// Built by the lambda on the first call and only read afterwards, so decoding a fault does not set
// it up again.
const ZydisDecoder& Decoder() {
  static const ZydisDecoder decoder = [] {
    ZydisDecoder d;
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return d;
  }();
  return decoder;
}

const ZydisFormatter& Formatter() {
  static const ZydisFormatter formatter = [] {
    ZydisFormatter f;
    ZydisFormatterInit(&f, ZYDIS_FORMATTER_STYLE_ATT);
    return f;
  }();
  return formatter;
}

// The signal context's index of a 64-bit general register; -1 for any other register.
int GregOf(ZydisRegister reg) {
  switch (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg)) {
    case ZYDIS_REGISTER_RAX:
      return REG_RAX;
    case ZYDIS_REGISTER_RCX:
      return REG_RCX;
    case ZYDIS_REGISTER_RDX:
      return REG_RDX;
    case ZYDIS_REGISTER_RBX:
      return REG_RBX;
    case ZYDIS_REGISTER_RSP:
      return REG_RSP;
    case ZYDIS_REGISTER_RBP:
      return REG_RBP;
    case ZYDIS_REGISTER_RSI:
      return REG_RSI;
    case ZYDIS_REGISTER_RDI:
      return REG_RDI;
    case ZYDIS_REGISTER_R8:
      return REG_R8;
    case ZYDIS_REGISTER_R9:
      return REG_R9;
    case ZYDIS_REGISTER_R10:
      return REG_R10;
    case ZYDIS_REGISTER_R11:
      return REG_R11;
    case ZYDIS_REGISTER_R12:
      return REG_R12;
    case ZYDIS_REGISTER_R13:
      return REG_R13;
    case ZYDIS_REGISTER_R14:
      return REG_R14;
    case ZYDIS_REGISTER_R15:
      return REG_R15;
    default:
      return -1;
  }
}

// Returns false so that a caller can record the reason and fail in one statement.
bool Refuse(char* why, size_t size, const char* text) {
  snprintf(why, size, "%s", text);
  return false;
}

// The memory operand into the plan: a plain address (no segment base) from general registers.
bool PlanMemory(const ZydisDecodedOperand& op, Plan* plan, char* why, size_t size) {
  const ZydisDecodedOperandMem& mem = op.mem;
  // In 64-bit mode only fs and gs can add a nonzero base. That base is not among the general
  // registers a Plan can name, so the address could not be computed from the signal context.
  if (mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS) {
    return Refuse(why, size, "a memory operand with a segment base");
  }
  plan->disp = mem.disp.has_displacement ? mem.disp.value : 0;
  if (mem.base == ZYDIS_REGISTER_RIP) {
    plan->ripRelative = true;
  } else if (mem.base != ZYDIS_REGISTER_NONE) {
    plan->base = static_cast<int8_t>(GregOf(mem.base));
    // GregOf maps ecx to rcx, so the width needs its own test: an operand such as [ecx] uses only
    // the low 32 bits, while the trap would add the full register and reach a different address.
    if (plan->base < 0 || ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LONG_64, mem.base) != 64) {
      return Refuse(why, size, "a memory operand whose base is not a 64-bit register");
    }
  }
  if (mem.index != ZYDIS_REGISTER_NONE) {
    plan->index = static_cast<int8_t>(GregOf(mem.index));
    plan->scale = mem.scale;
    if (plan->index < 0 || ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LONG_64, mem.index) != 64) {
      return Refuse(why, size, "a memory operand whose index is not a 64-bit register");
    }
  }
  return true;
}

// Zydis lists the destination first and gives operand sizes in bits. The operand types decide
// between load and store, and the destination size then picks the 32- or 64-bit store form. A
// 64-bit load is refused, as are 8- and 16-bit moves.
bool PlanMov(const ZydisDecodedOperand* ops, Plan* plan, char* why, size_t size) {
  const ZydisDecodedOperand& dst = ops[0];
  const ZydisDecodedOperand& src = ops[1];
  if (dst.type == ZYDIS_OPERAND_TYPE_REGISTER && src.type == ZYDIS_OPERAND_TYPE_MEMORY) {
    if (dst.size != 32) return Refuse(why, size, "a register load that is not 32 bits wide");
    plan->form = Form::MmioLoad32;
    plan->reg = static_cast<int8_t>(GregOf(dst.reg.value));
    plan->width = 4;
    return plan->reg >= 0 && PlanMemory(src, plan, why, size);
  }
  if (dst.type != ZYDIS_OPERAND_TYPE_MEMORY || (dst.size != 32 && dst.size != 64)) {
    return Refuse(why, size, "a move that is neither a 32-bit load nor a 32- or 64-bit store");
  }
  plan->width = static_cast<uint8_t>(dst.size / 8);
  if (src.type == ZYDIS_OPERAND_TYPE_REGISTER) {
    plan->form = dst.size == 32 ? Form::MmioStore32 : Form::MmioStore64;
    plan->reg = static_cast<int8_t>(GregOf(src.reg.value));
    if (plan->reg < 0) return Refuse(why, size, "a store from a register that is not general");
  } else if (src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    plan->form = dst.size == 32 ? Form::MmioStoreImmediate32 : Form::MmioStoreImmediate64;
    // The signed member gives the sign-extended value: a 64-bit store with the imm32 0x80000000
    // writes 0xFFFFFFFF80000000, as the processor does.
    plan->immediate = static_cast<uint64_t>(src.imm.value.s);
  } else {
    return Refuse(why, size, "a store of an unknown source");
  }
  return PlanMemory(dst, plan, why, size);
}

// in al|ax|eax, dx|imm8 and out dx|imm8, al|ax|eax.
bool PlanPort(const ZydisDecodedOperand* ops, bool in, Plan* plan, char* why, size_t size) {
  const ZydisDecodedOperand& data = in ? ops[0] : ops[1];
  const ZydisDecodedOperand& port = in ? ops[1] : ops[0];
  // ah needs its own test because GregOf widens it to rax like al, although it is a different byte
  // of the register.
  if (data.type != ZYDIS_OPERAND_TYPE_REGISTER || GregOf(data.reg.value) != REG_RAX ||
      data.reg.value == ZYDIS_REGISTER_AH) {
    return Refuse(why, size, "a port access whose data is not in al, ax or eax");
  }
  plan->form = in ? Form::PortIn : Form::PortOut;
  plan->reg = REG_RAX;
  plan->width = static_cast<uint8_t>(data.size / 8);
  if (port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    // Masking to 8 bits keeps an immediate port within 0 to 255, so it cannot be confused with the
    // -1 that stands for dx.
    plan->port = static_cast<int32_t>(port.imm.value.u & 0xFF);
  } else if (port.type == ZYDIS_OPERAND_TYPE_REGISTER && port.reg.value == ZYDIS_REGISTER_DX) {
    plan->port = -1;
  } else {
    return Refuse(why, size, "a port access whose port is neither dx nor an immediate");
  }
  return true;
}

// `available` bounds the read, so an instruction cut off by the end of its section fails to decode
// instead of reading past it.
bool Decode(const uint8_t* code, size_t available, ZydisDecodedInstruction* insn,
            ZydisDecodedOperand* ops) {
  return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&Decoder(), code, available, insn, ops));
}

// Instructions that read or change processor state without faulting in user mode, so that the
// image would see the host's processor instead of the platform's.
bool ReadsHostState(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_POPFQ:
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_CPUID:
    case ZYDIS_MNEMONIC_RDTSC:
    case ZYDIS_MNEMONIC_RDTSCP:
    case ZYDIS_MNEMONIC_RDPID:
    case ZYDIS_MNEMONIC_SGDT:
    case ZYDIS_MNEMONIC_SIDT:
    case ZYDIS_MNEMONIC_SLDT:
    case ZYDIS_MNEMONIC_SMSW:
    case ZYDIS_MNEMONIC_STR:
    case ZYDIS_MNEMONIC_XGETBV:
    case ZYDIS_MNEMONIC_SYSCALL:
    case ZYDIS_MNEMONIC_SYSENTER:
    case ZYDIS_MNEMONIC_INT:
      return true;
    default:
      return false;
  }
}

// This list serves the report and is wider than what can be emulated. The string port instructions
// and hlt do not cause a refusal at load time, but PlanInstruction rejects them, so executing one
// stops the program. pushfq is included although it does not fault by itself.
bool Privileged(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_IN || m == ZYDIS_MNEMONIC_OUT || m == ZYDIS_MNEMONIC_CLI ||
         m == ZYDIS_MNEMONIC_STI || m == ZYDIS_MNEMONIC_PUSHFQ || m == ZYDIS_MNEMONIC_INSB ||
         m == ZYDIS_MNEMONIC_INSW || m == ZYDIS_MNEMONIC_INSD || m == ZYDIS_MNEMONIC_OUTSB ||
         m == ZYDIS_MNEMONIC_OUTSW || m == ZYDIS_MNEMONIC_OUTSD || m == ZYDIS_MNEMONIC_HLT;
}

}  // namespace

const char* FormName(Form form) {
  switch (form) {
    case Form::MmioLoad32:
      return "mov r32, dword [mem]";
    case Form::MmioStore32:
      return "mov dword [mem], r32";
    case Form::MmioStore64:
      return "mov qword [mem], r64";
    case Form::MmioStoreImmediate32:
      return "mov dword [mem], imm32";
    case Form::MmioStoreImmediate64:
      return "mov qword [mem], imm32";
    case Form::PortIn:
      return "in al|ax|eax, dx|imm8";
    case Form::PortOut:
      return "out dx|imm8, al|ax|eax";
    case Form::DisableInterrupts:
      return "cli";
    case Form::EnableInterrupts:
      return "sti";
    case Form::FlagRead:
      return "pushfq";
    default:
      return "none";
  }
}

// FlagRead is never produced here: at such a site the original byte is gone, so the trap makes
// that plan itself. On false, `plan` may be partly filled and must not be used.
bool PlanInstruction(const uint8_t* code, size_t available, Plan* plan, char* why, size_t whySize) {
  *plan = Plan{};
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!Decode(code, available, &insn, ops)) return Refuse(why, whySize, "no valid instruction");
  plan->length = insn.length;
  // A Plan describes one plain access. It has no place for a repeat count or for the atomicity of
  // a lock prefix, so dropping the prefix would change what the instruction does.
  if (insn.attributes & (ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE |
                         ZYDIS_ATTRIB_HAS_REPNE)) {
    return Refuse(why, whySize, "a locked or repeated instruction");
  }
  switch (insn.mnemonic) {
    case ZYDIS_MNEMONIC_MOV:
      return PlanMov(ops, plan, why, whySize);
    case ZYDIS_MNEMONIC_IN:
      return PlanPort(ops, true, plan, why, whySize);
    case ZYDIS_MNEMONIC_OUT:
      return PlanPort(ops, false, plan, why, whySize);
    case ZYDIS_MNEMONIC_CLI:
      plan->form = Form::DisableInterrupts;
      return true;
    case ZYDIS_MNEMONIC_STI:
      plan->form = Form::EnableInterrupts;
      return true;
    default:
      return Refuse(why, whySize, "an instruction form the trap does not emulate");
  }
}

// `address` is where the code runs, which lets relative operands print as absolute targets. The
// fallback reads code[0] unconditionally, so at least one byte must be available.
void FormatInstruction(const uint8_t* code, size_t available, uint64_t address, char* text,
                       size_t size) {
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!Decode(code, available, &insn, ops) ||
      !ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
          &Formatter(), &insn, ops, insn.operand_count_visible, text, size, address, ZYAN_NULL))) {
    snprintf(text, size, "(bytes %02x %02x %02x, not an instruction)", code[0],
             available > 1 ? code[1] : 0, available > 2 ? code[2] : 0);
  }
}

// A linear sweep: each decoded instruction moves `at` by its length. For the bytes 90 9C 90 it
// visits offsets 0, 1 and 2 and records a flag read at 1. Results hold offsets into the section;
// runtimeAddress affects only the text.
CodeScan ScanCode(const uint8_t* code, size_t size, uint64_t runtimeAddress) {
  CodeScan scan;
  size_t at = 0;
  while (at < size) {
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (!Decode(code + at, size - at, &insn, ops)) {
      // Advancing by a single byte lets the sweep find the next point where decoding succeeds,
      // instead of giving up on the rest of the section.
      at++;  // padding or data between functions
      continue;
    }
    char text[96];
    if (ReadsHostState(insn.mnemonic) || Privileged(insn.mnemonic)) {
      FormatInstruction(code + at, size - at, runtimeAddress + at, text, sizeof text);
    }
    // Only the one-byte encoding is recorded, because the trap overwrites exactly one byte and
    // resumes one byte further on.
    if (insn.mnemonic == ZYDIS_MNEMONIC_PUSHFQ && insn.length == 1) {
      scan.flagReads.push_back(at);
    }
    // `text` was filled above under the same two conditions, so neither branch reads it unset.
    // Only this list carries the offset, which lets the refusal message say where the instruction
    // is.
    if (ReadsHostState(insn.mnemonic)) {
      char line[128];
      snprintf(line, sizeof line, "0x%zx: %s", at, text);
      scan.unsupported.push_back(line);
    } else if (Privileged(insn.mnemonic)) {
      scan.privileged.push_back(text);
    }
    at += insn.length;
  }
  return scan;
}

}  // namespace image
