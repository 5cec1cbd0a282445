/*
 * Plays an operating system's loader against the simulated firmware: it reads the graphics mode,
 * ends boot services and then draws a console picture straight into the frame buffer. RunOsLoader
 * resets the caller's facts and has the firmware start LoaderEntry, which records its findings
 * there through gFacts. OsConsolePicture depends on nothing but the size, so calling it again with
 * the recorded size yields the same pixels for comparison.
 */
#include "sim/board/os_loader.h"

#include <algorithm>
#include <string>

#include "sim/firmware/console_font.h"
#include "uefi/protocols.h"

namespace board {
namespace {

// The hand-over's boot services as the loader calls them through the table (UEFI 2.x section
// 7.2 and 7.4).
using GetMemoryMapService = EFI_STATUS(EFIAPI*)(UINTN* mapSize, VOID* map, UINTN* mapKey,
                                                UINTN* descriptorSize, UINT32* version);
using ExitBootServicesService = EFI_STATUS(EFIAPI*)(EFI_HANDLE image, UINTN mapKey);

constexpr uint32_t kField = 0x102040;
constexpr uint32_t kBand[4] = {0xE04040, 0x40C040, 0x4060E0, 0xE0C040};
constexpr uint32_t kText = 0xE0E0E0;
constexpr uint32_t kTextScale = 2;
constexpr uint32_t kMapBytes = 4096;
constexpr uint32_t kMapAttempts = 2;

// The entry point's signature has no room for a context, so the facts travel through this pointer.
// It is valid just while RunOsLoader's load call runs, so two runs must not overlap.
OsHandOver* gFacts = nullptr;

EFI_STATUS LoaderEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
  OsHandOver& f = *gFacts;
  f.ran = true;
  EFI_BOOT_SERVICES* bs = table->BootServices;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  f.locate = bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), nullptr,
                                reinterpret_cast<VOID**>(&gop));
  // The mode is read before the hand-over: afterwards no protocol may be called.
  if (!EFI_ERROR(f.locate) && gop != nullptr && gop->Mode != nullptr &&
      gop->Mode->Info != nullptr) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
    f.hadMode = true;
    f.width = info.HorizontalResolution;
    f.height = info.VerticalResolution;
    f.pixelsPerLine = info.PixelsPerScanLine;
    f.pixelFormat = static_cast<uint32_t>(info.PixelFormat);
    f.frameBufferBase = gop->Mode->FrameBufferBase;
    f.frameBufferSize = gop->Mode->FrameBufferSize;
  }
  auto getMemoryMap = reinterpret_cast<GetMemoryMapService>(bs->GetMemoryMap);
  auto exitBootServices = reinterpret_cast<ExitBootServicesService>(bs->ExitBootServices);
  alignas(8) static uint8_t map[kMapBytes];
  // The key goes stale when the memory map changes, so map and exit are called back to back and
  // retried as a pair. On a break mapAttempts is the try that ended the loop; if the tries run out
  // it is kMapAttempts + 1.
  for (f.mapAttempts = 1; f.mapAttempts <= kMapAttempts; f.mapAttempts++) {
    UINTN size = sizeof map, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    if (EFI_ERROR(getMemoryMap(&size, map, &key, &descriptorSize, &version))) continue;
    f.exitBootServices = exitBootServices(image, key);
    if (f.exitBootServices != EFI_INVALID_PARAMETER) break;  // a stale key: ask again
  }
  // The image itself reports success even when the exit failed; RunOsLoader returns the recorded
  // exit status instead.
  if (EFI_ERROR(f.exitBootServices)) return EFI_SUCCESS;

  // The OS console: straight into the frame buffer, as the mode described it.
  if (!f.hadMode || f.pixelFormat != PixelBlueGreenRedReserved8BitPerColor ||
      f.pixelsPerLine < f.width ||
      static_cast<uint64_t>(f.pixelsPerLine) * f.height * 4 > f.frameBufferSize) {
    return EFI_SUCCESS;
  }
  const std::vector<uint32_t> picture = OsConsolePicture(f.width, f.height);
  uint8_t* frame = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(f.frameBufferBase));
  for (uint32_t y = 0; y < f.height; y++) {
    for (uint32_t x = 0; x < f.width; x++) {
      const uint32_t rgb = picture[static_cast<size_t>(y) * f.width + x];
      // Rows step by pixelsPerLine, which may exceed the width, while the picture is packed. Bytes
      // go out blue first: 0x102040 is stored as 40 20 10 00.
      uint8_t* p = frame + (static_cast<size_t>(y) * f.pixelsPerLine + x) * 4;
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
      p[3] = 0;
    }
  }
  f.drew = true;
  return EFI_SUCCESS;
}

}  // namespace

std::vector<uint32_t> OsConsolePicture(uint32_t width, uint32_t height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, kField);
  for (uint32_t y = height / 8; y < height / 4; y++) {
    for (uint32_t x = 0; x < width; x++)
      pixels[static_cast<size_t>(y) * width + x] = kBand[x * 4 / width];
  }
  const std::string text = "OS console " + std::to_string(width) + " x " + std::to_string(height);
  const uint32_t textWidth =
      static_cast<uint32_t>(text.size()) * fakefw::kGlyphCellWidth * kTextScale;
  // The text is centred. If it is wider than the screen it starts at the left edge, and the bounds
  // test in the innermost loop cuts off the rest.
  const uint32_t left = width > textWidth ? (width - textWidth) / 2 : 0;
  const uint32_t top = height / 2;
  for (size_t i = 0; i < text.size(); i++) {
    for (int gy = 0; gy < fakefw::kGlyphCellHeight; gy++) {
      for (int gx = 0; gx < fakefw::kGlyphCellWidth; gx++) {
        if (!fakefw::GlyphDot(text[i], gx, gy)) continue;
        for (uint32_t dy = 0; dy < kTextScale; dy++) {
          for (uint32_t dx = 0; dx < kTextScale; dx++) {
            const uint32_t x =
                left + static_cast<uint32_t>((i * fakefw::kGlyphCellWidth + gx) * kTextScale + dx);
            const uint32_t y = top + gy * kTextScale + dy;
            if (x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = kText;
          }
        }
      }
    }
  }
  return pixels;
}

// A load error takes precedence; otherwise the result is that of ExitBootServices. Whether
// anything was drawn is told by facts->drew alone.
EFI_STATUS RunOsLoader(fakefw::Firmware& firmware, OsHandOver* facts) {
  *facts = OsHandOver{};
  gFacts = facts;
  EFI_HANDLE image = nullptr;
  const EFI_STATUS status = firmware.LoadHostImage(
      [](EFI_HANDLE handle, EFI_SYSTEM_TABLE* table) { return LoaderEntry(handle, table); },
      "OS loader", &image);
  gFacts = nullptr;
  facts->exitNs = firmware.BootServicesEndedNs();
  return EFI_ERROR(status) ? status : facts->exitBootServices;
}

}  // namespace board
