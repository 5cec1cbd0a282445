// Small PE32+ files made in memory for the loader's and the trap layer's tests: a code section, a
// data section and a base relocation section, with the header fields a test wants to break.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gop_test {

struct PeBuilder {
  static constexpr uint64_t kLinkedBase = 0x140000000ull;
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kDataRva = 0x2000;
  static constexpr uint32_t kRelocRva = 0x3000;

  std::vector<uint8_t> code;  // .text, at kTextRva; the entry point is its first byte
  std::vector<uint8_t> data = std::vector<uint8_t>(64, 0);  // .data, at kDataRva
  std::vector<uint32_t> dir64;  // RVAs of 64-bit fields the fix-ups move
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;
  uint16_t subsystem = 11;
  uint16_t characteristics = 0x0022;  // executable, large address aware
  uint32_t entryRva = kTextRva;
  uint16_t relocationType = 10;  // DIR64
  bool withRelocations = true;
  bool withImport = false;
  uint32_t textRawOffsetShift = 0;  // moves .text's raw data pointer (beyond the file, say)

  // The linked address of an RVA, as the image's own absolute pointers hold it.
  static uint64_t Linked(uint32_t rva) { return kLinkedBase + rva; }

  // Appends `mov rax, imm64` with a fix-up on its immediate, which holds the linked address of
  // `rva`.
  void MovRaxAddressOf(uint32_t rva) {
    code.push_back(0x48);
    code.push_back(0xB8);
    dir64.push_back(kTextRva + static_cast<uint32_t>(code.size()));
    Append(code, Linked(rva), 8);
  }
  void Bytes(std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); }

  std::vector<uint8_t> Build() const {
    constexpr uint32_t kFileAlign = 0x200;
    constexpr uint32_t kPeOffset = 0x80;
    constexpr uint16_t kOptionalBytes = 112 + 16 * 8;
    const uint32_t headers = kFileAlign;
    std::vector<uint8_t> relocs;
    if (withRelocations) {
      // One block per 4 KiB page touched, entries type << 12 | offset.
      std::vector<uint32_t> sorted = dir64;
      std::sort(sorted.begin(), sorted.end());
      size_t i = 0;
      while (i < sorted.size()) {
        const uint32_t page = sorted[i] & ~0xFFFu;
        std::vector<uint16_t> entries;
        while (i < sorted.size() && (sorted[i] & ~0xFFFu) == page) {
          entries.push_back(static_cast<uint16_t>(relocationType << 12 | (sorted[i] & 0xFFF)));
          i++;
        }
        if (entries.size() % 2 != 0) entries.push_back(0);  // ABSOLUTE padding
        Append(relocs, page, 4);
        Append(relocs, 8 + 2 * entries.size(), 4);
        for (uint16_t e : entries) Append(relocs, e, 2);
      }
      if (relocs.empty()) {  // a directory with only padding still counts as relocatable
        Append(relocs, kTextRva, 4);
        Append(relocs, 12, 4);
        Append(relocs, 0, 4);
      }
    }
    struct Sec {
      const char* name;
      uint32_t rva;
      const std::vector<uint8_t>* bytes;
      uint32_t flags;
    };
    std::vector<Sec> sections = {{".text", kTextRva, &code, 0x60000020},
                                 {".data", kDataRva, &data, 0xC0000040}};
    if (withRelocations) sections.push_back({".reloc", kRelocRva, &relocs, 0x42000040});

    std::vector<uint8_t> file(headers, 0);
    std::vector<uint32_t> rawOffsets;
    for (const Sec& s : sections) {
      rawOffsets.push_back(static_cast<uint32_t>(file.size()));
      file.insert(file.end(), s.bytes->begin(), s.bytes->end());
      file.resize((file.size() + kFileAlign - 1) / kFileAlign * kFileAlign, 0);
    }
    auto put = [&](uint32_t at, uint64_t value, int bytes) {
      for (int i = 0; i < bytes; i++) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 0x5A4D, 2);
    put(0x3C, kPeOffset, 4);
    put(kPeOffset, 0x00004550, 4);
    const uint32_t coff = kPeOffset + 4;
    put(coff, machine, 2);
    put(coff + 2, sections.size(), 2);
    put(coff + 16, kOptionalBytes, 2);
    put(coff + 18, characteristics, 2);
    const uint32_t opt = coff + 20;
    put(opt, magic, 2);
    put(opt + 16, entryRva, 4);
    put(opt + 24, kLinkedBase, 8);
    put(opt + 32, 0x1000, 4);
    put(opt + 36, kFileAlign, 4);
    put(opt + 56, kRelocRva + 0x1000, 4);  // SizeOfImage
    put(opt + 60, headers, 4);
    put(opt + 68, subsystem, 2);
    put(opt + 108, 16, 4);
    if (withImport) {
      put(opt + 112 + 8 * 1, kDataRva, 4);
      put(opt + 112 + 8 * 1 + 4, 20, 4);
    }
    if (withRelocations) {
      put(opt + 112 + 8 * 5, kRelocRva, 4);
      put(opt + 112 + 8 * 5 + 4, relocs.size(), 4);
    }
    uint32_t table = opt + kOptionalBytes;
    for (size_t i = 0; i < sections.size(); i++, table += 40) {
      const Sec& s = sections[i];
      memcpy(&file[table], s.name, strlen(s.name));
      put(table + 8, s.bytes->size(), 4);
      put(table + 12, s.rva, 4);
      put(table + 16, (s.bytes->size() + kFileAlign - 1) / kFileAlign * kFileAlign, 4);
      put(table + 20, rawOffsets[i] + (i == 0 ? textRawOffsetShift : 0), 4);
      put(table + 36, s.flags, 4);
    }
    return file;
  }

 private:
  static void Append(std::vector<uint8_t>& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
};

}  // namespace gop_test
