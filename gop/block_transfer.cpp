// Blt of the Graphics Output Protocol: fill, screen to buffer, buffer to screen and screen to
// screen, by processor copies straight into the linear frame buffer.
#include "gop/block_transfer.h"

#include "driver_globals.h"
#include "firmware_services.h"

namespace {

constexpr UINTN kPixelBytes = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
constexpr UINTN kStoreBlock = 16;

// One 16-byte block, moved through an SSE register (SSE2 is always available on x64 UEFI).
typedef long long Block16 __attribute__((vector_size(16)));

// The byte loops of the copy move fewer than 16 bytes; left alone, the image's compiler turns
// each into vector code with overlap checks that is larger than the rest of Blt.
#if defined(__clang__)
#define BYTE_LOOP _Pragma("clang loop vectorize(disable) interleave(disable) unroll(disable)")
#else
#define BYTE_LOOP
#endif

Block16 LoadBlock(const UINT8* source) {
  Block16 block;
  __asm__ volatile("movdqu (%1), %0" : "=x"(block) : "r"(source) : "memory");
  return block;
}

// The frame buffer as the mode record describes it.
struct Screen {
  UINT8* Base;
  UINTN Stride;  // bytes per scan line
  UINTN Width;
  UINTN Height;
};

// A rectangle of the caller's buffer: pixel (x, y) at Base + y x Delta + x x 4.
struct Buffer {
  UINT8* Base;
  UINTN Delta;
};

struct Rectangle {
  UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
};

// position + size <= limit, without the sum overflowing.
bool Fits(UINTN position, UINTN size, UINTN limit) {
  return size <= limit && position <= limit - size;
}

bool FitsScreen(UINTN x, UINTN y, const Rectangle& r, const Screen& screen) {
  return Fits(y, r.Height, screen.Height) && Fits(x, r.Width, screen.Width);
}

// The buffer rows of a rectangle at (x, y) must be addressable: the offset of the byte after its
// last pixel, (y + height - 1) x Delta + (x + width) x 4, must not overflow.
bool FitsAddressSpace(UINTN x, UINTN y, const Rectangle& r, UINTN delta, UINTN base) {
  UINTN lastRow = 0;
  UINTN rowOffset = 0;
  UINTN rowEnd = 0;
  UINTN end = 0;
  UINTN address = 0;
  return !__builtin_add_overflow(y, r.Height - 1, &lastRow) &&
         !__builtin_mul_overflow(lastRow, delta, &rowOffset) &&
         !__builtin_add_overflow(x, r.Width, &rowEnd) &&
         !__builtin_mul_overflow(rowEnd, kPixelBytes, &rowEnd) &&
         !__builtin_add_overflow(rowOffset, rowEnd, &end) &&
         !__builtin_add_overflow(base, end, &address);
}

UINT8* ScreenAt(const Screen& screen, UINTN x, UINTN y) {
  return screen.Base + y * screen.Stride + x * kPixelBytes;
}

UINT8* BufferAt(const Buffer& buffer, UINTN x, UINTN y) {
  return buffer.Base + y * buffer.Delta + x * kPixelBytes;
}

void CopyRow(UINT8* destination, const UINT8* source, UINTN length) {
  if (destination != source) CopyOverlapSafe(destination, source, length);
}

EFI_STATUS Fill(const Screen& screen, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* colour,
                const Rectangle& r) {
  UINTN length = r.Width * kPixelBytes;
  auto* line = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocatePool(length));
  if (line == nullptr) return EFI_OUT_OF_RESOURCES;
  // A copy of the colour: the line could alias it for all the compiler knows, which would make
  // it reload the colour for every pixel.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL value = *colour;
  for (UINTN x = 0; x < r.Width; x++) line[x] = value;
  for (UINTN i = 0; i < r.Height; i++) {
    CopyRow(ScreenAt(screen, r.DestinationX, r.DestinationY + i),
            reinterpret_cast<const UINT8*>(line), length);
  }
  FreePool(line);
  return EFI_SUCCESS;
}

void VideoToBuffer(const Screen& screen, const Buffer& buffer, const Rectangle& r) {
  for (UINTN i = 0; i < r.Height; i++) {
    CopyRow(BufferAt(buffer, r.DestinationX, r.DestinationY + i),
            ScreenAt(screen, r.SourceX, r.SourceY + i), r.Width * kPixelBytes);
  }
}

void BufferToVideo(const Screen& screen, const Buffer& buffer, const Rectangle& r) {
  for (UINTN i = 0; i < r.Height; i++) {
    CopyRow(ScreenAt(screen, r.DestinationX, r.DestinationY + i),
            BufferAt(buffer, r.SourceX, r.SourceY + i), r.Width * kPixelBytes);
  }
}

// Rows go upwards when the destination lies below the source, so that an overlapping move
// copies the source as it was before the call.
void VideoToVideo(const Screen& screen, const Rectangle& r) {
  UINTN length = r.Width * kPixelBytes;
  bool downwards = r.DestinationY > r.SourceY;
  for (UINTN n = 0; n < r.Height; n++) {
    UINTN i = downwards ? r.Height - 1 - n : n;
    CopyRow(ScreenAt(screen, r.DestinationX, r.DestinationY + i),
            ScreenAt(screen, r.SourceX, r.SourceY + i), length);
  }
}

bool ValidOperation(EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation) {
  INT32 value = static_cast<INT32>(operation);
  return value >= static_cast<INT32>(EfiBltVideoFill) &&
         value <= static_cast<INT32>(EfiBltVideoToVideo);
}

// The rectangle checks, each refusal before anything is drawn: the screen side against the
// mode's size, the buffer side against the address space, a buffer for every operation that
// reads or writes one.
bool ValidTransfer(const Screen& screen, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* bltBuffer,
                   EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, const Rectangle& r, UINTN delta) {
  UINTN base = reinterpret_cast<UINTN>(bltBuffer);
  switch (operation) {
    case EfiBltVideoFill:
      return bltBuffer != nullptr && FitsScreen(r.DestinationX, r.DestinationY, r, screen);
    case EfiBltVideoToBltBuffer:
      return bltBuffer != nullptr && FitsScreen(r.SourceX, r.SourceY, r, screen) &&
             FitsAddressSpace(r.DestinationX, r.DestinationY, r, delta, base);
    case EfiBltBufferToVideo:
      return bltBuffer != nullptr && FitsScreen(r.DestinationX, r.DestinationY, r, screen) &&
             FitsAddressSpace(r.SourceX, r.SourceY, r, delta, base);
    case EfiBltVideoToVideo:
      return FitsScreen(r.DestinationX, r.DestinationY, r, screen) &&
             FitsScreen(r.SourceX, r.SourceY, r, screen);
    default:
      return false;
  }
}

bool ScreenOf(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, Screen* screen) {
  if (GRAPHICS_CHILD_FROM(This, GraphicsOutput) == nullptr) return false;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = This->Mode;
  if (mode == nullptr || mode->Info == nullptr) return false;
  *screen = {reinterpret_cast<UINT8*>(static_cast<UINTN>(mode->FrameBufferBase)),
             static_cast<UINTN>(mode->Info->PixelsPerScanLine) * kPixelBytes,
             mode->Info->HorizontalResolution, mode->Info->VerticalResolution};
  return true;
}

// From the end down: 16-byte blocks while a whole block remains, then the first bytes one by
// one. Each block is loaded whole before it is stored, and with the destination above the source
// a block's store never reaches the source bytes still to be read below it, whatever the
// distance.
void CopyBackwards(UINT8* destination, const UINT8* source, UINTN length) {
  for (; length >= kStoreBlock; length -= kStoreBlock) {
    Block16 block = LoadBlock(source + length - kStoreBlock);
    __asm__ volatile("movdqu %1, (%0)"
                     :
                     : "r"(destination + length - kStoreBlock), "x"(block)
                     : "memory");
  }
  BYTE_LOOP
  while (length-- > 0) destination[length] = source[length];
}

// Single bytes until the destination is 16-byte aligned, then 16-byte non-temporal stores that
// bypass the caches of the write-combining aperture, a full fence so that they are visible
// before anything after the copy, and the remaining bytes.
void CopyForwards(UINT8* destination, const UINT8* source, UINTN length) {
  BYTE_LOOP
  while (length > 0 && (reinterpret_cast<UINTN>(destination) & (kStoreBlock - 1)) != 0) {
    *destination++ = *source++;
    length--;
  }
  if (length >= kStoreBlock) {
    for (; length >= kStoreBlock; length -= kStoreBlock) {
      Block16 block = LoadBlock(source);
      __asm__ volatile("movntdq %1, (%0)" : : "r"(destination), "x"(block) : "memory");
      destination += kStoreBlock;
      source += kStoreBlock;
    }
    __asm__ volatile("mfence" : : : "memory");
  }
  BYTE_LOOP
  while (length-- > 0) *destination++ = *source++;
}

EFI_STATUS Transfer(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, const Rectangle& r, UINTN Delta) {
  Screen screen;
  if (!ScreenOf(This, &screen)) return EFI_INVALID_PARAMETER;
  UINTN delta = Delta != 0 ? Delta : r.Width * kPixelBytes;
  if (!ValidTransfer(screen, BltBuffer, operation, r, delta)) return EFI_INVALID_PARAMETER;
  Buffer buffer = {reinterpret_cast<UINT8*>(BltBuffer), delta};
  switch (operation) {
    case EfiBltVideoFill:
      return Fill(screen, BltBuffer, r);
    case EfiBltVideoToBltBuffer:
      VideoToBuffer(screen, buffer, r);
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      BufferToVideo(screen, buffer, r);
      return EFI_SUCCESS;
    default:
      VideoToVideo(screen, r);
      return EFI_SUCCESS;
  }
}

}  // namespace

// Not inlined: one copy of the routine serves every row loop of Blt.
__attribute__((noinline)) void CopyOverlapSafe(void* destination, const void* source,
                                               UINTN length) {
  auto* d = static_cast<UINT8*>(destination);
  const auto* s = static_cast<const UINT8*>(source);
  if (d == s || length == 0) return;
  if (d > s && d < s + length) {
    CopyBackwards(d, s, length);
  } else {
    CopyForwards(d, s, length);
  }
}

// The mode is read and the rectangle checked at TPL_NOTIFY too: the hot-plug notification can
// neither replace the owner nor change the mode between the checks and the drawing.
EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                      UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta) {
  if (This == nullptr || Width == 0 || Height == 0) return EFI_INVALID_PARAMETER;
  if (!ValidOperation(BltOperation)) return EFI_INVALID_PARAMETER;
  Rectangle r = {SourceX, SourceY, DestinationX, DestinationY, Width, Height};
  EFI_TPL previous = RaiseTpl(TPL_NOTIFY);
  EFI_STATUS status = Transfer(This, BltBuffer, BltOperation, r, Delta);
  RestoreTpl(previous);
  return status;
}
