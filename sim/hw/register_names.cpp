/*
 * Turns a register offset into a readable name, for the register aperture and for PCI
 * configuration space. RegisterName tries the page table range, then a table of one-off registers,
 * then three helpers for units that repeat per pipe, transcoder or port. The helpers rebuild each
 * unit's offsets from a base plus a stride and compare them with the one asked for. The first
 * match writes the name and ends the search. Text is put only after a match, so a helper that
 * finds nothing leaves the shared TextBuilder as it was for the next one.
 */
#include "sim/hw/register_names.h"

#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

// Indexed by port number in PortUnitName, so reg::kPortCount must not exceed the five letters
// here.
const char* const kPortLetters[] = {"A", "B", "C", "D", "E"};
// Indexed by AUX channel number, so reg::kAuxChannels must stay within these four letters.
const char* const kChannelLetters[] = {"A", "B", "C", "D"};

struct Fixed {
  uint32_t offset;
  const char* name;
};

// Registers named without an index and matched by exact offset. The scan stops at the first equal
// offset, so of two entries with the same offset the later would never be reported.
constexpr Fixed kFixed[] = {
    {reg::kFuseStatus, "fuse status"},
    {reg::kPowerWellControl, "power well control"},
    {reg::kPowerRequest, "power request"},
    {reg::kFuseStraps, "fuse straps"},
    {reg::kDisplayControl, "display control"},
    {reg::kCoreClockControl, "core display clock control"},
    {reg::kPllControl, "PLL control"},
    {reg::kPllStatus, "PLL status"},
    {reg::kPortClockRouting, "port clock routing"},
    {reg::kBufferBoostLevels, "buffer boost levels"},
    {reg::kI2cPinSelect, "I2C pin select"},
    {reg::kI2cCommand, "I2C command"},
    {reg::kI2cStatus, "I2C status"},
    {reg::kI2cData, "I2C data"},
    {reg::kSouthIsr, "south interrupt status (live hot-plug state)"},
    {reg::kSouthImr, "south interrupt mask"},
    {reg::kSouthIir, "south interrupt identity (latched)"},
    {reg::kSouthIer, "south interrupt enable"},
    {reg::kHotPlugControl, "hot-plug control"},
    {reg::kHotPlugControl2, "hot-plug control 2"},
    {reg::kPanelStatus, "panel power status"},
    {reg::kPanelControl, "panel power control"},
    {reg::kPanelOffDelays, "panel power-off delays"},
    {reg::kPanelDivisor, "panel power divisor and cycle delay"},
    {reg::kBacklightNorthControl, "backlight control (north)"},
    {reg::kBacklightNorthPwm, "backlight PWM (north)"},
    {reg::kBacklightSouthControl, "backlight control (south)"},
    {reg::kBacklightSouthPwm, "backlight PWM (south)"},
    {reg::kSouthControl0, "south control 0"},
    {reg::kPresenceStraps, "port presence straps"},
    {reg::kSouthControl1, "south control 1"},
    {reg::kClockScratch, "clock scratch"},
    {reg::kDisplayScratch, "display scratch"},
    {reg::kBufferSetScratch, "buffer set scratch"},
    {reg::kMailboxCommand, "mailbox command"},
    {reg::kMailboxData0, "mailbox data 0"},
    {reg::kMailboxData1, "mailbox data 1"},
};

// Searches pipe by pipe, testing single registers, then the InfoFrame data range, then the plane
// registers. Offsets that belong to no pipe fall through to false.
bool PipeUnitName(uint32_t offset, TextBuilder& text) {
  for (uint32_t p = 0; p < reg::kPipeCount; ++p) {
    const uint32_t unit = reg::kUnitStride * p;
    struct Member {
      uint32_t offset;
      const char* name;
    };
    // Rebuilt for each pipe because the strides differ: some registers move by the unit stride,
    // line time by 4 bytes, and the event and scaler registers by strides of their own. One common
    // stride would name the wrong pipe from pipe 1 on.
    const Member members[] = {
        {reg::kPipeSourceSize + unit, " source size"},
        {reg::kPipeColour + unit, " colour"},
        {reg::kLineTime + 4 * p, " line time"},
        {reg::kPipeEventMask + reg::kPipeEventStride * p, " event mask"},
        {reg::kPipeEventStatus + reg::kPipeEventStride * p, " event status"},
        {reg::kScalerControl + reg::kScalerStride * p, " scaler control"},
        {reg::kScalerWindowPosition + reg::kScalerStride * p, " scaler window position"},
        {reg::kScalerWindowSize + reg::kScalerStride * p, " scaler window size"},
        {reg::kAviControl + unit, " AVI InfoFrame control"},
    };
    for (const Member& m : members) {
      if (offset != m.offset) continue;
      text.Put("pipe ").Dec(p).Put(m.name);
      return true;
    }
    const uint32_t avi = reg::kAviControl + unit + reg::kAviData;
    // The data words are a half-open range, numbered from 0 by dword: 8 bytes past the start is
    // word 2. The lower bound is tested first, which keeps the unsigned subtraction below from
    // wrapping.
    if (offset >= avi && offset < avi + 4 * reg::kAviWords) {
      text.Put("pipe ").Dec(p).Put(" AVI InfoFrame word ").Dec((offset - avi) / 4);
      return true;
    }
    const uint32_t plane = reg::kPlaneBase + unit;
    // Plane registers are relative to the plane base, except the watermark, which is placed from
    // the pipe unit directly. The plane number printed is the pipe index.
    const Member planes[] = {
        {plane + reg::kPlaneControl, " control"}, {plane + reg::kPlaneOffset, " offset"},
        {plane + reg::kPlaneStride, " stride"},   {plane + reg::kPlaneSize, " size"},
        {plane + reg::kPlaneSurface, " surface"}, {reg::kPlaneWatermark + unit, " watermark"},
    };
    for (const Member& m : planes) {
      if (offset != m.offset) continue;
      text.Put("plane ").Dec(p).Put(m.name);
      return true;
    }
  }
  return false;
}

bool TranscoderName(uint32_t offset, TextBuilder& text) {
  struct Word {
    uint32_t offset;
    const char* name;
  };
  // These offsets are relative to a transcoder's entry in reg::kTimingBase, so one list serves
  // each transcoder even though the bases come from a table and not from a stride.
  const Word words[] = {
      {reg::kHTotal, " H total"},
      {reg::kHBlank, " H blank"},
      {reg::kHSync, " H sync"},
      {reg::kVTotal, " V total"},
      {reg::kVBlank, " V blank"},
      {reg::kVSync, " V sync"},
      {reg::kVSyncShift, " V sync shift"},
      {reg::kDataM, " data M"},
      {reg::kDataN, " data N"},
      {reg::kLinkM, " link M"},
      {reg::kLinkN, " link N"},
      {reg::kFunctionControl, " port function"},
      {reg::kStreamAttributes, " stream attributes"},
  };
  for (uint32_t t = 0; t < reg::kTranscoderCount; ++t) {
    for (const Word& w : words) {
      if (offset != reg::kTimingBase[t] + w.offset) continue;
      text.Put("transcoder ").Dec(t).Put(w.name);
      return true;
    }
    if (offset == reg::kTranscoderConfig[t]) {
      text.Put("transcoder ").Dec(t).Put(" configuration");
      return true;
    }
    // Clock selects are consecutive dwords for transcoders 0 to 2 only; transcoder 2 is at base +
    // 8. Without the bound, a higher index would claim whatever register follows them.
    if (t < 3 && offset == reg::kTranscoderClockSelect + 4 * t) {
      text.Put("transcoder ").Dec(t).Put(" clock select");
      return true;
    }
  }
  return false;
}

// Covers port registers, AUX channels, PLLs and the plane buffer split. Each group has its own
// loop, since each has its own count and spacing.
bool PortUnitName(uint32_t offset, TextBuilder& text) {
  for (uint32_t p = 0; p < reg::kPortCount; ++p) {
    if (offset == reg::kBufferControl + reg::kPortStride * p) {
      text.Put("port ").Put(kPortLetters[p]).Put(" buffer control");
      return true;
    }
    if (offset == reg::kLinkControl + reg::kPortStride * p) {
      text.Put("port ").Put(kPortLetters[p]).Put(" link control");
      return true;
    }
    if (offset == reg::kPortClockRegister + 4 * p) {
      text.Put("port ").Put(kPortLetters[p]).Put(" clock");
      return true;
    }
    const uint32_t table = reg::kTranslationBase + reg::kTranslationPortStride * p;
    // Each translation entry is 8 bytes, a low dword followed by a high one. Offset table + 20
    // gives entry 20 / 8 = 2 with remainder 4, so it reads "buffer translation 2 high".
    if (offset >= table && offset < table + 8 * reg::kTranslationEntries) {
      text.Put("port ").Put(kPortLetters[p]).Put(" buffer translation ").Dec((offset - table) / 8);
      text.Put((offset - table) % 8 == 0 ? " low" : " high");
      return true;
    }
  }
  for (uint32_t c = 0; c < reg::kAuxChannels; ++c) {
    const uint32_t control = reg::kAuxControl + reg::kPortStride * c;
    if (offset == control) {
      text.Put("AUX ").Put(kChannelLetters[c]).Put(" control");
      return true;
    }
    // Data words follow the control register directly, so they count from 1: control + 4 is data
    // 1. The upper bound is inclusive because control + 4 * kAuxDataWords is the last data word,
    // not the end.
    if (offset > control && offset <= control + 4 * reg::kAuxDataWords) {
      text.Put("AUX ").Put(kChannelLetters[c]).Put(" data ").Dec((offset - control) / 4);
      return true;
    }
  }
  for (uint32_t k = 0; k < reg::kPllCount; ++k) {
    if (offset == reg::kPllEnable[k]) {
      text.Put("PLL ").Dec(k).Put(" enable");
      return true;
    }
  }
  // Each PLL has two configuration dwords here, and numbering starts at 1, unlike the enable
  // registers above, which start at 0. Base + 12 gives 1 + 12 / 8 = 2 and (12 / 4) % 2 = 1, hence
  // "PLL 2 configuration 1".
  if (offset >= reg::kPllConfigBase && offset < reg::kPllConfigEnd) {
    text.Put("PLL ").Dec(1 + (offset - reg::kPllConfigBase) / 8).Put(" configuration ");
    text.Dec(((offset - reg::kPllConfigBase) / 4) % 2);
    return true;
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (offset == reg::kPlaneBufferSplit[n]) {
      text.Put("plane buffer split ").Dec(n);
      return true;
    }
  }
  return false;
}

}  // namespace

bool RegisterName(uint32_t offset, char* buffer, size_t size) {
  TextBuilder text(buffer, size);
  // Any offset from the page table base upward is treated as an entry, before the other lookups
  // run. Entries are 8 bytes, so both dwords of one entry get the same name: base + 96 and base +
  // 100 are both entry 12.
  if (offset >= reg::kPageTableBase) {
    const uint32_t entry = (offset - reg::kPageTableBase) / 8;
    text.Put("page table entry ").Dec(entry);
    return true;
  }
  for (const Fixed& f : kFixed) {
    if (f.offset == offset) {
      text.Put(f.name);
      return true;
    }
  }
  // Evaluated left to right and stopped at the first helper that returns true, so at most one of
  // them writes a name.
  if (PipeUnitName(offset, text) || TranscoderName(offset, text) || PortUnitName(offset, text)) {
    return true;
  }
  return false;
}

bool ConfigRegisterName(uint8_t device, uint8_t function, uint16_t offset, char* buffer,
                        size_t size) {
  TextBuilder text(buffer, size);
  // Keeps bits 2 to 7 only, so an access inside a dword takes that dword's name: 0x12 becomes
  // 0x10.
  const uint16_t dword = offset & 0xFC;
  struct Named {
    uint16_t offset;
    const char* name;
  };
  // Tested before device and function are looked at, so these three names apply to any device.
  const Named common[] = {{reg::kCfgIdentity, "vendor and device ID"},
                          {reg::kCfgCommand, "command"},
                          {reg::kCfgClass, "revision and class"}};
  for (const Named& n : common) {
    if (dword == n.offset) {
      text.Put(n.name);
      return true;
    }
  }
  if (device == 2 && function == 0) {
    const Named graphics[] = {{reg::kCfgBar0, "BAR 0 (registers)"},
                              {reg::kCfgBar0High, "BAR 0 high"},
                              {reg::kCfgBar2, "BAR 2 (graphics memory)"},
                              {reg::kCfgBar2High, "BAR 2 high"},
                              {reg::kCfgSubsystem, "subsystem"},
                              {reg::kCfgGraphicsControl, "graphics control (stolen size)"},
                              {reg::kCfgStolenBase, "stolen memory base"}};
    for (const Named& n : graphics) {
      if (dword == n.offset) {
        text.Put(n.name);
        return true;
      }
    }
  }
  if (device == 31 && function == 1) {
    // The range includes its last dword, and messages count from 0: first + 8 is message 2.
    if (dword >= reg::kCfgSidebandMessageFirst && dword <= reg::kCfgSidebandMessageLast) {
      text.Put("sideband message ").Dec((dword - reg::kCfgSidebandMessageFirst) / 4);
      return true;
    }
    if (dword == reg::kCfgSidebandHide) {
      text.Put("sideband hide");
      return true;
    }
  }
  return false;
}

}  // namespace vhw
