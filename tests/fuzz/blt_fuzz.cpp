// Fuzz target: Blt arguments against a mode. Operation, coordinates, sizes, Delta and the buffer
// come from the fuzzer, among them values whose sums do not fit the native integer; each call
// is held against a plain per-pixel model of the four operations: what the driver refuses must
// be refused with nothing drawn, and what it accepts must draw exactly what the model draws,
// never a pixel of the padding between the mode's width and its stride.
//
// Input: the mode's width and height, then calls (operation, rectangle, Delta, buffer layout, an
// optional failure of the fill's line allocation).
#include <string.h>

#include <vector>

#include "discovery/mode_list.h"
#include "gop/block_transfer.h"
#include "graphics_child.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
constexpr size_t kPixel = sizeof(Pixel);
constexpr size_t kLargestBuffer = 1 << 20;
constexpr UINTN kMax = ~static_cast<UINTN>(0);

// A coordinate or size: mostly near the screen, sometimes one of the values at the ends of the
// native integer range that a careless bounds check would let wrap.
UINTN Value(fuzz::Input& in, UINTN near) {
  const uint8_t choice = in.U8();
  switch (choice >> 5) {
    case 6: {
      static const UINTN kEdges[] = {kMax,       kMax - 1,      kMax / 2 + 1,      kMax / 4,
                                     1ull << 32, kMax / kPixel, kMax / kPixel + 1, 0};
      return kEdges[choice & 7];
    }
    case 7:
      return kMax - (choice & 0x1F);
    default:
      return in.Below(static_cast<uint32_t>(2 * near + 2));
  }
}

// Whether position + size lies within limit, in exact arithmetic.
bool Within(UINTN position, UINTN size, UINTN limit) {
  return static_cast<unsigned __int128>(position) + size <= limit;
}

struct Call {
  int32_t op;
  UINTN sx, sy, dx, dy, w, h, delta;
  bool nullBuffer;
  bool failLine;
};

struct Screen {
  uint32_t width, height, stride;  // stride in pixels
  std::vector<uint32_t> pixels;
};

void RunCall(fuzz::DriverHost& host, GraphicsChild& child, Screen& screen, const Call& c) {
  const UINTN delta = c.delta != 0 ? c.delta : c.w * kPixel;
  const bool known = c.op >= 0 && c.op <= 3;
  const bool usesBuffer =
      c.op == EfiBltVideoFill || c.op == EfiBltVideoToBltBuffer || c.op == EfiBltBufferToVideo;
  const bool screenIsSource = c.op == EfiBltVideoToBltBuffer || c.op == EfiBltVideoToVideo;
  const bool screenIsDestination = c.op != EfiBltVideoToBltBuffer;
  bool valid = known && c.w != 0 && c.h != 0;
  if (valid && screenIsSource) {
    valid = Within(c.sx, c.w, screen.width) && Within(c.sy, c.h, screen.height);
  }
  if (valid && screenIsDestination) {
    valid = Within(c.dx, c.w, screen.width) && Within(c.dy, c.h, screen.height);
  }
  if (valid && usesBuffer && c.nullBuffer) valid = false;

  // The caller's buffer: exactly as large as the rectangle it describes, so that the sanitizer
  // sees a step outside it.
  std::vector<uint8_t> buffer(kPixel, 0x5A);
  const bool bufferRectangle = c.op == EfiBltVideoToBltBuffer || c.op == EfiBltBufferToVideo;
  if (valid && bufferRectangle) {
    const UINTN bx = c.op == EfiBltVideoToBltBuffer ? c.dx : c.sx;
    const UINTN by = c.op == EfiBltVideoToBltBuffer ? c.dy : c.sy;
    // The offset of the byte after the rectangle's last pixel, in exact arithmetic: a row beyond
    // 2^64 at a Delta near 2^64 would wrap even 128 bits, so the sum and product saturate.
    using Wide = unsigned __int128;
    constexpr Wide kWideMax = ~static_cast<Wide>(0);
    const Wide lastRow = static_cast<Wide>(by) + c.h - 1;
    const Wide rowOffset = delta != 0 && lastRow > kWideMax / delta ? kWideMax : lastRow * delta;
    const Wide rowEnd = (static_cast<Wide>(bx) + c.w) * kPixel;
    const Wide extent = rowOffset > kWideMax - rowEnd ? kWideMax : rowOffset + rowEnd;
    if (extent <= kLargestBuffer) {
      buffer.assign(static_cast<size_t>(extent), 0);
      for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    } else if (reinterpret_cast<uintptr_t>(buffer.data()) + extent > kMax) {
      valid = false;  // no buffer at this address can hold it: refused
    } else {
      return;  // a buffer that large would be the caller's to provide
    }
  }

  std::vector<uint32_t> expected = screen.pixels;
  std::vector<uint8_t> expectedBuffer = buffer;
  const bool lineFails = c.failLine && c.op == EfiBltVideoFill;
  EFI_STATUS want = !valid ? EFI_INVALID_PARAMETER : lineFails ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (want == EFI_SUCCESS) {
    for (UINTN j = 0; j < c.h; j++) {
      for (UINTN i = 0; i < c.w; i++) {
        switch (c.op) {
          case EfiBltVideoFill:
            memcpy(&expected[(c.dy + j) * screen.stride + c.dx + i], buffer.data(), kPixel);
            break;
          case EfiBltVideoToBltBuffer:
            memcpy(&expectedBuffer[(c.dy + j) * delta + (c.dx + i) * kPixel],
                   &screen.pixels[(c.sy + j) * screen.stride + c.sx + i], kPixel);
            break;
          case EfiBltBufferToVideo:
            memcpy(&expected[(c.dy + j) * screen.stride + c.dx + i],
                   &buffer[(c.sy + j) * delta + (c.sx + i) * kPixel], kPixel);
            break;
          default:  // from the screen as it was before the call
            expected[(c.dy + j) * screen.stride + c.dx + i] =
                screen.pixels[(c.sy + j) * screen.stride + c.sx + i];
            break;
        }
      }
    }
  }

  if (lineFails) host.Firmware().FailNthAllocation(1);
  Pixel* bltBuffer = c.nullBuffer ? nullptr : reinterpret_cast<Pixel*>(buffer.data());
  const EFI_STATUS got =
      Blt(&child.GraphicsOutput, bltBuffer, static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(c.op),
          c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta);
  host.Firmware().ClearAllocationFaults();
  if (got != want) {
    fuzz::Fail("Blt op " + std::to_string(c.op) + " returned " + std::to_string(got) +
               ", the model " + std::to_string(want));
  }
  fuzz::Check(screen.pixels == expected, "the frame buffer holds what the model drew");
  fuzz::Check(buffer == expectedBuffer, "the caller's buffer holds what the model copied");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DriverHost& host = fuzz::HostForInput();
  fuzz::Input in(data, size);
  Screen screen;
  screen.width = 1 + in.Below(96);
  screen.height = 1 + in.Below(64);
  screen.stride = PixelsPerScanLineFor(screen.width);
  screen.pixels.resize(static_cast<size_t>(screen.stride) * screen.height);
  for (size_t i = 0; i < screen.pixels.size(); i++)
    screen.pixels[i] = 0xFF000000u | (i * 2654435761u);

  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
  info.HorizontalResolution = screen.width;
  info.VerticalResolution = screen.height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info.PixelsPerScanLine = screen.stride;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {};
  mode.MaxMode = 1;
  mode.Info = &info;
  mode.SizeOfInfo = sizeof(info);
  mode.FrameBufferBase = reinterpret_cast<UINTN>(screen.pixels.data());
  mode.FrameBufferSize = screen.pixels.size() * kPixel;
  GraphicsChild child = {};
  child.Signature = kGraphicsChildSignature;
  child.GraphicsOutput = {nullptr, nullptr, Blt, &mode};

  for (uint32_t calls = 0; calls < 8 && !in.Empty(); calls++) {
    Call c;
    const uint8_t op = in.U8();
    c.op = op < 0xF0 ? op % 4
                     : static_cast<int32_t>(op % 4 == 0 ? 4 : (op % 4 == 1 ? -1 : 0x7FFFFFFF));
    c.sx = Value(in, screen.width);
    c.sy = Value(in, screen.height);
    c.dx = Value(in, screen.width);
    c.dy = Value(in, screen.height);
    c.w = Value(in, screen.width);
    c.h = Value(in, screen.height);
    const uint8_t deltaChoice = in.U8();
    c.delta = deltaChoice < 0x80   ? 0
              : deltaChoice < 0xE0 ? in.Below(4 * 2 * 96 + 8)
                                   : Value(in, 96);
    const uint8_t flags = in.U8();
    c.nullBuffer = (flags & 0x0F) == 0x0F;
    c.failLine = (flags & 0xF0) == 0xF0;
    RunCall(host, child, screen, c);
  }
  host.CheckClean("blt");
  return 0;
}
