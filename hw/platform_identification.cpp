// Platform identification: where the registers and the graphics aperture are, which GPU class and
// chipset kind this is, the stolen memory, and, when no earlier boot stage has lit a display,
// the graphics page table over the stolen memory and the engine power-up.
#include "hw/platform_identification.h"

#include "helpers.h"
#include "hw/core_display_clock.h"
#include "hw/engine_power.h"
#include "hw/register_access.h"
#include "hw/registers/page_table.h"
#include "hw/registers/pci_config.h"
#include "hw/registers/scratch.h"
#include "hw/supported_devices.h"
#include "platform_info.h"

namespace {

// Only this class reads the strap in ChooseBufferTableSet; other classes get set 1.
constexpr UINT32 kGpuClassWithSetStrap = 4;

constexpr UINT32 kChipsetKindFastReference = 2;
constexpr UINT32 kReferenceClockFastMhz = 125;
constexpr UINT32 kReferenceClockMhz = 24;

// Codes up to 0x40 in the table below count in 32 MB steps (0x05 is 160), while codes from 0xF0
// count in 4 MB steps starting at 4 (0xF1 is 8).
struct StolenSize {
  UINT8 Code;
  UINT16 Megabytes;
};

// Searched in this order, first match wins.
constexpr StolenSize kStolenSizes[] = {
    {0x00, 0},   {0x01, 32},  {0x02, 64},  {0x03, 96},   {0x04, 128},  {0x05, 160},  {0x06, 192},
    {0x07, 224}, {0x08, 256}, {0x09, 288}, {0x0A, 320},  {0x0B, 352},  {0x0C, 384},  {0x0D, 416},
    {0x0E, 448}, {0x0F, 480}, {0x10, 512}, {0x20, 1024}, {0x30, 1536}, {0x40, 2048}, {0xF0, 4},
    {0xF1, 8},   {0xF2, 12},  {0xF3, 16},  {0xF4, 20},   {0xF5, 24},   {0xF6, 28},   {0xF7, 32},
    {0xF8, 36},  {0xF9, 40},  {0xFA, 44},  {0xFB, 48},   {0xFC, 52},   {0xFD, 56},   {0xFE, 60},
};

// Joins the two halves of a 64-bit base address register and masks off the bits that are not
// address.
UINT64 ReadBar(UINT32 low, UINT32 high) {
  const UINT64 value = PciConfigRead32(kPciGraphics + low) |
                       (static_cast<UINT64>(PciConfigRead32(kPciGraphics + high)) << 32);
  return value & kBarAddressMask;
}

// Maps every 4 KiB page of stolen memory at graphics address 0 onward. The arithmetic is 32-bit
// as the hardware's physical stolen base is below 4 GiB.
void FillPageTable() {
  const UINT32 stolenBase = PciConfigRead32(kPciGraphics + kCfgStolenBase) & kStolenBaseMask;
  const UINT64 table = ReadBar(kCfgBar0Low, kCfgBar0High) + kPageTableOffset;
  // MiB to KiB, then to 4 KiB pages: 64 MB gives 65536 KiB and so 16384 entries. A size of 0
  // writes nothing.
  const UINT32 entries = (gPlatformInfo.StolenMemoryMb << 10) >> 2;
  for (UINT32 k = 0; k < entries; k++) {
    const UINT32 page = stolenBase + kPageSize * k;
    // Entry k sits 8 * k bytes into the table: k = 3 is written at offset 24 and maps graphics
    // address 0x3000 to stolenBase + 0x3000.
    PageTableWrite64(table + static_cast<UINT64>(kPageTableEntrySize) * k,
                     static_cast<UINT64>(page) | kPageValid);
  }
}

void ChooseBufferTableSet() {
  if (gPlatformInfo.GpuClass != kGpuClassWithSetStrap) {
    gPlatformInfo.BufferTableSet = 1;
    return;
  }
  const UINT32 strap = MmioRead32(kBufferSetStrap) & kBufferSetStrapMask;
  if (strap <= 1) gPlatformInfo.BufferTableSet = strap;  // 2 and 3 keep the previous set
}

}  // namespace

bool DisplayLitByEarlierStage() {
  return (MmioRead32(kDisplayScratchRegister) & kDisplayScratchLitMask) != 0;
}

// Leaves *megabytes untouched when the code is not found; InitializePlatform relies on this to
// keep its earlier size.
bool StolenMemorySizeMb(UINT8 code, UINT32* megabytes) {
  for (const StolenSize& entry : kStolenSizes) {
    if (entry.Code == code) {
      *megabytes = entry.Megabytes;
      return true;
    }
  }
  return false;
}

EFI_STATUS IdentifyGpu() {
  gPlatformInfo.GpuDeviceId = PciConfigRead16(kPciGraphics + kCfgDeviceId);
  gPlatformInfo.GpuRevision = PciConfigRead8(kPciGraphics + kCfgRevision);
  const UINT32 gpuClass = GpuClassOfDevice(gPlatformInfo.GpuDeviceId);
  // The device ID and revision are already stored at this point, but GpuClass keeps its earlier
  // value.
  if (gpuClass == 0) return EFI_DEVICE_ERROR;
  gPlatformInfo.GpuClass = gpuClass;
  return EFI_SUCCESS;
}

EFI_STATUS IdentifyChipset() {
  gPlatformInfo.ChipsetDeviceId = PciConfigRead16(kPciLpcBridge + kCfgDeviceId);
  gPlatformInfo.ChipsetRevision = PciConfigRead8(kPciLpcBridge + kCfgRevision);
  const UINT32 kind = ChipsetKindOfDevice(gPlatformInfo.ChipsetDeviceId);
  if (kind == 0) return EFI_DEVICE_ERROR;
  gPlatformInfo.ChipsetKind = kind;
  // Kind 2 runs from 125 MHz, every other recognised kind from 24 MHz.
  gPlatformInfo.ReferenceClockMhz =
      kind == kChipsetKindFastReference ? kReferenceClockFastMhz : kReferenceClockMhz;
  return EFI_SUCCESS;
}

EFI_STATUS InitializePlatform() {
  const UINT32 command = PciConfigRead32(kPciGraphics + kCfgCommand);
  // With memory decoding off the device does not answer at its base addresses, so no register may
  // be touched.
  if ((command & kCommandMemorySpace) == 0) return EFI_DEVICE_ERROR;

  gPlatformInfo.RegisterBase = ReadBar(kCfgBar0Low, kCfgBar0High);
  if (gPlatformInfo.RegisterBase == 0 || gPlatformInfo.RegisterBase == kBarAllOnes) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(IdentifyGpu())) return EFI_DEVICE_ERROR;
  // Must come before the first south-band register access, because MmioRead32 uses ChipsetRevision
  // to choose between the sideband bridge and a direct read.
  if (EFI_ERROR(IdentifyChipset())) return EFI_DEVICE_ERROR;
  gPlatformInfo.ApertureBase = ReadBar(kCfgBar2Low, kCfgBar2High);

  // The cast keeps the low eight bits of the shifted control word as the size code.
  const UINT8 stolenCode = static_cast<UINT8>(PciConfigRead16(kPciGraphics + kCfgGraphicsControl) >>
                                              kGraphicsControlStolenShift);
  StolenMemorySizeMb(stolenCode, &gPlatformInfo.StolenMemoryMb);  // unknown code: keep old size

  // A display that is already lit keeps its existing page table and engine state. Otherwise the
  // table is filled first, from the StolenMemoryMb set just above.
  if (!DisplayLitByEarlierStage()) {
    FillPageTable();
    if (EFI_ERROR(InitializeDisplayEngine())) return EFI_DEVICE_ERROR;
  }
  // Runs on both paths, so the clock state is read whether the engine was powered up here or found
  // running.
  ReadDisplayClockState();
  ReadMemoryLatency();
  ChooseBufferTableSet();
  return EFI_SUCCESS;
}
