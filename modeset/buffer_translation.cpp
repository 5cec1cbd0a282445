// Port buffer translation entries: the constant tables, the rules that choose a table for a
// connector, GPU class and platform set, and the writes of the entries into a port's registers.
#include "modeset/buffer_translation.h"

#include "driver_globals.h"
#include "hw/register_access.h"
#include "hw/registers/ports.h"

namespace {

// Fills a port's buffer translation registers from constant tables, each entry being a pair of
// 32-bit register values. The three loaders at the end each pick a table row from the GPU class,
// the platform's table set and the output's own configuration, then pass it to the shared entry
// writer. Every index is checked against its table before use, so an unsupported combination
// writes no register at all. The eDP and DisplayPort loaders skip such a case silently, while the
// HDMI loader reports it through its status.
struct TranslationEntry {
  UINT32 First;
  UINT32 Second;
};

constexpr UINT32 kEdpEntryCount = 10;
constexpr UINT32 kDisplayPortEntryCount = 9;
constexpr UINT32 kHdmiEntryCount = 11;
// Index 9 comes directly after the DisplayPort entries 0 to 8, so loading one kind on a port does
// not overwrite the other's entries.
constexpr UINT32 kHdmiEntryIndex = 9;  // the one entry an HDMI or DVI port uses
constexpr UINT32 kSetCount = 2;

// The first index is BufferTableSet and the second is HdmiLevelShift; of the eleven candidates in
// a set only one reaches the hardware.
constexpr TranslationEntry kHdmiTable[kSetCount][kHdmiEntryCount] = {
    {{0x00000018, 0x000000A1},
     {0x00005012, 0x000000DF},
     {0x00007011, 0x00000084},
     {0x00000018, 0x000000A4},
     {0x00000018, 0x0000009D},
     {0x00004013, 0x00000080},
     {0x00006013, 0x000000C7},
     {0x00000018, 0x0000008A},
     {0x00003015, 0x000000C7},
     {0x80003015, 0x000000C7},
     {0x00000018, 0x000000C7}},
    {{0x00000018, 0x000000AC},
     {0x00005012, 0x0000009D},
     {0x00007011, 0x00000088},
     {0x00000018, 0x000000A1},
     {0x00000018, 0x00000098},
     {0x00004013, 0x00000088},
     {0x00006012, 0x00000087},
     {0x00000018, 0x000000DF},
     {0x00003015, 0x00000087},
     {0x00003015, 0x000000C7},
     {0x00000018, 0x000000C7}},
};

constexpr TranslationEntry kDisplayPortTable[kSetCount][kDisplayPortEntryCount] = {
    {{0x00000018, 0x000000A2},
     {0x00005012, 0x00000088},
     {0x00007011, 0x00000087},
     {0x80009010, 0x000000C7},
     {0x00000018, 0x0000009D},
     {0x00005012, 0x000000C7},
     {0x00007011, 0x000000C7},
     {0x00000018, 0x00000088},
     {0x00005012, 0x000000C7}},
    {{0x00002016, 0x000000A0},
     {0x00005012, 0x0000009B},
     {0x00007011, 0x00000088},
     {0x00009010, 0x000000C7},
     {0x00002016, 0x0000009B},
     {0x00005012, 0x00000088},
     {0x00007011, 0x000000C7},
     {0x00002016, 0x000000DF},
     {0x00005012, 0x000000C7}},
};

// Class 3 has one table for both platform sets, so BufferTableSet plays no part in choosing it.
constexpr TranslationEntry kDisplayPortClass3Table[kDisplayPortEntryCount] = {
    {0x00002016, 0x000000A2}, {0x00005012, 0x00000088}, {0x00007011, 0x00000087},
    {0x80009010, 0x000000C7}, {0x00002016, 0x0000009D}, {0x00005012, 0x000000C7},
    {0x00007011, 0x000000C7}, {0x00002016, 0x00000088}, {0x00005012, 0x000000C7},
};

constexpr UINT32 kEdpRowCount = 2;

// Row 1 has only nine real entries, the same as set 1 of the DisplayPort table. Its zero pair pads
// it to ten, and the pad is written to the registers like the others.
constexpr TranslationEntry kEdpTable[kEdpRowCount][kEdpEntryCount] = {
    {{0x00000018, 0x000000A8},
     {0x00004013, 0x000000A9},
     {0x00007011, 0x000000A2},
     {0x00009010, 0x0000009C},
     {0x00000018, 0x000000A9},
     {0x00006013, 0x000000A2},
     {0x00007011, 0x000000A6},
     {0x00000018, 0x000000AB},
     {0x00007013, 0x0000009F},
     {0x00000018, 0x000000DF}},
    {{0x00002016, 0x000000A0},
     {0x00005012, 0x0000009B},
     {0x00007011, 0x00000088},
     {0x00009010, 0x000000C7},
     {0x00002016, 0x0000009B},
     {0x00005012, 0x00000088},
     {0x00007011, 0x000000C7},
     {0x00002016, 0x000000DF},
     {0x00005012, 0x000000C7},
     {0x00000000, 0x00000000}},
};

constexpr TranslationEntry kEdpClass3Table[kEdpRowCount][kEdpEntryCount] = {
    {{0x00000018, 0x000000A8},
     {0x00004013, 0x000000A9},
     {0x00007011, 0x000000A2},
     {0x00009010, 0x0000009C},
     {0x00000018, 0x000000A9},
     {0x00006013, 0x000000A2},
     {0x00007011, 0x000000A6},
     {0x00002016, 0x000000AB},
     {0x00005013, 0x0000009F},
     {0x00000018, 0x000000DF}},
    {{0x00002016, 0x000000A2},
     {0x00005012, 0x00000088},
     {0x00007011, 0x00000087},
     {0x80009010, 0x000000C7},
     {0x00002016, 0x0000009D},
     {0x00005012, 0x000000C7},
     {0x00007011, 0x000000C7},
     {0x00002016, 0x00000088},
     {0x00005012, 0x000000C7},
     {0x00000000, 0x00000000}},
};

// Rows by BufferTableRow + 2 * BufferTableSet.
constexpr TranslationEntry kEdpClass4Table[kEdpRowCount * kSetCount][kEdpEntryCount] = {
    {{0x00000018, 0x000000A8},
     {0x00004013, 0x000000AB},
     {0x00007011, 0x000000A4},
     {0x00009010, 0x000000DF},
     {0x00000018, 0x000000AA},
     {0x00006013, 0x000000A4},
     {0x00007011, 0x0000009D},
     {0x00000018, 0x000000A0},
     {0x00006012, 0x000000DF},
     {0x00000018, 0x0000008A}},
    {{0x00000018, 0x000000A2},
     {0x00005012, 0x00000088},
     {0x00007011, 0x00000087},
     {0x80009010, 0x000000C7},
     {0x00000018, 0x0000009D},
     {0x00005012, 0x000000C7},
     {0x00007011, 0x000000C7},
     {0x00000018, 0x00000088},
     {0x00005012, 0x000000C7},
     {0x00000000, 0x00000000}},
    {{0x00000018, 0x000000A8},
     {0x00004013, 0x000000A9},
     {0x00007011, 0x000000A2},
     {0x00009010, 0x0000009C},
     {0x00000018, 0x000000A9},
     {0x00006013, 0x000000A2},
     {0x00007011, 0x000000A6},
     {0x00000018, 0x000000AB},
     {0x00007013, 0x0000009F},
     {0x00000018, 0x000000DF}},
    {{0x00002016, 0x000000A0},
     {0x00005012, 0x0000009B},
     {0x00007011, 0x00000088},
     {0x00009010, 0x000000C7},
     {0x00002016, 0x0000009B},
     {0x00005012, 0x00000088},
     {0x00007011, 0x000000C7},
     {0x00002016, 0x000000DF},
     {0x00005012, 0x000000C7},
     {0x00000000, 0x00000000}},
};

// Writes entry `index` of a port whose first entry register is `base`.
void WriteEntry(UINT32 base, UINT32 index, const TranslationEntry& entry, bool boost) {
  // The two halves of an entry sit in adjacent 32-bit registers, the second 4 bytes above the
  // first.
  const UINT32 first = base + kTranslationEntryStride * index;
  MmioWrite32(first, entry.First);
  // The boost bit has to follow the plain write, which replaces the whole register and would
  // otherwise wipe it. Without boost, the table value stands as it is.
  if (boost) MmioOr32(first, kTranslationBoostBit);
  MmioWrite32(first + 4, entry.Second);
}

void WriteEntries(UINT32 base, const TranslationEntry* entries, UINT32 count, bool boost) {
  for (UINT32 i = 0; i < count; i++) WriteEntry(base, i, entries[i], boost);
}

// The eDP row for the GPU class; null when the row lies outside the tables.
const TranslationEntry* EdpRow(UINT32 row) {
  // The set is checked for every class, although only class 4 uses it as an index; a set of 2 or
  // more therefore yields null for the other classes too.
  if (row >= kEdpRowCount || gPlatformInfo.BufferTableSet >= kSetCount) return nullptr;
  switch (gPlatformInfo.GpuClass) {
    case 3:
      return kEdpClass3Table[row];
    case 4:
      // The rows of one set lie together: row 1 of set 1 gives 1 + 2 * 1 = 3, the last row, and
      // row 0 of set 1 gives 2.
      return kEdpClass4Table[row + kEdpRowCount * gPlatformInfo.BufferTableSet];
    default:
      // Every class other than 3 and 4 shares this table.
      return kEdpTable[row];
  }
}

}  // namespace

// The caller supplies the first register here, whereas the other two loaders derive it from the
// port number.
void LoadEdpDriveLevels(DisplayOutput* output, UINT32 firstEntryRegister) {
  // A row the tables do not hold loads nothing: no entry of another panel's row is guessed.
  const TranslationEntry* row = EdpRow(PanelConfigOf(output)->BufferTableRow);
  if (row == nullptr) return;
  WriteEntries(firstEntryRegister, row, kEdpEntryCount, OutputBufferBoost(output) != 0);
}

void LoadDisplayPortTranslationEntries(DisplayOutput* output) {
  const UINT32 port = output->Port;
  if (port < 1 || port > 4) return;  // port A carries only eDP entries
  const TranslationEntry* entries = nullptr;
  // Class 3 is tested first so that its table loads whatever BufferTableSet holds; for other
  // classes an unknown set leaves the registers untouched.
  if (gPlatformInfo.GpuClass == 3) {
    entries = kDisplayPortClass3Table;
  } else if (gPlatformInfo.BufferTableSet < kSetCount) {
    entries = kDisplayPortTable[gPlatformInfo.BufferTableSet];
  } else {
    return;
  }
  WriteEntries(TranslationEntryBase(port), entries, kDisplayPortEntryCount,
               OutputBufferBoost(output) != 0);
}

EFI_STATUS LoadHdmiTranslationEntry(DisplayOutput* output) {
  const UINT32 port = output->Port;
  // The port configuration is read before the port number is checked, so the output needs one even
  // when the port is then refused.
  const UINT32 shift = PortConfigOf(output)->HdmiLevelShift;
  // Port 4 is refused here although it takes DisplayPort entries. The largest level shift accepted
  // is 10, the last column of the table.
  if (port < 1 || port > 3 || shift >= kHdmiEntryCount ||
      gPlatformInfo.BufferTableSet >= kSetCount) {
    return EFI_INVALID_PARAMETER;
  }
  // The level shift picks the table column, not the register: set 1 with shift 6 puts 0x00006012
  // and 0x00000087 into entry 9.
  WriteEntry(TranslationEntryBase(port), kHdmiEntryIndex,
             kHdmiTable[gPlatformInfo.BufferTableSet][shift], OutputBufferBoost(output) != 0);
  return EFI_SUCCESS;
}
