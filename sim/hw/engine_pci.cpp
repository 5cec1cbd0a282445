// PCI configuration: the processor's configuration ports 0xCF8/0xCFC, the configuration spaces
// of the graphics controller (0:2.0), the LPC bridge (0:31.0) and the sideband bridge (0:31.1),
// and the sideband bridge's message interface to the south block.
//
// The sideband bridge can be hidden (byte 0xE1 bit 0). A hidden bridge answers configuration
// reads with all ones like an absent function, except byte 0xE1 itself, which stays readable
// and writable so that it can be unhidden; every other write to it is dropped.
#include "sim/hw/engine.h"
#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 1u << 31;

constexpr uint8_t kGraphicsDevice = 2;
constexpr uint8_t kBridgeDevice = 31;
constexpr uint8_t kLpcFunction = 0;
constexpr uint8_t kSidebandFunction = 1;

constexpr uint32_t kGraphicsClass = 0x030000;
constexpr uint32_t kLpcClass = 0x060100;
constexpr uint32_t kSidebandClass = 0x058000;
constexpr uint16_t kCommandWritable = 0x0407;  // I/O, memory, bus master, interrupt disable
constexpr uint32_t kBar64 = 0x4;
constexpr uint32_t kBarPrefetchable = 0x8;

// Sideband bridge registers.
constexpr uint16_t kHideDword = reg::kCfgSidebandHide;
constexpr uint32_t kHideByteShift = 8;  // byte 0xE1 within dword 0xE0
constexpr uint8_t kHideBit = 0x01;
constexpr uint16_t kMessageFirst = reg::kCfgSidebandMessageFirst;
constexpr uint16_t kMessageLast = reg::kCfgSidebandMessageLast;
constexpr uint32_t kMsgOffsetLow = 0x0;    // 0xD0, 16 bits
constexpr uint32_t kMsgTarget = 0x3;       // 0xD3
constexpr uint32_t kMsgData = 0x4;         // 0xD4, 32 bits
constexpr uint32_t kMsgStatus = 0x8;       // 0xD8 bit 0: start / in progress
constexpr uint32_t kMsgOpcode = 0x9;       // 0xD9: 1 write, 0 read
constexpr uint32_t kMsgByteEnables = 0xB;  // 0xDB bits 7:4 (word 0xDA bits 15:12)
constexpr uint32_t kMsgOffsetHigh = 0xC;   // 0xDC, 32 bits
constexpr uint8_t kSouthTarget = 0xA0;
constexpr uint64_t kMessageNs = 20000;

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Gives the bits of a dword that an access touches: offset 2 with width 2 gives 0xFFFF0000. Width
// 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t LaneMask(uint16_t offset, uint8_t width) {
  const uint32_t bits = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return bits << (8 * (offset & 3));
}

}  // namespace

uint32_t Engine::ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                            uint8_t width) {
  // Time advances first and the units are then brought up to it, so the access sees the state as
  // of its own moment. path_ is set after Sync(), just before the access it describes.
  Tick(kConfigAccessNs);
  Sync();
  path_ = Path::Mmio;
  const uint32_t value = ConfigAccess(bus, device, function, offset, width, false, 0);
  // The traced address has the layout of 0xCF8 without the enable bit: 0:31.1 offset 0xE0 becomes
  // 0xF9E0. Accesses through the ports are traced in the same form, so both kinds can be compared.
  Trace(TraceKind::ConfigRead, width,
        static_cast<uint32_t>(bus) << 16 | device << 11 | function << 8 | offset, value, nullptr);
  return value;
}

void Engine::ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                         uint8_t width, uint32_t value) {
  Tick(kConfigAccessNs);
  Sync();
  path_ = Path::Mmio;
  // A write is traced before it is carried out, so whatever it sets off is recorded after it; a
  // read has to wait for its value.
  Trace(TraceKind::ConfigWrite, width,
        static_cast<uint32_t>(bus) << 16 | device << 11 | function << 8 | offset, value, nullptr);
  ConfigAccess(bus, device, function, offset, width, true, value);
}

uint32_t Engine::PortRead(uint16_t port, uint8_t width) {
  Tick(kPortIoAccessNs);
  Sync();
  path_ = Path::Mmio;
  const uint32_t widthMask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  // All ones of the access width is the answer unless one of the branches below supplies a value.
  uint32_t value = widthMask;
  // Ports below 0xCFC wrap to a huge lane: 0xCFB gives 0xFFFFFFFF, and adding a width of 1 makes
  // 0, which would pass the lane + width test. The port comparison ahead of that test is what
  // keeps them out. Above 0xCFC, a 2-byte access at 0xCFE fits (2 + 2), while a 4-byte one there
  // does not.
  const uint32_t lane = port - kConfigDataPort;
  if (port == kConfigAddressPort && width == 4) {
    value = s_.pci.cf8;
  } else if (port >= kConfigDataPort && lane + width <= 4) {
    const uint32_t address = s_.pci.cf8;
    if (address & kConfigEnable) {
      // Bits 1:0 of the latched address are dropped and the byte lane of the data port takes their
      // place. With 0x8000F9E0 in 0xCF8, a byte read of port 0xCFD reaches device 31, function 1,
      // offset 0xE1.
      value = ConfigAccess(static_cast<uint8_t>(address >> 16), (address >> 11) & 0x1F,
                           (address >> 8) & 7, static_cast<uint16_t>((address & 0xFC) + lane),
                           width, false, 0);
      Trace(TraceKind::ConfigRead, width, (address & 0xFFFFFC) + lane, value, nullptr);
    } else {
      Reportf(port, "configuration data port %x read with the enable bit of 0xCF8 clear", port);
    }
  } else {
    Reportf(port, "read of I/O port %x (width %u), where nothing answers", port, width);
  }
  Trace(TraceKind::PortRead, width, port, value, nullptr);
  return value;
}

void Engine::PortWrite(uint16_t port, uint8_t width, uint32_t value) {
  Tick(kPortIoAccessNs);
  Sync();
  path_ = Path::Mmio;
  Trace(TraceKind::PortWrite, width, port, value, nullptr);
  const uint32_t lane = port - kConfigDataPort;
  // Only a full dword at exactly 0xCF8 loads the address latch; narrower writes fall through to
  // the report at the end and leave it as it was.
  if (port == kConfigAddressPort && width == 4) {
    s_.pci.cf8 = value;
  } else if (port >= kConfigDataPort && lane + width <= 4) {
    const uint32_t address = s_.pci.cf8;
    if (address & kConfigEnable) {
      Trace(TraceKind::ConfigWrite, width, (address & 0xFFFFFC) + lane, value, nullptr);
      ConfigAccess(static_cast<uint8_t>(address >> 16), (address >> 11) & 0x1F, (address >> 8) & 7,
                   static_cast<uint16_t>((address & 0xFC) + lane), width, true, value);
    } else {
      Reportf(port, "configuration data port %x written with the enable bit of 0xCF8 clear", port);
    }
  } else {
    Reportf(port, "write of I/O port %x (width %u), where nothing answers", port, width);
  }
}

// One configuration access of 1, 2 or 4 bytes. The functions work on whole dwords with a byte
// lane mask, as the configuration cycle does.
uint32_t Engine::ConfigAccess(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset,
                              uint8_t width, bool write, uint32_t value) {
  const uint32_t widthMask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  // The width is checked first, so width - 1 is a valid alignment mask. A naturally aligned access
  // cannot cross a dword, which the single shift and lane mask below depend on.
  if ((width != 1 && width != 2 && width != 4) || (offset & (width - 1)) != 0 || offset >= 256) {
    if (Checking()) {
      Reportf(offset, "configuration access of width %u at offset %x", width, offset);
    }
    return widthMask;
  }
  const uint32_t shift = 8 * (offset & 3);
  const uint32_t mask = LaneMask(offset, width);
  const uint16_t dword = offset & 0xFC;
  // Moves the value into its byte lanes: writing byte 0x01 to offset 0xE1 becomes dword 0xE0, mask
  // 0xFF00 and value 0x0100.
  const uint32_t shifted = value << shift;
  // Stays all ones for a device or function that matches no branch, which is how an absent
  // function reads; a write to one has no effect.
  uint32_t result = 0xFFFFFFFF;
  if (bus != 0) return widthMask;
  if (device == kGraphicsDevice && function == 0) {
    result = GraphicsConfig(dword, write, shifted, mask);
  } else if (device == kBridgeDevice && function == kLpcFunction) {
    const PciIdentity& id = config_.lpcBridge;
    if (dword == 0x00)
      result = static_cast<uint32_t>(id.deviceId) << 16 | id.vendorId;
    else if (dword == 0x08)
      result = kLpcClass << 8 | id.revision;
    else if (dword == 0x0C)
      result = 0x00800000;  // multi-function header
    else
      result = 0;
  } else if (device == kBridgeDevice && function == kSidebandFunction) {
    result = SidebandConfig(dword, write, shifted, mask);
  }
  // Brings the addressed lanes back down to bit 0, so the functions can return whole dwords
  // whatever the width.
  return (result >> shift) & widthMask;
}

uint32_t Engine::GraphicsConfig(uint16_t offset, bool write, uint32_t value, uint32_t mask) {
  const PciIdentity& id = config_.graphics;
  // The address reported in BAR 2 is that of the stolen_ memory in this process, split over the
  // low and high dwords.
  const uint64_t bar2 = reinterpret_cast<uintptr_t>(stolen_);
  switch (offset) {
    case reg::kCfgIdentity:
      return static_cast<uint32_t>(id.deviceId) << 16 | id.vendorId;
    case reg::kCfgCommand:
      if (write) {
        // A bit changes only if it is both writable and in an enabled byte lane. A write of the
        // low byte alone leaves interrupt disable (bit 10) as it was, and one to the upper half of
        // the dword changes nothing.
        const uint16_t writable = static_cast<uint16_t>(mask & kCommandWritable);
        s_.pci.command = static_cast<uint16_t>((s_.pci.command & ~writable) | (value & writable));
      }
      return s_.pci.command;
    case reg::kCfgClass:
      return kGraphicsClass << 8 | id.revision;
    case reg::kCfgBar0:
      return static_cast<uint32_t>(config_.registerBar & 0xFFFFFFF0u) | kBar64;
    case reg::kCfgBar0High:
      return static_cast<uint32_t>(config_.registerBar >> 32);
    case reg::kCfgBar2:
      return static_cast<uint32_t>(bar2 & 0xFFFFFFF0u) | kBar64 | kBarPrefetchable;
    case reg::kCfgBar2High:
      return static_cast<uint32_t>(bar2 >> 32);
    case reg::kCfgSubsystem:
      return static_cast<uint32_t>(id.deviceId) << 16 | id.vendorId;
    case reg::kCfgGraphicsControl:
      return static_cast<uint32_t>(config_.stolenSizeCode) << 8;
    case reg::kCfgStolenBase:
      return config_.stolenBase & 0xFFF00000u;
    default:
      return 0;  // read-only zero: writes to BARs and the rest are ignored
  }
}

uint32_t Engine::SidebandConfig(uint16_t offset, bool write, uint32_t value, uint32_t mask) {
  PciUnit& pci = s_.pci;
  const uint32_t hideMask = 0xFFu << kHideByteShift;
  // Taken before the write below, so it describes the bridge as this access found it. A write that
  // changes the hide bit takes effect from the next access.
  const bool hidden = (pci.hide & kHideBit) != 0;
  if (offset == kHideDword) {
    // Only a write whose lanes include byte 0xE1 changes the hide state; a byte write to 0xE0
    // leaves it alone.
    if (write && (mask & hideMask)) pci.hide = static_cast<uint8_t>(value >> kHideByteShift);
    const uint32_t hide = static_cast<uint32_t>(pci.hide) << kHideByteShift;
    // While hidden, the other three bytes of the dword read as ones: a hide byte of 0x01 gives
    // 0xFFFF01FF.
    return hidden ? (~hideMask | hide) : hide;
  }
  if (hidden) {
    if (write && offset >= kMessageFirst && offset <= kMessageLast && Checking()) {
      Reportf(offset, "sideband message register %x written while the bridge is hidden", offset);
    }
    return 0xFFFFFFFF;
  }
  const PciIdentity& id = config_.sidebandBridge;
  if (offset == 0x00) return static_cast<uint32_t>(id.deviceId) << 16 | id.vendorId;
  if (offset == 0x08) return kSidebandClass << 8 | id.revision;
  if (offset < kMessageFirst || offset > kMessageLast) return 0;

  uint8_t* bytes = &pci.message[offset - kMessageFirst];
  if (write) {
    // SyncSideband() reads the message fields when the message completes, not when it starts, so
    // they must not change in flight; such a write is dropped.
    if (pci.messageBusy) {
      if (Checking()) Reportf(offset, "sideband message register %x written in flight", offset);
    } else {
      // A message starts only when the write includes byte 0xD8 itself. A 16-bit write to 0xDA
      // sets the byte enables without starting one, while the dword 0xF0000101 written to 0xD8
      // sets all four enables, selects a write and starts it at once.
      const bool statusLane = offset == kMessageFirst + kMsgStatus && (mask & 0xFF);
      for (uint32_t b = 0; b < 4; ++b) {
        if (mask & (0xFFu << (8 * b))) bytes[b] = static_cast<uint8_t>(value >> (8 * b));
      }
      if (statusLane && (pci.message[kMsgStatus] & 1)) SidebandStart();
    }
  }
  uint32_t result = Le32(bytes);
  if (offset == kMessageFirst + kMsgStatus) {
    // Bit 0 comes from messageBusy rather than the stored byte, so software polling it sees 1
    // until SyncSideband() has completed the message.
    result = (result & ~1u) | (pci.messageBusy ? 1u : 0u);
  }
  return result;
}

// Only sets the completion time. The south-block access waits for SyncSideband(), so until then
// the data bytes hold what software last left there.
void Engine::SidebandStart() {
  PciUnit& pci = s_.pci;
  pci.messageBusy = true;
  pci.messageDoneNs = Later(clock_->NowNs(), kMessageNs, Arm(FaultKind::Sideband, 0));
}

// Completes a message that is due: the south-block access it names happens now.
void Engine::SyncSideband() {
  PciUnit& pci = s_.pci;
  if (!pci.messageBusy || clock_->NowNs() < pci.messageDoneNs) return;
  // Cleared ahead of the register access below, so a nested call returns at the test above instead
  // of running the message twice.
  pci.messageBusy = false;
  pci.message[kMsgStatus] &= ~1u;
  uint8_t* m = pci.message;
  // The high register supplies the bits from 16 up and the low one bits 15:0: 0x000C in 0xDC with
  // 0x4030 in 0xD0 names 0xC4030. Only the low 16 bits of 0xDC survive the shift.
  const uint32_t offset = Le32(&m[kMsgOffsetHigh]) << 16 | (m[kMsgOffsetLow] | m[1] << 8);
  const bool write = m[kMsgOpcode] == 1;
  const Path saved = path_;
  // A message completed during the boot path keeps that path, so its register access is still
  // attributed to it.
  if (saved != Path::Boot) path_ = Path::Sideband;
  if (m[kMsgTarget] != kSouthTarget) {
    Reportf(m[kMsgTarget], "sideband message to target %x, which nothing answers", m[kMsgTarget]);
    // A read that no target answers returns all ones; for a write the data bytes stay as software
    // left them.
    if (!write) m[kMsgData] = m[kMsgData + 1] = m[kMsgData + 2] = m[kMsgData + 3] = 0xFF;
  } else if (m[kMsgOpcode] > 1) {
    Reportf(offset, "sideband message with opcode %x, which the south block does not know",
            m[kMsgOpcode]);
  } else if ((offset & ~0xFFFFu) != reg::kSouthBand) {
    Reportf(offset, "sideband message to offset %x, outside the south block", offset);
  } else if (write) {
    // Each enable bit stands for one byte of the data: 0x30 in byte 0xDB gives enables 0x3 and a
    // lane mask of 0x0000FFFF.
    const uint32_t enables = m[kMsgByteEnables] >> 4;
    uint32_t laneMask = 0;
    for (uint32_t b = 0; b < 4; ++b) {
      if (enables & (1u << b)) laneMask |= 0xFFu << (8 * b);
    }
    uint32_t value = Le32(&m[kMsgData]);
    if (laneMask != 0xFFFFFFFF) {
      value = (RegisterRead(offset, path_) & ~laneMask) | (value & laneMask);
    }
    Trace(TraceKind::MmioWrite, 4, offset, value, "sideband");
    RegisterWrite(offset, value, path_);
  } else {
    // Reads fetch the whole dword whatever the byte enables say, and leave it in 0xD4 to 0xD7,
    // lowest byte first.
    const uint32_t value = RegisterRead(offset, path_);
    Trace(TraceKind::MmioRead, 4, offset, value, "sideband");
    for (uint32_t b = 0; b < 4; ++b) m[kMsgData + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  // The message may complete in the middle of other work, so the path that was in force is put
  // back for the caller.
  path_ = saved;
}

}  // namespace vhw
