// Blt of the Graphics Output Protocol: fill, screen to buffer, buffer to screen and screen to
// screen, by processor copies straight into the linear frame buffer.
//
// The frame buffer is the graphics aperture, which firmware maps write-combining or uncached,
// never write-back. The stores are chosen for both and measured on cached memory too:
// - 16-byte stores wherever a row is at least 16 bytes long (on an uncached aperture every store
//   is one bus transaction), aligned to 16 bytes in the middle of a long row, with one unaligned
//   block over each end of it instead of single bytes;
// - plain stores, which combine on a write-combining aperture just as non-temporal ones do and
//   stay in the cache on cached memory, unless the call touches more memory than a large
//   last-level cache holds; then non-temporal stores, which keep the caches for other work;
// - rows of up to 64 bytes (text cells) loaded whole into registers and stored from them, with
//   no loop and no call per row;
// - one fence per call, after the last row and before the task priority is restored, so that
//   every pixel (and the aperture's write-combining buffers) is globally visible when Blt
//   returns.
#include "gop/block_transfer.h"

#include "driver_globals.h"
#include "firmware_services.h"

namespace {

constexpr UINTN kPixelBytes = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
constexpr UINTN kBlock = 16;
constexpr UINTN kLine = 4 * kBlock;      // one cache line: the long rows' step
constexpr UINTN kShortRow = 4 * kBlock;  // rows up to this length are moved from registers
// A call whose rows touch more than this many bytes (what it writes, and what it reads from a
// buffer apart from the frame buffer) stores non-temporally. Measured: below it plain stores
// are faster (the memory stays in the cache from call to call), above it non-temporal ones.
constexpr UINTN kStreamingThreshold = UINTN{24} << 20;

// 16 bytes in an SSE register (SSE2 is always available on x64 UEFI); loads and stores at any
// alignment. The stores are machine instructions of their own, so that no compiler turns a row
// loop into a call of a library copy or into wider stores than these.
typedef long long Block __attribute__((vector_size(16)));
typedef long long UnalignedBlock __attribute__((vector_size(16), aligned(1), may_alias));
typedef UINT64 Unaligned64 __attribute__((aligned(1), may_alias));
typedef UINT32 Unaligned32 __attribute__((aligned(1), may_alias));

Block Load(const UINT8* p) { return *reinterpret_cast<const UnalignedBlock*>(p); }

void Store(UINT8* p, Block value) {
  __asm__ volatile("movdqu %1, %0" : "=m"(*reinterpret_cast<UnalignedBlock*>(p)) : "x"(value));
}

// `p` is 16-byte aligned.
void StoreNonTemporal(UINT8* p, Block value) {
  __asm__ volatile("movntdq %1, %0" : "=m"(*reinterpret_cast<Block*>(p)) : "x"(value));
}

template <RowStores kStores>
void StoreAligned(UINT8* p, Block value) {
  if constexpr (kStores == RowStores::NonTemporal) {
    StoreNonTemporal(p, value);
  } else {
    Store(p, value);
  }
}

// Drains the non-temporal stores and the write-combining buffers: everything stored before it is
// globally visible before anything stored after it. A store fence is what that takes; a full
// fence (mfence) would also hold back later loads, which nothing here needs, at some 20 ns a
// call where the store fence costs next to nothing (the fixed costs of the benchmarks).
void Fence() { __asm__ volatile("sfence" : : : "memory"); }

// A row of at most 64 bytes: every byte is loaded before any is stored (overlapping blocks where
// the length is not a whole number of them), so the copy is right for any overlap of the two.
__attribute__((always_inline)) inline void CopyShort(UINT8* d, const UINT8* s, UINTN length) {
  if (length >= kBlock) {
    Block first = Load(s);
    Block last = Load(s + length - kBlock);
    if (length > 2 * kBlock) {
      Block second = Load(s + kBlock);
      Block third = Load(s + length - 2 * kBlock);
      Store(d + kBlock, second);
      Store(d + length - 2 * kBlock, third);
    }
    Store(d, first);
    Store(d + length - kBlock, last);
  } else if (length >= 8) {
    UINT64 first = *reinterpret_cast<const Unaligned64*>(s);
    UINT64 last = *reinterpret_cast<const Unaligned64*>(s + length - 8);
    *reinterpret_cast<Unaligned64*>(d) = first;
    *reinterpret_cast<Unaligned64*>(d + length - 8) = last;
  } else if (length >= 4) {
    UINT32 first = *reinterpret_cast<const Unaligned32*>(s);
    UINT32 last = *reinterpret_cast<const Unaligned32*>(s + length - 4);
    *reinterpret_cast<Unaligned32*>(d) = first;
    *reinterpret_cast<Unaligned32*>(d + length - 4) = last;
  } else if (length > 0) {
    UINT8 first = s[0];
    UINT8 middle = s[length / 2];
    UINT8 last = s[length - 1];
    d[0] = first;
    d[length / 2] = middle;
    d[length - 1] = last;
  }
}

// The blocks at offsets [begin, end) of a long row, both 16-byte aligned in the destination, a
// cache line per step where four blocks remain. Upwards is right when the destination does not
// start inside the source; downwards when the source does not start inside the destination: a
// step's loads come before its stores, and the bytes a step stores are never ones a later step
// still has to load.
template <RowStores kStores>
void CopyBlocksUp(UINT8* d, const UINT8* s, UINTN begin, UINTN end) {
  UINTN k = begin;
  for (; end - k >= kLine; k += kLine) {
    Block b0 = Load(s + k);
    Block b1 = Load(s + k + kBlock);
    Block b2 = Load(s + k + 2 * kBlock);
    Block b3 = Load(s + k + 3 * kBlock);
    StoreAligned<kStores>(d + k, b0);
    StoreAligned<kStores>(d + k + kBlock, b1);
    StoreAligned<kStores>(d + k + 2 * kBlock, b2);
    StoreAligned<kStores>(d + k + 3 * kBlock, b3);
  }
  for (; k < end; k += kBlock) StoreAligned<kStores>(d + k, Load(s + k));
}

template <RowStores kStores>
void CopyBlocksDown(UINT8* d, const UINT8* s, UINTN begin, UINTN end) {
  UINTN k = end;
  for (; k - begin >= kLine; k -= kLine) {
    Block b3 = Load(s + k - kBlock);
    Block b2 = Load(s + k - 2 * kBlock);
    Block b1 = Load(s + k - 3 * kBlock);
    Block b0 = Load(s + k - kLine);
    StoreAligned<kStores>(d + k - kBlock, b3);
    StoreAligned<kStores>(d + k - 2 * kBlock, b2);
    StoreAligned<kStores>(d + k - 3 * kBlock, b1);
    StoreAligned<kStores>(d + k - kLine, b0);
  }
  for (; k > begin; k -= kBlock) StoreAligned<kStores>(d + k - kBlock, Load(s + k - kBlock));
}

// A row longer than 64 bytes: its first and last 16 bytes are loaded before anything is stored;
// the blocks aligned in the destination between them are copied in the given direction; then the
// two end blocks are stored over the unaligned ends (rewriting a few bytes of the row with the
// same values, never a byte outside it).
template <RowStores kStores>
__attribute__((noinline)) void CopyLong(UINT8* d, const UINT8* s, UINTN length, bool downwards) {
  Block head = Load(s);
  Block tail = Load(s + length - kBlock);
  UINTN misalignment = reinterpret_cast<UINTN>(d) & (kBlock - 1);
  UINTN begin = (kBlock - misalignment) & (kBlock - 1);
  UINTN end = length - ((misalignment + length) & (kBlock - 1));
  if (downwards) {
    CopyBlocksDown<kStores>(d, s, begin, end);
  } else {
    CopyBlocksUp<kStores>(d, s, begin, end);
  }
  if (begin != 0) Store(d, head);
  if (end != length) Store(d + length - kBlock, tail);
}

// Downwards when the destination starts inside the source, and for rows taken from the bottom up
// (a move down the screen, where the destination row lies above its source row in memory), so
// that the whole move runs through memory in one direction, as the prefetchers expect.
__attribute__((always_inline)) inline void CopyRow(UINT8* d, const UINT8* s, UINTN length,
                                                   RowStores stores, bool bottomUp) {
  if (length <= kShortRow) {
    CopyShort(d, s, length);
    return;
  }
  bool downwards = d > s && (bottomUp || d < s + length);
  if (stores == RowStores::NonTemporal) {
    CopyLong<RowStores::NonTemporal>(d, s, length, downwards);
  } else {
    CopyLong<RowStores::Cached>(d, s, length, downwards);
  }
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

// The rows of one transfer: row i from Source + i x SourceStep to Destination + i x
// DestinationStep, each Length bytes, in the order of i or from the last row up.
struct Rows {
  UINT8* Destination;
  const UINT8* Source;
  UINTN DestinationStep;
  UINTN SourceStep;  // 0: every row from the same line (the fill)
  UINTN Length;
  UINTN Count;
  bool BottomUp;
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

// Every row with one copy; a row whose source and destination coincide is skipped. Rows of up to
// 64 bytes take the short copy inline, with no call per row.
__attribute__((always_inline)) inline void MoveRows(const Rows& rows, RowStores stores) {
  for (UINTN n = 0; n < rows.Count; n++) {
    UINTN i = rows.BottomUp ? rows.Count - 1 - n : n;
    UINT8* d = rows.Destination + i * rows.DestinationStep;
    const UINT8* s = rows.Source + i * rows.SourceStep;
    if (d == s) continue;
    CopyRow(d, s, rows.Length, stores, rows.BottomUp);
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

// The rows of each operation; a fill copies its line to every row. A move down the screen takes its
// rows from the bottom up, so that an overlapping move copies the source as it was before the call.
Rows RowsOf(const Screen& screen, const Buffer& buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation,
            const Rectangle& r, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* line) {
  UINTN length = r.Width * kPixelBytes;
  switch (operation) {
    case EfiBltVideoFill:
      return {ScreenAt(screen, r.DestinationX, r.DestinationY),
              reinterpret_cast<const UINT8*>(line),
              screen.Stride,
              0,
              length,
              r.Height,
              false};
    case EfiBltVideoToBltBuffer:
      return {BufferAt(buffer, r.DestinationX, r.DestinationY),
              ScreenAt(screen, r.SourceX, r.SourceY),
              buffer.Delta,
              screen.Stride,
              length,
              r.Height,
              false};
    case EfiBltBufferToVideo:
      return {ScreenAt(screen, r.DestinationX, r.DestinationY),
              BufferAt(buffer, r.SourceX, r.SourceY),
              screen.Stride,
              buffer.Delta,
              length,
              r.Height,
              false};
    default:
      return {ScreenAt(screen, r.DestinationX, r.DestinationY),
              ScreenAt(screen, r.SourceX, r.SourceY),
              screen.Stride,
              screen.Stride,
              length,
              r.Height,
              r.DestinationY > r.SourceY};
  }
}

// Plain stores unless the rows touch more memory than the threshold: the bytes written, and the
// bytes read from the caller's buffer, which is memory apart from the frame buffer (a fill's
// line and a screen-to-screen move's source stay in the cache or lie in the frame buffer).
RowStores StoresFor(EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, const Rows& rows) {
  UINTN sides = operation == EfiBltVideoToBltBuffer || operation == EfiBltBufferToVideo ? 2 : 1;
  UINTN touched = 0;
  bool huge = __builtin_mul_overflow(rows.Length, rows.Count, &touched) ||
              __builtin_mul_overflow(touched, sides, &touched);
  return huge || touched > kStreamingThreshold ? RowStores::NonTemporal : RowStores::Cached;
}

// The fill's line: W pixels of the colour, from the pool.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* PrepareLine(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* colour,
                                           UINTN width) {
  auto* line = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocatePool(width * kPixelBytes));
  if (line == nullptr) return nullptr;
  // A copy of the colour: the line could alias it for all the compiler knows, which would make
  // it reload the colour for every pixel.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL value = *colour;
  for (UINTN x = 0; x < width; x++) line[x] = value;
  return line;
}

EFI_STATUS Transfer(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, const Rectangle& r, UINTN Delta) {
  Screen screen;
  if (!ScreenOf(This, &screen)) return EFI_INVALID_PARAMETER;
  UINTN delta = Delta != 0 ? Delta : r.Width * kPixelBytes;
  if (!ValidTransfer(screen, BltBuffer, operation, r, delta)) return EFI_INVALID_PARAMETER;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* line = nullptr;
  if (operation == EfiBltVideoFill) {
    line = PrepareLine(BltBuffer, r.Width);
    if (line == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  Rows rows = RowsOf(screen, {reinterpret_cast<UINT8*>(BltBuffer), delta}, operation, r, line);
  MoveRows(rows, StoresFor(operation, rows));
  Fence();
  if (line != nullptr) FreePool(line);
  return EFI_SUCCESS;
}

}  // namespace

void CopyOverlapSafe(void* destination, const void* source, UINTN length, RowStores stores) {
  auto* d = static_cast<UINT8*>(destination);
  const auto* s = static_cast<const UINT8*>(source);
  if (d != s) CopyRow(d, s, length, stores, false);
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
